#include "vgm/loader.h"

#include <fcntl.h>
#include <libdeflate.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <new>

#include "vgm/messages.h"

namespace vgm {

std::string base_name_of(const std::string& name) {
    const size_t dot = name.rfind('.');
    return dot == std::string::npos ? name : name.substr(0, dot);
}

void fix_up_header(VgmHeader& h, FixupProfile profile) {
    const uint32_t version = h.version();
    const bool full = profile == FixupProfile::FullClearing || profile == FixupProfile::FullCopying;
    if (full) {
        if (version <= 0x100) h.set_u32(hdr::kRate, 0);
        if (version <= 0x10F) {
            h.set_u16(hdr::kSnFeedback, 0);
            h.set_u8(hdr::kSnShiftWidth, 0);
            const uint32_t fm = profile == FixupProfile::FullCopying ? h.u32(hdr::kYm2413Clock) : 0;
            h.set_u32(hdr::kYm2612Clock, fm);
            h.set_u32(hdr::kYm2151Clock, fm);
        }
    }
    if (version <= 0x14F) h.set_u32(hdr::kDataOffset, 0);
    if (version <= 0x150) std::fill(h.bytes.begin() + hdr::kSegaPcmClock, h.bytes.begin() + hdr::kRf5c68Clock, 0);

    // Relative offsets become absolute positions. The EOF position is kept in
    // 32 bits; image_from_bytes works out the real size in 64 bits.
    h.set_u32(hdr::kEofOffset, h.u32(hdr::kEofOffset) + 4);
    if (h.gd3()) h.set_u32(hdr::kGd3Offset, h.gd3() + hdr::kGd3Offset);
    if (h.loop()) h.set_u32(hdr::kLoopOffset, h.loop() + hdr::kLoopOffset);
    // A data offset so large that the data start passes 32 bits points
    // behind the end of any file: the stream starts there (the file has no
    // commands) rather than wrapping round into the header.
    const uint32_t data = h.u32(hdr::kDataOffset);
    uint32_t data_start = 0x40;
    if (data > kNoDataStart - hdr::kDataOffset)
        data_start = kNoDataStart;
    else if (data != 0)
        data_start = data + static_cast<uint32_t>(hdr::kDataOffset);
    h.set_u32(hdr::kDataOffset, data_start);

    const uint32_t old_threshold = profile == FixupProfile::ShortOld150 ? 0x150 : 0x14F;
    const uint32_t header_end = version <= old_threshold ? 0x40 : h.data_start();
    if (header_end < hdr::kSize) std::fill(h.bytes.begin() + header_end, h.bytes.end(), 0);
}

std::optional<VgmImage> image_from_bytes(Bytes stored, FixupProfile profile) {
    return image_from_bytes(ByteVector(stored.begin(), stored.end()), profile);
}

std::optional<VgmImage> image_from_bytes(ByteVector stored, FixupProfile profile) {
    return image_from_bytes(FileBytes(std::move(stored)), profile);
}

std::optional<VgmImage> image_from_bytes(FileBytes stored, FixupProfile profile) {
    if (load_le32(stored, 0) != kVgmSignature) return std::nullopt;
    VgmImage img;
    std::copy_n(stored.begin(), std::min(stored.size(), hdr::kSize), img.header.bytes.begin());
    const uint64_t claimed = static_cast<uint64_t>(img.header.u32(hdr::kEofOffset)) + 4;
    fix_up_header(img.header, profile);
    if (stored.size() > claimed) stored.resize(claimed);
    img.bytes = std::move(stored);
    if (!img.bytes.mapped()) {
        ByteVector& v = img.bytes.vector();
        if (v.capacity() - v.size() > v.size() / 8) v.shrink_to_fit();
    }
    // The EOF position in the record is the size actually held.
    img.header.set_u32(hdr::kEofOffset, static_cast<uint32_t>(img.bytes.size()));
    return img;
}

namespace {

struct GzFile {
    gzFile f = nullptr;
    ~GzFile() {
        if (f) gzclose(f);
    }
};

struct FileDescriptor {
    int fd = -1;
    ~FileDescriptor() {
        if (fd >= 0) ::close(fd);
    }
};

// How many bytes the file will likely decompress to: its size when stored
// plain, the size in the gzip trailer otherwise (only a hint: the trailer
// holds the size modulo 4 GiB and may be damaged).
uint64_t size_hint(const std::string& name, bool plain) {
    struct stat st;
    if (::stat(name.c_str(), &st) != 0 || st.st_size <= 0) return 0;
    const uint64_t stored = static_cast<uint64_t>(st.st_size);
    if (plain) return stored;
    FILE* f = std::fopen(name.c_str(), "rb");
    if (!f) return 0;
    uint8_t trailer[4] = {};
    uint64_t hint = 0;
    if (std::fseek(f, -4, SEEK_END) == 0 && std::fread(trailer, 1, 4, f) == 4) hint = load_le32(trailer, 0);
    std::fclose(f);
    // deflate cannot expand data by more than about 1032 times
    return std::min<uint64_t>(hint, stored * 1032);
}

// Reads up to `limit` bytes from the current position, in chunks, so memory
// follows what the file really holds rather than what its header claims.
void read_up_to(gzFile f, uint64_t limit, uint64_t hint, ByteVector& out) {
    constexpr size_t kChunk = 1 << 16;  // small, so a damaged stream loses little
    out.clear();
    out.reserve(static_cast<size_t>(std::min(limit, hint)));
    while (out.size() < limit) {
        const size_t want = static_cast<size_t>(std::min<uint64_t>(kChunk, limit - out.size()));
        const size_t old = out.size();
        out.resize(old + want);
        const int got = gzread(f, out.data() + old, static_cast<unsigned>(want));
        if (got < 0) {
            // A damaged gzip stream: keep what decoded cleanly.
            out.resize(old);
            return;
        }
        out.resize(old + static_cast<size_t>(got));
        if (static_cast<size_t>(got) < want) break;
    }
}

// The file's bytes through zlib's streaming reader, which takes what only it
// handles: several gzip members, damaged streams (what decoded cleanly before
// the damaged piece is kept), sizes the trailer cannot tell, and files that
// are not regular files. Prints the loader's messages on failure.
std::optional<ByteVector> read_streaming(Console& con, const std::string& name) {
    GzFile gz;
    gz.f = gzopen(name.c_str(), "rb");
    if (!gz.f) {
        con.line(kErrorOpeningFile);
        return std::nullopt;
    }
    uint8_t sig[4] = {};
    gzseek(gz.f, 0, SEEK_SET);
    if (gzread(gz.f, sig, 4) != 4 || load_le32(sig, 0) != kVgmSignature) {
        con.line(kErrorOpeningFile);
        return std::nullopt;
    }
    uint8_t head[hdr::kSize] = {};
    gzseek(gz.f, 0, SEEK_SET);
    const int got = gzread(gz.f, head, sizeof head);
    if (got < 4 || load_le32(head, 0) != kVgmSignature) {
        con.line("VGM signature matched on the first read, but not on the second one!");
        con.line("This is a known zlib bug where gzseek fails. Please install a fixed zlib.");
        con.line(kErrorOpeningFile);
        return std::nullopt;
    }
    const uint64_t claimed = static_cast<uint64_t>(load_le32(head, hdr::kEofOffset)) + 4;
    const uint64_t hint = size_hint(name, gzdirect(gz.f) != 0);
    gzseek(gz.f, 0, SEEK_SET);
    // The header record is always the first 228 bytes, even when the EOF
    // offset claims a shorter file; image_from_bytes cuts the bytes after.
    ByteVector stored;
    read_up_to(gz.f, std::max<uint64_t>(claimed, hdr::kSize), hint, stored);
    return stored;
}

// Reads `len` bytes at offset `off` of `fd` into `out`; false on a read
// error or an early end.
bool read_exact(int fd, uint64_t off, size_t len, uint8_t* out) {
    size_t done = 0;
    while (done < len) {
        const ssize_t n = ::pread(fd, out + done, len - done, static_cast<off_t>(off + done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

bool is_gzip(Bytes b) { return b.size() >= 2 && b[0] == 0x1F && b[1] == 0x8B; }

// Decodes a whole gzip file held in memory into a buffer sized from its
// trailer, in one call. Only a single member that fills exactly the size its
// trailer tells is taken; anything else gives false, and the file goes
// through the streaming reader instead, which gives the same bytes where
// both succeed.
bool inflate_whole(Bytes gz, ByteVector& out) {
    if (gz.size() < 18) return false;
    // deflate cannot expand data by more than about 1032 times
    const uint64_t size = std::min<uint64_t>(load_le32(gz, gz.size() - 4), uint64_t{gz.size()} * 1032);
    // A damaged trailer may claim far more than the stream holds: the buffer
    // is only reserved address space until written, and where even that is
    // refused the streaming reader takes the file.
    try {
        out.resize(static_cast<size_t>(size));
    } catch (const std::bad_alloc&) {
        return false;
    }
    libdeflate_decompressor* d = libdeflate_alloc_decompressor();
    if (!d) return false;
    size_t used_in = 0, produced = 0;
    const libdeflate_result r =
        libdeflate_gzip_decompress_ex(d, gz.data(), gz.size(), out.data(), out.size(), &used_in, &produced);
    libdeflate_free_decompressor(d);
    return r == LIBDEFLATE_SUCCESS && used_in == gz.size() && produced == out.size();
}

// The bytes of a regular file: a plain file read in one piece, up to the
// size its EOF offset claims, or a gzip file decoded whole. nullopt when the
// file is neither or could not be read that way; the streaming reader then
// takes it (and prints what is wrong).
std::optional<FileBytes> read_whole(const std::string& name) {
    FileDescriptor f;
    f.fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC);
    if (f.fd < 0) return std::nullopt;
    struct stat st;
    if (::fstat(f.fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < 4) return std::nullopt;
    const uint64_t size = static_cast<uint64_t>(st.st_size);
    if (size > SIZE_MAX / 2) return std::nullopt;

    uint8_t head[hdr::kSize] = {};
    const size_t head_len = static_cast<size_t>(std::min<uint64_t>(size, hdr::kSize));
    if (!read_exact(f.fd, 0, head_len, head)) return std::nullopt;
    const Bytes first(head, head_len);

    if (load_le32(first, 0) == kVgmSignature) {
        // The header record is always the first 228 bytes, even when the EOF
        // offset claims a shorter file; image_from_bytes cuts the bytes after.
        const uint64_t claimed = static_cast<uint64_t>(load_le32(first, hdr::kEofOffset)) + 4;
        const size_t len = static_cast<size_t>(std::min(size, std::max<uint64_t>(claimed, hdr::kSize)));
        // Mapped rather than read: no copy, and no fresh memory to fill.
        if (auto mapped = FileBytes::map(f.fd, len)) return mapped;
        ByteVector out(len);
        std::copy_n(head, std::min(len, head_len), out.begin());
        if (len > head_len && !read_exact(f.fd, head_len, len - head_len, out.data() + head_len)) return std::nullopt;
        return out;
    }
    if (!is_gzip(first)) return std::nullopt;
    std::optional<FileBytes> gz = FileBytes::map(f.fd, static_cast<size_t>(size));
    if (!gz) {
        ByteVector read(static_cast<size_t>(size));
        if (!read_exact(f.fd, 0, read.size(), read.data())) return std::nullopt;
        gz = FileBytes(std::move(read));
    }
    ByteVector out;
    if (!inflate_whole(*gz, out) || load_le32(out, 0) != kVgmSignature) return std::nullopt;
    return out;
}

}  // namespace

std::optional<VgmImage> load_vgm(Console& con, const std::string& name, FixupProfile profile) {
    std::optional<FileBytes> stored = read_whole(name);
    if (!stored) {
        if (auto streamed = read_streaming(con, name)) stored = FileBytes(std::move(*streamed));
    }
    if (!stored) return std::nullopt;

    auto img = image_from_bytes(std::move(*stored), profile);
    if (!img) {
        con.line(kErrorOpeningFile);
        return std::nullopt;
    }
    img->base_name = base_name_of(name);
    con.line("");
    return img;
}

}  // namespace vgm
