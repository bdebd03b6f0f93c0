/*
 * Tests for capture's VgmFileBuilder. Each test follows the same order: register writes and waits,
 * then the total-sample count set from samples_written(), then finish() with or without a loop,
 * and only then reading file() or passing the builder to write_vgm_file. The tests check the
 * 128-byte header, the loop fields, how waits are encoded, growth from a tiny allocation, float
 * conversion, output naming, and whether the whole-file and streamed PendingFile paths give
 * identical files or leave no file on failure.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdio>

#include "capture/builder.h"
#include "capture_vgm.h"
#include "vgm/commands.h"
#include "tool_runner.h"

using namespace capture;
using testvgm::ByteVec;
using testvgm::le32_at;

static ByteVec bytes_of(const VgmFileBuilder& b) { return ByteVec(b.file().begin(), b.file().end()); }

TEST(VgmFileBuilder, EmptyFileIsHeaderAndEnd) {
    VgmFileBuilder b;
    b.header().set_u32(vgm::hdr::kTotalSamples, 1234);
    b.finish(false);
    const ByteVec f = bytes_of(b);
    // The 128-byte header plus the single 0x66 end byte: the EOF field at 0x04 holds 129 - 4 =
    // 0x7D, and the data offset at 0x34 is 0x4C because 0x34 + 0x4C = 0x80.
    ASSERT_EQ(f.size(), 129u);
    ByteVec expected(128, 0);
    const uint8_t fields[][5] = {
        {0x00, 'V', 'g', 'm', ' '}, {0x04, 0x7D, 0, 0, 0}, {0x08, 0x51, 0x01, 0, 0},
        {0x18, 0xD2, 0x04, 0, 0},   {0x34, 0x4C, 0, 0, 0},
    };
    for (const auto& fld : fields) std::copy(fld + 1, fld + 5, expected.begin() + fld[0]);
    expected.push_back(0x66);
    EXPECT_EQ(f, expected);
}

TEST(VgmFileBuilder, LoopCoversWholeSong) {
    VgmFileBuilder b;
    b.register_write(vgm::cmd::kYm3812, 0x20, 0x01);
    b.wait_up_to(500);
    b.header().set_u32(vgm::hdr::kTotalSamples, b.samples_written());
    b.finish(true);
    const ByteVec f = bytes_of(b);
    // The loop offset is relative to its own field: 0x1C + 0x64 = 0x80, the first stream byte, so
    // the loop starts at the beginning and spans all 500 samples.
    EXPECT_EQ(le32_at(f, 0x1C), 0x64u);
    EXPECT_EQ(le32_at(f, 0x20), 500u);
    EXPECT_EQ(le32_at(f, 0x18), 500u);
    EXPECT_EQ(testvgm::read_capture_vgm(f).script, "5A:20=01 w500");
}

TEST(VgmFileBuilder, WaitsAreRunsOf0x61UpToTheTarget) {
    VgmFileBuilder b;
    b.wait_up_to(70000);
    EXPECT_EQ(b.samples_written(), 70000u);
    b.wait_up_to(70000);  // not ahead: nothing
    b.wait_up_to(100);    // behind: nothing, and the count stays
    EXPECT_EQ(b.samples_written(), 70000u);
    b.append_samples(65535);
    // A zero-sample append emits nothing, as the expected stream below shows.
    b.append_samples(0);
    b.wait_up_to(135536);
    EXPECT_EQ(b.samples_written(), 135536u);
    const ByteVec f = bytes_of(b);
    const ByteVec stream(f.begin() + 0x80, f.end());
    // The 70000 is split as 65535 (61 FF FF) plus 4465 (61 71 11); the appended 65535 comes next,
    // then the 1 sample that still separates it from 135536.
    EXPECT_EQ(stream, (ByteVec{0x61, 0xFF, 0xFF, 0x61, 0x71, 0x11, 0x61, 0xFF, 0xFF, 0x61, 0x01, 0x00}));
}

TEST(VgmFileBuilder, GrowsPastItsFirstAllocation) {
    // Starts from a 16-byte allocation, so the 100000 writes force repeated growth.
    VgmFileBuilder b(16);
    for (int i = 0; i < 100000; ++i) {
        b.register_write(vgm::cmd::kYmf262Port1, static_cast<uint8_t>(i), static_cast<uint8_t>(i >> 8));
        b.wait_up_to(static_cast<uint32_t>(i) * 3);
    }
    b.header().set_u32(vgm::hdr::kTotalSamples, b.samples_written());
    b.finish(false);
    const auto r = testvgm::read_capture_vgm(bytes_of(b));
    ASSERT_EQ(r.error, "");
    EXPECT_EQ(r.writes.size(), 100000u);
    EXPECT_EQ(r.samples, 99999u * 3);
    // The last write has i = 99999 = 0x1869F: port-1 command 0x5F, register 0x9F, and data 0x186
    // cut to 0x86.
    EXPECT_EQ(r.writes[99999], (ByteVec{0x5F, 0x9F, 0x86}));
}

TEST(VgmFileBuilder, FloatToU32TakesTheIntegerPart) {
    EXPECT_EQ(float_to_u32(0.0f), 0u);
    EXPECT_EQ(float_to_u32(0.99f), 0u);
    EXPECT_EQ(float_to_u32(-3.0f), 0u);
    EXPECT_EQ(float_to_u32(441.9f), 441u);
    // The largest float below 2^32 converts exactly.
    EXPECT_EQ(float_to_u32(4294967040.0f), 4294967040u);
    // Beyond 32 bits the low 32 bits of the integer part remain.
    EXPECT_EQ(float_to_u32(4294967296.0f * 3 + 2048.0f), 2048u);
}

TEST(VgmFileBuilder, OutputName) {
    const std::vector<std::tuple<std::string, const char*, std::string>> cases = {
        {"song.dro", nullptr, "song.vgm"},
        {"song.dro", "", "song.vgm"},
        {"song.dro", "out.bin", "out.bin"},
        {"a.b.imf", nullptr, "a.b.vgm"},
        {"noext", nullptr, "noext.vgm"},
        {"dir.x/noext", nullptr, "dir.vgm"},  // the last '.' anywhere in the name
    };
    for (const auto& [in, given, expected] : cases) EXPECT_EQ(vgm_output_name(in, given), expected) << in;
}

// A song of `writes` register writes with waits between, finished.
static void build_song(VgmFileBuilder& b, int writes) {
    for (int i = 0; i < writes; ++i) {
        b.register_write(vgm::cmd::kYm3812, static_cast<uint8_t>(i), static_cast<uint8_t>(i >> 8));
        if (i % 7 == 0) b.wait_up_to(static_cast<uint32_t>(i) * 11);
    }
    b.header().set_u32(vgm::hdr::kTotalSamples, b.samples_written());
    b.finish(true);
}

// Builds the song into `path`, held whole or written as it grows, and
// returns what write_vgm_file printed.
static std::string run_write(const std::string& path, int writes, bool streamed, int* rc) {
    char* buf = nullptr;
    size_t len = 0;
    FILE* out = open_memstream(&buf, &len);
    vgm::Console con{out, stdin};
    vgm::PendingFile sink(path);
    // Streams only when the PendingFile opened. Otherwise the builder keeps the whole file in
    // memory, which is how the missing-directory case reaches write_vgm_file.
    VgmFileBuilder b(0, streamed && sink.ok() ? &sink : nullptr);
    build_song(b, writes);
    *rc = write_vgm_file(con, path, b);
    std::fclose(out);
    std::string s(buf, len);
    std::free(buf);
    return s;
}

TEST(VgmFileBuilder, WriteReportsSuccessAndFailure) {
    for (const bool streamed : {false, true}) {
        SCOPED_TRACE(streamed);
        testvgm::TempDir dir;
        int rc = -1;
        EXPECT_EQ(run_write(dir.file("x.vgm"), 10, streamed, &rc), "File written.\n");
        EXPECT_EQ(rc, 0);
        EXPECT_EQ(testvgm::read_capture_vgm(dir.read("x.vgm")).error, "");

        const std::string missing = dir.file("no/such/dir.vgm");
        EXPECT_EQ(run_write(missing, 10, streamed, &rc), "Error writing " + missing + "!\n");
        EXPECT_NE(rc, 0);
        {
            // The disk fills up halfway through a file of several pieces.
            testvgm::FileSizeLimit limit(1 << 20);
            EXPECT_EQ(run_write(dir.file("full.vgm"), 1000000, streamed, &rc),
                      "Error writing " + dir.file("full.vgm") + "!\n");
        }
        EXPECT_NE(rc, 0);
        // Neither failure leaves a file, partial or temporary, beside the first one.
        EXPECT_EQ(dir.list(), std::vector<std::string>{"x.vgm"});
    }
}

TEST(VgmFileBuilder, FileWrittenAsItGrowsIsTheFileBuiltWhole) {
    testvgm::TempDir dir;
    int rc = -1;
    run_write(dir.file("whole.vgm"), 1000000, false, &rc);  // about 3.4 MB: several pieces
    ASSERT_EQ(rc, 0);
    run_write(dir.file("streamed.vgm"), 1000000, true, &rc);
    ASSERT_EQ(rc, 0);
    const ByteVec whole = dir.read("whole.vgm");
    EXPECT_GT(whole.size(), size_t{3} << 20);
    // Streaming must give the exact bytes of the whole build, including the header fields filled
    // in by finish().
    EXPECT_EQ(dir.read("streamed.vgm"), whole);
    EXPECT_EQ(dir.list(), (std::vector<std::string>{"streamed.vgm", "whole.vgm"}));
}
