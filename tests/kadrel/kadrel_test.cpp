// kadrel end to end: the real program on small files built byte by byte.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "kadrel.h"
#include "program_test.h"
#include "tool_runner.h"
#include "vgm/bytes.h"
#include "vgm_builder.h"

using testvgm::ByteVec;
using testvgm::cat;
using testvgm::run_tool;
using testvgm::TempDir;
using testvgm::VgmBuilder;

namespace {

// Offset where the command stream starts in both the built input and the written output;
// stream_of, the expected loop offset and the expected GD3 offset all count from it.
constexpr size_t kDataStart = 0x80;

// Expected console text up to the point where the named file has been loaded; every expected
// output starts with it.
std::string head(const std::string& name = "in.vgm") { return testvgm::loaded("kadrel", name); }

// Expected rounding extremes: each difference between exact and frame-rounded sample time, with
// the file offset of the command where it occurred. A zero Stats is what a stream already on
// frames reports. In the "400 + 335" case the first wait of 400 rounds up to 735, giving lowest
// -335 at 0x80.
struct Stats {
    int lowest = 0;
    unsigned lowest_at = 0;
    int highest = 0;
    unsigned highest_at = 0;
    int first = 0;
    unsigned first_at = 0;
};

// Builds the expected statistics block: the lowest, highest and first-frame-only lines in that
// order, with offsets as six hex digits.
std::string report(const Stats& s) {
    char buf[256];
    std::snprintf(buf, sizeof buf, "\t%d at %06X\n\t%d at %06X\n\t%d at %06X (first frame only)\n", s.lowest,
                  s.lowest_at, s.highest, s.highest_at, s.first, s.first_at);
    return std::string("Maximum Rounding Difference:\n") + buf;
}

// Expected closing line naming the output; by default the input's base name plus "_frame.vgm".
std::string written(const std::string& name = "in_frame.vgm") { return testvgm::written(name); }

// Every input claims 2000 total samples with the last 400 looping. A non-negative loop is a byte
// index into stream where the loop point is placed, so it must not exceed the stream size. The
// optional GD3 tag follows the stream.
ByteVec make_input(uint32_t rate, const ByteVec& stream, long loop = -1, bool tag = false) {
    VgmBuilder b;
    b.u32(0x24, rate).total_samples(2000).loop_samples(400);
    if (loop >= 0) {
        b.raw(ByteVec(stream.begin(), stream.begin() + loop)).loop_here();
        b.raw(ByteVec(stream.begin() + loop, stream.end()));
    } else {
        b.raw(stream);
    }
    if (tag) b.gd3({"Title", "", "Game"});
    return b.build();
}

// Cuts off the header and a trailing tag of tag_size bytes; the file must hold at least kDataStart
// + tag_size bytes, which Walk asserts first.
ByteVec stream_of(const ByteVec& file, size_t tag_size = 0) {
    return ByteVec(file.begin() + kDataStart, file.end() - static_cast<long>(tag_size));
}

}  // namespace

TEST(Kadrel, Frames) {
    // Rounds to the nearest frame with halves going up: 367 of 735 is below the half (367.5) and
    // gives 0, 368 gives 1.
    EXPECT_EQ(kadrel::frames_near(0, 735), 0u);
    EXPECT_EQ(kadrel::frames_near(367, 735), 0u);
    EXPECT_EQ(kadrel::frames_near(368, 735), 1u);
    EXPECT_EQ(kadrel::frames_near(441, 882), 1u);  // exactly half a frame rounds up
    EXPECT_EQ(kadrel::frames_near(400, 735), 1u);
    EXPECT_EQ(kadrel::frames_near(100000, 735), 136u);
    // 0xFFFFFFFF is 675 samples past frame 5843492, more than half of 735, so it rounds up to
    // 5843493.
    EXPECT_EQ(kadrel::frames_near(0xFFFFFFFFu, 735), 5843493u);
}

// The rounding by multiplication comes to the rounding of the quotient in
// double precision for every frame length the walk uses, at the half-frame
// boundaries where they could part, and past 2^40 where it divides.
TEST(Kadrel, FrameRoundingMatchesTheQuotient) {
    // The zero case is kept apart so the reference returns exactly 0 there.
    auto reference = [](uint64_t t, uint16_t frame) {
        return t == 0 ? 0u : static_cast<uint32_t>(static_cast<double>(t) / frame + 0.5);
    };
    // A fixed seed keeps the random times the same on every run.
    std::mt19937_64 rng(7);
    // A frame of 1 makes each time its own frame count; the larger frames at k = 2^30 put the
    // half-frame boundaries past 2^40.
    for (uint16_t frame : {735, 882, 441, 1470, 2205, 4410, 44100, 1}) {
        const kadrel::FrameRounding rounding(frame);
        std::vector<uint64_t> ts;
        for (uint64_t k : {uint64_t{0}, uint64_t{1}, uint64_t{1000}, uint64_t{5843493}, uint64_t{1} << 30}) {
            // For odd frames frame / 2 rounds down, so the five times around it cover both sides
            // of the true half. For 735 and k = 1 that is 1100 to 1104.
            const uint64_t half = k * frame + frame / 2;
            // The guard stops the unsigned subtraction wrapping when the boundary is near zero, as
            // with k = 0 and frame 1.
            for (uint64_t t = half > 2 ? half - 2 : 0; t <= half + 2; ++t) ts.push_back(t);
        }
        // Shifts of 24 to 39 give random times of 40 down to 25 bits.
        for (int i = 0; i < 100000; ++i) ts.push_back(rng() >> (24 + i % 16));
        ts.push_back(uint64_t{1} << 39);
        ts.push_back((uint64_t{1} << 39) + frame);
        for (uint64_t t : ts) {
            ASSERT_EQ(rounding(t), reference(t, frame)) << "t " << t << " frame " << frame;
        }
    }
}

// Waits rebuilt on frames, with the report of each case.
TEST(Kadrel, Walk) {
    // rate goes to header offset 0x24. rate_line is the console line the rate produces, if any,
    // and frame is the samples per frame the expected header totals use.
    struct Case {
        const char* what;
        uint32_t rate;
        ByteVec in;
        std::string rate_line;
        ByteVec out;
        Stats stats;
        uint16_t frame;
    };
    const std::vector<Case> cases = {
        {"frame waits stay", 60, {0x62, 0x62, 0x62, 0x66}, "", {0x62, 0x62, 0x62, 0x66}, {}, 735},
        {"400 + 335 is one frame; ties keep the earlier position", 60,
         {0x61, 0x90, 0x01, 0x61, 0x4F, 0x01, 0x61, 0x90, 0x01, 0x61, 0x4F, 0x01, 0x66}, "", {0x62, 0x62, 0x66},
         {-335, 0x80, 0, 0, 0, 0}, 735},
        {"a first wait of 300 rounds to nothing", 60, {0x61, 0x2C, 0x01, 0x50, 0x01, 0x66}, "", {0x50, 0x01, 0x66},
         {0, 0, 0, 0, 300, 0x80}, 735},
        {"three frames are one 0x61, two are two frame waits", 60, {0x61, 0x9D, 0x08, 0x61, 0xBE, 0x05, 0x66}, "",
         {0x61, 0x9D, 0x08, 0x62, 0x62, 0x66}, {}, 735},
        {"long waits in chunks; 0x61 0xFFFF leaves the statistics", 60, {0x61, 0xFF, 0xFF, 0x61, 0xA1, 0x86, 0x66}, "",
         {0x61, 0x87, 0xFF, 0x61, 0xF1, 0x86, 0x66}, {0, 0, 40, 0x83, 0, 0}, 735},
        {"50 Hz writes 0x63", 50, {0x63, 0x61, 0x84, 0x03, 0x66}, "", {0x63, 0x63, 0x66}, {0, 0, 18, 0x81, 0, 0}, 882},
        {"0x63 at 60 Hz: the stream grows", 60, {0x63, 0x63, 0x63, 0x66}, "", {0x62, 0x62, 0x62, 0x62, 0x66},
         {-294, 0x82, 294, 0x81, 0, 0}, 735},
        {"0x80-0x8F count their wait", 60, {0x61, 0x61, 0x01, 0x8F, 0x70, 0x66}, "", {0x8F, 0x62, 0x66},
         {-366, 0x84, 0, 0, 353, 0x80}, 735},
        {"rate 100: every wait a 0x61 of 441s", 100, {0x62, 0x50, 0x01, 0x61, 0x72, 0x03, 0x66},
         "Warning! Unusual VGM Frame Rate: 100\n", {0x61, 0x72, 0x03, 0x50, 0x01, 0x61, 0x72, 0x03, 0x66},
         {-147, 0x80, 0, 0, 0, 0}, 441},
        {"rate 70: 630 samples a frame", 70, {0x62, 0x66}, "Warning! Unusual VGM Frame Rate: 70\n",
         {0x61, 0x76, 0x02, 0x66}, {0, 0, 105, 0x80, 0, 0}, 630},
        {"rate 0 is taken as 60", 0, {0x61, 0x90, 0x01, 0x66}, "VGM Frame Rate 0 - set to 60.\n", {0x62, 0x66},
         {-335, 0x80, 0, 0, 0, 0}, 735},
        {"unknown bytes are copied; 0x40-0x4E are two bytes", 60, {0x96, 0x45, 0x00, 0x62, 0x66},
         "Unknown Command: 96\n", {0x96, 0x45, 0x00, 0x62, 0x66}, {}, 735},
        {"no end command", 60, {0x50, 0x01, 0x61, 0x90}, "", {0x50, 0x01, 0x61, 0x90}, {}, 735},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        const bool tag = c.in.back() == 0x66;  // without an end the walk would run into the tag
        const ByteVec in = make_input(c.rate, c.in, -1, tag);
        dir.write("in.vgm", in);
        const auto r = run_tool("kadrel", {"in.vgm"}, dir.path());
        EXPECT_EQ(r.exit_code, 0);
        // Console output is the load text, any rate line, the statistics and the written line, in
        // that order.
        EXPECT_EQ(r.out, head() + c.rate_line + report(c.stats) + written());
        const ByteVec out = dir.read("in_frame.vgm");
        const ByteVec gd3 = testvgm::gd3_block_ascii({"Title", "", "Game"});
        const size_t tag_size = tag ? gd3.size() : 0;
        ASSERT_GE(out.size(), kDataStart + tag_size);
        EXPECT_EQ(stream_of(out, tag_size), c.out);
        // Header: totals on frames (2000 samples: 3 frames at 60 Hz, loop
        // from frame 2), EOF, GD3, rate; the rest as stored.
        const uint32_t frames = static_cast<uint32_t>(2000.0 / c.frame + 0.5);
        // The intro is the 1600 samples before the 400-sample loop. At 60 Hz that is 2 frames
        // against 3 in total, so the loop length becomes one frame.
        const uint32_t intro = static_cast<uint32_t>(1600.0 / c.frame + 0.5);
        // At 50 Hz: 2000 / 882 rounds to 2 frames and 1600 / 882 to 2, so the loop length is 0.
        EXPECT_EQ(vgm::load_le32(out, 0x18), frames * c.frame);
        EXPECT_EQ(vgm::load_le32(out, 0x20), (frames - intro) * c.frame);
        EXPECT_EQ(vgm::load_le32(out, 0x24), c.rate ? c.rate : 60u);
        // The EOF field counts from offset 0x04, so it is the file size minus 4.
        EXPECT_EQ(vgm::load_le32(out, 0x04), out.size() - 4);
        if (tag) {
            // The GD3 offset counts from 0x14 and points just past the rebuilt stream.
            EXPECT_EQ(vgm::load_le32(out, 0x14), kDataStart + c.out.size() - 0x14);
            EXPECT_TRUE(std::equal(gd3.begin(), gd3.end(), out.end() - static_cast<long>(gd3.size())));
        }
        // Bytes from 0x28 up to the stream are copied unchanged.
        EXPECT_TRUE(std::equal(in.begin() + 0x28, in.begin() + kDataStart, out.begin() + 0x28));
    }
}

TEST(Kadrel, HeaderTotalsAtSixtyHertz) {
    TempDir dir;
    dir.write("in.vgm", make_input(60, {0x62, 0x66}));
    run_tool("kadrel", {"in.vgm"}, dir.path());
    const ByteVec out = dir.read("in_frame.vgm");
    // 2205 is 3 frames of 735 and 735 is one frame: the same totals the Walk formula gives at 60
    // Hz.
    EXPECT_EQ(vgm::load_le32(out, 0x18), 2205u);
    EXPECT_EQ(vgm::load_le32(out, 0x20), 735u);
}

TEST(Kadrel, LoopPoint) {
    struct Case {
        const char* what;
        ByteVec in;
        long loop;
        ByteVec out;
        // A loop given as a byte index into the stream, with its expected index in the output
        // stream.
        long out_loop;  // -1: lost
    };
    const std::vector<Case> cases = {
        {"loop at a wait points at the waits appended for it", {0x50, 0x01, 0x62, 0x66}, 2, {0x50, 0x01, 0x62, 0x66}, 2},
        {"loop at a wait that appends nothing", {0x61, 0x90, 0x01, 0x61, 0x4F, 0x01, 0x50, 0x01, 0x62, 0x66}, 3,
         {0x62, 0x50, 0x01, 0x62, 0x66}, 1},
        {"loop at the first command", {0x50, 0x01, 0x62, 0x66}, 0, {0x50, 0x01, 0x62, 0x66}, 0},
        {"loop inside a command is lost", {0x50, 0x01, 0x62, 0x66}, 1, {0x50, 0x01, 0x62, 0x66}, -1},
        // 40 DAC writes of 15 samples: 600 + 735 samples round to two frames.
        {"loop inside a run of DAC writes", cat({ByteVec(40, 0x8F), {0x62, 0x66}}), 20,
         cat({ByteVec(40, 0x8F), {0x62, 0x62, 0x66}}), 20},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        // In "a wait that appends nothing" the first wait of 400 already writes one 0x62 and the
        // second brings the total only to 735. The loop therefore lands on the next byte written,
        // the 0x50 at index 1.
        dir.write("in.vgm", make_input(60, c.in, c.loop));
        const auto r = run_tool("kadrel", {"in.vgm"}, dir.path());
        const ByteVec out = dir.read("in_frame.vgm");
        EXPECT_EQ(stream_of(out), c.out);
        if (c.out_loop < 0) {
            // Found right after the load text, the warning comes before the statistics; a lost
            // loop leaves offset 0x1C at 0.
            EXPECT_EQ(r.out.find("Warning! Failed to relocate Loop Point!\nMaximum Rounding Difference:\n"),
                      head().size());
            EXPECT_EQ(vgm::load_le32(out, 0x1C), 0u);
        } else {
            EXPECT_EQ(r.out.find("Warning!"), std::string::npos);
            // The loop offset counts from 0x1C.
            EXPECT_EQ(vgm::load_le32(out, 0x1C), kDataStart + c.out_loop - 0x1C);
        }
    }
}

TEST(Kadrel, RateThatDoesNotDivide) {
    TempDir dir;
    // 44100 / 64 is 689.0625 samples, not a whole number, so the run stops with an error and
    // writes no file.
    dir.write("in.vgm", make_input(64, {0x96, 0x62, 0x66}));
    const auto r = run_tool("kadrel", {"in.vgm"}, dir.path());
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.out, head() + "Error! VGM Frame Rate can't be rounded to whole samples!\n");
    EXPECT_EQ(dir.list(), std::vector<std::string>{"in.vgm"});
}

TEST(Kadrel, Names) {
    // Totals already on frames: the output is the input.
    const ByteVec in = VgmBuilder().u32(0x24, 60).total_samples(2205).loop_samples(735).cmd({0x62}).end().build();
    {
        // The base name is cut at the last dot anywhere in the name.
        TempDir dir;
        std::filesystem::create_directory(dir.file("dir.old"));
        dir.write("dir.old/song", in);
        const auto r = run_tool("kadrel", {"./dir.old/song"}, dir.path());
        // The last dot is in "dir.old", so the name becomes "./dir" plus "_frame.vgm". That file
        // is written beside the directory, not inside it.
        EXPECT_EQ(r.out, head("./dir.old/song") + report({}) + written("./dir_frame.vgm"));
        EXPECT_TRUE(dir.exists("dir_frame.vgm"));
    }
    {
        TempDir dir;
        dir.write("song.vgz", testvgm::gzip(in));
        // An empty second argument gives the default output name.
        const auto r = run_tool("kadrel", {"song.vgz", ""}, dir.path());
        EXPECT_EQ(r.out, head("song.vgz") + report({}) + written("song_frame.vgm"));
        // The gzip input is written back uncompressed, byte for byte, since its totals are already
        // on frames.
        EXPECT_EQ(dir.read("song_frame.vgm"), in);  // uncompressed
        // Where backslash is no separator the whole string names one file in the work directory,
        // yet the message shows only the part after the last backslash.
        const auto r2 = run_tool("kadrel", {"song.vgz", "D:\\out\\a.vgm"}, dir.path());
        EXPECT_EQ(r2.out, head("song.vgz") + report({}) + written("a.vgm"));
        EXPECT_EQ(dir.read("D:\\out\\a.vgm"), in);
    }
    {
        // The prompt, and an empty answer.
        TempDir dir;
        dir.write("a b.vgm", in);
        // The quotes around a name typed at the prompt are dropped, and the space inside it is
        // kept.
        const auto r = run_tool("kadrel", {}, dir.path(), "'a b.vgm'\n");
        EXPECT_EQ(r.out, testvgm::banner("kadrel") + "File Name:\t\n" + report({}) + written("a b_frame.vgm"));
        // Empty input at the prompt ends the run with exit code 0 after printing only the prompt.
        const auto r2 = run_tool("kadrel", {}, dir.path(), "");
        EXPECT_EQ(r2.exit_code, 0);
        EXPECT_EQ(r2.out, testvgm::banner("kadrel") + "File Name:\t");
    }
    {
        TempDir dir;
        const auto r = run_tool("kadrel", {"none.vgm"}, dir.path());
        EXPECT_EQ(r.exit_code, 1);
        // The load text loses its last character and the error message takes its place; exit code
        // 1.
        EXPECT_EQ(r.out, head("none.vgm").substr(0, head("none.vgm").size() - 1) + "Error opening the file!\n");
    }
}

TEST(Kadrel, OutputThatCannotBeWritten) {
    TempDir dir;
    dir.write("in.vgm", make_input(60, {0x62, 0x66}));
    EXPECT_TRUE(testvgm::write_fails("kadrel", {"in.vgm", "missing/out.vgm"}, dir,
                                     head() + report({}) + testvgm::write_error("missing/out.vgm")));
    EXPECT_EQ(dir.list(), std::vector<std::string>{"in.vgm"});

    // The name is taken by a directory: the new file is written in full
    // under a temporary name, the rename fails, and nothing is left behind.
    std::filesystem::create_directory(dir.file("taken.vgm"));
    EXPECT_TRUE(testvgm::write_fails("kadrel", {"in.vgm", "taken.vgm"}, dir,
                                     head() + report({}) + testvgm::write_error("taken.vgm")));
    EXPECT_EQ(dir.list(), (std::vector<std::string>{"in.vgm", "taken.vgm"}));
    EXPECT_TRUE(std::filesystem::is_empty(dir.file("taken.vgm")));
}
