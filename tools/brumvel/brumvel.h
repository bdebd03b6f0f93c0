// brumvel: pairs the VGM files of a reference and a destination directory (or
// two files) by their trim points or by name, lists the pairs, and on request
// copies each reference file's GD3 tag into its partner and gives the partner
// the reference file's name.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "vgm/bytes.h"
#include "vgm/console.h"

namespace brumvel {

enum class MatchMode { Trim, Name };

struct Options {
    MatchMode mode = MatchMode::Trim;
    bool rename = false;
    bool tag = false;
    std::string reference;
    std::string destination;
};

enum class ParseStatus { Ok, Usage, Insufficient };

// Options first (compared without regard to case); the first argument that
// is not one of them is the reference path, the next the destination path.
ParseStatus parse_options(int argc, char** argv, Options& opts);

// The header fields matching needs, read from the first bytes of a file.
struct HeaderProbe {
    uint32_t total_samples = 0;
    uint32_t loop_samples = 0;
};

// Bytes of a file the probe looks at.
constexpr size_t kProbeSize = 64;

// nullopt unless `first_bytes` begins with "Vgm ". Fields that lie beyond the
// bytes given (a file shorter than the probe) count as zero.
std::optional<HeaderProbe> probe_header(vgm::Bytes first_bytes);

// Opens `path` through zlib (plain and gzip files alike) and probes its first
// bytes. nullopt when it cannot be opened or read, or is no VGM file.
std::optional<HeaderProbe> probe_file(const std::string& path);

struct FileRecord {
    std::string name;
    uint32_t total_samples = 0;
    uint32_t loop_samples = 0;
};

// Total samples first, then loop samples.
using TrimKey = std::pair<uint32_t, uint32_t>;
inline TrimKey trim_key(const FileRecord& r) { return {r.total_samples, r.loop_samples}; }

inline constexpr size_t kNone = static_cast<size_t>(-1);

// A reference index and a destination index; kNone for a side without file.
struct MatchEntry {
    size_t ref = kNone;
    size_t dst = kNone;
    bool operator==(const MatchEntry&) const = default;
};

// The path followed by '/', unless it is empty or already ends in a slash.
std::string directory_prefix(const std::string& path);

// True for names of four bytes or more whose last bytes but one are ".vg".
bool has_vgm_extension(const std::string& name);

// The VGM files of a directory, in the order the directory lists them.
// Prints "Error reading directory!" (list empty) or "Error reading %s!" for a
// file that is no VGM file.
std::vector<FileRecord> scan_directory(vgm::Console& con, const std::string& path);

// Pairs by trim key. Of reference files sharing a key the last one pairs; a
// second destination file with a taken key is reported and dropped.
std::vector<MatchEntry> match_by_trim(vgm::Console& con, const std::vector<FileRecord>& refs,
                                      const std::vector<FileRecord>& dsts);

// Pairs files whose names are byte for byte equal.
std::vector<MatchEntry> match_by_name(const std::vector<FileRecord>& refs, const std::vector<FileRecord>& dsts);

// Codes printed when a tag transfer fails.
enum TagError : uint8_t {
    kTagDone = 0x00,            // transferred, or the reference has no tag
    kRefNotVgm = 0xF0,          // reference does not begin with "Vgm "
    kDstNotVgm = 0xF1,          // destination is no VGM file it can be attached to
    kRefOpen = 0xF8,            // reference cannot be opened
    kDstOpen = 0xF9,            // destination cannot be opened or read
    kRefBadTag = 0x80,          // reference tag block lacks "Gd3 " (or is damaged)
    kDstWrite = 0xFF,           // destination cannot be written
};

// Replaces the tag of the file `dst_path` by the tag of `ref_path`. The
// destination keeps everything before its old tag (or its declared end) and
// its compression; it is replaced only once the new file is complete.
TagError transfer_tag(const std::string& ref_path, const std::string& dst_path);

// The whole program: returns its exit code.
int run(int argc, char** argv, vgm::Console& con);

}  // namespace brumvel
