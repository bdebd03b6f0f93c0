#include "capture/builder.h"

#include <algorithm>

#include "vgm/fileio.h"
#include "vgm/loader.h"
#include "vgm/messages.h"
#include "vgm/output.h"

namespace capture {

using namespace vgm;

VgmFileBuilder::VgmFileBuilder(size_t expected_size) {
    out_.reserve(expected_size > kHeaderBytes ? expected_size : kHeaderBytes + 1);
    out_.assign(kHeaderBytes, 0);
    header_.set_u32(hdr::kSignature, kVgmSignature);
    header_.set_u32(hdr::kVersion, 0x151);
}

void VgmFileBuilder::append_wait_run(uint32_t count) {
    while (count > 0) {
        const uint32_t n = count < kMaxWait ? count : kMaxWait;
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
    const auto length = static_cast<uint32_t>(out_.size());
    header_.set_u32(hdr::kEofOffset, length - hdr::kEofOffset);
    if (loop) {
        header_.set_u32(hdr::kLoopOffset, kHeaderBytes - hdr::kLoopOffset);
        header_.set_u32(hdr::kLoopSamples, header_.u32(hdr::kTotalSamples));
    }
    header_.set_u32(hdr::kDataOffset, kHeaderBytes - hdr::kDataOffset);
    std::copy_n(header_.bytes.begin(), kHeaderBytes, out_.begin());
}

std::string vgm_output_name(const std::string& input, const char* explicit_name) {
    if (explicit_name != nullptr && explicit_name[0] != '\0') return explicit_name;
    return base_name_of(input) + ".vgm";
}

int write_vgm_file(Console& con, const std::string& name, Bytes file) {
    return write_output(con, name, file, MessageStyle::FileWritten, "") ? 0 : kExitWriteFailed;
}

std::optional<FileBytes> read_capture(Console& con, const std::string& name) {
    auto data = FileBytes::read(name);
    if (!data) con.line(kErrorOpeningFile);
    return data;
}

}  // namespace capture
