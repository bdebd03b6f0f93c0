// The VGM command set: the length of every command byte, one table for every
// walk. The programs differ in two points only, which a WalkPolicy carries.
#pragma once

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <array>
#include <cstdint>

#include "vgm/bytes.h"

namespace vgm {

namespace cmd {
constexpr uint8_t kWait = 0x61;       // 0x61 nn nn
constexpr uint8_t kWait735 = 0x62;
constexpr uint8_t kWait882 = 0x63;
constexpr uint8_t kEnd = 0x66;
constexpr uint8_t kDataBlock = 0x67;  // 0x67 0x66 tt ss ss ss ss, then the data
constexpr uint8_t kPcmRamWrite = 0x68;
// Register writes of the OPL family (0x5A aa dd and so on).
constexpr uint8_t kYm3812 = 0x5A;        // YM3812 (OPL2), first instance
constexpr uint8_t kYm3812Second = 0xAA;  // YM3812, second instance (dual bit set)
constexpr uint8_t kYmf262Port0 = 0x5E;   // YMF262 (OPL3), port 0
constexpr uint8_t kYmf262Port1 = 0x5F;   // YMF262, port 1
constexpr uint8_t kDataBlockHeaderSize = 7;
}  // namespace cmd

// What a walk does with a byte that has no defined length (it always counts
// as a one-byte command).
enum class UnknownByte : uint8_t {
    Skip,             // step over it without a word
    Report,           // print "Unknown Command: %X\n"
    ClearThenReport,  // print the clearing sequence, then "Unknown Command: %X\n"
};

// How a program's walk treats the points where the walks differ.
struct WalkPolicy {
    uint8_t len_40_4e;       // length of the reserved commands 0x40-0x4E: 2 or 3
    UnknownByte on_unknown;  // what a byte without a defined length prints
};

constexpr WalkPolicy kShortReservedReporting{2, UnknownByte::Report};
constexpr WalkPolicy kShortReservedSilent{2, UnknownByte::Skip};
constexpr WalkPolicy kShortReservedClearReporting{2, UnknownByte::ClearThenReport};
constexpr WalkPolicy kLongReservedReporting{3, UnknownByte::Report};
constexpr WalkPolicy kLongReservedSilent{3, UnknownByte::Skip};

namespace detail {
// 0 marks a byte without a defined length. 0x67 holds its header length.
constexpr std::array<uint8_t, 256> make_length_table(uint8_t len_40_4e = 3) {
    std::array<uint8_t, 256> t{};
    for (int b = 0x30; b <= 0x3F; ++b) t[b] = 2;
    for (int b = 0x40; b <= 0x4E; ++b) t[b] = len_40_4e;
    t[0x4F] = 2;
    t[0x50] = 2;
    for (int b = 0x51; b <= 0x5F; ++b) t[b] = 3;
    t[0x61] = 3;
    t[0x62] = 1;
    t[0x63] = 1;
    t[0x66] = 1;
    t[0x67] = cmd::kDataBlockHeaderSize;
    t[0x68] = 12;
    for (int b = 0x70; b <= 0x8F; ++b) t[b] = 1;
    t[0x90] = 5;
    t[0x91] = 5;
    t[0x92] = 6;
    t[0x93] = 11;
    t[0x94] = 2;
    t[0x95] = 5;
    for (int b = 0xA0; b <= 0xBF; ++b) t[b] = 3;
    for (int b = 0xC0; b <= 0xDF; ++b) t[b] = 4;
    for (int b = 0xE0; b <= 0xFF; ++b) t[b] = 5;
    return t;
}

// A walk's table: the length of every command under one length of the
// reserved commands 0x40-0x4E, with the two commands that need more than a
// lookup marked: kLengthUnknown (no defined length) and kLengthFromSize
// (0x67, whose length is in its size field).
constexpr uint8_t kLengthUnknown = 0;
constexpr uint8_t kLengthFromSize = 0xFF;
constexpr std::array<uint8_t, 256> make_walk_table(uint8_t len_40_4e) {
    std::array<uint8_t, 256> t = make_length_table(len_40_4e);
    t[cmd::kDataBlock] = kLengthFromSize;
    return t;
}
constexpr std::array<uint8_t, 256> kWalkTableShort = make_walk_table(2);
constexpr std::array<uint8_t, 256> kWalkTableLong = make_walk_table(3);
}  // namespace detail

constexpr std::array<uint8_t, 256> kCommandLength = detail::make_length_table();

constexpr bool has_defined_length(uint8_t op) { return kCommandLength[op] != 0; }

// Total length of the command at `pos` (command byte and operands). A byte
// without a defined length counts as one byte. For a data block the size is
// read from bytes 3-6 (bit 31, the second-instance flag, cleared); a block
// whose size field is cut off by the end of the data gives the 7-byte header
// length, which itself runs past the end. The result may
// run past the end of `data`: callers check it with command_fits().
inline uint32_t command_length(Bytes data, size_t pos, WalkPolicy policy) {
    if (pos >= data.size()) return 1;
    const uint8_t op = data[pos];
    if (op >= 0x40 && op <= 0x4E) return policy.len_40_4e;
    if (op == cmd::kDataBlock) {
        if (!in_bounds(data.size(), pos + 3, 4)) return cmd::kDataBlockHeaderSize;
        return cmd::kDataBlockHeaderSize + (load_le32(data, pos + 3) & 0x7FFFFFFF);
    }
    const uint8_t len = kCommandLength[op];
    return len ? len : 1;
}

// True when a command of `len` bytes at `pos` ends inside the data.
constexpr bool command_fits(size_t size, size_t pos, uint64_t len) { return in_bounds(size, pos, len); }

// DAC writes 0x80-0x8F: a write of the next byte of the PCM bank, then a wait
// of the low nibble.
constexpr bool is_dac_write(uint8_t op) { return (op & 0xF0) == 0x80; }

// Samples waited by a run of DAC writes, every byte of `run` one of them.
inline uint32_t dac_waits(Bytes run) {
    uint32_t n = 0;
    size_t i = 0;
#if defined(__SSE2__)
    // Sixteen low nibbles at a time, summed by the sum of absolute
    // differences against zero into two 64-bit halves.
    const __m128i nibbles = _mm_set1_epi8(0x0F);
    __m128i sums = _mm_setzero_si128();
    for (; i + 16 <= run.size(); i += 16) {
        const __m128i v = _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(run.data() + i)), nibbles);
        sums = _mm_add_epi64(sums, _mm_sad_epu8(v, _mm_setzero_si128()));
    }
    n = static_cast<uint32_t>(_mm_cvtsi128_si32(sums)) +
        static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_unpackhi_epi64(sums, sums)));
#endif
    for (; i < run.size(); ++i) n += run[i] & 0x0Fu;
    return n;
}

// Samples waited by the one-byte waits (0x62, 0x63, 0x70-0x7F) and DAC
// writes (0x80-0x8F, their low nibble), by command byte; 0 for the rest,
// 0x61 among them, whose count follows it.
constexpr std::array<uint16_t, 256> kOneByteWaitSamples = [] {
    std::array<uint16_t, 256> t{};
    t[cmd::kWait735] = 735;
    t[cmd::kWait882] = 882;
    for (int op = 0x70; op <= 0x7F; ++op) t[static_cast<size_t>(op)] = static_cast<uint16_t>((op & 0x0F) + 1);
    for (int op = 0x80; op <= 0x8F; ++op) t[static_cast<size_t>(op)] = static_cast<uint16_t>(op & 0x0F);
    return t;
}();

// The commands that pass time (waits and DAC writes) and the end command:
// a walk that copies every other command as it stands tests this once per
// command.
constexpr std::array<bool, 256> kTimeOrEnd = [] {
    std::array<bool, 256> t{};
    for (int op = 0x70; op <= 0x8F; ++op) t[static_cast<size_t>(op)] = true;
    t[cmd::kWait] = t[cmd::kWait735] = t[cmd::kWait882] = t[cmd::kEnd] = true;
    return t;
}();

// Samples waited by a wait command (0x61, 0x62, 0x63, 0x70-0x7F; 0x80-0x8F
// wait their low nibble after the DAC write); 0 for every other command.
inline uint32_t wait_samples(Bytes data, size_t pos) {
    const uint8_t op = load_u8(data, pos);
    if (op == cmd::kWait) return load_le16(data, pos + 1);
    return kOneByteWaitSamples[op];
}

}  // namespace vgm
