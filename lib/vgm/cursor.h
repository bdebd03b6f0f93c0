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
#include <memory>

#include "vgm/bytes.h"
#include "vgm/commands.h"
#include "vgm/console.h"
#include "vgm/messages.h"
#include "vgm/progress.h"

namespace vgm {

struct CommandSelection;

namespace detail {
// The first position from `pos` on whose byte lies outside first..last.
size_t run_end(Bytes data, size_t pos, uint8_t first, uint8_t last);

// A data block's length from its size field, or a byte without a defined
// length: one byte, reported as the policy says (it always fits, so the
// report comes before the command is yielded, as the walks print it).
// A free function taking what it needs by value: nothing takes a cursor's
// address, so a walk keeps the cursor in registers.
[[gnu::noinline]] uint32_t unusual_length(Bytes data, size_t pos, WalkPolicy policy, Console* con);

// The lengths a block scan steps by: the walk's table with the two marked
// commands (no defined length, 0x67) as one byte; the scan stops on them.
constexpr std::array<uint8_t, 256> make_scan_lengths(const std::array<uint8_t, 256>& walk) {
    std::array<uint8_t, 256> t = walk;
    for (uint8_t& len : t)
        if (len == kLengthUnknown || len == kLengthFromSize) len = 1;
    return t;
}
inline constexpr std::array<uint8_t, 256> kScanLengthsShort = make_scan_lengths(kWalkTableShort);
inline constexpr std::array<uint8_t, 256> kScanLengthsLong = make_scan_lengths(kWalkTableLong);

// A scan decodes this many blocks of 64 bytes in one call.
constexpr uint32_t kScanBlocks = 4;
constexpr size_t kScanBytes = 64 * kScanBlocks;
// A scan reads this many bytes from its start: the bytes it decodes and the
// 64 behind them (where the first operand of a command at the last byte
// lies). With them all in the data, so is the rest of every command that
// starts among the decoded bytes (none is longer than 12 bytes): the walk
// never stops on a cut-off command the scan has stepped over.
constexpr size_t kScanReach = kScanBytes + 64;

// The `flags` bits of scan_blocks: the command is selected; the walk measures
// it itself (no defined length, 0x67); it is selected only when its first
// operand (the register of a register write) has a nonzero `registers` entry.
constexpr uint8_t kScanSelected = 1;
constexpr uint8_t kScanOwnLength = 2;
constexpr uint8_t kScanRegisterTest = 4;

// Decodes the commands of the kScanBytes bytes from `p`, the first of them a
// command byte, stepping by `lengths` (1 to 12 for every byte). Writes to
// `list` (room for kScanBytes + 64), in order, the offsets of the commands
// that `flags` and `registers` select or measure themselves, or that start at
// offset `mark` (kScanBytes or more: none), to `lens` their lengths (0 for a
// command whose flags hold kScanOwnLength), and to `next` the offset of the
// first command at or past the end. Returns how many offsets it wrote.
uint32_t scan_blocks(const uint8_t* p, const uint8_t* lengths, const uint8_t* flags, const uint8_t* registers,
                     uint32_t mark, uint8_t* list, uint8_t* lens, uint32_t* next);

// What next_of keeps beside the cursor: the offsets and lengths of the
// commands that the scan last found, and the timing of the trials that
// choose between scanning and stepping (see plan_scan). Held apart from the
// cursor, which a walk keeps in registers while nothing takes its address.
struct ScanState {
    const CommandSelection* sel = nullptr;
    uint64_t mark = UINT64_MAX;
    const uint8_t* lengths = nullptr;  // the scan's, under the walk's policy
    bool scan = false;                 // scanning (else stepping) from here
    size_t plan_at = SIZE_MAX;         // where plan_scan is asked again
    // The blocks scanned last: the position lies in them while it is below
    // end (0 without any); the offsets from base and lengths of the selected
    // commands, `at` of them taken, and where the first command past them
    // starts.
    size_t base = 0;
    size_t end = 0;
    uint32_t next = 0;
    uint32_t count = 0;
    uint32_t at = 0;
    std::array<uint8_t, kScanBytes + 64> list;
    std::array<uint8_t, kScanBytes + 64> lens;
    // The plan's step and trials.
    int step = 0;
    size_t trial_from = 0;
    uint64_t trial_ticks = 0;
    uint64_t scan_ticks = 0;
    size_t scan_bytes = 0;
};

// The next step of the plan at position `pos`: whether to scan from here,
// and where the step after it begins. Every stretch of the data starts with
// a trial of each way, timed, and goes on with the faster: the scan wins
// where a walk acts on a few of many short commands, stepping where it acts
// on most of them anyway.
struct PlanStep {
    bool scan;
    size_t until;
};
PlanStep plan_scan(ScanState& st, size_t pos);

// Whether block scans are in use: this processor has the byte permutes
// they need (AVX-512 VBMI). Tests turn them off to check the plain walk.
extern bool block_scan_on;
}  // namespace detail

// The commands a walk acts on, for CommandCursor::next_of: the rest it
// passes over in blocks. Those of `by_register` are selected only for the
// registers (first operand bytes) of `registers`. `flags` adds the commands
// a scan stops on for the walk to take one by one (no defined length, 0x67).
struct CommandSelection {
    std::array<bool, 256> wanted{};
    std::array<bool, 256> by_register{};
    std::array<bool, 256> registers{};
    std::array<uint8_t, 256> flags{};

    // Whether command byte `op` with first operand `reg` is selected.
    bool selects(uint8_t op, uint8_t reg) const { return wanted[op] && (!by_register[op] || registers[reg]); }
};
constexpr CommandSelection select_commands(const std::array<bool, 256>& wanted,
                                           const std::array<bool, 256>& by_register = {},
                                           const std::array<bool, 256>& registers = {}) {
    CommandSelection s;
    s.wanted = wanted;
    s.by_register = by_register;
    s.registers = registers;
    for (int op = 0; op < 256; ++op) {
        const auto i = static_cast<size_t>(op);
        const uint8_t len = detail::kWalkTableShort[i];
        const bool own = len == detail::kLengthUnknown || len == detail::kLengthFromSize;
        s.flags[i] = static_cast<uint8_t>((wanted[i] ? detail::kScanSelected : 0) | (own ? detail::kScanOwnLength : 0) |
                                          (wanted[i] && by_register[i] && !own ? detail::kScanRegisterTest : 0));
    }
    return s;
}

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
    [[gnu::always_inline]] bool next(Command& c) {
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

    // For next_of: the commands of `sel` and the one that starts at `mark`
    // (SIZE_MAX for none; the loop point of a walk that marks it).
    void select(const CommandSelection& sel, uint64_t mark) {
        if (!scan_) scan_ = std::make_unique<detail::ScanState>();
        detail::ScanState& st = *scan_;
        st.sel = &sel;
        st.mark = mark;
        st.lengths = policy_.len_40_4e == 2 ? detail::kScanLengthsShort.data() : detail::kScanLengthsLong.data();
        st.scan = detail::block_scan_on;
        st.end = 0;
        st.plan_at = st.scan ? pos_ : SIZE_MAX;
        st.step = 0;
        if (st.scan) step_until_ = stop_ = 0;
    }

    // The next selected command, as next() would yield it, or false where
    // next() would be at the end; the commands before it may be passed over
    // (an unknown byte among them reported all the same) or yielded too, so
    // that the walk tests what it gets as it would with next(). Where the
    // data holds enough, a few hundred bytes at a time are decoded in one
    // go, without a branch per command: on a stream of short commands a walk
    // that acts on a few of them then costs far less than one that takes
    // each.
    [[gnu::always_inline]] bool next_of(Command& c) {
        // Stepping, below the stop as next() steps; scanning keeps the stop
        // at 0.
        if (pos_ < stop_) [[likely]]
            return next(c);
        detail::ScanState& st = *scan_;
        for (;;) {
            if (pos_ < st.end) {
                // Offsets behind the position (passed by take_run) are not
                // taken.
                while (st.at < st.count && st.base + st.list[st.at] < pos_) ++st.at;
                if (st.at < st.count) {
                    const size_t at = st.base + st.list[st.at];
                    const uint32_t len = st.lens[st.at++];
                    pos_ = at;
                    if (len != 0) [[likely]] {
                        // Selected (or the mark), and whole in the data.
                        yield(c, len);
                        return true;
                    }
                    if (!next(c)) return false;
                    // A data block's length is its own: the later offsets
                    // do not hold.
                    if (c.op == cmd::kDataBlock) st.end = 0;
                    if (st.sel->wanted[c.op] || c.pos == st.mark) return true;
                    continue;
                }
                pos_ = st.base + st.next;
                st.end = 0;
            }
            if (pos_ >= st.plan_at) [[unlikely]] {
                const detail::PlanStep step = detail::plan_scan(st, pos_);
                st.scan = step.scan;
                st.plan_at = step.until;
                step_until_ = step.scan ? 0 : step.until;
            }
            if (!st.scan) {
                // Stepping up to the plan's next step.
                stop_ = progress_.block_end(pos_, std::min(fit_end(), step_until_));
                return next(c);
            }
            stop_ = 0;
            if (pos_ < progress_.block_end(pos_, fit_end()) && data_.size() - pos_ >= detail::kScanReach) {
                const uint32_t mark = st.mark >= pos_ && st.mark - pos_ < detail::kScanBytes
                                          ? static_cast<uint32_t>(st.mark - pos_)
                                          : static_cast<uint32_t>(detail::kScanBytes);
                st.count = detail::scan_blocks(data_.data() + pos_, st.lengths, st.sel->flags.data(),
                                               reinterpret_cast<const uint8_t*>(st.sel->registers.data()), mark,
                                               st.list.data(), st.lens.data(), &st.next);
                st.base = pos_;
                st.end = pos_ + detail::kScanBytes;
                st.at = 0;
                continue;
            }
            // Near the end of the data: one command, checked in full.
            return next(c);
        }
    }

    // True once the walk stopped at a command that runs past the end.
    bool cut_off() const { return cut_off_; }
    // Position of the next command (of the cut-off one after a cut-off stop).
    size_t pos() const { return pos_; }
    // Continues the walk at another position.
    void seek(size_t pos) {
        pos_ = pos;
        cut_off_ = false;
        if (scan_) scan_->end = 0;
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
        stop_ = progress_.block_end(pos_, std::min(fit_end(), step_until_));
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
    // next_of's selection and blocks, apart (see ScanState), and where its
    // stepping stops for the next step of its plan (the stop stays below).
    std::unique_ptr<detail::ScanState> scan_;
    size_t step_until_ = SIZE_MAX;
};

}  // namespace vgm
