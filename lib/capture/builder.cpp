/*
 * Builds a VGM file from register writes and waits: a header area at the front of a buffer, 3-byte
 * commands appended behind it, and the header copied in at finish(). With a sink, full buffers are
 * handed to it and swapped with a spare, and the header is written at offset 0 last. Helpers pick
 * the output name, write the result and read a capture.
 */
#include "capture/builder.h"

#include <algorithm>

#include "vgm/fileio.h"
#include "vgm/loader.h"
#include "vgm/messages.h"
#include "vgm/output.h"

namespace capture {

using namespace vgm;

// A sink that reports not ok is dropped, so the builder then keeps the whole file in memory.
VgmFileBuilder::VgmFileBuilder(size_t expected_size, PendingFile* sink)
    : sink_(sink && sink->ok() ? sink : nullptr) {
    // With a sink the buffer is flushed whenever it fills, so the hint is ignored.
    if (sink_) expected_size = kWritePiece;
    out_.resize(std::max<size_t>(expected_size, kHeaderBytes + 64));  // not zero-filled
    std::fill_n(out_.begin(), kHeaderBytes, 0);  // room for the header
    cur_ = out_.data() + kHeaderBytes;
    // append3 writes at cur_ only while cur_ <= last_, so three bytes always fit.
    last_ = out_.data() + out_.size() - 3;
    header_.set_u32(hdr::kSignature, kVgmSignature);
    header_.set_u32(hdr::kVersion, 0x151);
}

void VgmFileBuilder::make_room() {
    if (sink_) flush();
    if (cur_ > last_) {
        const size_t len = static_cast<size_t>(cur_ - out_.data());
        // Doubling may move the data, so cur_ and last_ are rebuilt from the kept length.
        out_.resize(out_.size() * 2);
        cur_ = out_.data() + len;
        last_ = out_.data() + out_.size() - 3;
    }
}

void VgmFileBuilder::finish(bool loop) {
    if (cur_ > last_) make_room();  // room for one byte, and more
    *cur_++ = 0x66;
    // Counts pieces already flushed, so the EOF offset covers the whole file.
    const auto length = static_cast<uint32_t>(flushed_ + static_cast<size_t>(cur_ - out_.data()));
    header_.set_u32(hdr::kEofOffset, length - hdr::kEofOffset);
    if (loop) {
        header_.set_u32(hdr::kLoopOffset, kHeaderBytes - hdr::kLoopOffset);
        header_.set_u32(hdr::kLoopSamples, header_.u32(hdr::kTotalSamples));
    }
    header_.set_u32(hdr::kDataOffset, kHeaderBytes - hdr::kDataOffset);
    const Bytes head(header_.bytes.data(), kHeaderBytes);
    if (sink_) {
        flush();
        // Overwrites the zeroed header bytes that went out with the first piece.
        sink_->write_at(0, head);
    } else {
        std::copy(head.begin(), head.end(), out_.begin());
        out_.resize(static_cast<size_t>(cur_ - out_.data()));  // the file, and nothing behind it
        last_ = cur_ - 3;
    }
}

// The buffer is written while the spare one fills.
void VgmFileBuilder::flush() {
    const size_t len = static_cast<size_t>(cur_ - out_.data());
    sink_->append_later(Bytes(out_.data(), len));
    flushed_ += len;
    // The spare must be at least as large as out_, because last_ is derived from the size after
    // the swap.
    if (spare_.size() < out_.size()) spare_.resize(out_.size());
    out_.swap(spare_);
    cur_ = out_.data();
    last_ = out_.data() + out_.size() - 3;
}

std::string vgm_output_name(const std::string& input, const char* explicit_name) {
    if (explicit_name != nullptr && explicit_name[0] != '\0') return explicit_name;
    return base_name_of(input) + ".vgm";
}

int write_vgm_file(Console& con, const std::string& name, const VgmFileBuilder& vgm) {
    return write_output(con, name, vgm.sink(), vgm.file(), MessageStyle::FileWritten, "") ? 0 : kExitWriteFailed;
}

std::optional<FileBytes> read_capture(Console& con, const std::string& name) {
    auto data = FileBytes::read(name);
    if (!data) con.line(kErrorOpeningFile);
    return data;
}

}  // namespace capture
