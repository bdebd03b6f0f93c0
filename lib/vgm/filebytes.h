// The bytes of a loaded file: a private mapping of a plain file, which costs
// no copy and no fresh memory, or a vector for everything else (decompressed
// files, bytes built in memory). Both read and edit the same way; an edit in
// place lands in private pages and never reaches the file. An operation that
// changes the size turns a mapping into a vector first.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "vgm/bytes.h"

namespace vgm {

class FileBytes {
public:
    FileBytes() = default;
    FileBytes(ByteVector v) : vec_(std::move(v)) {}  // NOLINT: a vector is one kind of file bytes
    FileBytes(const FileBytes& o) : vec_(o.begin(), o.end()) {}
    FileBytes(FileBytes&& o) noexcept { swap(o); }
    FileBytes& operator=(FileBytes o) noexcept {
        swap(o);
        return *this;
    }
    ~FileBytes() { unmap(); }

    // Maps the first `len` bytes of an open regular file, which must hold at
    // least that many; nullopt when the system cannot map it.
    static std::optional<FileBytes> map(int fd, size_t len);
    // A whole file: a regular file mapped, anything else (a pipe, a file
    // that cannot be mapped) read. nullopt when it cannot be opened or read.
    static std::optional<FileBytes> read(const std::string& path);

    uint8_t* data() { return map_ ? map_ : vec_.data(); }
    const uint8_t* data() const { return map_ ? map_ : vec_.data(); }
    size_t size() const { return map_ ? size_ : vec_.size(); }
    bool empty() const { return size() == 0; }
    uint8_t* begin() { return data(); }
    uint8_t* end() { return data() + size(); }
    const uint8_t* begin() const { return data(); }
    const uint8_t* end() const { return data() + size(); }
    uint8_t& operator[](size_t i) { return data()[i]; }
    const uint8_t& operator[](size_t i) const { return data()[i]; }
    bool mapped() const { return map_ != nullptr; }

    // Keeps the first n bytes of a mapping, or resizes the vector.
    void resize(size_t n) {
        if (map_ && n <= size_) {
            size_ = n;
            return;
        }
        vector().resize(n);
    }
    // The bytes as a vector, copied out of a mapping the first time.
    ByteVector& vector();
    void clear() {
        unmap();
        vec_.clear();
        vec_.shrink_to_fit();
    }

private:
    void unmap() noexcept;
    void swap(FileBytes& o) noexcept {
        std::swap(vec_, o.vec_);
        std::swap(map_, o.map_);
        std::swap(map_len_, o.map_len_);
        std::swap(size_, o.size_);
    }

    ByteVector vec_;
    uint8_t* map_ = nullptr;  // the mapping, when there is one
    size_t map_len_ = 0;      // its length
    size_t size_ = 0;         // the bytes of it in use
};

}  // namespace vgm
