#include "vgm/filebytes.h"

#include <csignal>
#include <cstring>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "vgm/fileio.h"

namespace vgm {

namespace {

// A mapped file that another program cuts short while it is being read
// raises SIGBUS at the first page past its new end. The run stops with a
// message instead of a crash; outputs are still under their temporary names
// at that point, and those are removed.
void on_file_cut([[maybe_unused]] int sig) {
    static const char kMessage[] = "Error reading the file: it was cut short while being read!\n";
    [[maybe_unused]] const ssize_t n = ::write(STDERR_FILENO, kMessage, sizeof kMessage - 1);
    remove_pending_files();
    _exit(1);
}

void catch_cut_files() {
    static const bool installed = [] {
        struct sigaction sa;
        std::memset(&sa, 0, sizeof sa);
        sa.sa_handler = on_file_cut;
        sigemptyset(&sa.sa_mask);
        return sigaction(SIGBUS, &sa, nullptr) == 0;
    }();
    (void)installed;
}

}  // namespace

std::optional<FileBytes> FileBytes::map(int fd, size_t len) {
    if (len == 0) return std::nullopt;
    void* p = ::mmap(nullptr, len, PROT_READ | PROT_WRITE, MAP_PRIVATE, fd, 0);
    if (p == MAP_FAILED) return std::nullopt;
    // Start reading ahead a file that is not in the page cache yet.
    ::madvise(p, len, MADV_WILLNEED);
    catch_cut_files();
    FileBytes b;
    b.map_ = static_cast<uint8_t*>(p);
    b.map_len_ = len;
    b.size_ = len;
    return b;
}

std::optional<FileBytes> FileBytes::read(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    struct stat st;
    std::optional<FileBytes> mapped;
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0)
        mapped = map(fd, static_cast<size_t>(st.st_size));
    ::close(fd);
    if (mapped) return mapped;
    std::vector<uint8_t> v;
    if (!read_file(path, v)) return std::nullopt;
    return FileBytes(ByteVector(v.begin(), v.end()));
}

ByteVector& FileBytes::vector() {
    if (map_) {
        ByteVector copy(map_, map_ + size_);
        unmap();
        vec_ = std::move(copy);
    }
    return vec_;
}

void FileBytes::unmap() noexcept {
    if (!map_) return;
    ::munmap(map_, map_len_);
    map_ = nullptr;
    map_len_ = 0;
    size_ = 0;
}

}  // namespace vgm
