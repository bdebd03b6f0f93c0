// The writer that the rewriting programs share: an output buffer whose new
// command stream starts where the input's did, the loop point carried from
// input to output positions, and the header rebuilt in front of the stream
// with the GD3 tag carried behind it.
//
// A rewrite goes:
//   OutputState out(image);
//   for each command at input position p:
//       out.record_loop(p);           // before the command's output
//       out.copy_input(p, len) / out.append(...) / out.put(...);
//   finish_output(con, out, image, kLoopWarning);
//   out.set_u32(hdr::kTotalSamples, ...);   // fields the program recomputes
//   write_output(con, output_name(...), out, MessageStyle::NameWritten);
//
// Given a PendingFile (stream_to), the output goes out to it in pieces as it
// grows instead of being held whole; only the header stays in memory, and
// write_output then commits the file.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "vgm/bytes.h"
#include "vgm/commands.h"
#include "vgm/console.h"
#include "vgm/cursor.h"
#include "vgm/fileio.h"
#include "vgm/gd3.h"
#include "vgm/loader.h"
#include "vgm/messages.h"
#include "vgm/output.h"

namespace vgm {

// Output of a rewrite. Its bytes are those of `buf_`, then those of the tail,
// then a gathered input range not yet copied; the write position is the sum.
// New bytes land in the tail, a reused buffer of a few MiB that stays in the
// cache: appending to it costs a few stores, and a full tail goes to the
// stream (or, for an output held whole, behind `buf_`). The output grows as
// needed, whatever the length of the input. It starts holding room for the
// header: the input's data start (limited to the input's file size when the
// data start lies past its end).
class OutputState {
public:
    explicit OutputState(const VgmImage& in);

    uint32_t write_pos() const { return static_cast<uint32_t>(flushed_ + buf_.size() + tail_len_ + run_len_); }
    // Absolute output position of the loop point; 0 while none was recorded.
    uint32_t loop_pos() const { return loop_pos_; }
    // The input's loop point; UINT64_MAX, which no position matches, without one.
    uint64_t input_loop() const { return in_loop_; }

    // Call for every command before its output is appended: when `in_pos` is
    // the input's loop point (absolute, never 0), the loop point of the
    // output becomes the current write position.
    void record_loop(uint32_t in_pos) {
        if (in_pos == in_loop_) [[unlikely]]
            loop_pos_ = write_pos();
    }

    // Copies `len` bytes of the input file from `in_pos` (as far as they
    // exist). Copies of adjacent input ranges are gathered and appended in
    // one go, so a walk that copies most commands costs little per command.
    void copy_input(size_t in_pos, size_t len) {
        // (An empty range that ends here grows as a new one would start.)
        if (run_from_ + run_len_ == in_pos) {
            run_len_ += len;
        } else {
            flush();
            run_from_ = in_pos;
            run_len_ = len;
        }
        if (!in_bounds(in_.size(), run_from_, run_len_)) run_len_ = run_from_ < in_.size() ? in_.size() - run_from_ : 0;
        if (tail_len_ + run_len_ >= kWritePiece) [[unlikely]]
            pass_on();
    }

    // record_loop and copy_input for a run of one-byte commands, each byte of
    // [in_pos, in_pos + len) a command of its own.
    void copy_one_byte_commands(size_t in_pos, size_t len) {
        if (in_loop_ >= in_pos && in_loop_ - in_pos < len)
            loop_pos_ = write_pos() + static_cast<uint32_t>(in_loop_ - in_pos);
        copy_input(in_pos, len);
    }

    void put(uint8_t b) { *room(1) = b; }
    void put_le16(uint16_t v) {
        uint8_t* p = room(2);
        p[0] = static_cast<uint8_t>(v);
        p[1] = static_cast<uint8_t>(v >> 8);
    }
    // `count` copies of `b`, count 0, 1 or 2, without a branch on the count.
    void put_up_to_two(uint8_t b, size_t count) {
        uint8_t* p = room(2);
        p[0] = b;
        p[1] = b;
        tail_len_ -= 2 - count;
    }
    void append(Bytes b) {
        if (!b.empty()) std::memcpy(room(b.size()), b.data(), b.size());
    }

    // Overwrites output bytes from absolute position `off` (header fields;
    // finish_output copies the header in). Bytes outside the output are not
    // written.
    void patch(size_t off, Bytes b);
    void set_u32(size_t off, uint32_t v) {
        const uint8_t le[4] = {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16),
                               static_cast<uint8_t>(v >> 24)};
        if (in_bounds(write_pos(), off, 4)) patch(off, le);
    }

    // From now on the output goes to `file` in pieces as it grows; what was
    // built so far goes with the first piece. A file that could not be
    // created is not used: the output stays in memory, and its final write
    // reports the failure.
    void stream_to(PendingFile& file);
    PendingFile* stream() const { return sink_; }
    // Everything so far to the stream, the header last; nothing without one.
    void complete_stream();

    // The output so far, every copy included (not for a streamed output).
    Bytes bytes() { return buffer(); }
    // The vector the output goes on in: bytes appended to it follow all that
    // came before. For an output held whole it holds the output so far.
    std::vector<uint8_t>& buffer();

private:
    // Room for `n` more bytes at the end of the output: the gathered range
    // copied first. The caller fills all `n`.
    uint8_t* room(size_t n) {
        flush();
        const size_t len = tail_len_;
        if (n > tail_cap_ - len) [[unlikely]]
            return room_after_pass_on(n);
        tail_len_ = len + n;
        return tail_.get() + len;
    }
    // Room in an empty tail, made larger for an append longer than it.
    uint8_t* room_after_pass_on(size_t n);
    // The gathered input range to the end of the output.
    void flush() {
        const size_t n = run_len_;
        if (n == 0) return;
        run_len_ = 0;
        if (n >= kWritePiece) [[unlikely]]
            return flush_long(run_from_, n);
        // A short range (a command or two) goes as 16 bytes of one fixed-size
        // copy where the input has them (the tail always has 16 bytes beyond
        // its capacity): the bytes past `n` are overwritten by what comes
        // next, or by nothing.
        if (n <= 16 && run_from_ < end16_) {
            const size_t len = tail_len_;
            if (n > tail_cap_ - len) [[unlikely]]
                return copy_short_after_pass_on(n);
            std::memcpy(tail_.get() + len, in_.data() + run_from_, 16);
            tail_len_ = len + n;
            return;
        }
        std::memcpy(room(n), in_.data() + run_from_, n);
    }
    // A range of a piece or more to the end of the output, past the tail.
    void flush_long(size_t from, size_t n);
    void copy_short_after_pass_on(size_t n) { std::memcpy(room_after_pass_on(n), in_.data() + run_from_, n); }
    // The tail to the stream, or behind `buf_` for an output held whole.
    void pass_on();
    void tail_to_buf();
    void spill();

    Bytes in_;
    std::vector<uint8_t> buf_;  // the output from position flushed_ on, before the tail
    std::unique_ptr<uint8_t[]> tail_;
    size_t tail_len_ = 0;
    size_t tail_cap_ = 0;  // 16 bytes more are allocated
    // A streamed output's second tail, the one being written while the other fills.
    std::unique_ptr<uint8_t[]> spare_;
    size_t spare_cap_ = 0;
    size_t end16_;         // the input positions before it have 16 bytes from them
    PendingFile* sink_ = nullptr;
    size_t flushed_ = 0;             // bytes given to the sink
    std::vector<uint8_t> head_;      // a streamed output's header, written last
    size_t stream_start_;            // where the command stream starts
    size_t run_from_ = 0;  // input range copied but not yet appended
    size_t run_len_ = 0;
    uint64_t in_loop_;  // the input's loop point; UINT64_MAX, which no position matches, without one
    uint32_t loop_pos_ = 0;
};

// Appends the input's GD3 tag, if it has a valid one, behind the output and
// sets the output's GD3 offset field (0x14) to it. Without a valid tag
// nothing changes. A tag whose length runs past the end of the input is
// carried as far as it exists (see append_gd3). Returns whether a tag was
// carried.
bool carry_gd3(OutputState& out, const VgmImage& in);

// Finishes the output after the walk:
// 1. when the input has a loop point and none was recorded, prints
//    `loop_warning` as a line (pass nullptr for programs without one);
// 2. copies the input's stored header (file bytes 0 up to the data start);
// 3. sets the loop offset field (0x1C) from the recorded loop point, 0 when
//    none was recorded;
// 4. carries the GD3 tag (carry_gd3);
// 5. sets the EOF offset field (0x04) to the output size - 4.
// Returns the output size. The program then sets the fields it recomputes.
uint32_t finish_output(Console& con, OutputState& out, const VgmImage& in, const char* loop_warning);

// write_output for a rewrite: the whole buffer, or the streamed file completed
// and committed.
bool write_output(Console& con, const std::string& name, OutputState& out, MessageStyle style,
                  const char* clear = kClearLine);

}  // namespace vgm
