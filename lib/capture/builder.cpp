#include "capture/builder.h"

#include <algorithm>

#include "vgm/fileio.h"
#include "vgm/loader.h"
#include "vgm/messages.h"
#include "vgm/output.h"

namespace capture {

using namespace vgm;

VgmFileBuilder::VgmFileBuilder(size_t expected_size, PendingFile* sink)
    : sink_(sink && sink->ok() ? sink : nullptr) {
    if (sink_) expected_size = kWritePiece;
    out_.resize(std::max<size_t>(expected_size, kHeaderBytes + 64));  // not zero-filled
    std::fill_n(out_.begin(), kHeaderBytes, 0);  // room for the header
    len_ = kHeaderBytes;
    room_ = out_.size();
    header_.set_u32(hdr::kSignature, kVgmSignature);
    header_.set_u32(hdr::kVersion, 0x151);
}

void VgmFileBuilder::make_room() {
    if (sink_) flush();
    if (out_.size() - len_ < 3) out_.resize(out_.size() * 2);
    room_ = out_.size();
}

void VgmFileBuilder::append_wait_run(uint32_t count) {
    while (count > 0) {
        const uint32_t n = count < kMaxWait ? count : kMaxWait;
        append3(0x61, static_cast<uint8_t>(n), static_cast<uint8_t>(n >> 8));
        count -= n;
    }
}

void VgmFileBuilder::append_samples(uint32_t count) {
    append_wait_run(count);
    samples_ += count;
}

void VgmFileBuilder::finish(bool loop) {
    if (out_.size() == len_) make_room();
    out_[len_++] = 0x66;
    const auto length = static_cast<uint32_t>(flushed_ + len_);
    header_.set_u32(hdr::kEofOffset, length - hdr::kEofOffset);
    if (loop) {
        header_.set_u32(hdr::kLoopOffset, kHeaderBytes - hdr::kLoopOffset);
        header_.set_u32(hdr::kLoopSamples, header_.u32(hdr::kTotalSamples));
    }
    header_.set_u32(hdr::kDataOffset, kHeaderBytes - hdr::kDataOffset);
    const Bytes head(header_.bytes.data(), kHeaderBytes);
    if (sink_) {
        flush();
        sink_->write_at(0, head);
    } else {
        std::copy(head.begin(), head.end(), out_.begin());
        out_.resize(len_);  // the file, and nothing behind it
        room_ = len_;
    }
}

void VgmFileBuilder::flush() {
    sink_->append(Bytes(out_.data(), len_));
    flushed_ += len_;
    len_ = 0;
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
