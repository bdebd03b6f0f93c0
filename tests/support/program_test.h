// What the program tests share: the console texts they expect, little-endian
// access to the fixtures and outputs, a good fixture with one named header
// field patched, and the check of a run whose output cannot be written.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "tool_runner.h"
#include "vgm/header.h"
#include "vgm/progress.h"
#include "vgm_builder.h"

namespace testvgm {

namespace hdr = vgm::hdr;

// The clearing sequence: eight tabs and a carriage return.
inline const std::string kClear = "\t\t\t\t\t\t\t\t\r";

// Banner, the file-name prompt with the name echoed, and the empty line that
// ends a successful load.
inline std::string loaded(const std::string& title, const std::string& name, bool extra_empty_line = true) {
    return banner(title, extra_empty_line) + "File Name:\t" + name + "\n\n";
}

// The report of a written output: "<name> written." or "File written.",
// each after the clearing sequence.
inline std::string written(const std::string& name) { return kClear + name + " written.\n"; }
inline const std::string kFileWritten = kClear + "File written.\n";
// The report of an output that could not be written.
inline std::string write_error(const std::string& name) { return kClear + "Error writing " + name + "!\n"; }

// The 32-bit little-endian value at `off`; a read past the end fails the
// test and gives 0.
inline uint32_t le32(const ByteVec& v, size_t off) {
    if (off > v.size() || v.size() - off < 4) {
        ADD_FAILURE() << "le32 at " << off << " past the end of " << v.size() << " bytes";
        return 0;
    }
    return v[off] | (v[off + 1] << 8) | (v[off + 2] << 16) | (uint32_t(v[off + 3]) << 24);
}
inline void put32(ByteVec& v, size_t off, uint32_t x) {
    if (off > v.size() || v.size() - off < 4) {
        ADD_FAILURE() << "put32 at " << off << " past the end of " << v.size() << " bytes";
        return;
    }
    for (int i = 0; i < 4; ++i) v[off + i] = static_cast<uint8_t>(x >> (8 * i));
}

// A good file with the 32-bit header field at `field` (one of hdr::k*) set
// to `value`.
inline ByteVec patched(ByteVec file, size_t field, uint32_t value) {
    put32(file, field, value);
    return file;
}

// An argument vector for a program's parse_options: the program name, then
// `args`, then the null pointer that ends argv.
class Argv {
public:
    Argv(const std::string& program, const std::vector<std::string>& args) : text_{program} {
        text_.insert(text_.end(), args.begin(), args.end());
        for (auto& t : text_) ptrs_.push_back(t.data());
        ptrs_.push_back(nullptr);
    }
    int argc() const { return static_cast<int>(text_.size()); }
    char** argv() { return ptrs_.data(); }

private:
    std::vector<std::string> text_;
    std::vector<char*> ptrs_;
};

// Runs `program` in `dir` on arguments whose output cannot be written and
// checks what every program does then: exit code 1, exactly `expected_out`
// on stdout, and the directory as it was before the run (nothing left
// behind, whatever blocked the write untouched).
::testing::AssertionResult write_fails(const std::string& program, const std::vector<std::string>& args,
                                       const TempDir& dir, const std::string& expected_out);

// Runs `f` with the progress line on from the first step, written to a
// temporary file, checks that the walk reported, and returns what `f` returns.
template <class F>
auto with_progress_reports(const char* title, F f) {
    std::FILE* out = std::tmpfile();
    vgm::progress().start_on(title, out, 0);
    auto result = f();
    vgm::progress().stop();
    std::rewind(out);
    EXPECT_NE(std::fgetc(out), EOF);  // the walk reported
    std::fclose(out);
    return result;
}

}  // namespace testvgm
