#include "vgm/fileio.h"

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <climits>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace vgm {

namespace {

// The directory part of `path`, ending in '/', or "" for a bare name.
std::string directory_prefix(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

bool write_all(int fd, Bytes data) {
    size_t done = 0;
    while (done < data.size()) {
        const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (n == 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

// The temporary names of the PendingFiles open now, for removal from a
// signal handler: fixed slots of plain characters, no allocation.
constexpr int kPendingSlots = 4;
constexpr size_t kPendingNameMax = 4096;
char g_pending[kPendingSlots][kPendingNameMax];
volatile sig_atomic_t g_pending_used[kPendingSlots];

// A run stopped by a signal (Ctrl-C, kill, a closed terminal) removes its
// temporary files, then ends as the signal would have ended it.
void on_stop(int sig) {
    remove_pending_files();
    std::signal(sig, SIG_DFL);
    std::raise(sig);
}

void remove_on_stop() {
    static const bool installed = [] {
        for (const int sig : {SIGINT, SIGTERM, SIGHUP}) {
            struct sigaction old;
            // A signal ignored by whoever started the run stays ignored.
            if (sigaction(sig, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) continue;
            struct sigaction sa;
            std::memset(&sa, 0, sizeof sa);
            sa.sa_handler = on_stop;
            sigemptyset(&sa.sa_mask);
            sigaction(sig, &sa, nullptr);
        }
        return true;
    }();
    (void)installed;
}

int claim_slot(const char* name) {
    if (std::strlen(name) >= kPendingNameMax) return -1;
    for (int i = 0; i < kPendingSlots; ++i) {
        if (g_pending_used[i]) continue;
        std::strcpy(g_pending[i], name);
        g_pending_used[i] = 1;
        return i;
    }
    return -1;
}

}  // namespace

void remove_pending_files() noexcept {
    for (int i = 0; i < kPendingSlots; ++i)
        if (g_pending_used[i]) ::unlink(g_pending[i]);
}

// The temporary name is short whatever the length of the target's own name,
// so targets close to the file-name limit can still be written.
PendingFile::PendingFile(const std::string& path) : path_(path) {
    std::string tmpl = directory_prefix(path) + ".tdl.XXXXXX";
    temp_.assign(tmpl.begin(), tmpl.end());
    temp_.push_back('\0');
    fd_ = mkstemp(temp_.data());
    if (fd_ < 0) return;
    created_ = true;
    slot_ = claim_slot(temp_.data());
    remove_on_stop();
    // mkstemp creates the file 0600; give it the usual mode for new files.
    const mode_t mask = umask(0);
    umask(mask);
    if (fchmod(fd_, 0666 & ~mask) != 0) failed_ = true;
}

PendingFile::~PendingFile() {
    stop_background();
    if (!committed_) remove();
}

// One piece at a time: `busy` while the thread writes `piece`.
struct PendingFile::Background {
    std::mutex m;
    std::condition_variable cv;
    Bytes piece;
    bool busy = false;
    bool stop = false;
    std::thread thread;
};

void PendingFile::append(Bytes data) {
    settle();
    if (ok() && !write_all(fd_, data)) failed_ = true;
}

void PendingFile::append_later(Bytes data) {
    // Nothing to write still ends the write before: the caller's other
    // buffer is free again.
    if (data.empty()) return settle();
    if (!ok()) return;
    if (!bg_) {
        auto bg = std::make_unique<Background>();
        try {
            bg->thread = std::thread([this, b = bg.get()] { write_in_background(*b); });
        } catch (const std::system_error&) {
            return append(data);
        }
        bg_ = std::move(bg);
    }
    std::unique_lock lock(bg_->m);
    bg_->cv.wait(lock, [this] { return !bg_->busy; });
    bg_->piece = data;
    bg_->busy = true;
    lock.unlock();
    bg_->cv.notify_all();
}

void PendingFile::settle() {
    if (!bg_) return;
    std::unique_lock lock(bg_->m);
    bg_->cv.wait(lock, [this] { return !bg_->busy; });
}

void PendingFile::write_in_background(Background& bg) {
    std::unique_lock lock(bg.m);
    for (;;) {
        bg.cv.wait(lock, [&bg] { return bg.busy || bg.stop; });
        if (!bg.busy) return;
        const Bytes piece = bg.piece;
        lock.unlock();
        const bool written = write_all(fd_, piece);
        lock.lock();
        if (!written) failed_ = true;
        bg.busy = false;
        bg.cv.notify_all();
    }
}

// The piece being written is written first.
void PendingFile::stop_background() {
    if (!bg_) return;
    {
        std::lock_guard lock(bg_->m);
        bg_->stop = true;
    }
    bg_->cv.notify_all();
    bg_->thread.join();
    bg_.reset();
}

void PendingFile::write_at(uint64_t offset, Bytes data) {
    settle();
    if (!ok()) return;
    size_t done = 0;
    while (done < data.size()) {
        const ssize_t n = ::pwrite(fd_, data.data() + done, data.size() - done, static_cast<off_t>(offset + done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            failed_ = true;
            return;
        }
        done += static_cast<size_t>(n);
    }
}

bool PendingFile::commit() {
    stop_background();
    if (!ok()) {
        remove();
        return false;
    }
    const int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0 || std::rename(temp_.data(), path_.c_str()) != 0) {
        remove();
        return false;
    }
    committed_ = true;
    created_ = false;
    if (slot_ >= 0) g_pending_used[slot_] = 0;
    slot_ = -1;
    return true;
}

void PendingFile::remove() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    if (created_) ::unlink(temp_.data());
    created_ = false;
    if (slot_ >= 0) g_pending_used[slot_] = 0;
    slot_ = -1;
}

bool write_file_atomic(const std::string& path, Bytes data) {
    PendingFile f(path);
    f.append(data);
    return f.commit();
}

bool gzip_compress(Bytes data, std::vector<uint8_t>& out) {
    out.clear();
    if (data.size() > 0xFFFFFFFFu) return false;  // more than one deflate call takes
    z_stream zs{};
    // zlib's default level and memory, as its gz file writer uses them; window
    // bits 15 + 16 put a gzip header and trailer around the deflate data.
    if (deflateInit2(&zs, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK) return false;
    out.resize(deflateBound(&zs, static_cast<uLong>(data.size())) + 64);
    zs.next_in = const_cast<Bytef*>(data.data());
    zs.avail_in = static_cast<uInt>(data.size());
    zs.next_out = out.data();
    zs.avail_out = static_cast<uInt>(out.size());
    int rc;
    while ((rc = deflate(&zs, Z_FINISH)) == Z_OK) {
        // deflateBound should leave room enough; grow if it ever does not.
        const size_t used = out.size() - zs.avail_out;
        out.resize(out.size() * 2);
        zs.next_out = out.data() + used;
        zs.avail_out = static_cast<uInt>(out.size() - used);
    }
    const bool ok = rc == Z_STREAM_END;
    out.resize(ok ? zs.total_out : 0);
    deflateEnd(&zs);
    return ok;
}

bool replace_file(const std::string& path, Bytes data, Compression compression) {
    // Through a symbolic link the file it names is the one to replace.
    std::string target = path;
    struct stat st {};
    if (lstat(path.c_str(), &st) != 0) return false;
    if (S_ISLNK(st.st_mode)) {
        char* real = realpath(path.c_str(), nullptr);
        if (!real) return false;
        target = real;
        free(real);
        if (stat(target.c_str(), &st) != 0) return false;
    }
    if (!S_ISREG(st.st_mode)) return false;
    // A file the caller may not write is not replaced behind its back, even
    // though the directory would allow the rename.
    if (access(target.c_str(), W_OK) != 0) return false;

    std::vector<uint8_t> packed;
    if (compression == Compression::Gzip) {
        if (!gzip_compress(data, packed)) return false;
        data = packed;
    }

    PendingFile tmp(target);
    tmp.append(data);
    if (!tmp.ok() || fsync(tmp.fd()) != 0) return false;
    // Keep the owner where allowed (it is when the caller owns the file or is
    // root); the mode is kept in every case.
    if (fchown(tmp.fd(), st.st_uid, st.st_gid) != 0) {
        // Not allowed to give the file away: it stays the caller's.
    }
    if (fchmod(tmp.fd(), st.st_mode & 07777) != 0) return false;
    // The data is on disk before the rename, so whatever happens to the
    // directory entry, the name holds either the old or the new contents.
    return tmp.commit();
}

RenameResult rename_noreplace(const std::string& from, const std::string& to) {
    if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
        return RenameResult::Renamed;
    if (errno == EEXIST) return RenameResult::TargetExists;
    if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) return RenameResult::Failed;

    // The file system has no renameat2: a hard link is never made over an
    // existing name either.
    if (::link(from.c_str(), to.c_str()) != 0)
        return errno == EEXIST ? RenameResult::TargetExists : RenameResult::Failed;
    if (::unlink(from.c_str()) != 0) {
        ::unlink(to.c_str());
        return RenameResult::Failed;
    }
    return RenameResult::Renamed;
}

bool read_file(const std::string& path, std::vector<uint8_t>& out) {
    out.clear();
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return false;
    // A regular file is sized first so that it is read in one piece; one that
    // turns out longer or shorter is still read whole, and anything else (a
    // pipe, a directory) is read in chunks or fails.
    struct stat st;
    if (::fstat(fileno(f), &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) {
        out.resize(static_cast<size_t>(st.st_size));
        out.resize(std::fread(out.data(), 1, out.size(), f));
    }
    uint8_t buf[1 << 16];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.insert(out.end(), buf, buf + n);
    const bool ok = !std::ferror(f);
    std::fclose(f);
    return ok;
}

}  // namespace vgm
