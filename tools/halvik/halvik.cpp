#include "halvik.h"

#include <algorithm>
#include <memory>

#include "vgm/commands.h"
#include "vgm/cursor.h"
#include "vgm/gd3.h"
#include "vgm/output.h"
#include "vgm/program.h"
#include "vgm/wait_encoder.h"

namespace halvik {

using namespace vgm;

namespace {

constexpr FrontEnd kFrontEnd{"halvik", true, 1, 0, FixupProfile::Short};

constexpr uint32_t kClockMask = ~kDualChipBit;

// Fields that describe a chip beside its clock: a second instance that does
// not exist must not keep them.
struct Companion {
    int chip;
    size_t first;
    size_t count;
};
constexpr Companion kCompanions[] = {
    {chip::SN76496, hdr::kSnFeedback, 4},   // feedback, shift width, flags
    {chip::YM2203, hdr::kYm2203AyFlags, 1},
    {chip::YM2608, hdr::kYm2608AyFlags, 1},
    {chip::AY8910, hdr::kAy8910Type, 2},    // chip type, flags
    {chip::OKIM6258, hdr::kOkim6258Flags, 1},
    {chip::K054539, hdr::kK054539Flags, 1},
    {chip::C140, hdr::kC140Type, 1},
};

void make_headers(const VgmHeader& in, SplitOutputs& out) {
    out[0].header = in;
    out[1].header = in;
    for (int c = 0; c < kChipCount; ++c) {
        const size_t off = kChips[static_cast<size_t>(c)].clock_offset;
        const uint32_t clock = in.u32(off);
        out[0].header.set_u32(off, clock & kClockMask);
        if (clock & kDualChipBit) {
            out[1].header.set_u32(off, clock & kClockMask);
            continue;
        }
        out[1].header.set_u32(off, 0);
        for (const auto& comp : kCompanions)
            if (comp.chip == c)
                for (size_t i = 0; i < comp.count; ++i) out[1].header.set_u8(comp.first + i, 0);
    }
}

// What the split does with a command byte: time for the waits, the output
// for the rest (unknown bytes go to the first), one lookup per command.
enum class Action : uint8_t {
    First,               // to output 0
    Second,              // to output 1
    Bit7OfFirstOperand,  // to the output that bit 7 of the first operand names
    Bit7OfBlockSize,     // a data block: bit 7 of its size's top byte
    Wait,                // 0x61 nn nn, 0x62, 0x63, 0x70-0x7F
    Dac,                 // 0x80-0x8F: to output 0, then its wait
    End,
};
constexpr std::array<Action, 256> make_action_table() {
    std::array<Action, 256> t{};
    for (int op : {0x30, 0x3F}) t[op] = Action::Second;
    for (int op = 0xA1; op <= 0xAF; ++op) t[op] = Action::Second;
    t[0xA0] = Action::Bit7OfFirstOperand;
    for (int op = 0xB0; op <= 0xDF; ++op) t[op] = Action::Bit7OfFirstOperand;
    t[cmd::kDataBlock] = Action::Bit7OfBlockSize;
    t[cmd::kWait] = t[cmd::kWait735] = t[cmd::kWait882] = Action::Wait;
    for (int op = 0x70; op <= 0x7F; ++op) t[op] = Action::Wait;
    for (int op = 0x80; op <= 0x8F; ++op) t[op] = Action::Dac;
    t[cmd::kEnd] = Action::End;
    return t;
}
constexpr std::array<Action, 256> kActions = make_action_table();

class Splitter {
public:
    Splitter(const VgmImage& img, Console& con, SplitOutputs& out) : img_(img), con_(con), out_(out) {}
    void run();

private:
    // The bytes of an output in use, as the wait encoder appends to them
    // (room for its longest wait made first).
    struct Appender {
        ChipOutput& o;
        void push_back(uint8_t b) { o.buf[o.len++] = b; }
        uint8_t& back() { return o.buf[o.len - 1]; }
        bool empty() const { return o.len == 0; }
    };
    // Brings an output's waits up to the running sample time.
    void catch_up(ChipOutput& o) {
        if (time_ != o.last_sample) write_waits(o);
    }
    void write_waits(ChipOutput& o) {
        const uint32_t samples = time_ - o.last_sample;
        o.make_room(max_wait_bytes(samples));
        Appender a{o};
        encode_wait(a, samples, &o.dac_merge);
        o.last_sample = time_;
    }
    // At the loop point every output catches up and marks its loop there.
    void mark_loop(size_t pos) {
        if (pos != loop_at_) [[likely]]
            return;
        for (auto& o : out_) {
            catch_up(o);
            o.loop_pos = static_cast<uint32_t>(o.pos());
            // Samples after the loop point must not go into a DAC write
            // before it: they would be skipped on every repeat.
            o.dac_merge = false;
        }
    }
    // Appends command `c` to output k; for output 1 the command is rewritten
    // into its first-instance form.
    [[gnu::always_inline]] inline void route(int k, const Command& c);
    // After DAC write `op`, taken by route: the rest of its run of DAC
    // writes, up to the loop point, in one go.
    void dac_run(CommandCursor& cur, uint8_t op);

    const VgmImage& img_;
    Console& con_;
    SplitOutputs& out_;
    // Position of the input's loop point; none (SIZE_MAX) without one.
    const size_t loop_at_ = img_.header.loop() != 0 ? img_.header.loop() : SIZE_MAX;
    uint32_t time_ = 0;  // samples of all waits read so far
};

void Splitter::run() {
    const size_t size = img_.data().size();
    const uint32_t start = img_.data_start();
    if (start >= size) return;  // no command stream
    for (auto& o : out_) {
        // Room for the header, and a start for the commands: a streamed
        // output never holds much more than a piece.
        o.buf.resize(start + (o.sink ? 2 * kWritePiece : size / 2 + 64));
        o.len = start;
    }
    CommandCursor cur(img_.data(), start, kLongReservedReporting, &con_);
    for (Command c; cur.next(c);) {
        mark_loop(c.pos);
        const uint8_t op = c.op;
        const Action action = kActions[op];
        // The commonest commands, writes for one output or the other, by
        // compares the branch predictor learns rather than by a jump.
        if (action == Action::First) {
            route(0, c);
            continue;
        }
        if (action == Action::Second) {
            route(1, c);
            continue;
        }
        if (action == Action::Wait) {
            time_ += op == cmd::kWait ? load_le16(c.bytes, 1) : kOneByteWaitSamples[op];
            continue;
        }
        switch (action) {
            case Action::First:
            case Action::Second:
            case Action::Wait: break;
            case Action::Bit7OfFirstOperand: route((c.arg(1) & 0x80) ? 1 : 0, c); break;
            case Action::Bit7OfBlockSize: route((c.arg(6) & 0x80) ? 1 : 0, c); break;
            case Action::Dac:
                route(0, c);
                time_ += op & 0x0Fu;
                dac_run(cur, op);
                break;
            case Action::End: break;
        }
        if (op == cmd::kEnd) break;
    }
    // A command cut off by the end of the file is dropped; a loop point on
    // it still marks the end of each output.
    if (cur.cut_off()) mark_loop(cur.pos());
    for (auto& o : out_) {
        if (o.has_data) {
            catch_up(o);
            *o.room(1) = cmd::kEnd;
        }
        o.buf.resize(o.len);
    }
}

inline void Splitter::route(int k, const Command& c) {
    ChipOutput& o = out_[static_cast<size_t>(k)];
    const uint8_t op = c.op;
    catch_up(o);
    o.has_data = true;
    if (c.len == 3) {
        // A register write, the commonest command: its bytes made first and
        // then stored, which costs less than a call to copy them.
        uint8_t b0 = op, b1 = c.bytes[1];
        const uint8_t b2 = c.bytes[2];
        if (k == 1) {
            if (op >= 0xA1 && op <= 0xAF)
                b0 = static_cast<uint8_t>(op - 0x50);
            else
                b1 &= 0x7F;  // 0xA0 and 0xB0-0xBF name the instance in bit 7
        }
        o.dac_merge = false;
        uint8_t* w = o.room(3);
        w[0] = b0;
        w[1] = b1;
        w[2] = b2;
        return;
    }
    o.dac_merge = op >= 0x80 && op <= 0x8F;
    if (o.dac_merge) {
        *o.room(1) = 0x80;  // its wait is written as waits of its own
        return;
    }
    if (c.len == 2) {
        // The next commonest (0x50, 0x30, 0x4F, 0x3F dd): stored as the
        // writes above; output 1 takes the first-instance form.
        uint8_t* w = o.room(2);
        w[0] = k == 0 ? op : (op == 0x30 ? 0x50 : 0x4F);
        w[1] = c.bytes[1];
        return;
    }
    uint8_t* w = o.room(c.len);
    std::copy(c.bytes.begin(), c.bytes.end(), w);
    if (k == 0) return;
    if (op == 0x30)
        w[0] = 0x50;
    else if (op == 0x3F)
        w[0] = 0x4F;
    else if (op >= 0xA1 && op <= 0xAF)
        w[0] = static_cast<uint8_t>(op - 0x50);
    else if (op == cmd::kDataBlock)
        w[6] &= 0x7F;
    else
        w[1] &= 0x7F;
}

// Command by command, each DAC write of a run goes to output 0 as 0x80 and
// its wait then folds into it when the next one catches the output up: the
// run comes out as it stands but for its last write, whose wait is still to
// be written. So the run is copied, the last write appended as 0x80 and the
// output's time set as the catch-up before that write would have left it.
void Splitter::dac_run(CommandCursor& cur, uint8_t op) {
    const size_t from = cur.pos();
    Bytes run = cur.take_run(0x80, 0x8F);
    // The loop point marks every output where it lies: the walk goes on
    // from there.
    if (loop_at_ >= from && loop_at_ - from < run.size()) {
        cur.seek(loop_at_);
        run = run.first(loop_at_ - from);
    }
    if (run.empty()) return;
    ChipOutput& o = out_[0];
    o.buf[o.len - 1] = op;  // the first write's wait folded in (before room() may spill it)
    const size_t k = run.size();
    uint8_t* w = o.room(k);
    std::copy(run.begin(), run.end() - 1, w);
    w[k - 1] = 0x80;
    const uint32_t waits = dac_waits(run);
    o.last_sample = time_ + waits - (run[k - 1] & 0x0Fu);
    time_ += waits;
    o.dac_merge = true;
}

// Offsets back to relative form and the header in front of the stream; a
// streamed output is given to its file in full.
void finish(ChipOutput& o, const VgmImage& img) {
    VgmHeader& h = o.header;
    const uint32_t size = static_cast<uint32_t>(o.pos());
    const uint32_t start = img.data_start();
    h.set_u32(hdr::kEofOffset, size - 4);
    h.set_u32(hdr::kGd3Offset, h.gd3() ? h.gd3() - static_cast<uint32_t>(hdr::kGd3Offset) : 0);
    // An input loop point that is not the start of a command gives no loop
    // rather than one into the wrong place. The loop samples stay as stored.
    h.set_u32(hdr::kLoopOffset, o.loop_pos ? o.loop_pos - static_cast<uint32_t>(hdr::kLoopOffset) : 0);
    h.set_u32(hdr::kDataOffset, start - static_cast<uint32_t>(hdr::kDataOffset));
    std::vector<uint8_t> region(h.bytes.begin(), h.bytes.begin() + std::min<size_t>(start, hdr::kSize));
    if (start > hdr::kSize) region.insert(region.end(), img.bytes.begin() + hdr::kSize, img.bytes.begin() + start);
    if (o.sink) {
        o.spill(0);
        o.sink->write_at(0, region);
    } else {
        std::copy(region.begin(), region.end(), o.buf.begin());
    }
}

}  // namespace

// The header's place goes out as it is and is written over at the end. The
// buffer is written while the spare one, starting with the bytes kept, fills.
void ChipOutput::spill(size_t keep) {
    const size_t n = len - keep;
    sink->append_later(Bytes(buf.data(), n));
    flushed += n;
    if (spare.size() < buf.size()) spare.resize(buf.size());
    std::copy(buf.begin() + static_cast<ptrdiff_t>(n), buf.begin() + static_cast<ptrdiff_t>(len), spare.begin());
    buf.swap(spare);
    len = keep;
}

void ChipOutput::grow(size_t n) {
    if (sink && len > 0) spill(1);
    if (n > buf.size() - len) buf.resize(std::max(2 * buf.size(), len + n));
}

SplitOutputs split(const VgmImage& img, Console& con, const std::array<PendingFile*, 2>& files) {
    SplitOutputs out;
    make_headers(img.header, out);
    // A file that could not be created is not used: that output stays in
    // memory, and its final write reports the failure.
    for (size_t k = 0; k < out.size(); ++k)
        if (files[k] && files[k]->ok()) out[k].sink = files[k];
    Splitter(img, con, out).run();
    const auto tag = find_gd3_at(img.data(), img.header.gd3());
    for (auto& o : out) {
        if (!o.has_data) continue;
        // Without a valid tag the output has no GD3 offset.
        o.header.set_u32(hdr::kGd3Offset, tag ? static_cast<uint32_t>(o.flushed + append_gd3(o.buf, *tag)) : 0);
        o.len = o.buf.size();
        finish(o, img);
    }
    return out;
}

int run(int argc, char** argv, Console& con) {
    int exit_code = 0;
    auto img = start_vgm_program(con, argc, argv, kFrontEnd, exit_code);
    if (!img) return exit_code;
    // The outputs are written as the walk goes, each header last; one that
    // gets no data leaves nothing behind.
    const std::string base = img->base_name;
    std::array<std::string, 2> names;
    std::array<std::unique_ptr<PendingFile>, 2> files;
    for (unsigned k = 0; k < names.size(); ++k) {
        names[k] = base + "_" + std::to_string(k) + ".vgm";
        files[k] = std::make_unique<PendingFile>(names[k]);
    }
    SplitOutputs out = split(*img, con, {files[0].get(), files[1].get()});
    img.reset();  // the input is no longer needed
    con.print("%s", kClearLine);
    bool failed = false;
    for (unsigned k = 0; k < out.size(); ++k) {
        const std::string& out_name = names[k];
        if (out[k].has_data) {
            if (!write_output(con, out_name, out[k].sink, out[k].buf, MessageStyle::NameWritten)) failed = true;
        } else {
            con.print("%s%s skipped (empty).\n", kClearLine, name_after_backslash(out_name).c_str());
        }
        std::vector<uint8_t>().swap(out[k].buf);
    }
    return failed ? kExitWriteFailed : 0;
}

}  // namespace halvik
