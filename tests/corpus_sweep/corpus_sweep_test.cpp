// Every program on every real file of the corpus it reads: no crash, no
// sanitizer report (this is the sanitizer build's job), and every VGM file a
// run writes is well formed. A program without an entry here fails the
// sweep, so programs added later join it.
#include <gtest/gtest.h>

#include <strings.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tool_runner.h"
#include "vgm/bytes.h"
#include "vgm/header.h"
#include "vgm_builder.h"

using testvgm::ByteVec;

namespace {

// Corpus folders by the kind of file they hold.
const std::map<std::string, std::vector<std::string>> kKinds = {
    {"vgm", {"vgm-opl", "vgm-sega"}}, {"dro", {"dro"}}, {"imf", {"imf"}}, {"raw", {"raw"}}, {"wav", {"wav"}},
};

std::vector<std::string> corpus_files(const std::string& kind) { return testvgm::corpus_files(kKinds.at(kind)); }

std::string base_of(const std::string& path) { return path.substr(path.rfind('/') + 1); }

using testvgm::read_path;

bool is_vgm_name(const std::string& name) {
    const size_t dot = name.rfind('.');
    return dot != std::string::npos && strncasecmp(name.c_str() + dot, ".vg", 3) == 0;
}

// What is wrong with a VGM file as written (plain or gzip), or "" when it is
// well formed: the signature, an EOF offset that names the end of the file,
// a data start inside it, a loop offset on a position of the stream and a
// GD3 offset on a whole tag inside the file.
std::string vgm_fault(const ByteVec& stored) {
    const bool gz = stored.size() >= 2 && stored[0] == 0x1F && stored[1] == 0x8B;
    const ByteVec v = gz ? testvgm::gunzip(stored) : stored;
    const uint64_t size = v.size();
    if (size < 0x40) return "shorter than a header";
    if (vgm::load_le32(v, 0) != vgm::kVgmSignature) return "no signature";
    std::ostringstream why;
    const uint64_t eof = uint64_t{vgm::load_le32(v, vgm::hdr::kEofOffset)} + vgm::hdr::kEofOffset;
    if (eof != size) why << "EOF offset names " << eof << " of " << size << " bytes; ";
    const uint32_t version = vgm::load_le32(v, vgm::hdr::kVersion);
    const uint32_t data_field = version >= 0x150 ? vgm::load_le32(v, vgm::hdr::kDataOffset) : 0;
    const uint64_t data = data_field ? uint64_t{data_field} + vgm::hdr::kDataOffset : 0x40;
    if (data > size) why << "data start " << data << " behind the end; ";
    if (const uint32_t loop = vgm::load_le32(v, vgm::hdr::kLoopOffset)) {
        const uint64_t at = uint64_t{loop} + vgm::hdr::kLoopOffset;
        if (at < data || at >= size) why << "loop offset " << at << " outside the stream; ";
    }
    if (const uint32_t gd3 = vgm::load_le32(v, vgm::hdr::kGd3Offset)) {
        const uint64_t at = uint64_t{gd3} + vgm::hdr::kGd3Offset;
        if (at + 12 > size || vgm::load_le32(v, at) != 0x20336447)  // "Gd3 "
            why << "GD3 offset " << at << " names no tag; ";
        else if (at + 12 + vgm::load_le32(v, at + 8) > size)
            why << "GD3 tag at " << at << " runs past the end; ";
    }
    return why.str();
}

using Snapshot = std::map<std::string, ByteVec>;

Snapshot snapshot(const std::string& dir) {
    Snapshot s;
    for (const auto& e : std::filesystem::recursive_directory_iterator(dir))
        if (e.is_regular_file()) s[e.path().string()] = read_path(e.path().string());
    return s;
}

// Runs one program and checks the run and every VGM file it wrote (new or
// changed, but not an input moved to another name). Returns how many it
// checked.
int check_run(const std::string& program, const std::vector<std::string>& args, const std::string& cwd,
              const std::string& label) {
    std::set<std::string> inputs;
    for (const auto& [name, bytes] : snapshot(cwd)) inputs.insert(std::string(bytes.begin(), bytes.end()));
    const testvgm::RunResult r = testvgm::run_tool(program, args, cwd);
    EXPECT_LT(r.exit_code, 128) << label << ": ended by signal " << r.exit_code - 128;
    for (const char* report : {"Sanitizer", "runtime error:"})
        EXPECT_EQ(r.err.find(report), std::string::npos) << label << ":\n" << r.err;
    int checked = 0;
    for (const auto& [name, bytes] : snapshot(cwd)) {
        if (!is_vgm_name(name) || inputs.count(std::string(bytes.begin(), bytes.end()))) continue;
        EXPECT_EQ(vgm_fault(bytes), "") << label << ": " << name;
        ++checked;
    }
    return checked;
}

enum class Shape {
    EachFile,       // program [args] file, once per corpus file of the kind
    TwoFolders,     // program [args] reference destination (copies of all files)
    Playlist,       // program [args] list.m3u naming every file
    WavPlaylist,    // program [args] list.m3u whose lines name the WAVE files as .vgm
};

struct Sweep {
    const char* program;
    const char* kind;
    Shape shape;
    std::vector<std::vector<std::string>> arg_sets;
    bool writes_vgm = true;  // writes VGM files from some corpus file
};

const Sweep kSweeps[] = {
    {"quorvel", "vgm", Shape::EachFile, {{}}, false},
    {"glimber", "vgm", Shape::EachFile, {{}, {"-delay:4"}}},
    {"kadrel", "vgm", Shape::EachFile, {{}}},
    {"halvik", "vgm", Shape::EachFile, {{}}},
    {"ulvane", "vgm", Shape::EachFile, {{}}},
    {"trelwin", "vgm", Shape::EachFile, {{"-32"}, {"-3d2"}, {"-d22"}, {"-d23"}}},
    {"pelmora", "vgm", Shape::EachFile, {{}}, false},  // no RF-PCM file in the corpus
    {"vinsko", "vgm", Shape::EachFile, {{}}},
    {"tresmo", "vgm", Shape::EachFile, {{}}},
    {"brumvel", "vgm", Shape::TwoFolders, {{}, {"-mname", "-tag", "-rename"}, {"-tag", "-rename"}}},
    {"fessick", "vgm", Shape::Playlist, {{}}, false},  // renames only
    {"bexolt", "wav", Shape::WavPlaylist, {{}, {"0.5"}}, false},
    {"sprandle", "dro", Shape::EachFile, {{}}},
    {"yorvath", "imf", Shape::EachFile, {{}, {"-Loop"}}},
    {"wrengle", "raw", Shape::EachFile, {{}, {"-Loop"}}},
};

void PrintTo(const Sweep& s, std::ostream* os) { *os << s.program; }

void copy_all(const std::vector<std::string>& files, const testvgm::TempDir& dir, const std::string& sub = "") {
    if (!sub.empty()) std::filesystem::create_directory(dir.file(sub));
    for (const std::string& f : files) dir.write((sub.empty() ? "" : sub + "/") + base_of(f), read_path(f));
}

void run_sweep(const Sweep& s) {
    const std::vector<std::string> files = corpus_files(s.kind);
    ASSERT_FALSE(files.empty()) << "no " << s.kind << " files in the corpus";
    int written = 0;
    for (const auto& args : s.arg_sets) {
        std::string label = s.program;
        for (const auto& a : args) label += " " + a;
        switch (s.shape) {
            case Shape::EachFile:
                for (const std::string& f : files) {
                    testvgm::TempDir dir;
                    dir.write(base_of(f), read_path(f));
                    auto argv = args;
                    argv.push_back(base_of(f));
                    written += check_run(s.program, argv, dir.path(), label + " " + base_of(f));
                }
                break;
            case Shape::TwoFolders: {
                testvgm::TempDir dir;
                copy_all(files, dir, "ref");
                copy_all(files, dir, "dest");
                auto argv = args;
                argv.insert(argv.end(), {"ref", "dest"});
                written += check_run(s.program, argv, dir.path(), label);
                break;
            }
            case Shape::Playlist:
            case Shape::WavPlaylist: {
                testvgm::TempDir dir;
                copy_all(files, dir);
                std::string list;
                for (const std::string& f : files) {
                    std::string name = base_of(f);
                    if (s.shape == Shape::WavPlaylist) name = name.substr(0, name.rfind('.')) + ".vgm";
                    list += name + "\n";
                }
                dir.write("list.m3u", ByteVec(list.begin(), list.end()));
                auto argv = std::vector<std::string>{"list.m3u"};
                argv.insert(argv.end(), args.begin(), args.end());
                written += check_run(s.program, argv, dir.path(), label);
                break;
            }
        }
    }
    std::printf("  %s: %d VGM files written and checked\n", s.program, written);
    if (s.writes_vgm) {
        EXPECT_GT(written, 0) << s.program << " wrote no VGM file from the corpus";
    }
}

}  // namespace

// The checks of a written file catch what they should.
TEST(CorpusSweep, WellFormedCheck) {
    testvgm::VgmBuilder b;
    b.wait(100).loop_here().wait(100).end().gd3({"Title"});
    const ByteVec good = b.build();
    EXPECT_EQ(vgm_fault(good), "");
    EXPECT_EQ(vgm_fault(testvgm::gzip(good)), "");
    struct Patch {
        size_t off;
        uint32_t value;
        const char* fault;
    };
    const Patch patches[] = {
        {0x00, 0x206D6757, "no signature"},
        {vgm::hdr::kEofOffset, static_cast<uint32_t>(good.size()), "EOF offset"},
        {vgm::hdr::kLoopOffset, static_cast<uint32_t>(good.size()), "loop offset"},
        {vgm::hdr::kLoopOffset, 4, "loop offset"},  // inside the header
        {vgm::hdr::kGd3Offset, 0x40, "GD3 offset"},
        {vgm::hdr::kGd3Offset, 0xFFFFFFF0, "GD3 offset"},
        {vgm::hdr::kDataOffset, 0x10000, "data start"},
    };
    for (const Patch& p : patches) {
        ByteVec bad = good;
        vgm::store_le32(bad, p.off, p.value);
        EXPECT_NE(vgm_fault(bad).find(p.fault), std::string::npos) << p.fault << ": " << vgm_fault(bad);
    }
    ByteVec cut = good;
    cut.resize(cut.size() - 4);  // the tag's last characters
    vgm::store_le32(cut, vgm::hdr::kEofOffset, static_cast<uint32_t>(cut.size() - 4));
    EXPECT_NE(vgm_fault(cut).find("runs past the end"), std::string::npos) << vgm_fault(cut);
}

TEST(CorpusSweep, EveryProgramHasASweep) {
    std::set<std::string> swept;
    for (const Sweep& s : kSweeps) swept.insert(s.program);
    std::stringstream list(SWEEP_PROGRAMS);
    int programs = 0;
    for (std::string p; std::getline(list, p, ',');) {
        ++programs;
        EXPECT_TRUE(swept.count(p)) << p << " has no entry in the corpus sweep";
    }
    EXPECT_GT(programs, 0);
}

class CorpusSweepRun : public ::testing::TestWithParam<Sweep> {};

TEST_P(CorpusSweepRun, RunsCleanAndWritesWellFormedVgm) {
    if (testvgm::corpus_dir().empty()) GTEST_SKIP() << "corpus not found";
    run_sweep(GetParam());
}

INSTANTIATE_TEST_SUITE_P(Programs, CorpusSweepRun, ::testing::ValuesIn(kSweeps),
                         [](const ::testing::TestParamInfo<Sweep>& i) { return std::string(i.param.program); });
