// brumvel's header probe and tag transfer over arbitrary files. The probe of
// a file must agree with the probe of its first bytes; a transfer either
// leaves the destination exactly as it was or leaves a consistent VGM file
// with the reference's tag, and never leaves a temporary file behind.
//
// Input: flags (bit 0: destination gzip, bit 1: reference gzip), a 16-bit
// reference length, the reference bytes, then the destination bytes.
#include <dirent.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "brumvel.h"
#include "vgm/bytes.h"
#include "vgm/fileio.h"

namespace {

using ByteVec = std::vector<uint8_t>;

// A scratch directory for the whole run, on tmpfs where there is one so that
// the transfer's fsync costs nothing.
const std::string& scratch() {
    // Never destroyed, so that the exit handler can still use it.
    static const std::string* dir = [] {
        auto* tmpl = new std::string(access("/dev/shm", W_OK) == 0 ? "/dev/shm/brumvel_fuzz_XXXXXX"
                                                                     : "/tmp/brumvel_fuzz_XXXXXX");
        if (!mkdtemp(tmpl->data())) std::abort();
        return tmpl;
    }();
    // Every round removes its files; the directory goes at exit.
    static const bool cleanup = std::atexit([] { rmdir(dir->c_str()); }) == 0;
    (void)cleanup;
    return *dir;
}

void put(const std::string& path, const ByteVec& bytes) {
    if (!vgm::write_file_atomic(path, bytes)) std::abort();
}

ByteVec get(const std::string& path) {
    ByteVec out;
    if (!vgm::read_file(path, out)) std::abort();
    return out;
}

ByteVec pack(const ByteVec& bytes) {
    ByteVec out;
    if (!vgm::gzip_compress(bytes, out)) std::abort();
    return out;
}

// The decompressed contents of a file as zlib reads it; false on a damaged
// stream.
bool unpack(const std::string& path, ByteVec& out) {
    out.clear();
    gzFile f = gzopen(path.c_str(), "rb");
    if (!f) return false;
    uint8_t buf[1 << 14];
    int n;
    while ((n = gzread(f, buf, sizeof buf)) > 0) out.insert(out.end(), buf, buf + n);
    int err = Z_OK;
    gzerror(f, &err);
    gzclose(f);
    return n == 0 && err == Z_OK;
}

// The first kProbeSize bytes zlib gives for the file at `path`.
void unpack_head(const std::string& path, ByteVec& out) {
    uint8_t buf[brumvel::kProbeSize];
    gzFile f = gzopen(path.c_str(), "rb");
    if (!f) std::abort();
    const int n = gzread(f, buf, sizeof buf);
    gzclose(f);
    out.assign(buf, buf + (n > 0 ? n : 0));
}

size_t entries(const std::string& dir) {
    size_t n = 0;
    DIR* d = opendir(dir.c_str());
    while (const dirent* e = readdir(d))
        if (e->d_name[0] != '.' || (e->d_name[1] != '\0' && e->d_name[1] != '.')) ++n;
    closedir(d);
    return n;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const vgm::Bytes all(data, size);
    // The probe over the raw bytes and over the same bytes as a file.
    const auto direct = brumvel::probe_header(all);
    if (direct.has_value() != (size >= 4 && vgm::load_le32(all, 0) == 0x206D6756)) std::abort();
    const std::string whole = scratch() + "/whole.vgm";
    put(whole, ByteVec(data, data + size));
    const auto probed = brumvel::probe_file(whole);
    // A gzip file is probed through zlib, like every file the program reads:
    // its first bytes are those the stream gives, not the compressed ones.
    ByteVec head(data, data + std::min(size, brumvel::kProbeSize));
    if (size >= 2 && data[0] == 0x1F && data[1] == 0x8B) unpack_head(whole, head);
    const auto first = brumvel::probe_header(head);
    if (probed.has_value() != first.has_value()) std::abort();
    if (probed && (probed->total_samples != first->total_samples || probed->loop_samples != first->loop_samples))
        std::abort();
    unlink(whole.c_str());

    if (size < 3) return 0;
    const uint8_t flags = data[0];
    const size_t ref_len = std::min<size_t>(vgm::load_le16(all, 1), size - 3);
    ByteVec ref(data + 3, data + 3 + ref_len), dst(data + 3 + ref_len, data + size);
    const std::string ref_path = scratch() + "/r.vgm", dst_path = scratch() + "/d.vgm";
    put(ref_path, flags & 2 ? pack(ref) : ref);
    const ByteVec dst_stored = flags & 1 ? pack(dst) : dst;
    put(dst_path, dst_stored);

    const brumvel::TagError err = brumvel::transfer_tag(ref_path, dst_path);
    if (entries(scratch()) != 2) std::abort();
    const ByteVec after = get(dst_path);
    if (err != brumvel::kTagDone || vgm::load_le32(ref, 0x14) == 0 || ref.size() < 0x18) {
        if (after != dst_stored) std::abort();
    } else {
        // Rewritten: the compression is kept and the header matches the file.
        if (((after.size() >= 2 && after[0] == 0x1F && after[1] == 0x8B)) != ((flags & 1) != 0)) std::abort();
        ByteVec out;
        if (!unpack(dst_path, out)) std::abort();
        if (vgm::load_le32(out, 0) != 0x206D6756 || vgm::load_le32(out, 4) + 4ull != out.size()) std::abort();
        const uint64_t tag = 0x14ull + vgm::load_le32(out, 0x14);
        if (tag + 12 > out.size() || vgm::load_le32(out, tag) != 0x20336447) std::abort();
        if (tag + 12 + vgm::load_le32(out, tag + 8) != out.size()) std::abort();
    }
    unlink(ref_path.c_str());
    unlink(dst_path.c_str());
    return 0;
}

std::vector<std::vector<uint8_t>> fuzz_seeds() {
    auto vgm_file = [](uint32_t total, bool tagged) {
        ByteVec v(0x40, 0);
        vgm::store_le32(v, 0x00, 0x206D6756);
        vgm::store_le32(v, 0x08, 0x150);
        vgm::store_le32(v, 0x18, total);
        vgm::store_le32(v, 0x34, 0x0C);
        for (int b : {0x61, 0x10, 0x00, 0x66}) v.push_back(static_cast<uint8_t>(b));
        if (tagged) {
            vgm::store_le32(v, 0x14, static_cast<uint32_t>(v.size() - 0x14));
            static const uint8_t tag[] = {'G', 'd', '3', ' ', 0, 1, 0, 0, 6, 0, 0, 0, 'A', 0, 'B', 0, 0, 0};
            for (uint8_t b : tag) v.push_back(b);
        }
        vgm::store_le32(v, 0x04, static_cast<uint32_t>(v.size() - 4));
        return v;
    };
    std::vector<ByteVec> seeds;
    for (uint8_t flags : {0, 1, 2, 3}) {
        const ByteVec ref = vgm_file(16, true), dst = vgm_file(16, flags & 1);
        ByteVec s = {flags, static_cast<uint8_t>(ref.size()), static_cast<uint8_t>(ref.size() >> 8)};
        s.insert(s.end(), ref.begin(), ref.end());
        s.insert(s.end(), dst.begin(), dst.end());
        seeds.push_back(s);
    }
    seeds.push_back(vgm_file(99, false));
    // A gzip file as a whole: its header lies inside the compressed stream.
    seeds.push_back(pack(vgm_file(99, true)));
    return seeds;
}
