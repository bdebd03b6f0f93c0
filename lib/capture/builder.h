// Building a new VGM file from a capture of OPL register writes: a fixed
// 128-byte version 1.51 header, 3-byte register writes, waits written only as
// 0x61 runs, the end command, and the header offsets filled in at the end.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "vgm/bytes.h"
#include "vgm/console.h"
#include "vgm/filebytes.h"
#include "vgm/fileio.h"
#include "vgm/header.h"

namespace capture {

constexpr uint32_t kHeaderBytes = 0x80;  // the commands start here
constexpr uint32_t kYm3812Hz = 3579545;
constexpr uint32_t kYmf262Hz = 14318180;

// The largest count one 0x61 command holds.
constexpr uint32_t kMaxWait = 0xFFFF;

class VgmFileBuilder {
public:
    // `expected_size` is only a hint for the first allocation; the buffer
    // grows as the file does. With a `sink`, the file goes out to it in
    // pieces as it grows and the header is written last, at finish(): a
    // large file is never held whole. A sink that could not be created is
    // not used.
    explicit VgmFileBuilder(size_t expected_size = 0, vgm::PendingFile* sink = nullptr);
    // Moved, never copied: the write position points into the buffer, which
    // a move hands over as it is.
    VgmFileBuilder(VgmFileBuilder&&) = default;
    VgmFileBuilder& operator=(VgmFileBuilder&&) = default;
    VgmFileBuilder(const VgmFileBuilder&) = delete;
    VgmFileBuilder& operator=(const VgmFileBuilder&) = delete;

    // The header record. Converters set total samples, rate and clocks here;
    // only its first 128 bytes end up in the file.
    vgm::VgmHeader& header() { return header_; }
    const vgm::VgmHeader& header() const { return header_; }

    void register_write(uint8_t command, uint8_t reg, uint8_t value) { append3(command, reg, value); }

    // Brings the samples written up to `target` with 0x61 commands; a target
    // that is not ahead of them writes nothing.
    void wait_up_to(uint32_t target) {
        if (target <= samples_) return;
        append_wait_run(target - samples_);
        samples_ = target;
    }

    // Writes `count` samples as 0x61 commands.
    void append_samples(uint32_t count) {
        if (count == 0) return;
        append_wait_run(count);
        samples_ += count;
    }

    uint32_t samples_written() const { return samples_; }

    // Appends 0x66 and fills in the header: EOF offset, data offset and, when
    // `loop` is set, a loop over the whole song (loop samples = the total
    // samples in the header record). Set the total samples before this.
    void finish(bool loop);

    // The file bytes so far (after finish(): the whole file), when there is
    // no sink.
    vgm::Bytes file() const { return vgm::Bytes(out_.data(), static_cast<size_t>(cur_ - out_.data())); }
    vgm::PendingFile* sink() const { return sink_; }

private:
    void append3(uint8_t a, uint8_t b, uint8_t c) {
        if (cur_ > last_) [[unlikely]]
            make_room();
        uint8_t* p = cur_;
        p[0] = a;
        p[1] = b;
        p[2] = c;
        cur_ = p + 3;
    }
    // Room for a command: the bytes so far to the sink, or a larger buffer.
    void make_room();
    // `count` (not 0) samples: full 0x61 commands, then the rest.
    void append_wait_run(uint32_t count) {
        for (; count > kMaxWait; count -= kMaxWait) append3(0x61, 0xFF, 0xFF);
        append3(0x61, static_cast<uint8_t>(count), static_cast<uint8_t>(count >> 8));
    }
    void flush();

    vgm::VgmHeader header_;
    vgm::ByteVector out_;   // the buffer; the bytes before cur_ are the file's bytes not yet given to the sink
    vgm::ByteVector spare_;  // with a sink, the other buffer: written while out_ fills
    uint8_t* cur_ = nullptr;
    uint8_t* last_ = nullptr;  // the last position a 3-byte command fits at: 3 bytes before the end of out_
    vgm::PendingFile* sink_;
    size_t flushed_ = 0;   // bytes given to the sink
    uint32_t samples_ = 0;
};

// Integer part of a non-negative single-precision value, kept to 32 bits
// (the low 32 bits of the 64-bit integer part when it is larger).
inline uint32_t float_to_u32(float v) {
    if (!(v >= 1.0f)) return 0;  // also NaN
    if (v >= 18446744073709551616.0f) return 0xFFFFFFFF;
    return static_cast<uint32_t>(static_cast<uint64_t>(v));
}

// The output name: the explicit name when given and not empty, otherwise the
// input name cut at its last '.' followed by ".vgm".
std::string vgm_output_name(const std::string& input, const char* explicit_name);

// Writes the finished file, or commits what went to the builder's sink
// ("File written." as a line). A file that cannot be written leaves nothing
// behind and is reported; the result is the program's exit code.
int write_vgm_file(vgm::Console& con, const std::string& name, const VgmFileBuilder& vgm);

// Reads a capture file whole. Prints "Error opening the file!" when it cannot
// be opened or read.
std::optional<vgm::FileBytes> read_capture(vgm::Console& con, const std::string& name);

}  // namespace capture
