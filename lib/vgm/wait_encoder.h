// Turning a number of samples into wait commands.
//
//   0x70-0x7F       wait 1-16 samples
//   0x62 / 0x63     wait 735 / 882 samples (one frame at 60 / 50 Hz)
//   0x61 nn nn      wait a 16-bit count
//   0x80-0x8F       YM2612 DAC write, then wait 0-15 samples
//
// The encoder appends the shortest usual sequence for a wait of any length.
// When the byte just appended is a DAC write 0x80 whose low nibble is still
// free, the first samples of the wait can be folded into it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace vgm {

// The two wait tables in use. Standard: two frame waits in a row only for
// exactly 1470 or 1764 samples. WideDoubleFrames also takes 0x62 0x62 for
// 1470-1486 and 0x63 0x63 for 1764-1780, leaving the rest for the next pass.
enum class WaitTable { Standard, WideDoubleFrames };

// The most bytes encode_wait appends for a wait of `samples`.
constexpr size_t max_wait_bytes(uint32_t samples) { return 3 * (size_t{samples} / 0xFFFF + 2); }

namespace detail {

// How many samples to fold into a DAC write ahead of a chunk of c samples:
// as many as it takes to leave a frame-wait remainder (735, 1470, 882, 1764
// or 1617 = 882 + 735) when one is within reach, otherwise as many as fit.
inline uint32_t merge_amount(uint32_t c) {
    uint32_t k = c;
    if (c >= 735 && c <= 766)
        k = c - 735;
    else if (c >= 1470 && c <= 1485)
        k = c - 1470;
    else if (c >= 882 && c <= 913)
        k = c - 882;
    else if (c >= 1764 && c <= 1779)
        k = c - 1764;
    else if (c >= 1617 && c <= 1632)
        k = c - 1617;
    return k < 15 ? k : 15;
}

// Appends the commands for one chunk (1 to 0xFFFF samples) and returns how
// many samples they wait; a frame wait may leave up to 16 samples over.
template <class Out>
uint32_t emit_chunk(Out& out, uint32_t c, WaitTable table) {
    const bool wide = table == WaitTable::WideDoubleFrames;
    if (c <= 16) {
        out.push_back(static_cast<uint8_t>(0x70 + (c - 1)));
        return c;
    }
    if (c <= 32) {
        out.push_back(0x7F);
        out.push_back(static_cast<uint8_t>(0x70 + (c - 17)));
        return c;
    }
    if (c >= 735 && c <= 751) {
        out.push_back(0x62);
        return 735;
    }
    if (c == 1470 || (wide && c > 1470 && c <= 1486)) {
        out.push_back(0x62);
        out.push_back(0x62);
        return 1470;
    }
    if (c >= 882 && c <= 898) {
        out.push_back(0x63);
        return 882;
    }
    if (c == 1764 || (wide && c > 1764 && c <= 1780)) {
        out.push_back(0x63);
        out.push_back(0x63);
        return 1764;
    }
    if (c == 1617) {
        out.push_back(0x63);
        out.push_back(0x62);
        return 1617;
    }
    out.push_back(0x61);
    out.push_back(static_cast<uint8_t>(c));
    out.push_back(static_cast<uint8_t>(c >> 8));
    return c;
}

}  // namespace detail

// Appends wait commands for `samples` to `out` (a byte vector, or anything
// with push_back, back and empty that has room for max_wait_bytes). When
// `dac_merge` is given and true, out.back() must be a 0x80 DAC write with a
// zero low nibble: up to 15 samples are folded into it and the flag is
// cleared. A wait of 0 appends nothing and leaves the flag as it is. At most
// three bytes are appended per 65535 samples, plus at most three for the rest.
template <class Out>
void encode_wait(Out& out, uint32_t samples, bool* dac_merge = nullptr, WaitTable table = WaitTable::Standard) {
    bool first = true;
    while (samples > 0) {
        const uint32_t c = samples < 0xFFFF ? samples : 0xFFFF;
        if (first && dac_merge && *dac_merge) {
            first = false;
            *dac_merge = false;
            // Only a DAC write with a free low nibble can take samples.
            if (out.empty() || out.back() != 0x80) continue;
            const uint32_t m = detail::merge_amount(c);
            out.back() = static_cast<uint8_t>(0x80 | m);
            samples -= m;
            continue;
        }
        first = false;
        samples -= detail::emit_chunk(out, c, table);
    }
}

}  // namespace vgm
