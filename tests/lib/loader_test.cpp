// The loader gives the same bytes whichever way a file is read: a plain file
// in one read, a gzip file decoded whole, or zlib's streaming reader for what
// only it takes (several members, damaged streams, wrong trailer sizes).
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <tuple>

#include "tool_runner.h"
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
