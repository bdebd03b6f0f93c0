#include "vgm/writer.h"

#include <algorithm>

namespace vgm {

namespace {
uint32_t stream_start(const VgmImage& in) { return std::min(in.data_start(), static_cast<uint32_t>(in.bytes.size())); }
}  // namespace

// The tail's size: pieces of about kWritePiece go to the stream, and an
// append of up to another kWritePiece fits behind a piece not yet passed on.
constexpr size_t kTailBytes = 2 * kWritePiece;

OutputState::OutputState(const VgmImage& in)
    : in_(in.bytes),
      tail_(new uint8_t[kTailBytes + 16]),
      tail_cap_(kTailBytes),
      end16_(in.bytes.size() >= 16 ? in.bytes.size() - 15 : 0),
      stream_start_(stream_start(in)),
      in_loop_(in.header.loop() != 0 ? in.header.loop() : UINT64_MAX) {
    buf_.reserve(in.bytes.size() + size_t{64});
    buf_.resize(stream_start_, 0);
}

void OutputState::stream_to(PendingFile& file) {
    if (!file.ok()) return;
    sink_ = &file;
}

uint8_t* OutputState::room_after_pass_on(size_t n) {
    pass_on();
    if (n > tail_cap_) {
        tail_.reset(new uint8_t[n + 16]);
        tail_cap_ = n;
    }
    tail_len_ = n;
    return tail_.get();
}

void OutputState::flush_long(size_t from, size_t n) {
    pass_on();
    const Bytes range = in_.subspan(from, n);
    if (sink_ && flushed_ >= stream_start_ && buf_.empty()) {
        // Straight from the input to the stream.
        sink_->append_later(range);
        flushed_ += n;
    } else {
        buf_.insert(buf_.end(), range.begin(), range.end());
    }
}

void OutputState::tail_to_buf() {
    buf_.insert(buf_.end(), tail_.get(), tail_.get() + tail_len_);
    tail_len_ = 0;
}

void OutputState::pass_on() {
    flush();
    if (sink_)
        spill();
    else
        tail_to_buf();
}

void OutputState::spill() {
    if (!sink_) return;
    flush();
    if (flushed_ < stream_start_ || !buf_.empty()) {
        // The header is kept back until the end, when its fields are known:
        // the file gets placeholder bytes in its place.
        tail_to_buf();
        const size_t head = std::min(stream_start_, flushed_ + buf_.size());
        if (flushed_ < head)
            head_.insert(head_.end(), buf_.begin(), buf_.begin() + static_cast<ptrdiff_t>(head - flushed_));
        sink_->append(buf_);
        flushed_ += buf_.size();
        buf_.clear();
        return;
    }
    // The tail is written while the other one fills.
    sink_->append_later(Bytes(tail_.get(), tail_len_));
    flushed_ += tail_len_;
    tail_len_ = 0;
    if (!spare_) {
        spare_.reset(new uint8_t[kTailBytes + 16]);
        spare_cap_ = kTailBytes;
    }
    std::swap(tail_, spare_);
    std::swap(tail_cap_, spare_cap_);
}

std::vector<uint8_t>& OutputState::buffer() {
    // A streamed output's bytes so far go to the stream first: what the
    // caller appends here then goes out with the next piece, and the vector
    // never holds more than that and a tail.
    pass_on();
    return buf_;
}

void OutputState::patch(size_t off, Bytes b) {
    flush();
    const size_t tail_at = flushed_ + buf_.size();
    for (size_t i = 0; i < b.size(); ++i) {
        const size_t at = off + i;
        if (at < head_.size())
            head_[at] = b[i];
        else if (at >= flushed_ && at < tail_at)
            buf_[at - flushed_] = b[i];
        else if (at >= tail_at && at - tail_at < tail_len_)
            tail_[at - tail_at] = b[i];
        else if (at < flushed_)
            sink_->write_at(at, b.subspan(i, 1));  // past the header: rare, one byte at a time
    }
}

void OutputState::complete_stream() {
    if (!sink_) return;
    spill();
    sink_->write_at(0, head_);
}

bool carry_gd3(OutputState& out, const VgmImage& in) {
    const auto tag = find_gd3_at(in.bytes, in.header.gd3());
    if (!tag) return false;
    const size_t at = out.write_pos();
    std::vector<uint8_t> block;
    append_gd3(block, *tag);
    out.append(block);
    out.set_u32(hdr::kGd3Offset, static_cast<uint32_t>(at - hdr::kGd3Offset));
    return true;
}

uint32_t finish_output(Console& con, OutputState& out, const VgmImage& in, const char* loop_warning) {
    if (in.header.loop() != 0 && out.loop_pos() == 0 && loop_warning) con.line(loop_warning);
    const uint32_t head = std::min<uint32_t>(stream_start(in), out.write_pos());
    out.patch(0, Bytes(in.bytes.data(), head));
    out.set_u32(hdr::kLoopOffset, out.loop_pos() ? out.loop_pos() - static_cast<uint32_t>(hdr::kLoopOffset) : 0);
    carry_gd3(out, in);
    out.set_u32(hdr::kEofOffset, out.write_pos() - 4);
    return out.write_pos();
}

bool write_output(Console& con, const std::string& name, OutputState& out, MessageStyle style, const char* clear) {
    if (!out.stream()) return write_output(con, name, out.bytes(), style, clear);
    out.complete_stream();
    return write_output(con, name, out.stream(), {}, style, clear);
}

}  // namespace vgm
