// Writing files safely: the new contents go to a temporary file beside the
// target, which replaces the target only once it is complete.
#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "vgm/bytes.h"

namespace vgm {

// Writes `data` to `path` through a temporary file in the same directory and
// a rename. On failure nothing is left behind and an existing file at `path`
// is untouched. Returns false when the file could not be written.
bool write_file_atomic(const std::string& path, Bytes data);

// The size of the pieces in which the programs write a file as they build
// it: small enough to stay in the cache between being built and written.
constexpr size_t kWritePiece = size_t{1} << 20;

// A new file written piece by piece: under a short temporary name beside
// `path`, with the usual mode of new files, renamed over `path` by commit().
// Until then nothing at `path` changes; a file that is not committed is
// removed again, also when the run is stopped by a cut-short input.
class PendingFile {
public:
    explicit PendingFile(const std::string& path);
    ~PendingFile();
    PendingFile(const PendingFile&) = delete;
    PendingFile& operator=(const PendingFile&) = delete;

    // Opened, and no write so far failed.
    bool ok() const { return fd_ >= 0 && !failed_; }
    int fd() const { return fd_; }
    // Writes at the end, or at `offset`; a failure makes commit() fail.
    void append(Bytes data);
    void write_at(uint64_t offset, Bytes data);
    // Writes at the end while the caller goes on: a thread of this file's own
    // writes `data` (written at once where no thread can be started). The
    // bytes must stay as they are until the next call of this file's append,
    // append_later, write_at, settle or commit, which waits for the write
    // first; so a caller alternates between two buffers.
    void append_later(Bytes data);
    // Waits for the write append_later started.
    void settle();
    // Closes the file and renames it over the target; false, with the
    // temporary file removed, when anything failed.
    bool commit();

private:
    struct Background;
    void remove();
    void write_in_background(Background& bg);
    void stop_background();

    std::string path_;
    std::vector<char> temp_;  // the temporary name, 0-terminated
    int fd_ = -1;
    int slot_ = -1;           // its entry among the names removed on a stop
    bool created_ = false;    // the temporary file exists and is ours
    std::atomic<bool> failed_ = false;
    bool committed_ = false;
    std::unique_ptr<Background> bg_;  // the writing thread, once append_later started it
};

// Removes the temporary files of the PendingFiles still open. Safe in a
// signal handler.
void remove_pending_files() noexcept;

enum class Compression { Plain, Gzip };

// Replaces the existing file `path` with `data`: a short temporary name in the
// same directory, written completely (gzip-compressed when asked), flushed to
// disk, given the old file's mode, then renamed over `path`. A symbolic link
// is followed, so the file it points at is replaced and the link stays. A file
// the caller may not write is refused. On any failure the original is
// untouched and no temporary file is left.
bool replace_file(const std::string& path, Bytes data, Compression compression);

enum class RenameResult { Renamed, TargetExists, Failed };

// Renames `from` to `to` without ever replacing an existing `to`
// (renameat2 RENAME_NOREPLACE; link() + unlink() where the file system refuses
// renameat2).
RenameResult rename_noreplace(const std::string& from, const std::string& to);

// Compresses `data` into a gzip stream with zlib's default settings. False
// when zlib fails.
bool gzip_compress(Bytes data, std::vector<uint8_t>& out);

// Reads a whole plain file. False when it cannot be opened or read.
bool read_file(const std::string& path, std::vector<uint8_t>& out);

}  // namespace vgm
