// A cursor over a VGM command stream: yields one whole command at a time,
// with its position, command byte and bytes, under a program's WalkPolicy.
//
//   CommandCursor cur(image.data(), image.data_start(), policy, &con);
//   for (Command c; cur.next(c);) {
//       if (c.op == cmd::kEnd) break;     // where to stop is the program's choice
//       ...
//   }
//   if (cur.cut_off()) ...                // a command ran past the end of the data
//
// A byte without a defined length is a one-byte command; the cursor prints
// what the policy asks for it before yielding it. The walk ends when the
// position reaches the end of the data, or at a command that does not fit in
// what is left: then cut_off() is true and pos() is that command's position.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>

#include "vgm/bytes.h"
#include "vgm/commands.h"
#include "vgm/console.h"
#include "vgm/messages.h"
#include "vgm/progress.h"

namespace vgm {

namespace detail {
// The first position from `pos` on whose byte lies outside first..last.
size_t run_end(Bytes data, size_t pos, uint8_t first, uint8_t last);

// A data block's length from its size field, or a byte without a defined
// length: one byte, reported as the policy says (it always fits, so the
// report comes before the command is yielded, as the walks print it).
// A free function taking what it needs by value: nothing takes a cursor's
// address, so a walk keeps the cursor in registers.
[[gnu::noinline]] uint32_t unusual_length(Bytes data, size_t pos, WalkPolicy policy, Console* con);
}  // namespace detail

struct Command {
    size_t pos = 0;    // position of the command byte in the data
    uint32_t len = 0;  // whole length, command byte included
    uint8_t op = 0;    // the command byte
    Bytes bytes;       // the whole command: len bytes from pos

    // Operand byte i (1 is the byte after the command byte); 0 past the end.
    uint8_t arg(size_t i) const { return load_u8(bytes, i); }
    size_t end() const { return pos + len; }
};

class CommandCursor {
public:
    // `con` receives the unknown-byte messages; it may be null for a policy
    // that prints nothing. The policy's length of 0x40-0x4E is 2 or 3.
    CommandCursor(Bytes data, size_t start, WalkPolicy policy, Console* con = nullptr)
        : data_(data),
          pos_(start),
          policy_(policy),
          con_(con),
          lengths_(policy.len_40_4e == 2 ? detail::kWalkTableShort.data() : detail::kWalkTableLong.data()),
          progress_(start, data.size()),
          stop_(progress_.block_end(start, fit_end())) {}

    // The next command, or false at the end of the data or at a command cut
    // off by it (the position then stays on that command).
    bool next(Command& c) {
        // One compare per command for the end of the data, the next progress
        // report and the last bytes, where a short command may not fit.
        if (pos_ >= stop_) [[unlikely]]
            return next_near_stop(c);
        const uint32_t len = length_here();
        // Short commands fit before the stop; the rest are checked.
        if (len > kFitsBeforeStop && len > data_.size() - pos_) [[unlikely]] {
            cut_off_ = true;
            return false;
        }
        yield(c, len);
        return true;
    }

    // Takes the run of one-byte commands from `first` to `last` (both within
    // 0x70-0x8F) that starts at the position: the walk moves past it and its
    // bytes, each one command, are returned; none when the next byte is not
    // one of them. Waits and DAC writes come in runs of hundreds, which a
    // program that treats them alike takes in one go.
    Bytes take_run(uint8_t first, uint8_t last) {
        const size_t from = pos_;
        pos_ = detail::run_end(data_, pos_, first, last);
        return data_.subspan(from, pos_ - from);
    }

    // True once the walk stopped at a command that runs past the end.
    bool cut_off() const { return cut_off_; }
    // Position of the next command (of the cut-off one after a cut-off stop).
    size_t pos() const { return pos_; }
    // Continues the walk at another position.
    void seek(size_t pos) {
        pos_ = pos;
        cut_off_ = false;
    }
    Bytes data() const { return data_; }
    WalkPolicy policy() const { return policy_; }

private:
    // Commands of up to this many bytes fit in the data from any position
    // before stop_.
    static constexpr uint32_t kFitsBeforeStop = 3;

    // Where the short commands stop fitting for certain.
    size_t fit_end() const {
        const size_t size = data_.size();
        return size < kFitsBeforeStop ? 0 : size - kFitsBeforeStop;
    }

    // At the stop: the end of the data, a progress report, or a command among
    // the last bytes, checked in full.
    bool next_near_stop(Command& c) {
        const size_t size = data_.size();
        if (pos_ >= size) return false;
        stop_ = progress_.block_end(pos_, fit_end());
        if (pos_ < stop_) return next(c);
        const uint32_t len = length_here();
        if (len > size - pos_) {
            cut_off_ = true;
            return false;
        }
        yield(c, len);
        return true;
    }

    // The length of the command at the position (which lies in the data).
    uint32_t length_here() {
        const uint8_t op = data_[pos_];
        // Commands of one, two and three bytes, the bulk of any stream, get
        // their length from a compare with their class rather than from the
        // table: while the branch predictor guesses the class right, the
        // next command's byte is fetched before this one's has arrived,
        // where a table lookup would chain every load on the one before.
        const uint8_t k = kShortLength[op];
        if (k == 1) return 1;
        if (k == 2) return 2;
        if (k == 3) return 3;
        const uint32_t len = lengths_[op];  // the one lookup of a longer command
        if (len == detail::kLengthUnknown || len == detail::kLengthFromSize) [[unlikely]]
            return detail::unusual_length(data_, pos_, policy_, con_);
        return len;
    }

    void yield(Command& c, uint32_t len) {
        c.pos = pos_;
        c.len = len;
        c.op = data_[pos_];
        c.bytes = Bytes(data_.data() + pos_, len);
        pos_ += len;
    }

    // The length of the commands of up to three bytes whose length is the
    // same under every policy; 0 for the rest.
    static constexpr std::array<uint8_t, 256> kShortLength = [] {
        std::array<uint8_t, 256> t{};
        for (int op = 0; op < 256; ++op) {
            const uint8_t len = detail::kWalkTableShort[static_cast<size_t>(op)];
            if (len <= 3 && len == detail::kWalkTableLong[static_cast<size_t>(op)]) t[static_cast<size_t>(op)] = len;
        }
        return t;
    }();

    Bytes data_;
    size_t pos_;
    WalkPolicy policy_;
    Console* con_;
    const uint8_t* lengths_;
    ProgressWalk progress_;
    size_t stop_;  // the last bytes of the data or the next progress report, whichever is nearer
    bool cut_off_ = false;
};

}  // namespace vgm
