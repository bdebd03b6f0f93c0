// End-to-end runs of pelmora on files built byte by byte: the console text,
// the exit code and the bytes written.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>

#include "fixtures.h"
#include "program_test.h"
#include "tool_runner.h"
#include "vgm/fileio.h"

using namespace pelfix;
using namespace testvgm;

namespace {

// Console lines the tool prints as it starts each of its three steps; the tests join them with
// kClear and the stats and compression lines to spell out the whole expected output.
const std::string kStep1 = "Step 1: Merge single memory writes into larger blocks ...\n";
const std::string kStep2 = "Step 2: Generate Block Data ...\n";
const std::string kStep3 = "Step 3: Rewrite VGM with PCM database ...\n";
// Offset where the command stream begins in files built with the default header. header_of and
// expect_file treat everything before it as header.
constexpr size_t kStart = 0x80;

std::string head(const std::string& name) { return loaded("pelmora", name); }


// Takes the first kStart bytes of an input built by rf68 or a default VgmBuilder. Those bytes hold
// the header fields the tool carries into its output.
ByteVec header_of(const ByteVec& file) { return ByteVec(file.begin(), file.begin() + kStart); }

// The file pelmora writes for `header` (the input's first 0x80 bytes) and
// `stream`: version at least 1.60, GD3 and EOF offsets filled in.
ByteVec expect_file(ByteVec header, const ByteVec& stream, const ByteVec& tag = {}, int64_t loop = -1) {
    // Versions below 0x160 are raised to 0x160 and newer ones are kept, matching
    // VersionIsRaisedTo160AndNewerVersionsKept.
    if (le32(header, 8) < 0x160) put32(header, 8, 0x160);
    // The loop offset is stored relative to field 0x1C. A loop 119 bytes into the stream gives
    // 0x80 + 119 - 0x1C. No loop leaves 0.
    put32(header, 0x1C, loop < 0 ? 0 : static_cast<uint32_t>(kStart + loop - 0x1C));
    ByteVec out = cat({header, stream});
    // The GD3 offset is set only when a tag follows, and it points just past the stream, relative
    // to field 0x14.
    if (!tag.empty()) put32(out, 0x14, static_cast<uint32_t>(out.size() - 0x14));
    out.insert(out.end(), tag.begin(), tag.end());
    // The end-of-file offset is written last, after the tag is appended, so it counts every byte
    // after field 4.
    put32(out, 4, static_cast<uint32_t>(out.size() - 4));
    return out;
}

// Builds the expected compression line from the input and output stream sizes. The ratio is worked
// out in float before it is widened for %.1f. For example, 219 -> 132 gives "60.3 %".
std::string compression(uint32_t in, uint32_t out) {
    char buf[128];
    std::snprintf(buf, sizeof buf, "Data Compression: %u -> %u (%.1f %%)\n", in, out,
                  static_cast<double>(static_cast<float>(out) * 100.0f / static_cast<float>(in)));
    return buf;
}

// Expected statistics line: it follows kClear and ends in a newline.
std::string stats(const std::string& line) { return kClear + line + "\n"; }

// Builds a file with only an RF5C68 clock set and `stream` as its commands. The version defaults
// to 0x151, below the 0x160 the output must carry.
ByteVec rf68(const ByteVec& stream, uint32_t version = 0x151) {
    VgmBuilder b(version);
    b.clock(0x40, kRf5c68Clock).raw(stream);
    return b.build();
}

// The shared 100-byte payload that most tests write twice so it can become one database entry.
const ByteVec kA = pattern(100, 1);

}  // namespace

TEST(Pelmora, EqualBlocksShareOneDatabaseEntry) {
    // Two RF5C68 RAM-write blocks with the same 100 bytes at 0x0000 and 0x4000.
    const ByteVec in = rf68(cat({ram(0xC0, 0x0000, kA), {0x62}, ram(0xC0, 0x4000, kA), {0x66}}));
    // The input is gzipped under a .vgz name, yet the expected output is the plain stream with a
    // _optimized.vgm name.
    TempDir dir;
    dir.write("song.vgz", gzip(in));
    const RunResult r = run_tool("pelmora", {"song.vgz"}, dir.path());
    EXPECT_EQ(r.exit_code, 0);
    // Expected stream: one type-0x01 data block holding kA once, then two 12-byte PCM writes that
    // copy from offset 0 to each original address. The waits and end command stay in place.
    const ByteVec stream = cat({block(0x01, kA), pcm_write(0x01, 0, 0x0000, 100), {0x62},
                                pcm_write(0x01, 0, 0x4000, 100), {0x66}});
    // 220 input bytes are two 109-byte RAM blocks plus 0x62 and 0x66. The output is 107 + 12 + 1 +
    // 12 + 1 = 133 bytes.
    EXPECT_EQ(r.out, head("song.vgz") + kStep1 + kClear + kStep2 +
                         stats("1 Blocks created (0.00 MB, 2x used, 0x single use).") + kStep3 + kClear +
                         compression(220, static_cast<uint32_t>(stream.size())) + "File written.\n");
    ASSERT_TRUE(dir.exists("song_optimized.vgm"));
    EXPECT_EQ(dir.read("song_optimized.vgm"), expect_file(header_of(in), stream));
}

TEST(Pelmora, OutputNameIsTheSecondArgumentUnlessEmpty) {
    // Two equal RAM blocks, so the run always has something to write and the file name chosen can
    // be checked.
    const ByteVec in = rf68(cat({ram(0xC0, 0, kA), ram(0xC0, 0x4000, kA), {0x66}}));
    struct Case {
        std::vector<std::string> args;
        std::string written;
    } cases[] = {
        {{"a.b.vgm", "out.vgm"}, "out.vgm"},
        {{"a.b.vgm", ""}, "a.b_optimized.vgm"},
        {{"a.b.vgm", "x.vgm", "extra"}, "x.vgm"},
    };
    // An empty second argument falls back to the default name, which keeps "a.b" up to the last
    // dot. A third argument is ignored.
    for (const Case& c : cases) {
        TempDir dir;
        dir.write("a.b.vgm", in);
        const RunResult r = run_tool("pelmora", c.args, dir.path());
        EXPECT_EQ(r.exit_code, 0);
        // The listing holds only the input and the one file written, so no other name was also
        // used.
        EXPECT_EQ(dir.list(), (std::vector<std::string>{"a.b.vgm", c.written})) << c.written;
    }
}

TEST(Pelmora, VersionIsRaisedTo160AndNewerVersionsKept) {
    // The versions cover one below the floor, the floor itself, and two above it.
    for (uint32_t v : {0x151u, 0x160u, 0x161u, 0x171u}) {
        TempDir dir;
        dir.write("s.vgm", rf68(cat({ram(0xC0, 0, kA), ram(0xC0, 0x4000, kA), {0x66}}), v));
        ASSERT_EQ(run_tool("pelmora", {"s.vgm"}, dir.path()).exit_code, 0);
        EXPECT_EQ(le32(dir.read("s_optimized.vgm"), 8), std::max(v, 0x160u)) << std::hex << v;
    }
}

TEST(Pelmora, PrefixesExtensionsChipsAndSingleUses) {
    // c50 is the first half of c100, so writing c50 first and c100 later makes the existing entry
    // grow rather than adding a second one.
    const ByteVec c100 = pattern(100, 3);
    const ByteVec c50(c100.begin(), c100.begin() + 50);
    const ByteVec d = pattern(80, 4);
    // chip 0: A, the first 50 bytes of A; 50 bytes C, then all 100 of C (the
    // entry grows); D once. chip 1: A twice (an entry of its own).
    const ByteVec body = cat({ram(0xC0, 0x0000, kA), ram(0xC0, 0x1000, ByteVec(kA.begin(), kA.begin() + 50)),
                              ram(0xC0, 0x2000, c50), ram(0xC0, 0x3000, c100), ram(0xC0, 0x4000, d),
                              ram(0xC1, 0x0000, kA), ram(0xC1, 0x1000, kA), {0x66}});
    // Both RF5C68 and RF5C164 clocks are set, so blocks for the two chips go into separate
    // database blocks, types 0x01 and 0x02.
    VgmBuilder b;
    b.clock(0x40, kRf5c68Clock).clock(0x6C, kRf5c164Clock).raw(body);
    const ByteVec in = b.build();
    TempDir dir;
    dir.write("p.vgm", in);
    const RunResult r = run_tool("pelmora", {"p.vgm"}, dir.path());
    EXPECT_EQ(r.exit_code, 0);
    // The chip-0 entry is kA followed by c100, so both C writes read from offset 100. D, used
    // once, stays a raw RAM block. The chip-1 entry repeats kA in its own block.
    const ByteVec stream = cat({block(0x01, cat({kA, c100})), block(0x02, kA), pcm_write(1, 0, 0x0000, 100),
                                pcm_write(1, 0, 0x1000, 50), pcm_write(1, 100, 0x2000, 50),
                                pcm_write(1, 100, 0x3000, 100), ram(0xC0, 0x4000, d), pcm_write(2, 0, 0x0000, 100),
                                pcm_write(2, 0, 0x1000, 100), {0x66}});
    // Four entries are A, C and D for chip 0 and A for chip 1. The seven uses are A, A[0..50),
    // c50, c100, D and A twice on chip 1. D is the one single use.
    EXPECT_EQ(r.out, head("p.vgm") + kStep1 + kClear + kStep2 +
                         stats("4 Blocks created (0.00 MB, 7x used, 1x single use).") + kStep3 + kClear +
                         compression(static_cast<uint32_t>(body.size()), static_cast<uint32_t>(stream.size())) +
                         "File written.\n");
    EXPECT_EQ(dir.read("p_optimized.vgm"), expect_file(header_of(in), stream));
}

TEST(Pelmora, ACommonBeginningOfTwoEntriesIsAUseOfBothAndCopiesFromTheFirst) {
    // p and q share their first 60 bytes and differ at byte 60, so they cannot share one entry. x,
    // p's first 40 bytes, matches the beginning of both.
    ByteVec p = pattern(100, 5);
    ByteVec q = p;
    q[60] ^= 0xFF;
    const ByteVec x(p.begin(), p.begin() + 40);
    const ByteVec in = rf68(cat({ram(0xC0, 0x0000, p), ram(0xC0, 0x1000, q), ram(0xC0, 0x2000, x), {0x66}}));
    TempDir dir;
    dir.write("c.vgm", in);
    const RunResult r = run_tool("pelmora", {"c.vgm"}, dir.path());
    // x copies from offset 0, the first entry. Four uses are counted: p, q, and x once for each
    // entry it matches.
    const ByteVec stream = cat({block(0x01, cat({p, q})), pcm_write(1, 0, 0, 100), pcm_write(1, 100, 0x1000, 100),
                                pcm_write(1, 0, 0x2000, 40), {0x66}});
    // Only the stats line is checked here. The full console text is covered by the other tests.
    EXPECT_NE(r.out.find(stats("2 Blocks created (0.00 MB, 4x used, 0x single use).")), std::string::npos);
    EXPECT_EQ(dir.read("c_optimized.vgm"), expect_file(header_of(in), stream));
}

TEST(Pelmora, NothingToShareWritesNothing) {
    struct Case {
        const char* what;
        ByteVec stream;
        bool warns;
        std::string stats_line;
    } cases[] = {
        {"all blocks differ", cat({ram(0xC0, 0, kA), ram(0xC0, 0x4000, pattern(100, 9)), mem(0xC1, 0x8000, 1), {0x66}}),
         true, "2 Blocks created (0.00 MB, 2x used, 2x single use)."},
        {"no RAM writes", {0xB0, 0x08, 0x01, 0x70, 0x66}, false, "0 Blocks created (0.00 MB, 0x used, 0x single use)."},
    };
    // In both cases the step-2 result has nothing used twice, so the run stops after the
    // statistics and exits 0 without writing a file.
    for (const Case& c : cases) {
        TempDir dir;
        dir.write("n.vgm", rf68(c.stream));
        const RunResult r = run_tool("pelmora", {"n.vgm"}, dir.path());
        EXPECT_EQ(r.exit_code, 0) << c.what;
        // The warning line appears only when single memory writes are left after step 1.
        const std::string warn = c.warns ? kClear + "Warning! Single Memory Writes left!\n" : "";
        EXPECT_EQ(r.out, head("n.vgm") + kStep1 + warn + kClear + kStep2 + stats(c.stats_line) +
                             "Can't optimize further.\n")
            << c.what;
        EXPECT_EQ(dir.list(), std::vector<std::string>{"n.vgm"}) << c.what;
    }
}

TEST(Pelmora, MegabytesOfTheDatabaseInTheStatistics) {
    // 40 different 64 KiB images, each written twice: 2.5 MB of entries.
    ByteVec body;
    // Each 64 KiB image is written at 0 and 0x20000 with a one-sample wait after each. The seeds
    // 100 + i keep the 40 images distinct.
    for (uint32_t i = 0; i < 40; ++i) {
        const ByteVec img = pattern(0x10000, 100 + i);
        body = cat({body, ram(0xE0, 0, img), {0x70}, ram(0xE0, 0x20000, img), {0x70}});
    }
    body.push_back(0x66);
    // The second builder argument moves the data start to 0x100, so the header has room for the
    // SCSP clock field.
    VgmBuilder b(0x151, 0x100);
    b.clock(0xB8, kScspClock).raw(body);
    TempDir dir;
    dir.write("m.vgm", b.build());
    const RunResult r = run_tool("pelmora", {"m.vgm"}, dir.path());
    // Every 64 KiB run becomes sixteen 4 KiB blocks, so 40 x 16 = 640 entries, each used twice for
    // 1280 uses. 40 x 65536 bytes is exactly 2.50 MB.
    EXPECT_NE(r.out.find(stats("640 Blocks created (2.50 MB, 1280x used, 0x single use).")), std::string::npos) << r.out;
    const ByteVec out = dir.read("m_optimized.vgm");
    const size_t start = 0x100;
    // The output must at least hold the 7-byte block header, the 40 images and one 12-byte PCM
    // write past the data start.
    ASSERT_GT(out.size(), start + 7 + 40 * 0x10000 + 12);
    // Each 64 KiB run went into 4 KiB blocks in step 1: one SCSP database
    // block of 40 * 64 KiB, then 0x68s of 4 KiB from bank type 0x06.
    EXPECT_EQ(ByteVec(out.begin() + start, out.begin() + start + 3), (ByteVec{0x67, 0x66, 0x06}));
    EXPECT_EQ(le32(out, start + 3), 40u * 0x10000);
    // The first PCM write comes right after the database block and copies 0x1000 bytes from offset
    // 0 of bank type 6.
    const size_t first = start + 7 + 40 * 0x10000;
    EXPECT_EQ(ByteVec(out.begin() + first, out.begin() + first + 12), pcm_write(6, 0, 0, 0x1000));
}

// Between two equal blocks, adjacent waits are added up and written out again in a new encoding.
// Anything that is not a wait keeps them apart.
TEST(Pelmora, WaitsBetweenCommandsJoinAndAreWrittenAgain) {
    struct Case {
        const char* what;
        ByteVec between;  // input between the two equal blocks
        ByteVec expect;   // output between their two 0x68
    } cases[] = {
        {"two frames stay", {0x62, 0x62}, {0x62, 0x62}},
        {"0x61 100 + 0x61 200", cat({wait61(100), wait61(200)}), wait61(300)},
        {"0x70 0x70", {0x70, 0x70}, {0x71}},
        {"1617", wait61(1617), {0x63, 0x62}},
        {"1620", wait61(1620), wait61(1620)},
        {"1480", wait61(1480), {0x62, 0x62, 0x79}},
        {"1780", {0x63, 0x63, 0x7F}, {0x63, 0x63, 0x7F}},
        {"17..32", {0x7F, 0x70}, {0x7F, 0x70}},
        {"65536", cat({wait61(0xFFFF), {0x70}}), cat({wait61(0xFFFF), {0x70}})},
        {"around a dropped type-1 block", cat({wait61(100), block(0x01, {1, 2, 3}), wait61(200)}), wait61(300)},
        {"around a dropped type-2 block", cat({{0x70}, block(0x02, {}), {0x70}}), {0x71}},
        {"a DAC write is no wait", {0x70, 0x81, 0x70}, {0x70, 0x81, 0x70}},
        {"a kept block splits them", cat({{0x70}, block(0x06, {9}), {0x70}}), cat({{0x70}, block(0x06, {9}), {0x70}})},
    };
    for (const Case& c : cases) {
        // Each case is wrapped in the same two kA blocks, so only the bytes between the two PCM
        // writes differ.
        const ByteVec in = rf68(cat({ram(0xC0, 0, kA), c.between, ram(0xC0, 0x4000, kA), {0x66}}));
        TempDir dir;
        dir.write("w.vgm", in);
        EXPECT_EQ(run_tool("pelmora", {"w.vgm"}, dir.path()).exit_code, 0);
        const ByteVec stream = cat({block(0x01, kA), pcm_write(1, 0, 0, 100), c.expect, pcm_write(1, 0, 0x4000, 100),
                                    {0x66}});
        EXPECT_EQ(dir.read("w_optimized.vgm"), expect_file(header_of(in), stream)) << c.what;
    }
    // Waits on both sides of a replaced block stay apart.
    const ByteVec in = rf68(cat({ram(0xC0, 0, kA), {0x70}, ram(0xC0, 0x4000, kA), {0x70}, ram(0xC0, 0x8000, kA), {0x66}}));
    TempDir dir;
    dir.write("w.vgm", in);
    run_tool("pelmora", {"w.vgm"}, dir.path());
    const ByteVec stream = cat({block(0x01, kA), pcm_write(1, 0, 0, 100), {0x70}, pcm_write(1, 0, 0x4000, 100), {0x70},
                                pcm_write(1, 0, 0x8000, 100), {0x66}});
    EXPECT_EQ(dir.read("w_optimized.vgm"), expect_file(header_of(in), stream));
}

TEST(Pelmora, LoopPointAndTagAreCarried) {
    // Expected tag bytes: the same three strings the builder writes, so the output must carry the
    // tag as it is.
    const ByteVec tag = gd3_block_ascii({"Track", "", "Game"});
    struct Case {
        const char* what;
        ByteVec before, after;  // the input around the loop point
        ByteVec out_before, out_after;
    } cases[] = {
        // At a wait: what was pending is written first, the loop's own wait
        // stays a wait of its own.
        {"at a wait", cat({ram(0xC0, 0, kA), wait61(100)}), cat({wait61(200), ram(0xC0, 0x4000, kA), {0x66}}),
         cat({block(0x01, kA), pcm_write(1, 0, 0, 100), wait61(100)}),
         cat({wait61(200), pcm_write(1, 0, 0x4000, 100), {0x66}})},
        // At a replaced block: at its 0x68.
        {"at a replaced block", cat({ram(0xC0, 0, kA), {0x70}}), cat({ram(0xC0, 0x4000, kA), {0x70, 0x66}}),
         cat({block(0x01, kA), pcm_write(1, 0, 0, 100), {0x70}}), cat({pcm_write(1, 0, 0x4000, 100), {0x70, 0x66}})},
        // At a dropped block: at what follows it.
        {"at a dropped block", cat({ram(0xC0, 0, kA), {0x70}}), cat({block(0x01, {7}), {0x70}, ram(0xC0, 0x4000, kA), {0x66}}),
         cat({block(0x01, kA), pcm_write(1, 0, 0, 100), {0x70}}), cat({{0x70}, pcm_write(1, 0, 0x4000, 100), {0x66}})},
        // At a copied command.
        {"at a register write", cat({ram(0xC0, 0, kA), {0x70}}), cat({{0xB0, 0x08, 0x01, 0x70}, ram(0xC0, 0x4000, kA), {0x66}}),
         cat({block(0x01, kA), pcm_write(1, 0, 0, 100), {0x70}}),
         cat({{0xB0, 0x08, 0x01, 0x70}, pcm_write(1, 0, 0x4000, 100), {0x66}})},
    };
    for (const Case& c : cases) {
        VgmBuilder b;
        // loop_here marks the loop at the point between `before` and `after`, and gd3 appends the
        // tag after the stream.
        b.clock(0x40, kRf5c68Clock).raw(c.before).loop_here().raw(c.after).gd3({"Track", "", "Game"});
        const ByteVec in = b.build();
        TempDir dir;
        dir.write("l.vgm", in);
        const RunResult r = run_tool("pelmora", {"l.vgm"}, dir.path());
        // No message mentioning the loop means it was relocated without error in every case.
        EXPECT_EQ(r.out.find("Loop"), std::string::npos) << c.what;
        EXPECT_EQ(dir.read("l_optimized.vgm"),
                  expect_file(header_of(in), cat({c.out_before, c.out_after}), tag,
                              static_cast<int64_t>(c.out_before.size())))
            << c.what;
    }
}

TEST(Pelmora, ALoopPointInsideACommandIsReportedAndDropped) {
    ByteVec in = rf68(cat({ram(0xC0, 0, kA), {0x70}, ram(0xC0, 0x4000, kA), {0x66}}));
    // Sets the loop 3 bytes into the stream, inside the first RAM block, where no command begins.
    put32(in, 0x1C, static_cast<uint32_t>(kStart + 3 - 0x1C));
    TempDir dir;
    dir.write("l.vgm", in);
    const RunResult r = run_tool("pelmora", {"l.vgm"}, dir.path());
    EXPECT_EQ(r.exit_code, 0);
    // Step 1 reports it; the step-1 image has no loop, so step 3 is silent.
    EXPECT_EQ(r.out, head("l.vgm") + kStep1 + kClear + "Error! Failed to relocate Loop Point!\n" + kStep2 +
                         stats("1 Blocks created (0.00 MB, 2x used, 0x single use).") + kStep3 + kClear +
                         compression(220, 133) + "File written.\n");
    // The dropped loop leaves a zero offset in the written header.
    EXPECT_EQ(le32(dir.read("l_optimized.vgm"), 0x1C), 0u);
}

TEST(Pelmora, WithoutAnEndCommandThePendingWaitsAreKept) {
    // Neither the input nor the output ends in 0x66. The last wait, still pending at the end of
    // the stream, must still be written.
    const ByteVec in = rf68(cat({ram(0xC0, 0, kA), wait61(100), ram(0xC0, 0x4000, kA), wait61(200)}));
    TempDir dir;
    dir.write("e.vgm", in);
    EXPECT_EQ(run_tool("pelmora", {"e.vgm"}, dir.path()).exit_code, 0);
    const ByteVec stream =
        cat({block(0x01, kA), pcm_write(1, 0, 0, 100), wait61(100), pcm_write(1, 0, 0x4000, 100), wait61(200)});
    EXPECT_EQ(dir.read("e_optimized.vgm"), expect_file(header_of(in), stream));
}

TEST(Pelmora, TheTagBehindAStreamWithoutEndCommandIsNotReadAsCommands) {
    // The tag lies in the header room before the data start, so the first
    // walk never meets it; it is carried behind the merged stream, which has
    // no end command. The later walks stop at the end of that stream: the
    // output holds the tag once behind its commands, not also its bytes
    // taken for commands.
    const ByteVec tag = gd3_block_ascii({"T"});
    // The tag is stored at 0x80, inside the header area before the data start at 0x100. The assert
    // below keeps it from running into the stream.
    constexpr size_t kTagAt = 0x80, kData = 0x100;
    ASSERT_LE(kTagAt + tag.size(), kData);
    VgmBuilder b(0x151, kData);
    // The GD3 offset is relative to field 0x14, pointing at kTagAt.
    b.clock(0x40, kRf5c68Clock).u32(0x14, kTagAt - 0x14);
    for (size_t i = 0; i < tag.size(); ++i) b.u8(kTagAt + i, tag[i]);
    b.raw(cat({ram(0xC0, 0, kA), wait61(100), ram(0xC0, 0x4000, kA), wait61(200)}));
    const ByteVec in = b.build();
    TempDir dir;
    dir.write("t.vgm", in);
    const RunResult r = run_tool("pelmora", {"t.vgm"}, dir.path());
    EXPECT_EQ(r.exit_code, 0);
    const ByteVec stream =
        cat({block(0x01, kA), pcm_write(1, 0, 0, 100), wait61(100), pcm_write(1, 0, 0x4000, 100), wait61(200)});
    // 224 input bytes are two 109-byte RAM blocks and two 3-byte 0x61 waits.
    EXPECT_EQ(r.out, head("t.vgm") + kStep1 + kClear + kStep2 + stats("1 Blocks created (0.00 MB, 2x used, 0x single use).") +
                         kStep3 + kClear + compression(224, static_cast<uint32_t>(stream.size())) + "File written.\n");
    // Expected output: the whole 0x100-byte header, including the tag bytes still in it, then the
    // stream, then the tag again, with the GD3 offset moved to follow the stream.
    ByteVec expect = cat({ByteVec(in.begin(), in.begin() + kData), stream, tag});
    put32(expect, 8, 0x160);
    put32(expect, 0x14, static_cast<uint32_t>(kData + stream.size() - 0x14));
    put32(expect, 4, static_cast<uint32_t>(expect.size() - 4));
    EXPECT_EQ(dir.read("t_optimized.vgm"), expect);
}

TEST(Pelmora, OnePcmWriteGivesTheHintsAndTheStepOneResultWhenSmaller) {
    const std::string hints =
        "This tool can only optimize PCM streams and this vgm has no PCM stream.\n"
        "You should try the cindrel for further compression.\n";
    // Later bank selects drop out: the step-1 image is smaller and written.
    const ByteVec smaller = rf68(cat({{0xB0, 0x07, 0x00}, mem(0xC1, 0x10, 0x55), {0xB0, 0x07, 0x01, 0xB0, 0x07, 0x02, 0x66}}));
    TempDir dir;
    dir.write("h.vgm", smaller);
    RunResult r = run_tool("pelmora", {"h.vgm"}, dir.path());
    EXPECT_EQ(r.exit_code, 0);
    // With only a single memory write, step 2 is skipped and the hints are printed instead. The
    // step-1 image is written because it is smaller.
    EXPECT_EQ(r.out, head("h.vgm") + kStep1 + kClear + "Warning! Single Memory Writes left!\n" + kClear + hints +
                         compression(14, 8) + "File written.\n");
    // The expected file keeps the header version and only updates the end-of-file offset, since no
    // database was added.
    ByteVec expect = cat({header_of(smaller), {0xB0, 0x07, 0x00}, mem(0xC1, 0x10, 0x55), {0x66}});
    put32(expect, 4, static_cast<uint32_t>(expect.size() - 4));
    EXPECT_EQ(dir.read("h_optimized.vgm"), expect);

    // Nothing changes: nothing is written.
    TempDir same;
    // A 12-byte RAM block plus 0x66 gives 13 bytes, the same size after step 1, so nothing is
    // written.
    same.write("h.vgm", rf68(cat({ram(0xC0, 0x10, {1, 2, 3}), {0x66}})));
    r = run_tool("pelmora", {"h.vgm"}, same.path());
    EXPECT_EQ(r.out, head("h.vgm") + kStep1 + kClear + hints + compression(13, 13));
    EXPECT_EQ(same.list(), std::vector<std::string>{"h.vgm"});
}

TEST(Pelmora, StartUpChecksAndTheirExitCodes) {
    struct Case {
        const char* what;
        // An empty file marks the case where nothing is written, so the tool finds no input.
        ByteVec file;  // empty: no file at all
        std::string input;
        std::string out;  // after the head
        int exit_code;
    } cases[] = {
        {"version 1.50", rf68({0x66}, 0x150), "", "VGM Version 1.50!? Are kidding me??\n", 2},
        {"version 1.01", [] {
             VgmBuilder b(0x101, 0x40);
             b.clock(0x40, kRf5c68Clock).end();
             return b.build();
         }(), "", "VGM Version 1.01!? Are kidding me??\n", 2},
        {"no RF-PCM chip", [] {
             VgmBuilder b;
             b.clock(0x2C, 7670453).end();
             return b.build();
         }(), "", "No RF-PCM chips used!\n", 2},
        {"version 1.51 with an RF5C164 clock", [] {
             VgmBuilder b(0x151);
             b.clock(0x6C, kRf5c164Clock).end();
             return b.build();
         }(), "", kStep1 + kClear + kStep2 + stats("0 Blocks created (0.00 MB, 0x used, 0x single use).") +
                      "Can't optimize further.\n", 0},
        // The header ends at the data start (0x80): the stream bytes that
        // stand where the SCSP clock would be are no clock.
        {"an SCSP clock field inside the stream", [] {
             VgmBuilder b(0x151, 0x80);
             b.raw(ByteVec(0x3C, 0x70)).end();
             return b.build();
         }(), "", "No RF-PCM chips used!\n", 2},
        {"SCSP only", [] {
             VgmBuilder b(0x151, 0x100);
             b.clock(0xB8, kScspClock).end();
             return b.build();
         }(), "", kStep1 + kClear + kStep2 + stats("0 Blocks created (0.00 MB, 0x used, 0x single use).") +
                      "Can't optimize further.\n", 0},
        {"already optimized", rf68(cat({pcm_write(1, 0, 0, 1), {0x66}})), "", kStep1 + kClear + "VGM already optimized!\n", 0},
        {"not a VGM file", {'R', 'I', 'F', 'F', 0, 0, 0, 0}, "", "Error opening the file!\n", 1},
        {"no such file", {}, "", "Error opening the file!\n", 1},
    };
    for (const Case& c : cases) {
        TempDir dir;
        if (!c.file.empty()) dir.write("f.vgm", c.file);
        const RunResult r = run_tool("pelmora", {"f.vgm"}, dir.path());
        EXPECT_EQ(r.exit_code, c.exit_code) << c.what;
        // When the file cannot be opened, the output is only the banner and the echoed name, with
        // no head text.
        const std::string h = c.out.rfind("Error opening", 0) == 0 ? banner("pelmora") + "File Name:\tf.vgm\n" : head("f.vgm");
        EXPECT_EQ(r.out, h + c.out) << c.what;
        // Start-up failures never write an output file, so the directory holds only the input, if
        // there was one.
        EXPECT_EQ(dir.list().size(), c.file.empty() ? 0u : 1u) << c.what;
    }
    // An empty name at the prompt.
    TempDir dir;
    // No arguments makes the tool prompt for a name on stdin. An empty line ends the run with code
    // 1 right after the prompt.
    const RunResult r = run_tool("pelmora", {}, dir.path(), "\n");
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.out, banner("pelmora") + "File Name:\t");
}

TEST(Pelmora, TheNameCanBeTypedAtThePrompt) {
    TempDir dir;
    dir.write("my song.vgm", rf68(cat({ram(0xC0, 0, kA), ram(0xC0, 0x4000, kA), {0x66}})));
    // The typed name is quoted and contains a space. The quotes are stripped and the output name
    // is built from the unquoted name.
    const RunResult r = run_tool("pelmora", {}, dir.path(), "'my song.vgm'\n");
    EXPECT_EQ(r.exit_code, 0);
    // The prompt line ends in the echoed newline, and step 1 follows at once.
    EXPECT_EQ(r.out.rfind(banner("pelmora") + "File Name:\t\n" + kStep1, 0), 0u) << r.out;
    EXPECT_TRUE(dir.exists("my song_optimized.vgm"));
}

TEST(Pelmora, AnOutputThatCannotBeWrittenFailsAndLeavesNothing) {
    const ByteVec in = rf68(cat({ram(0xC0, 0, kA), ram(0xC0, 0x4000, kA), {0x66}}));
    // Both cases below fail while writing: 219 -> 132 is two 109-byte blocks plus 0x66 against 107
    // + 12 + 12 + 1.
    const std::string tail = kStep1 + kClear + kStep2 + stats("1 Blocks created (0.00 MB, 2x used, 0x single use).") +
                             kStep3 + kClear + compression(219, 132);
    {
        // The output name is an existing directory.
        TempDir dir;
        dir.write("s.vgm", in);
        ::mkdir(dir.file("s_optimized.vgm").c_str(), 0755);
        const RunResult r = run_tool("pelmora", {"s.vgm"}, dir.path());
        EXPECT_NE(r.exit_code, 0);
        EXPECT_EQ(r.out, head("s.vgm") + tail + "Error writing s_optimized.vgm!\n");
        EXPECT_EQ(dir.list(), (std::vector<std::string>{"s.vgm", "s_optimized.vgm"}));
        // The directory stays, but empty: the failed write adds nothing inside it.
        EXPECT_TRUE(std::filesystem::is_empty(dir.file("s_optimized.vgm")));
    }
    {
        // The file size limit stops the write half-way (SIGXFSZ ignored, so
        // write() fails with EFBIG); the console log stays below the limit.
        const ByteVec big = pattern(3000, 8);
        const ByteVec in2 = rf68(cat({ram(0xC0, 0, big), ram(0xC0, 0x4000, big), {0x66}}));
        TempDir dir;
        dir.write("s.vgm", in2);
        const std::string log = dir.file("log.txt");
        // The tool runs in a forked child so the file size limit and the ignored SIGXFSZ affect
        // only that process.
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            // Exit codes 90 to 92 mark failures in the child's own setup, so the check below can
            // tell them apart from the tool's exit codes.
            if (chdir(dir.path().c_str()) != 0) _exit(90);
            if (!freopen(log.c_str(), "w", stdout)) _exit(91);
            signal(SIGXFSZ, SIG_IGN);
            struct rlimit lim = {2048, 2048};
            setrlimit(RLIMIT_FSIZE, &lim);
            const std::string tool = tool_path("pelmora");
            execl(tool.c_str(), tool.c_str(), "s.vgm", static_cast<char*>(nullptr));
            _exit(92);
        }
        int status = 0;
        waitpid(pid, &status, 0);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_NE(WEXITSTATUS(status), 0);
        EXPECT_LT(WEXITSTATUS(status), 90);
        // The log holds the whole console text, up to the write error, because it stays under the
        // limit.
        const ByteVec out = dir.read("log.txt");
        EXPECT_EQ(std::string(out.begin(), out.end()),
                  head("s.vgm") + kStep1 + kClear + kStep2 + stats("1 Blocks created (0.00 MB, 2x used, 0x single use).") +
                      kStep3 + kClear + compression(6019, 3032) + "Error writing s_optimized.vgm!\n");
        // The partly written output is gone after the failed write.
        EXPECT_EQ(dir.list(), (std::vector<std::string>{"log.txt", "s.vgm"}));
    }
}

TEST(Pelmora, RealFilesRunThrough) {
    const std::string corpus = corpus_dir();
    if (corpus.empty()) GTEST_SKIP() << "no corpus";
    int runs = 0;
    for (const auto& e : std::filesystem::recursive_directory_iterator(corpus)) {
        const std::string ext = e.path().extension().string();
        // Matching upper case only for .vgm, not for .vgz.
        if (ext != ".vgm" && ext != ".vgz" && ext != ".VGM") continue;
        // Every corpus file is unpacked once. The runs below get it uncompressed under a .vgm
        // name.
        const ByteVec original = gunzip([&] {
            ByteVec v;
            vgm::read_file(e.path().string(), v);
            return v;
        }());
        // As it stands: these files drive no RF-PCM chip, or are too old.
        {
            TempDir dir;
            dir.write("r.vgm", original);
            const RunResult r = run_tool("pelmora", {"r.vgm"}, dir.path());
            EXPECT_EQ(r.exit_code, 2) << e.path();
            // Either the chip check fails, or the version check does. Both exit with code 2.
            EXPECT_TRUE(r.out == head("r.vgm") + "No RF-PCM chips used!\n" ||
                        r.out.find("!? Are kidding me??\n") != std::string::npos)
                << e.path() << r.out;
            EXPECT_EQ(dir.list().size(), 1u);
        }
        // With an RF5C164 clock and version 1.51 or later the real command
        // streams go through every walk: no RAM writes, nothing to share.
        ByteVec patched = original;
        // Too short to hold field 0x6C, or older than 1.51, which is below what the RF5C164 clock
        // needs.
        if (patched.size() < 0x70 || le32(patched, 8) < 0x151) continue;
        // Adding an RF5C164 clock lets the file pass the chip check.
        put32(patched, 0x6C, kRf5c164Clock);
        // Field 0x34 is the data offset relative to 0x34. If the stream starts before 0x70, the
        // clock just written would overwrite stream bytes, so the file is skipped.
        if (le32(patched, 0x34) + 0x34 < 0x70) continue;  // the field would lie in the stream
        TempDir dir;
        dir.write("r.vgm", patched);
        const RunResult r = run_tool("pelmora", {"r.vgm"}, dir.path());
        EXPECT_EQ(r.exit_code, 0) << e.path();
        // Real streams have no RAM writes here, so every run ends with zero entries and writes
        // nothing.
        EXPECT_NE(r.out.find(stats("0 Blocks created (0.00 MB, 0x used, 0x single use).") + "Can't optimize further.\n"),
                  std::string::npos)
            << e.path() << r.out;
        EXPECT_EQ(dir.list().size(), 1u);
        ++runs;
    }
    // At least one corpus file must have passed every check and gone through the whole run.
    EXPECT_GT(runs, 0);
}

TEST(Pelmora, EmptyBlocksAreUsesOfEveryEntryButStayAsTheyAre) {
    // 2000 different 2-byte blocks, each followed by an empty one: the i-th
    // empty block matches all i entries so far. Every use is counted (2000 +
    // 2001000), no entry is used once, and the empty blocks are not turned
    // into 0x68 commands of no bytes; the result is larger, so nothing is
    // written.
    ByteVec body;
    // Each 2-byte block is 11 bytes and each empty block 9, so the body is 2000 x 20 + 1 = 40001
    // bytes.
    for (uint32_t i = 0; i < 2000; ++i)
        body = cat({body, ram(0xC0, 0x10 * i, {static_cast<uint8_t>(i), static_cast<uint8_t>(i >> 8)}),
                    ram(0xC0, 0xF000, {})});
    body.push_back(0x66);
    TempDir dir;
    dir.write("z.vgm", rf68(body));
    const RunResult r = run_tool("pelmora", {"z.vgm"}, dir.path());
    EXPECT_EQ(r.exit_code, 0);
    // Output length: a 7-byte data block header and the 4000 payload bytes, one 12-byte write per
    // non-empty block, and the 2000 empty 9-byte blocks kept as they are, plus 0x66. 46008 is
    // larger than 40001, so nothing is written.
    const uint32_t out_len = 7 + 4000 + 2000 * 12 + 2000 * 9 + 1;
    // 2003000 uses are the 2000 blocks' own uses plus 1 + 2 + ... + 2000 = 2001000 matches by the
    // empty blocks.
    EXPECT_EQ(r.out, head("z.vgm") + kStep1 + kClear + kStep2 +
                         stats("2000 Blocks created (0.00 MB, 2003000x used, 0x single use).") + kStep3 + kClear +
                         compression(static_cast<uint32_t>(body.size()), out_len));
    EXPECT_EQ(dir.list(), std::vector<std::string>{"z.vgm"});
}
