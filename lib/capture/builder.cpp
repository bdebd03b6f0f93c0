#include "capture/builder.h"

#include <algorithm>

#include "vgm/fileio.h"
#include "vgm/loader.h"
#include "vgm/messages.h"
#include "vgm/output.h"

namespace capture {

using namespace vgm;

namespace {
// The size of the pieces a sink gets: small enough to stay in the cache
// between being built and being written.
constexpr size_t kPiece = size_t{1} << 20;
}  // namespace

VgmFileBuilder::VgmFileBuilder(size_t expected_size, PendingFile* sink)
    : sink_(sink), flush_at_(sink ? kPiece : SIZE_MAX) {
    if (sink) expected_size = kPiece + kHeaderBytes;
    out_.reserve(expected_size > kHeaderBytes ? expected_size : kHeaderBytes + 1);
    out_.assign(kHeaderBytes, 0);  // room for the header
    header_.set_u32(hdr::kSignature, kVgmSignature);
    header_.set_u32(hdr::kVersion, 0x151);
}

void VgmFileBuilder::append_wait_run(uint32_t count) {
    while (count > 0) {
        const uint32_t n = count < kMaxWait ? count : kMaxWait;
        if (out_.size() >= flush_at_) flush();
        out_.insert(out_.end(), {0x61, static_cast<uint8_t>(n), static_cast<uint8_t>(n >> 8)});
        count -= n;
    }
}

void VgmFileBuilder::append_samples(uint32_t count) {
    append_wait_run(count);
    samples_ += count;
}

void VgmFileBuilder::finish(bool loop) {
    out_.push_back(0x66);
    const auto length = static_cast<uint32_t>(flushed_ + out_.size());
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
    }
}

void VgmFileBuilder::flush() {
    sink_->append(out_);
    flushed_ += out_.size();
    out_.clear();
}

std::string vgm_output_name(const std::string& input, const char* explicit_name) {
    if (explicit_name != nullptr && explicit_name[0] != '\0') return explicit_name;
    return base_name_of(input) + ".vgm";
}

int write_vgm_file(Console& con, const std::string& name, const VgmFileBuilder& vgm) {
    const bool ok = vgm.sink() ? commit_output(con, name, *vgm.sink(), MessageStyle::FileWritten, "")
                               : write_output(con, name, vgm.file(), MessageStyle::FileWritten, "");
    return ok ? 0 : kExitWriteFailed;
}

std::optional<FileBytes> read_capture(Console& con, const std::string& name) {
    auto data = FileBytes::read(name);
    if (!data) con.line(kErrorOpeningFile);
    return data;
}

}  // namespace capture
