#include "brumvel.h"

#include <dirent.h>
#include <strings.h>
#include <sys/stat.h>
#include <zlib.h>

#include <algorithm>
#include <map>
#include <tuple>

#include "vgm/fileio.h"
#include "vgm/frontend.h"
#include "vgm/gd3.h"

namespace brumvel {

namespace {

constexpr uint32_t kVgmMagic = 0x206D6756;  // "Vgm "

// How far a damaged header may claim bytes past the real end of a file before
// a transfer is refused. Up to this much is filled with zeros, as any short
// read is; a claim beyond it would only fill the disk with zeros.
constexpr uint64_t kMaxZeroFill = 1u << 20;

// An open zlib stream, closed when it goes out of scope.
class GzReader {
public:
    explicit GzReader(const std::string& path) : gz_(gzopen(path.c_str(), "rb")) {}
    ~GzReader() {
        if (gz_) gzclose(gz_);
    }
    GzReader(const GzReader&) = delete;
    GzReader& operator=(const GzReader&) = delete;

    bool opened() const { return gz_ != nullptr; }
    // True once a read met a damaged or cut-off compressed stream.
    bool failed() const { return failed_; }
    bool direct() { return gzdirect(gz_) == 1; }
    bool rewind() { return gzrewind(gz_) == 0; }
    bool seek(uint64_t pos) { return gzseek(gz_, static_cast<z_off_t>(pos), SEEK_SET) == static_cast<z_off_t>(pos); }

    // Appends up to `want` bytes to `out`, stopping early at the end of the
    // stream or at a read error (failed() tells which). The buffer grows with
    // the bytes that arrive, never with `want` itself.
    size_t read(uint64_t want, std::vector<uint8_t>& out) {
        const size_t start = out.size();
        constexpr size_t kChunk = 1 << 16;
        while (out.size() - start < want) {
            const size_t n = static_cast<size_t>(std::min<uint64_t>(kChunk, want - (out.size() - start)));
            const size_t at = out.size();
            out.resize(at + n);
            const int got = gzread(gz_, out.data() + at, static_cast<unsigned>(n));
            if (got <= 0) {
                out.resize(at);
                // zlib reports a compressed stream that ends too soon only
                // through gzerror, not through gzread's result.
                int err = Z_OK;
                gzerror(gz_, &err);
                if (got < 0 || err != Z_OK) failed_ = true;
                break;
            }
            out.resize(at + static_cast<size_t>(got));
        }
        return out.size() - start;
    }

private:
    gzFile gz_;
    bool failed_ = false;
};

// The first bytes of a file: kProbeSize of them, or fewer when the file is
// shorter.
std::vector<uint8_t> read_probe(GzReader& in) {
    std::vector<uint8_t> head;
    in.read(kProbeSize, head);
    return head;
}

bool begins_with_vgm(vgm::Bytes head) { return head.size() >= 4 && vgm::load_le32(head, 0) == kVgmMagic; }

// Reads `want` bytes from `in` into `out`; bytes the stream does not hold are
// zeros. False when the stream holds more than kMaxZeroFill bytes fewer.
bool read_zero_filled(GzReader& in, uint64_t want, std::vector<uint8_t>& out) {
    out.clear();
    const size_t got = in.read(want, out);
    if (want - got > kMaxZeroFill) return false;
    out.resize(static_cast<size_t>(want), 0);
    return true;
}

void print_usage(vgm::Console& con, const char* program) {
    con.print("Usage: %s [options] referenceDir destinationDir\n", program);
    for (const char* text : {"Options:", "    -mtrim   - Mode: match files using trim points (default)",
                             "    -mname   - Mode: match files using file names", "    -rename  - rename files",
                             "    -tag     - transfer tags", "By default, only matches are shown, but no action is taken.",
                             "You can transfer tags between two files directly by specifying",
                             "two files instead of folders."})
        con.line(text);
}

bool is_directory(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool is_regular_file(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

const char* name_or_dash(const std::vector<FileRecord>& list, size_t index) {
    return index == kNone ? "-" : list[index].name.c_str();
}

// Gives the destination file the reference file's name, never over a file
// that already has that name.
void rename_destination(vgm::Console& con, const std::string& from, const std::string& to) {
    if (from == to) return;
    switch (vgm::rename_noreplace(from, to)) {
        case vgm::RenameResult::Renamed: break;
        case vgm::RenameResult::TargetExists:
            con.print("Error renaming %s: %s already exists!\n", from.c_str(), to.c_str());
            break;
        case vgm::RenameResult::Failed: con.print("Error renaming %s!\n", from.c_str()); break;
    }
}

}  // namespace

ParseStatus parse_options(int argc, char** argv, Options& opts) {
    opts = Options{};
    if (argc < 3) return ParseStatus::Usage;
    int i = 1;
    for (; i < argc; ++i) {
        const char* a = argv[i];
        if (strcasecmp(a, "-mtrim") == 0)
            opts.mode = MatchMode::Trim;
        else if (strcasecmp(a, "-mname") == 0)
            opts.mode = MatchMode::Name;
        else if (strcasecmp(a, "-rename") == 0)
            opts.rename = true;
        else if (strcasecmp(a, "-tag") == 0)
            opts.tag = true;
        else
            break;
    }
    if (argc - i < 2) return ParseStatus::Insufficient;
    opts.reference = argv[i];
    opts.destination = argv[i + 1];
    return ParseStatus::Ok;
}

std::optional<HeaderProbe> probe_header(vgm::Bytes first_bytes) {
    if (!begins_with_vgm(first_bytes)) return std::nullopt;
    // load_le32 gives 0 for a field that is not wholly inside the bytes; a
    // field cut by the end of a tiny file keeps the bytes that are there.
    uint8_t head[kProbeSize] = {};
    std::copy_n(first_bytes.begin(), std::min(first_bytes.size(), kProbeSize), head);
    HeaderProbe p;
    p.total_samples = vgm::load_le32(head, 0x18);
    p.loop_samples = vgm::load_le32(head, 0x20);
    return p;
}

std::optional<HeaderProbe> probe_file(const std::string& path) {
    GzReader in(path);
    if (!in.opened()) return std::nullopt;
    // Whatever the stream delivers is probed, even from a damaged gzip file.
    return probe_header(read_probe(in));
}

std::string directory_prefix(const std::string& path) {
    // Only '/' separates directories here: a trailing backslash is part of
    // the directory's name.
    if (path.empty() || path.back() == '/') return path;
    return path + "/";
}

bool has_vgm_extension(const std::string& name) {
    const size_t n = name.size();
    return n >= 4 && name[n - 4] == '.' && name[n - 3] == 'v' && name[n - 2] == 'g';
}

std::vector<FileRecord> scan_directory(vgm::Console& con, const std::string& path) {
    std::vector<FileRecord> list;
    const std::string prefix = directory_prefix(path);
    DIR* dir = opendir(path.c_str());
    if (!dir) {
        con.line("Error reading directory!");
        return list;
    }
    // One pass over the listing, in the order the directory gives it.
    while (const dirent* e = readdir(dir)) {
        const std::string name = e->d_name;
        if (name == "." || name == "..") continue;
        if (!has_vgm_extension(name)) continue;
        const std::string full = prefix + name;
        if (!is_regular_file(full)) continue;
        const auto probe = probe_file(full);
        if (!probe) {
            con.print("Error reading %s!\n", full.c_str());
            continue;
        }
        list.push_back({name, probe->total_samples, probe->loop_samples});
    }
    closedir(dir);
    return list;
}

std::vector<MatchEntry> match_by_trim(vgm::Console& con, const std::vector<FileRecord>& refs,
                                      const std::vector<FileRecord>& dsts) {
    std::vector<MatchEntry> matches;
    std::map<TrimKey, size_t> by_key;
    for (size_t d = 0; d < refs.size(); ++d) {
        by_key[trim_key(refs[d])] = matches.size();
        matches.push_back({d, kNone});
    }
    for (size_t j = 0; j < dsts.size(); ++j) {
        const auto it = by_key.find(trim_key(dsts[j]));
        if (it == by_key.end()) {
            matches.push_back({kNone, j});
            continue;
        }
        MatchEntry& m = matches[it->second];
        if (m.dst == kNone)
            m.dst = j;
        else
            con.print("Warning: %s and %s have the same trimming offsets!\n", dsts[m.dst].name.c_str(),
                      dsts[j].name.c_str());
    }
    return matches;
}

std::vector<MatchEntry> match_by_name(const std::vector<FileRecord>& refs, const std::vector<FileRecord>& dsts) {
    std::vector<MatchEntry> matches;
    std::map<std::string, size_t> by_name;
    for (size_t d = 0; d < refs.size(); ++d) {
        by_name[refs[d].name] = matches.size();
        matches.push_back({d, kNone});
    }
    for (size_t j = 0; j < dsts.size(); ++j) {
        const auto it = by_name.find(dsts[j].name);
        if (it == by_name.end())
            matches.push_back({kNone, j});
        else
            matches[it->second].dst = j;
    }
    return matches;
}

TagError transfer_tag(const std::string& ref_path, const std::string& dst_path) {
    // The source tag: its 12-byte block header and its string data.
    std::vector<uint8_t> block;
    {
        GzReader ref(ref_path);
        if (!ref.opened()) return kRefOpen;
        const std::vector<uint8_t> head = read_probe(ref);
        if (!begins_with_vgm(head)) return kRefNotVgm;
        uint8_t fields[kProbeSize] = {};
        std::copy_n(head.begin(), std::min(head.size(), kProbeSize), fields);
        const uint32_t gd3 = vgm::load_le32(fields, 0x14);
        if (gd3 == 0) return kTagDone;  // nothing to transfer
        const uint32_t pos = 0x14 + gd3;
        if (!ref.seek(pos)) return kRefBadTag;
        ref.read(vgm::kGd3HeadSize, block);
        if (block.size() < vgm::kGd3HeadSize || vgm::load_le32(block, 0) != vgm::kGd3Magic) return kRefBadTag;
        const uint32_t length = vgm::load_le32(block, 8);
        const size_t got = ref.read(length, block);
        if (ref.failed() || length - got > kMaxZeroFill) return kRefBadTag;
        block.resize(vgm::kGd3HeadSize + length, 0);
    }

    // The destination up to its old tag, or up to its declared end.
    std::vector<uint8_t> kept;
    bool plain = true;
    {
        GzReader dst(dst_path);
        if (!dst.opened()) return kDstOpen;
        const std::vector<uint8_t> head = read_probe(dst);
        if (dst.failed()) return kDstOpen;
        if (!begins_with_vgm(head)) return kDstNotVgm;
        plain = dst.direct();
        uint8_t fields[kProbeSize] = {};
        std::copy_n(head.begin(), std::min(head.size(), kProbeSize), fields);
        const uint32_t gd3 = vgm::load_le32(fields, 0x14);
        const uint32_t keep = gd3 != 0 ? 0x14 + gd3 : vgm::load_le32(fields, 0x04) + 4;
        // Without room for the offsets the result would be no VGM file.
        if (keep < 0x18) return kDstNotVgm;
        if (!dst.rewind()) return kDstOpen;
        if (!read_zero_filled(dst, keep, kept)) return kDstNotVgm;
        // A stream that cannot be decompressed is left as it is rather than
        // replaced by zeros.
        if (dst.failed()) return kDstOpen;
    }

    std::vector<uint8_t> out;
    if (!vgm::attach_gd3(kept, block, out)) return kDstNotVgm;
    kept = {};
    if (!vgm::replace_file(dst_path, out, plain ? vgm::Compression::Plain : vgm::Compression::Gzip)) return kDstWrite;
    return kTagDone;
}

int run(int argc, char** argv, vgm::Console& con) {
    vgm::print_banner(con, "brumvel", false);
    Options opts;
    switch (parse_options(argc, argv, opts)) {
        case ParseStatus::Usage: print_usage(con, argc > 0 ? argv[0] : "brumvel"); return 1;
        case ParseStatus::Insufficient: con.line("Insufficient arguments."); return 1;
        case ParseStatus::Ok: break;
    }

    const bool dir_mode = is_directory(opts.reference);
    if (dir_mode != is_directory(opts.destination)) {
        con.line("Reference and destination must be both a directory or both a file!");
        return 2;
    }

    std::vector<FileRecord> refs, dsts;
    std::vector<MatchEntry> matches;
    std::string ref_prefix, dst_prefix;
    if (dir_mode) {
        refs = scan_directory(con, opts.reference);
        dsts = scan_directory(con, opts.destination);
        matches = opts.mode == MatchMode::Trim ? match_by_trim(con, refs, dsts) : match_by_name(refs, dsts);
        ref_prefix = directory_prefix(opts.reference);
        dst_prefix = directory_prefix(opts.destination);
    } else {
        MatchEntry m;
        for (auto [path, list, index] : {std::tuple{&opts.reference, &refs, &m.ref},
                                         std::tuple{&opts.destination, &dsts, &m.dst}}) {
            if (const auto probe = probe_file(*path)) {
                list->push_back({*path, probe->total_samples, probe->loop_samples});
                *index = 0;
            } else {
                con.print("Error reading %s!\n", path->c_str());
            }
        }
        matches.push_back(m);
    }

    if (!opts.tag && !opts.rename) {
        for (const MatchEntry& m : matches)
            con.print("%s == %s\n", name_or_dash(refs, m.ref), name_or_dash(dsts, m.dst));
        return 0;
    }

    for (const MatchEntry& m : matches) {
        if (m.ref == kNone || m.dst == kNone) continue;
        const std::string& ref_name = refs[m.ref].name;
        const std::string& dst_name = dsts[m.dst].name;
        con.print("%s -> %s\n", ref_name.c_str(), dst_name.c_str());
        if (opts.tag) {
            const TagError err = transfer_tag(ref_prefix + ref_name, dst_prefix + dst_name);
            if (err != kTagDone) con.print("Tag transfer failed with error code 0x%02X!\n", err);
        }
        if (opts.rename) rename_destination(con, dst_prefix + dst_name, dst_prefix + ref_name);
    }
    return 0;
}

}  // namespace brumvel
