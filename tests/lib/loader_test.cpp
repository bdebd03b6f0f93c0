// The loader gives the same bytes whichever way a file is read: a plain file
// in one read, a gzip file decoded whole, or zlib's streaming reader for what
// only it takes (several members, damaged streams, wrong trailer sizes).
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <tuple>

#include <unistd.h>

#include "tool_runner.h"
#include "vgm/fileio.h"
#include "vgm/loader.h"
#include "vgm_builder.h"

using namespace testvgm;

namespace {

// Loads `name` with output to a scratch file; returns the image bytes and the
// loader's messages.
struct Loaded {
    std::optional<vgm::VgmImage> img;
    std::string messages;
};

Loaded load(const std::string& name) {
    FILE* out = std::tmpfile();
    vgm::Console con;
    con.out = out;
    Loaded l;
    l.img = vgm::load_vgm(con, name, vgm::FixupProfile::Short);
    std::fflush(out);
    std::rewind(out);
    char buf[512];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, out)) > 0) l.messages.append(buf, n);
    std::fclose(out);
    return l;
}

ByteVec bytes_of(const vgm::VgmImage& img) { return ByteVec(img.bytes.begin(), img.bytes.end()); }

ByteVec song(size_t waits) {
    VgmBuilder b;
    b.clock(0x2C, 7670453);
    for (size_t i = 0; i < waits; ++i) b.cmd({0x52, static_cast<uint8_t>(i), static_cast<uint8_t>(i >> 8)}).wait(i % 700 + 1);
    return b.end().gd3({"Title"}).build();
}

}  // namespace

TEST(Loader, EveryReadGivesTheSameImage) {
    const ByteVec plain = song(5000);
    ByteVec twice = gzip(ByteVec(plain.begin(), plain.begin() + 1000));
    const ByteVec rest = gzip(ByteVec(plain.begin() + 1000, plain.end()));
    twice.insert(twice.end(), rest.begin(), rest.end());  // two gzip members
    ByteVec trailing = gzip(plain);
    trailing.push_back(0);  // a byte behind the member

    TempDir dir;
    const struct {
        const char* name;
        ByteVec file;
    } cases[] = {
        {"plain.vgm", plain},
        {"whole.vgz", gzip(plain)},
        {"members.vgz", twice},
        {"trailing.vgz", trailing},
    };
    for (const auto& c : cases) {
        const Loaded l = load(dir.write(c.name, c.file));
        ASSERT_TRUE(l.img) << c.name;
        EXPECT_EQ(bytes_of(*l.img), plain) << c.name;
        EXPECT_EQ(l.messages, "\n") << c.name;
    }
}

TEST(Loader, DamagedGzipKeepsWhatDecodedCleanly) {
    const ByteVec plain = song(60000);  // several 64 KiB pieces
    ASSERT_GT(plain.size(), size_t{300000});
    ByteVec cut = gzip(plain);
    cut.resize(cut.size() * 3 / 4);
    ByteVec wrong_size = gzip(plain);
    wrong_size[wrong_size.size() - 4] ^= 0x01;  // the trailer's size is off by one

    TempDir dir;
    // A stream cut short gives what it holds; a stream whose check fails at
    // its end loses the piece that failed.
    for (const auto& [name, file, whole_pieces] :
         {std::tuple{"cut.vgz", cut, false}, std::tuple{"size.vgz", wrong_size, true}}) {
        const Loaded l = load(dir.write(name, file));
        ASSERT_TRUE(l.img) << name;
        const ByteVec got = bytes_of(*l.img);
        EXPECT_GT(got.size(), plain.size() / 2) << name;
        EXPECT_LT(got.size(), plain.size()) << name;
        if (whole_pieces) {
            EXPECT_EQ(got.size() % 65536, 0u) << name;
        }
        EXPECT_TRUE(std::equal(got.begin(), got.end(), plain.begin())) << name;
    }
}

TEST(Loader, PlainFileIsReadUpToItsEofOffset) {
    ByteVec longer = song(10);
    const size_t real = longer.size();
    longer.resize(real + 5000, 0xAA);  // bytes behind the EOF offset
    ByteVec shorter = song(10);
    shorter.resize(shorter.size() - 7);  // the EOF offset claims more than there is

    TempDir dir;
    Loaded l = load(dir.write("longer.vgm", longer));
    ASSERT_TRUE(l.img);
    EXPECT_EQ(l.img->bytes.size(), real);
    l = load(dir.write("shorter.vgm", shorter));
    ASSERT_TRUE(l.img);
    EXPECT_EQ(bytes_of(*l.img), shorter);
}

TEST(Loader, FilesThatAreNotVgm) {
    TempDir dir;
    const ByteVec text = {'h', 'e', 'l', 'l', 'o', ' ', 'w', 'o', 'r', 'l', 'd'};
    for (const auto& [name, file] : {std::pair{"text.vgm", text}, std::pair{"text.vgz", gzip(text)},
                                     std::pair{"empty.vgm", ByteVec{}}, std::pair{"short.vgm", ByteVec{'V', 'g'}}}) {
        const Loaded l = load(dir.write(name, file));
        EXPECT_FALSE(l.img) << name;
        EXPECT_EQ(l.messages, "Error opening the file!\n") << name;
    }
    const Loaded l = load(dir.file("missing.vgm"));
    EXPECT_FALSE(l.img);
    EXPECT_EQ(l.messages, "Error opening the file!\n");
}

TEST(Loader, MappedFileIsEditedInPrivate) {
    const ByteVec plain = song(3000);
    TempDir dir;
    const std::string name = dir.write("plain.vgm", plain);
    Loaded l = load(name);
    ASSERT_TRUE(l.img);
    vgm::FileBytes& b = l.img->bytes;
    EXPECT_TRUE(b.mapped());
    // An edit in place stays in the image; the file keeps its bytes.
    b[0x100] ^= 0xFF;
    EXPECT_EQ(dir.read("plain.vgm"), plain);
    // Growing turns the mapping into a vector that keeps the edit.
    b.resize(plain.size() + 3);
    EXPECT_FALSE(b.mapped());
    EXPECT_EQ(b[0x100], static_cast<uint8_t>(plain[0x100] ^ 0xFF));
    EXPECT_TRUE(std::equal(plain.begin() + 0x101, plain.end(), b.begin() + 0x101));
    // A copy of a mapped image is a vector of its own.
    const Loaded again = load(name);
    ASSERT_TRUE(again.img);
    const vgm::FileBytes copy = again.img->bytes;
    EXPECT_FALSE(copy.mapped());
    EXPECT_EQ(ByteVec(copy.begin(), copy.end()), plain);
}

TEST(LoaderDeathTest, FileCutShortWhileMappedStopsTheRunCleanly) {
    // A plain fork: the child sees this test's directory.
    GTEST_FLAG_SET(death_test_style, "fast");
    const ByteVec plain = song(20000);
    ASSERT_GT(plain.size(), size_t{3 * 4096});
    TempDir dir;
    const std::string name = dir.write("plain.vgm", plain);
    EXPECT_EXIT(
        {
            const Loaded l = load(name);
            if (!l.img || !l.img->bytes.mapped()) std::_Exit(3);
            vgm::PendingFile out(dir.file("out.vgm"));  // an output under way
            out.append(l.img->bytes);
            if (::truncate(name.c_str(), 0) != 0) std::_Exit(4);
            volatile uint8_t last = l.img->bytes[l.img->bytes.size() - 1];
            (void)last;
            std::_Exit(5);
        },
        testing::ExitedWithCode(1), "Error reading the file: it was cut short while being read!");
    // The output's temporary file went with the run.
    EXPECT_EQ(dir.list(), std::vector<std::string>{"plain.vgm"});
}
