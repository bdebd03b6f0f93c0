// Hostile inputs through the real programs: header offsets and sizes that
// point outside the file, wrap round 32 bits or claim gigabytes; streams that
// end inside a command; data blocks and tags that claim more than the file
// holds; outputs that cannot be written (a directory without write
// permission, a disk that fills half-way). Every run must end with a plain
// exit code and no sanitizer report, leave its input as it was and no
// half-written file behind, and use memory in proportion to the real input.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "child.h"
#include "dir_snapshot.h"
#include "tool_runner.h"
#include "vgm/bytes.h"
#include "vgm_builder.h"

using testvgm::ByteVec;
using testvgm::cat;
using testvgm::DirSnapshot;
using testvgm::TempDir;

namespace {

// Peak resident memory a run may reach. The inputs here are a few KiB and
// claim up to 4 GiB: a program that sized anything by a claim would pass
// these bounds by far. The runs take about 4 MiB, 10-20 MiB with the
// sanitizers.
#if defined(__SANITIZE_ADDRESS__)
constexpr long kRssBoundKb = 96 * 1024;
#else
constexpr long kRssBoundKb = 48 * 1024;
#endif

ByteVec le32(uint32_t x) {
    return {static_cast<uint8_t>(x), static_cast<uint8_t>(x >> 8), static_cast<uint8_t>(x >> 16),
            static_cast<uint8_t>(x >> 24)};
}
// Bytes without short repeats, so sample data neither compresses nor matches.
ByteVec noise(size_t n, uint32_t seed) {
    ByteVec v(n);
    for (auto& b : v) {
        seed = seed * 1103515245u + 12345u;
        b = static_cast<uint8_t>(seed >> 16);
    }
    return v;
}
ByteVec repeat(const ByteVec& unit, size_t times) {
    ByteVec v;
    for (size_t i = 0; i < times; ++i) v.insert(v.end(), unit.begin(), unit.end());
    return v;
}
ByteVec block(uint8_t type, const ByteVec& payload) {
    return cat({{0x67, 0x66, type}, le32(static_cast<uint32_t>(payload.size())), payload});
}

// Named places of the base file, for the patches of the cases.
struct Base {
    ByteVec bytes;
    size_t first_block = 0;   // the 0x67 of the first data block
    size_t cut_command = 0;   // the middle byte of a 3-byte YM2612 write
    size_t stream_start = 0;  // the 0x93 that starts a DAC stream
    size_t pcm_copy = 0;      // a 0x68 PCM RAM write
    size_t ram_block = 0;     // the 0x67 of an RF5C68 RAM-write block
    size_t gd3 = 0;           // the tag's block header
};

// A version 1.51 file that gives every VGM program work: a dual SN76496, a
// YM2612 with PCM data that compresses and a DAC stream, an RF5C68 whose
// sample memory gets the same data twice, a YMF262, one-sample waits between
// writes, a rate for frames, a loop point and a tag. `pad` repeats writes of
// both SN76496 instances, so that every output passes a few KiB.
// `optimised` adds a fast stream start and a PCM RAM copy, the commands that
// tresmo and pelmora write: they then take the file for one they optimised
// already and stop early.
Base make_base(size_t pad = 0, bool optimised = false) {
    ByteVec pcm(0x400);
    for (size_t i = 0; i < pcm.size(); ++i) pcm[i] = static_cast<uint8_t>(0x80 + i % 4);
    const ByteVec rf = noise(700, 11);
    testvgm::VgmBuilder b(0x151, 0x100);
    b.clock(0x0C, 0x40000000 | 3579545).clock(0x2C, 7670453).clock(0x40, 12500000).clock(0x5C, 14318180);
    b.u32(0x24, 60);
    Base base;
    base.first_block = b.stream_pos();
    b.raw(block(0x00, pcm));
    base.ram_block = b.stream_pos();
    b.raw(block(0xC0, cat({{0x00, 0x00}, rf})));
    b.raw(block(0xC0, cat({{0x00, 0x10}, rf})));
    b.cmd({0xB0, 0x07, 0xC0, 0xB0, 0x08, 0x01});  // RF5C68 registers
    b.cmd({0x52, 0x2B, 0x80, 0x50, 0x9F, 0x70, 0x50, 0xBF, 0x30, 0x9F, 0x5E, 0x20, 0x01, 0x5F, 0x05, 0x01});
    b.raw(repeat({0x50, 0x90, 0x70, 0x30, 0x91, 0x70, 0x5E, 0xB0, 0x22}, pad));
    b.loop_here();
    b.cmd({0x52, 0x28});
    base.cut_command = b.stream_pos();
    b.cmd({0xF0, 0x70, 0x52, 0x28, 0x00, 0x61, 0x10, 0x00});
    b.cmd({0x90, 0x00, 0x02, 0x00, 0x2A, 0x91, 0x00, 0x00, 0x01, 0x00, 0x92, 0x00});
    b.raw(le32(8000));
    base.stream_start = b.stream_pos();
    b.raw(cat({{0x93, 0x00}, le32(0x10), {0x01}, le32(0x40)}));
    b.cmd({0x62, 0x94, 0x00});
    if (optimised) {
        b.cmd({0x95, 0x00, 0x00, 0x00, 0x00, 0x62});
        base.pcm_copy = b.stream_pos();
        b.cmd({0x68, 0x66, 0x00, 0x10, 0x00, 0x00, 0x00, 0x02, 0x00, 0x20, 0x00, 0x00});
    }
    b.cmd({0x30, 0xBF, 0x63}).end();
    b.gd3({"Song", "", "Game", "", "Sys", "", "Me", "", "2026", "Us", ""});
    base.bytes = b.build();
    base.gd3 = vgm::load_le32(base.bytes, 0x14) + 0x14;
    return base;
}

void put32(ByteVec& v, size_t off, uint32_t x) { vgm::store_le32(v, off, x); }
ByteVec patched(ByteVec v, size_t off, uint32_t x) {
    put32(v, off, x);
    return v;
}
// The file cut at `size`, its EOF offset saying so.
ByteVec cut(ByteVec v, size_t size) {
    v.resize(size);
    put32(v, 0x04, static_cast<uint32_t>(size - 4));
    if (vgm::load_le32(v, 0x14) + 0x14 >= size) put32(v, 0x14, 0);
    return v;
}

struct VgmCase {
    const char* what;
    std::function<ByteVec(const Base&)> make;
    bool gzip = false;
};

const std::vector<VgmCase>& vgm_cases() {
    static const std::vector<VgmCase> cases = {
        {"EOF offset claims 4 GiB", [](const Base& b) { return patched(b.bytes, 0x04, 0xFFFFFFFB); }},
        {"EOF offset inside the header", [](const Base& b) { return patched(b.bytes, 0x04, 0x1C); }},
        {"data offset wraps past 32 bits", [](const Base& b) { return patched(b.bytes, 0x34, 0xFFFFFFFF); }},
        {"data offset far behind the file", [](const Base& b) { return patched(b.bytes, 0x34, 0x7FFFFF00); }},
        {"data offset inside the header", [](const Base& b) { return patched(b.bytes, 0x34, 0x04); }},
        {"GD3 offset wraps into the header", [](const Base& b) { return patched(b.bytes, 0x14, 0xFFFFFFF0); }},
        {"GD3 offset behind the file", [](const Base& b) { return patched(b.bytes, 0x14, 0x7FFFFFF0); }},
        {"GD3 length claims 4 GiB", [](const Base& b) { return patched(b.bytes, b.gd3 + 8, 0xFFFFFFFF); }},
        {"GD3 length one byte past the file",
         [](const Base& b) { return patched(b.bytes, b.gd3 + 8, static_cast<uint32_t>(b.bytes.size() - b.gd3 - 11)); }},
        {"GD3 block header cut by the end", [](const Base& b) { return cut(b.bytes, b.gd3 + 6); }},
        {"loop offset wraps into the header", [](const Base& b) { return patched(b.bytes, 0x1C, 0xFFFFFFE8); }},
        {"loop offset behind the file", [](const Base& b) { return patched(b.bytes, 0x1C, 0x7FFFFFF0); }},
        {"loop offset at the very end",
         [](const Base& b) { return patched(b.bytes, 0x1C, static_cast<uint32_t>(b.bytes.size() - 0x1C)); }},
        {"stream ends inside a command", [](const Base& b) { return cut(b.bytes, b.cut_command); }},
        {"stream ends inside a data block header", [](const Base& b) { return cut(b.bytes, b.first_block + 4); }},
        {"stream ends inside a data block", [](const Base& b) { return cut(b.bytes, b.first_block + 40); }},
        {"data block claims 2 GiB", [](const Base& b) { return patched(b.bytes, b.first_block + 3, 0x7FFFFFFF); }},
        {"data block size of all ones", [](const Base& b) { return patched(b.bytes, b.first_block + 3, 0xFFFFFFFF); }},
        {"RAM write at the top of sample memory",
         [](const Base& b) {
             ByteVec v = b.bytes;
             v[b.ram_block + 7] = 0xFF;
             v[b.ram_block + 8] = 0xFF;
             return v;
         }},
        {"DAC stream start and length of all ones",
         [](const Base& b) {
             ByteVec v = b.bytes;
             put32(v, b.stream_start + 2, 0xFFFFFFFF);
             put32(v, b.stream_start + 7, 0xFFFFFFFF);
             return v;
         }},
        {"PCM RAM copy of 16 MiB from the end of the bank",
         [](const Base&) {
             const Base b = make_base(0, true);
             ByteVec v = b.bytes;
             for (size_t i = 3; i < 12; ++i) v[b.pcm_copy + i] = 0xFF;
             return v;
         }},
        {"gzip whose trailer claims 4 GiB",
         [](const Base& b) {
             ByteVec z = testvgm::gzip(b.bytes);
             put32(z, z.size() - 4, 0xFFFFFFFF);
             return z;
         },
         true},
        {"gzip stream cut in half",
         [](const Base& b) {
             ByteVec z = testvgm::gzip(b.bytes);
             z.resize(z.size() / 2);
             return z;
         },
         true},
    };
    return cases;
}

// The exit codes a run may end with: success, a file that cannot be loaded
// or written, and the documented refusals.
bool plain_exit(const hostile::ChildRun& r) {
    return r.signal == 0 && (r.exit_code == 0 || r.exit_code == 1 || r.exit_code == 2 || r.exit_code == 9);
}

// A run that ended by itself: a plain exit code, no sanitizer report, and
// memory within the bound.
void expect_clean_end(const hostile::ChildRun& r, const std::string& label) {
    EXPECT_TRUE(plain_exit(r)) << label << ": exit " << r.exit_code << ", signal " << r.signal << "\n" << r.err;
    EXPECT_EQ(r.err.find("Sanitizer"), std::string::npos) << label << "\n" << r.err;
    EXPECT_EQ(r.err.find("runtime error"), std::string::npos) << label << "\n" << r.err;
    EXPECT_LT(r.peak_rss_kb, kRssBoundKb) << label;
}

// Every VGM file a run left or changed, other than the input under a new
// name, is complete: its EOF offset matches its size and a loop offset lies
// inside it. A field kept as the input had it is the input's own damage, which
// a program that copies the header carries over rather than repairs.
void expect_new_files_complete(const DirSnapshot& before, const DirSnapshot& after, const ByteVec& input,
                               const std::string& label) {
    for (const auto& [name, state] : after) {
        const auto old = before.find(name);
        if (old != before.end() && old->second == state) continue;
        const ByteVec& f = state.contents;
        if (f == input || f.size() < 8 || vgm::load_le32(f, 0) != 0x206D6756) continue;
        const uint32_t eof = vgm::load_le32(f, 0x04);
        if (eof != vgm::load_le32(input, 0x04)) {
            EXPECT_EQ(eof + 4ull, f.size()) << label << ": " << name;
        }
        const uint32_t loop = vgm::load_le32(f, 0x1C);
        if (loop != 0 && loop != vgm::load_le32(input, 0x1C)) {
            EXPECT_LE(loop + 0x1Cull, f.size()) << label << ": " << name;
        }
    }
}

struct Invocation {
    const char* program;
    std::vector<std::string> args;  // "IN" stands for the input's name
    bool rewrites_input = false;    // the input is the file the program changes
};

std::vector<std::string> with_input(const std::vector<std::string>& args, const std::string& in) {
    std::vector<std::string> v = args;
    std::replace(v.begin(), v.end(), std::string("IN"), in);
    return v;
}

// The programs that read a VGM file, as a user calls them. brumvel takes the
// file once as the destination of a tag and once as the reference.
const std::vector<Invocation> kVgmReaders = {
    {"quorvel", {"IN"}},
    {"glimber", {"IN"}},
    {"kadrel", {"IN"}},
    {"halvik", {"IN"}},
    {"ulvane", {"IN"}},
    {"trelwin", {"-32", "IN"}},
    {"pelmora", {"IN"}},
    {"vinsko", {"IN"}},
    {"tresmo", {"IN"}},
    {"fessick", {"IN"}},
    {"brumvel", {"-tag", "-rename", "ref.vgm", "IN"}, true},
    {"brumvel", {"-tag", "IN", "dst.vgm"}},
};

TEST(Hostile, VgmFilesThatClaimMoreThanTheyHold) {
    const Base base = make_base();
    const ByteVec ref = make_base().bytes;
    for (const VgmCase& c : vgm_cases()) {
        const ByteVec input = c.make(base);
        const std::string in = c.gzip ? "in.vgz" : "in.vgm";
        for (const Invocation& inv : kVgmReaders) {
            const std::string label = std::string(inv.program) + " / " + c.what;
            TempDir dir;
            dir.write(in, input);
            dir.write("ref.vgm", ref);
            dir.write("dst.vgm", ref);
            const DirSnapshot before = testvgm::snapshot_dir(dir.path());
            const hostile::ChildRun r = hostile::run_child(inv.program, with_input(inv.args, in), dir.path());
            expect_clean_end(r, label);
            const DirSnapshot after = testvgm::snapshot_dir(dir.path());
            // The input keeps its bytes (fessick may give it a new name),
            // unless it is the destination of a tag.
            const bool kept =
                std::any_of(after.begin(), after.end(), [&](const auto& e) { return e.second.contents == input; });
            EXPECT_TRUE(kept || inv.rewrites_input) << label << ": the input changed";
            EXPECT_EQ(after.at("ref.vgm").contents, ref) << label;
            // A gzip input carries the header of the file it holds.
            expect_new_files_complete(before, after, c.gzip ? base.bytes : input, label);
        }
    }
}

// Captures and recordings for the converters and the volume detector.
ByteVec dro_v1(uint32_t byte_len, const ByteVec& data) {
    return cat({{'D', 'B', 'R', 'A', 'W', 'O', 'P', 'L'}, le32(0x00010000), le32(1000), le32(byte_len), le32(0), data});
}
ByteVec dro_v2(uint32_t pairs, uint8_t map_len, const ByteVec& rest) {
    return cat({{'D', 'B', 'R', 'A', 'W', 'O', 'P', 'L'},
                le32(2),
                le32(pairs),
                le32(1000),
                {0, 0, 0, 0x00, 0x01, map_len},
                rest});
}
ByteVec raw_capture(uint16_t divisor, const ByteVec& pairs) {
    return cat(
        {{'R', 'A', 'W', 'A', 'D', 'A', 'T', 'A', static_cast<uint8_t>(divisor), static_cast<uint8_t>(divisor >> 8)},
         pairs});
}
// A 16-bit stereo WAVE file with a chunk between format and data.
ByteVec wave(uint32_t fmt_size, uint32_t data_size, const ByteVec& samples) {
    ByteVec fmt = {1, 0, 2, 0, 0x44, 0xAC, 0, 0, 0x10, 0xB1, 2, 0, 4, 0, 16, 0};
    return cat({{'R', 'I', 'F', 'F'},
                le32(0),
                {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '},
                le32(fmt_size),
                fmt,
                {'L', 'I', 'S', 'T'},
                le32(4),
                {'I', 'N', 'F', 'O'},
                {'d', 'a', 't', 'a'},
                le32(data_size),
                samples});
}

ByteVec cut_bytes(ByteVec v, size_t drop) {
    v.resize(v.size() - drop);
    return v;
}

struct CaptureCase {
    const char* what;
    const char* program;
    std::vector<std::string> args;  // "IN" stands for the input's name
    const char* name;               // the input's name
    ByteVec bytes;
};

TEST(Hostile, CapturesThatClaimMoreThanTheyHold) {
    const ByteVec writes = repeat({0x20, 0x01, 0xB0, 0x22}, 8);
    const ByteVec imf = repeat({0x20, 0x01, 0x10, 0x00}, 8);
    const std::vector<CaptureCase> cases = {
        {"DRO byte length claims 4 GiB", "sprandle", {"IN"}, "in.dro", dro_v1(0xFFFFFFFF, writes)},
        {"DRO cut inside a long delay", "sprandle", {"IN"}, "in.dro", dro_v1(40, cat({writes, {0x01, 0xFF}}))},
        {"DRO cut inside its header",
         "sprandle",
         {"IN"},
         "in.dro",
         ByteVec{'D', 'B', 'R', 'A', 'W', 'O', 'P', 'L', 1, 0}},
        {"DRO version 2 claims 2^31 pairs",
         "sprandle",
         {"IN"},
         "in.dro",
         dro_v2(0x7FFFFFFF, 2, cat({{0x20, 0xB0}, writes}))},
        {"DRO version 2 code map longer than the file",
         "sprandle",
         {"IN"},
         "in.dro",
         dro_v2(4, 0xFF, {0x20, 0xB0, 0x40})},
        {"IMF type 1 length past the file", "yorvath", {"IN"}, "in.imf", cat({{0xFF, 0xFF}, imf})},
        {"IMF cut inside an entry", "yorvath", {"IN"}, "in.imf", cat({imf, {0x20, 0x01, 0x10}})},
        {"IMF forced type 1 on a single byte", "yorvath", {"-Type1", "IN"}, "in.imf", ByteVec{0xFF}},
        {"IMF at the slowest rate", "yorvath", {"-Hz1", "IN"}, "in.imf", repeat({0x20, 0x01, 0xFF, 0xFF}, 64)},
        {"RAW cut inside a pair", "wrengle", {"IN"}, "in.raw", raw_capture(0x1000, cat({writes, {0x10}}))},
        {"RAW cut inside its header", "wrengle", {"IN"}, "in.raw", ByteVec{'R', 'A', 'W', 'A', 'D', 'A', 'T', 'A', 0}},
        {"RAW clock divisor 0 and all-ones delays",
         "wrengle",
         {"IN"},
         "in.raw",
         raw_capture(0, repeat({0xFF, 0x00, 0xFF, 0x02, 0x20, 0xB0}, 16))},
        {"WAVE data chunk claims 4 GiB", "bexolt", {"list.m3u"}, "a.wav", wave(16, 0xFFFFFFFF, noise(64, 3))},
        {"WAVE format chunk size wraps the walk", "bexolt", {"list.m3u"}, "a.wav", wave(0xFFFFFFF8, 64, noise(64, 3))},
        {"WAVE cut inside a chunk header", "bexolt", {"list.m3u"}, "a.wav", cut_bytes(wave(16, 64, {}), 6)},
    };
    for (const CaptureCase& c : cases) {
        const std::string label = std::string(c.program) + " / " + c.what;
        TempDir dir;
        dir.write(c.name, c.bytes);
        const std::string list = "a.vgm\n";
        dir.write("list.m3u", ByteVec(list.begin(), list.end()));
        const DirSnapshot before = testvgm::snapshot_dir(dir.path());
        const hostile::ChildRun r = hostile::run_child(c.program, with_input(c.args, c.name), dir.path());
        expect_clean_end(r, label);
        const DirSnapshot after = testvgm::snapshot_dir(dir.path());
        EXPECT_EQ(after.at(c.name).contents, c.bytes) << label;
        expect_new_files_complete(before, after, c.bytes, label);
    }
}

// A program and an input that make it write, for the failing writes.
struct Writer {
    const char* program;
    std::vector<std::string> args;  // "IN" stands for the input's name
    const char* name;
    ByteVec bytes;
};

std::vector<Writer> writers() {
    const ByteVec vgm = make_base(400).bytes;
    const ByteVec dro = dro_v1(4000, repeat({0x20, 0x01, 0xB0, 0x22, 0x00, 0x05}, 667));
    const ByteVec imf = cat({{0, 0, 0, 0}, repeat({0x20, 0x01, 0x10, 0x00}, 1000)});  // type 0
    const ByteVec raw = raw_capture(0x1000, repeat({0x01, 0x20, 0x22, 0xB0, 0x10, 0x00}, 600));
    return {
        {"glimber", {"IN"}, "in.vgm", vgm},        {"kadrel", {"IN"}, "in.vgm", vgm},
        {"halvik", {"IN"}, "in.vgm", vgm},         {"ulvane", {"IN"}, "in.vgm", vgm},
        {"trelwin", {"-32", "IN"}, "in.vgm", vgm}, {"pelmora", {"IN"}, "in.vgm", vgm},
        {"vinsko", {"IN"}, "in.vgm", vgm},         {"tresmo", {"IN"}, "in.vgm", vgm},
        {"sprandle", {"IN"}, "in.dro", dro},       {"yorvath", {"IN"}, "in.imf", imf},
        {"wrengle", {"IN"}, "in.raw", raw},        {"brumvel", {"-tag", "ref.vgm", "IN"}, "in.vgm", vgm},
    };
}

// brumvel reports a tag it could not write by its code and, as documented,
// goes on and ends with 0; every other program says which file it could not
// write and ends with 1.
void expect_write_refused(const hostile::ChildRun& r, const Writer& w, const std::string& label) {
    expect_clean_end(r, label);
    if (std::string(w.program) == "brumvel") {
        EXPECT_EQ(r.exit_code, 0) << label;
        EXPECT_NE(r.out.find("Tag transfer failed with error code 0xFF!\n"), std::string::npos) << label << "\n"
                                                                                                << r.out;
    } else {
        EXPECT_EQ(r.exit_code, 1) << label << "\n" << r.out;
        EXPECT_NE(r.out.find("Error writing "), std::string::npos) << label << "\n" << r.out;
    }
}

// Sets up a directory with the writer's input (and a tagged reference for
// brumvel) and checks that an unhindered run does write something, so that
// a refused write below means something.
void prepare(const TempDir& dir, const Writer& w) {
    dir.write(w.name, w.bytes);
    testvgm::VgmBuilder ref;
    ref.cmd({0x62}).end().gd3({"Reference title"});
    dir.write("ref.vgm", ref.build());
    TempDir trial;
    trial.write(w.name, w.bytes);
    trial.write("ref.vgm", ref.build());
    const DirSnapshot before = testvgm::snapshot_dir(trial.path());
    const hostile::ChildRun r = hostile::run_child(w.program, with_input(w.args, w.name), trial.path());
    EXPECT_EQ(r.exit_code, 0) << w.program << "\n" << r.out;
    EXPECT_NE(testvgm::snapshot_dir(trial.path()), before) << w.program << " wrote nothing:\n" << r.out;
}

// The disk fills half-way: a file-size limit of 1 KiB, below every output.
TEST(Hostile, DiskThatFillsMidway) {
    for (const Writer& w : writers()) {
        const std::string label = std::string(w.program) + " / disk full";
        TempDir dir;
        prepare(dir, w);
        const DirSnapshot before = testvgm::snapshot_dir(dir.path());
        hostile::ChildSetup setup;
        setup.file_size_limit = 1024;
        const hostile::ChildRun r = hostile::run_child(w.program, with_input(w.args, w.name), dir.path(), setup);
        expect_write_refused(r, w, label);
        EXPECT_EQ(testvgm::snapshot_dir(dir.path()), before) << label << ": a file was left or changed";
    }
}

// Root writes anywhere, so as root the programs run as the user nobody.
hostile::ChildSetup unprivileged() {
    hostile::ChildSetup setup;
    setup.as_nobody = geteuid() == 0;
    return setup;
}

TEST(Hostile, OutputDirectoryNotWritable) {
    const hostile::ChildSetup setup = unprivileged();
    for (const Writer& w : writers()) {
        const std::string label = std::string(w.program) + " / read-only directory";
        TempDir dir;
        prepare(dir, w);
        ASSERT_EQ(chmod(dir.file(w.name).c_str(), 0644), 0);
        ASSERT_EQ(chmod(dir.file("ref.vgm").c_str(), 0644), 0);
        ASSERT_EQ(chmod(dir.path().c_str(), 0555), 0);
        const DirSnapshot before = testvgm::snapshot_dir(dir.path());
        const hostile::ChildRun r = hostile::run_child(w.program, with_input(w.args, w.name), dir.path(), setup);
        if (r.exit_code == hostile::kSetupFailed || r.exit_code == hostile::kExecFailed)
            GTEST_SKIP() << "cannot run the programs as an unprivileged user";
        expect_write_refused(r, w, label);
        EXPECT_EQ(testvgm::snapshot_dir(dir.path()), before) << label << ": a file was left or changed";
        chmod(dir.path().c_str(), 0755);
    }
}

// fessick renames the tracks first and then rewrites the playlist: a
// playlist that cannot be written is reported with exit code 1 and stays as
// it was, and no temporary file is left.
TEST(Hostile, PlaylistThatCannotBeRewritten) {
    const std::string list = "one.vgm\ntwo.vgm\n";
    auto track = [](const std::string& title) {
        testvgm::VgmBuilder b;
        b.cmd({0x62}).end().gd3({title});
        return b.build();
    };
    for (const bool full_disk : {true, false}) {
        const std::string label = full_disk ? "disk full" : "read-only directory";
        TempDir dir;
        dir.write("list.m3u", ByteVec(list.begin(), list.end()));
        dir.write("one.vgm", track("First"));
        dir.write("two.vgm", track("Second"));
        hostile::ChildSetup setup;
        if (full_disk) {
            setup.file_size_limit = 8;  // the rewritten list is longer
        } else {
            setup = unprivileged();
            for (const char* f : {"list.m3u", "one.vgm", "two.vgm"}) ASSERT_EQ(chmod(dir.file(f).c_str(), 0644), 0);
            ASSERT_EQ(chmod(dir.path().c_str(), 0555), 0);
        }
        const DirSnapshot before = testvgm::snapshot_dir(dir.path());
        const hostile::ChildRun r = hostile::run_child("fessick", {"list.m3u"}, dir.path(), setup);
        if (r.exit_code == hostile::kSetupFailed || r.exit_code == hostile::kExecFailed)
            GTEST_SKIP() << "cannot run the programs as an unprivileged user";
        expect_clean_end(r, label);
        EXPECT_EQ(r.exit_code, 1) << label;
        EXPECT_NE(r.out.find("Error writing list.m3u!\n"), std::string::npos) << label << "\n" << r.out;
        const DirSnapshot after = testvgm::snapshot_dir(dir.path());
        EXPECT_EQ(after.at("list.m3u"), before.at("list.m3u")) << label;
        if (full_disk) {
            // The renames went through; nothing else appeared.
            EXPECT_EQ(dir.list(), (std::vector<std::string>{"01 First.vgm", "02 Second.vgm", "list.m3u"})) << label;
        } else {
            EXPECT_EQ(after, before) << label;
        }
        chmod(dir.path().c_str(), 0755);
    }
}

// A data offset so large that the data start passes 32 bits once made the
// stream start at 0x33, inside the header, and the rewriters took header
// bytes for commands. Such a file has no commands: the programs that copy
// a file whole write it back unchanged, and the delay remover and the
// splitter find nothing to write.
TEST(Hostile, DataOffsetPastThirtyTwoBitsGivesNoCommands) {
    testvgm::VgmBuilder b(0x151, 0x80);
    b.clock(0x2C, 7670453).u32(0x24, 60).u32(0x34, 0xFFFFFFFF);
    b.cmd({0x52, 0x28, 0xF0, 0x70, 0x52, 0x28, 0x00, 0x61, 0x10, 0x00}).end();
    const ByteVec in = b.build();
    const struct {
        const char* program;
        const char* output;  // nullptr: nothing is written
    } cases[] = {{"glimber", nullptr},
                 {"halvik", nullptr},
                 {"kadrel", "in_frame.vgm"},
                 {"ulvane", "in_mono.vgm"},
                 {"tresmo", "in_optimized.vgm"}};
    for (const auto& c : cases) {
        TempDir dir;
        dir.write("in.vgm", in);
        const hostile::ChildRun r = hostile::run_child(c.program, {"in.vgm"}, dir.path());
        expect_clean_end(r, c.program);
        EXPECT_EQ(r.exit_code, 0) << c.program;
        if (c.output) {
            EXPECT_EQ(dir.list(), (std::vector<std::string>{"in.vgm", c.output})) << c.program;
            EXPECT_EQ(dir.read(c.output), in) << c.program;
        } else {
            EXPECT_EQ(dir.list(), std::vector<std::string>{"in.vgm"}) << c.program;
        }
    }
}

}  // namespace
