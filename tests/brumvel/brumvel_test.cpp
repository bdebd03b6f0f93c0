// brumvel end to end: the real program on directories and files made in a
// scratch folder, plus the tag transfer and the probe called directly.
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <string>
#include <vector>

#include "brumvel.h"
#include "dir_snapshot.h"
#include "tool_runner.h"
#include "vgm/bytes.h"
#include "vgm_builder.h"

using testvgm::ByteVec;
using testvgm::DirSnapshot;
using testvgm::run_tool;
using testvgm::snapshot_dir;
using testvgm::TempDir;
using testvgm::VgmBuilder;

namespace {

std::string head() { return testvgm::banner("brumvel", false); }

// A small VGM file with the given trim points and, optionally, a tag.
ByteVec song(uint32_t total, uint32_t loop, std::initializer_list<std::string> tag = {}) {
    VgmBuilder b;
    b.total_samples(total).loop_samples(loop).wait(total).end();
    if (tag.size() != 0) b.gd3(tag);
    return b.build();
}

// Names of a directory in the order its listing delivers them, as the scan
// sees them.
std::vector<std::string> listing_order(const std::string& dir) {
    std::vector<std::string> names;
    DIR* d = opendir(dir.c_str());
    while (const dirent* e = readdir(d))
        if (e->d_name[0] != '.') names.push_back(e->d_name);
    closedir(d);
    return names;
}

// `file` with its tag (or, without one, everything behind its declared end)
// replaced by `block`, built from the fields directly.
ByteVec with_tag(ByteVec kept, const ByteVec& block) {
    const uint32_t k = static_cast<uint32_t>(kept.size());
    vgm::store_le32(kept, 0x04, k + static_cast<uint32_t>(block.size()) - 4);
    vgm::store_le32(kept, 0x14, k - 0x14);
    kept.insert(kept.end(), block.begin(), block.end());
    return kept;
}

ByteVec cat(ByteVec a, const ByteVec& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

std::vector<std::string> names_in(const std::string& dir) {
    std::vector<std::string> names;
    for (const auto& [name, state] : snapshot_dir(dir)) names.push_back(name);
    return names;
}

mode_t mode_of(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(stat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
}

}  // namespace

TEST(Brumvel, CommandLine) {
    TempDir dir;
    ASSERT_EQ(mkdir(dir.file("ref").c_str(), 0755), 0);
    const std::string usage =
        "Usage: brumvel [options] referenceDir destinationDir\n"
        "Options:\n"
        "    -mtrim   - Mode: match files using trim points (default)\n"
        "    -mname   - Mode: match files using file names\n"
        "    -rename  - rename files\n"
        "    -tag     - transfer tags\n"
        "By default, only matches are shown, but no action is taken.\n"
        "You can transfer tags between two files directly by specifying\n"
        "two files instead of folders.\n";
    struct Case {
        std::vector<std::string> args;
        std::string out;
        int exit_code;
    };
    const Case cases[] = {
        {{}, usage, 1},
        {{"ref"}, usage, 1},
        {{"-tag", "ref"}, "Insufficient arguments.\n", 1},
        {{"-TAG", "-Rename", "-mname"}, "Insufficient arguments.\n", 1},
        {{"ref", "missing"}, "Reference and destination must be both a directory or both a file!\n", 2},
        {{"-mname", "missing", "ref"}, "Reference and destination must be both a directory or both a file!\n", 2},
        // Two paths that do not exist are two files that cannot be read.
        {{"nope1", "nope2"}, "Error reading nope1!\nError reading nope2!\n- == -\n", 0},
        // An unknown option ends the options and is the reference path; the
        // third path is ignored.
        {{"-x", "ref", "dst"}, "Reference and destination must be both a directory or both a file!\n", 2},
        {{"-x", "y", "ref"}, "Error reading -x!\nError reading y!\n- == -\n", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.args));
        const auto r = run_tool("brumvel", c.args, dir.path());
        EXPECT_EQ(r.out, head() + c.out);
        EXPECT_EQ(r.exit_code, c.exit_code);
    }
}

TEST(Brumvel, ListingByTrimPoints) {
    TempDir dir;
    ASSERT_EQ(mkdir(dir.file("ref").c_str(), 0755), 0);
    ASSERT_EQ(mkdir(dir.file("dst").c_str(), 0755), 0);
    dir.write("ref/a.vgm", song(1000, 500));
    dir.write("ref/b.vgz", testvgm::gzip(song(2000, 0)));
    dir.write("dst/x.vgm", song(2000, 0));
    dir.write("dst/y.vgm", song(3000, 0));
    std::string expected;
    for (const std::string& n : listing_order(dir.file("ref")))
        expected += n == "a.vgm" ? "a.vgm == -\n" : "b.vgz == x.vgm\n";
    expected += "- == y.vgm\n";
    const auto r = run_tool("brumvel", {"ref", "dst"}, dir.path());
    EXPECT_EQ(r.out, head() + expected);
    EXPECT_EQ(r.exit_code, 0);
    // A trailing slash on the paths changes nothing.
    EXPECT_EQ(run_tool("brumvel", {"-MTRIM", "ref/", "dst/"}, dir.path()).out, head() + expected);
}

TEST(Brumvel, TrimKeysSharedBySeveralFiles) {
    TempDir dir;
    ASSERT_EQ(mkdir(dir.file("ref").c_str(), 0755), 0);
    ASSERT_EQ(mkdir(dir.file("dst").c_str(), 0755), 0);
    // Two destination files with the key of one reference file: the first
    // one listed pairs, the second is reported and left out.
    dir.write("ref/r.vgm", song(100, 0));
    dir.write("dst/p.vgm", song(100, 0));
    dir.write("dst/q.vgm", song(100, 0));
    // Totals equal, loops different: (5, 9) and (5, 10) never pair.
    dir.write("ref/five.vgm", song(5, 9));
    dir.write("dst/ten.vgm", song(5, 10));
    const auto dst_order = listing_order(dir.file("dst"));
    std::vector<std::string> pq;
    for (const auto& n : dst_order)
        if (n == "p.vgm" || n == "q.vgm") pq.push_back(n);
    std::string expected = "Warning: " + pq[0] + " and " + pq[1] + " have the same trimming offsets!\n";
    for (const auto& n : listing_order(dir.file("ref")))
        expected += n == "r.vgm" ? "r.vgm == " + pq[0] + "\n" : "five.vgm == -\n";
    expected += "- == ten.vgm\n";
    EXPECT_EQ(run_tool("brumvel", {"ref", "dst"}, dir.path()).out, head() + expected);

    // Two reference files with one key: the later reference file pairs.
    TempDir two;
    ASSERT_EQ(mkdir(two.file("ref").c_str(), 0755), 0);
    ASSERT_EQ(mkdir(two.file("dst").c_str(), 0755), 0);
    two.write("ref/m.vgm", song(7, 7));
    two.write("ref/n.vgm", song(7, 7));
    two.write("dst/d.vgm", song(7, 7));
    const auto ref_order = listing_order(two.file("ref"));
    const std::string expected_two = ref_order[0] + " == -\n" + ref_order[1] + " == d.vgm\n";
    EXPECT_EQ(run_tool("brumvel", {"ref", "dst"}, two.path()).out, head() + expected_two);
}

TEST(Brumvel, ScanSkipsAndRejects) {
    TempDir dir;
    ASSERT_EQ(mkdir(dir.file("ref").c_str(), 0755), 0);
    ASSERT_EQ(mkdir(dir.file("dst").c_str(), 0755), 0);
    // Skipped without a word: the extension test is exact and case-sensitive,
    // and only regular files count.
    dir.write("ref/song.VGM", song(1, 0));
    dir.write("ref/song.vg", song(1, 0));
    dir.write("ref/.vg", song(1, 0));
    ASSERT_EQ(mkdir(dir.file("ref/folder.vgm").c_str(), 0755), 0);
    ASSERT_EQ(symlink("nowhere.vgm", dir.file("ref/dangling.vgm").c_str()), 0);
    // Passes the name test, then fails the probe.
    dir.write("ref/notes.vgx", ByteVec{'t', 'e', 'x', 't'});
    dir.write("ref/empty.vgm", {});
    // A link to a VGM file is followed; any last byte after ".vg" passes.
    dir.write("ref/real.vg_", song(42, 1));
    ASSERT_EQ(symlink("real.vg_", dir.file("ref/link.vgm").c_str()), 0);
    // Shorter than the probe: fields that are missing count as zero, so this
    // file's loop samples are 0.
    ByteVec tiny = song(77, 5);
    tiny.resize(0x1C);
    dir.write("dst/tiny.vgm", tiny);

    dir.write("ref/tinypair.vgm", song(77, 0));

    std::string errors, listing;
    for (const auto& n : listing_order(dir.file("ref"))) {
        if (n == "notes.vgx" || n == "empty.vgm") errors += "Error reading ref/" + n + "!\n";
        if (n == "real.vg_" || n == "link.vgm") listing += n + " == -\n";
        if (n == "tinypair.vgm") listing += "tinypair.vgm == tiny.vgm\n";
    }
    const auto r = run_tool("brumvel", {"ref", "dst"}, dir.path());
    EXPECT_EQ(r.out, head() + errors + listing);
    EXPECT_EQ(r.exit_code, 0);

    // A directory that cannot be read still lets the other side be listed.
    TempDir other;
    ASSERT_EQ(mkdir(other.file("dst").c_str(), 0755), 0);
    other.write("dst/only.vgm", song(1, 1));
    ASSERT_EQ(mkdir(other.file("locked").c_str(), 0), 0);
    const std::string unreadable = head() + "Error reading directory!\n- == only.vgm\n";
    if (geteuid() != 0) {
        EXPECT_EQ(run_tool("brumvel", {"locked", "dst"}, other.path()).out, unreadable);
    } else {
        // Root reads any directory: the program runs from a child that has
        // given root up for an unprivileged user, when that user can reach it.
        ASSERT_EQ(chmod(other.path().c_str(), 0755), 0);
        const pid_t probe = fork();
        ASSERT_GE(probe, 0);
        if (probe == 0) {
            const bool reachable =
                setgid(65534) == 0 && setuid(65534) == 0 && access(testvgm::tool_path("brumvel").c_str(), X_OK) == 0;
            std::_Exit(reachable ? 0 : 1);
        }
        int status = 0;
        ASSERT_EQ(waitpid(probe, &status, 0), probe);
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
            GTEST_SKIP() << "the program is out of an unprivileged user's reach";
        EXPECT_EXIT(
            {
                if (setgid(65534) != 0 || setuid(65534) != 0) std::_Exit(2);
                std::_Exit(run_tool("brumvel", {"locked", "dst"}, other.path()).out == unreadable ? 0 : 1);
            },
            ::testing::ExitedWithCode(0), "");
    }
}

TEST(Brumvel, ListingByName) {
    TempDir dir;
    ASSERT_EQ(mkdir(dir.file("ref").c_str(), 0755), 0);
    ASSERT_EQ(mkdir(dir.file("dst").c_str(), 0755), 0);
    dir.write("ref/Song.vgm", song(1, 0));
    dir.write("ref/same.vgm", song(2, 0));
    dir.write("dst/song.vgm", song(1, 0));
    dir.write("dst/same.vgm", song(3, 0));
    std::string expected;
    for (const auto& n : listing_order(dir.file("ref")))
        expected += n == "same.vgm" ? "same.vgm == same.vgm\n" : "Song.vgm == -\n";
    expected += "- == song.vgm\n";
    EXPECT_EQ(run_tool("brumvel", {"-mtrim", "-MName", "ref", "dst"}, dir.path()).out, head() + expected);
    // -rename in name mode: every pair already has its name, nothing moves.
    const DirSnapshot before = snapshot_dir(dir.file("dst"));
    const auto r = run_tool("brumvel", {"-mname", "-rename", "ref", "dst"}, dir.path());
    EXPECT_EQ(r.out, head() + "same.vgm -> same.vgm\n");
    EXPECT_EQ(snapshot_dir(dir.file("dst")), before);
}

TEST(Brumvel, TagTransferKeepsCompression) {
    const ByteVec tag = testvgm::gd3_block_ascii({"New Title", "", "Game"});
    // Destinations: plain and gzip, with an old tag followed by junk, and
    // without a tag but with bytes behind their declared end.
    const ByteVec body = song(500, 100);
    const ByteVec old_tagged = cat(song(500, 100, {"Old title that is longer"}), {1, 2, 3});
    const ByteVec untagged_junk = cat(body, {9, 9, 9, 9});
    const ByteVec expected = with_tag(body, tag);
    struct Case {
        const char* what;
        ByteVec stored;
        bool gzip;
    };
    const Case cases[] = {
        {"plain with tag", old_tagged, false},
        {"gzip with tag", testvgm::gzip(old_tagged), true},
        {"plain without tag", untagged_junk, false},
        {"gzip without tag", testvgm::gzip(untagged_junk), true},
    };
    for (bool ref_gzip : {false, true}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.what) + (ref_gzip ? ", gzip reference" : ", plain reference"));
            TempDir dir;
            const ByteVec ref = song(500, 100, {"New Title", "", "Game"});
            dir.write("ref.vgm", ref_gzip ? testvgm::gzip(ref) : ref);
            dir.write("dst.vgm", c.stored);
            ASSERT_EQ(chmod(dir.file("dst.vgm").c_str(), 0640), 0);
            const auto r = run_tool("brumvel", {"-tag", "ref.vgm", "dst.vgm"}, dir.path());
            EXPECT_EQ(r.out, head() + "ref.vgm -> dst.vgm\n");
            EXPECT_EQ(r.exit_code, 0);
            const ByteVec stored = dir.read("dst.vgm");
            ASSERT_GE(stored.size(), 2u);
            EXPECT_EQ(stored[0] == 0x1F && stored[1] == 0x8B, c.gzip);
            EXPECT_EQ(c.gzip ? testvgm::gunzip(stored) : stored, expected);
            EXPECT_EQ(mode_of(dir.file("dst.vgm")), 0640u);
            EXPECT_EQ(dir.list(), (std::vector<std::string>{"dst.vgm", "ref.vgm"}));
        }
    }
}

TEST(Brumvel, TagAndRenameInDirectories) {
    TempDir dir;
    ASSERT_EQ(mkdir(dir.file("ref").c_str(), 0755), 0);
    ASSERT_EQ(mkdir(dir.file("dst").c_str(), 0755), 0);
    const ByteVec tag = testvgm::gd3_block_ascii({"Track One"});
    dir.write("ref/track01.vgm", song(800, 0, {"Track One"}));
    dir.write("dst/05 title.vgz", testvgm::gzip(song(800, 0)));
    // A reference without a tag: only the line and the rename.
    dir.write("ref/track02.vgm", song(900, 0));
    dir.write("dst/06 other.vgm", song(900, 0, {"Kept"}));
    // The name of this pair's reference is taken in the destination: the
    // file is tagged but keeps its name, and the other file stays.
    dir.write("ref/taken.vgm", song(1000, 0, {"Taken"}));
    dir.write("dst/07 third.vgm", song(1000, 0));
    dir.write("dst/taken.vgm", song(1, 1));

    std::string expected;
    for (const auto& n : listing_order(dir.file("ref"))) {
        if (n == "track01.vgm") expected += "track01.vgm -> 05 title.vgz\n";
        if (n == "track02.vgm") expected += "track02.vgm -> 06 other.vgm\n";
        if (n == "taken.vgm")
            expected += "taken.vgm -> 07 third.vgm\nError renaming dst/07 third.vgm: dst/taken.vgm already exists!\n";
    }
    const auto r = run_tool("brumvel", {"-tag", "-rename", "ref", "dst"}, dir.path());
    EXPECT_EQ(r.out, head() + expected);
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(dir.list(), (std::vector<std::string>{"dst", "ref"}));
    const std::vector<std::string> names = {"07 third.vgm", "taken.vgm", "track01.vgm", "track02.vgm"};
    EXPECT_EQ(names_in(dir.file("dst")), names);
    const ByteVec renamed = dir.read("dst/track01.vgm");
    ASSERT_GE(renamed.size(), 2u);
    EXPECT_EQ(renamed[0], 0x1F);  // still gzip
    EXPECT_EQ(testvgm::gunzip(renamed), with_tag(song(800, 0), tag));
    EXPECT_EQ(dir.read("dst/track02.vgm"), song(900, 0, {"Kept"}));
    EXPECT_EQ(dir.read("dst/07 third.vgm"), with_tag(song(1000, 0), testvgm::gd3_block_ascii({"Taken"})));
    EXPECT_EQ(dir.read("dst/taken.vgm"), song(1, 1));

    // File mode: the new name is the reference file itself, which is never
    // replaced.
    TempDir files;
    files.write("a.vgm", song(5, 0, {"A"}));
    files.write("b.vgm", song(6, 0));
    const auto f = run_tool("brumvel", {"-rename", "a.vgm", "b.vgm"}, files.path());
    EXPECT_EQ(f.out, head() + "a.vgm -> b.vgm\nError renaming b.vgm: a.vgm already exists!\n");
    EXPECT_EQ(files.read("a.vgm"), song(5, 0, {"A"}));
    EXPECT_EQ(files.read("b.vgm"), song(6, 0));
}

// A backslash is an ordinary character of a name here: a directory called
// "ref\" still needs a slash before its entries, or no file inside it would
// be found, tagged or renamed.
TEST(Brumvel, DirectoryNameEndingInBackslash) {
    TempDir dir;
    ASSERT_EQ(mkdir(dir.file("ref\\").c_str(), 0755), 0);
    ASSERT_EQ(mkdir(dir.file("dst\\").c_str(), 0755), 0);
    dir.write("ref\\/r.vgm", song(5, 0, {"Title"}));
    dir.write("dst\\/d.vgm", song(5, 0));
    dir.write("dst\\/bad.vgm", ByteVec{'n', 'o'});
    EXPECT_EQ(run_tool("brumvel", {"ref\\", "dst\\"}, dir.path()).out,
              head() + "Error reading dst\\/bad.vgm!\nr.vgm == d.vgm\n");

    const auto r = run_tool("brumvel", {"-tag", "-rename", "ref\\", "dst\\"}, dir.path());
    EXPECT_EQ(r.out, head() + "Error reading dst\\/bad.vgm!\nr.vgm -> d.vgm\n");
    EXPECT_EQ(names_in(dir.file("dst\\")), (std::vector<std::string>{"bad.vgm", "r.vgm"}));
    EXPECT_EQ(dir.read("dst\\/r.vgm"), with_tag(song(5, 0), testvgm::gd3_block_ascii({"Title"})));
}

TEST(Brumvel, TagTransferErrors) {
    TempDir dir;
    dir.write("ref_badtag.vgm", cat(song(10, 0), {'g', 'd', '3', ' ', 0, 1, 0, 0, 0, 0, 0, 0}));
    {
        // The GD3 offset names the lower-case magic behind the stream.
        ByteVec f = dir.read("ref_badtag.vgm");
        vgm::store_le32(f, 0x14, static_cast<uint32_t>(song(10, 0).size() - 0x14));
        dir.write("ref_badtag.vgm", f);
    }
    const auto r = run_tool("brumvel", {"-tag", "ref_badtag.vgm", "dst.vgm"}, dir.path());
    // dst.vgm does not exist: the scan rejects it, nothing is done.
    EXPECT_EQ(r.out, head() + "Error reading dst.vgm!\n");
    dir.write("dst.vgm", song(10, 0, {"Mine"}));
    const DirSnapshot before = snapshot_dir(dir.path());
    const auto bad = run_tool("brumvel", {"-tag", "-rename", "ref_badtag.vgm", "dst.vgm"}, dir.path());
    EXPECT_EQ(bad.out, head() +
                           "ref_badtag.vgm -> dst.vgm\nTag transfer failed with error code 0x80!\n"
                           "Error renaming dst.vgm: ref_badtag.vgm already exists!\n");
    EXPECT_EQ(bad.exit_code, 0);
    EXPECT_EQ(snapshot_dir(dir.path()), before);
}

// The transfer called directly, for the failures the scan keeps from the
// command line and for damaged headers.
TEST(Brumvel, TransferTagCodes) {
    TempDir dir;
    const ByteVec good_ref = song(10, 0, {"T"});
    const ByteVec good_dst = song(20, 0);
    ByteVec huge_tag = good_ref;  // claims 4 GiB of string data
    vgm::store_le32(huge_tag, good_ref.size() - testvgm::gd3_block_ascii({"T"}).size() + 8, 0xFFFFFFF0u);
    ByteVec huge_eof = good_dst;  // claims a 4 GiB file
    vgm::store_le32(huge_eof, 0x04, 0xFFFFFF00u);
    ByteVec small_eof = good_dst;  // no room for the offsets
    vgm::store_le32(small_eof, 0x04, 0x10);
    ByteVec wrapping = good_dst;  // 0x14 + GD3 offset wraps to 4
    vgm::store_le32(wrapping, 0x14, 0xFFFFFFF0u);
    ByteVec long_dst = cat(good_dst, ByteVec(50000, 0x5A));
    vgm::store_le32(long_dst, 0x04, static_cast<uint32_t>(long_dst.size() - 4));
    ByteVec gz_truncated = testvgm::gzip(long_dst);
    gz_truncated.resize(gz_truncated.size() / 2);

    struct Case {
        const char* what;
        ByteVec ref;  // empty: no file
        ByteVec dst;
        brumvel::TagError code;
    };
    const Case cases[] = {
        {"no reference", {}, good_dst, brumvel::kRefOpen},
        {"reference not VGM", {'V', 'g', 'm', 'X', 0}, good_dst, brumvel::kRefNotVgm},
        {"no destination", good_ref, {}, brumvel::kDstOpen},
        {"destination not VGM", good_ref, {'V', 'G', 'M', ' '}, brumvel::kDstNotVgm},
        {"tag claims 4 GiB", huge_tag, good_dst, brumvel::kRefBadTag},
        {"destination claims 4 GiB", good_ref, huge_eof, brumvel::kDstNotVgm},
        {"destination too short for its offsets", good_ref, small_eof, brumvel::kDstNotVgm},
        {"destination offsets wrap", good_ref, wrapping, brumvel::kDstNotVgm},
        {"destination gzip stream cut off", good_ref, gz_truncated, brumvel::kDstOpen},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir d;
        if (!c.ref.empty()) d.write("r.vgm", c.ref);
        if (!c.dst.empty()) d.write("d.vgm", c.dst);
        const DirSnapshot before = snapshot_dir(d.path());
        EXPECT_EQ(brumvel::transfer_tag(d.file("r.vgm"), d.file("d.vgm")), c.code);
        EXPECT_EQ(snapshot_dir(d.path()), before);
    }

    // Short reads within reason are zeros: a destination declaring 100 bytes
    // more than it holds keeps them as zeros, and a tag whose data runs 6
    // bytes past the reference's end gets 6 zero bytes.
    TempDir d;
    ByteVec short_dst = good_dst;
    vgm::store_le32(short_dst, 0x04, static_cast<uint32_t>(good_dst.size() + 100 - 4));
    ByteVec short_ref = song(10, 0, {"Title"});
    short_ref.resize(short_ref.size() - 6);
    d.write("r.vgm", short_ref);
    d.write("d.vgm", short_dst);
    EXPECT_EQ(int{brumvel::transfer_tag(d.file("r.vgm"), d.file("d.vgm"))}, int{brumvel::kTagDone});
    ByteVec kept = cat(short_dst, ByteVec(100, 0));
    ByteVec block = testvgm::gd3_block_ascii({"Title"});
    std::fill(block.end() - 6, block.end(), 0);
    EXPECT_EQ(d.read("d.vgm"), with_tag(kept, block));

    // A tag whose length is 0 is transferred as its 12-byte header alone.
    ByteVec empty_tag = cat(song(3, 0), {'G', 'd', '3', ' ', 0, 0, 0, 0, 0, 0, 0, 0});
    vgm::store_le32(empty_tag, 0x14, static_cast<uint32_t>(song(3, 0).size() - 0x14));
    vgm::store_le32(empty_tag, 0x04, static_cast<uint32_t>(empty_tag.size() - 4));
    d.write("r.vgm", empty_tag);
    d.write("d.vgm", song(20, 0, {"Old"}));
    EXPECT_EQ(brumvel::transfer_tag(d.file("r.vgm"), d.file("d.vgm")), brumvel::kTagDone);
    EXPECT_EQ(d.read("d.vgm"), with_tag(good_dst, {'G', 'd', '3', ' ', 0, 0, 0, 0, 0, 0, 0, 0}));
}

// A destination that cannot be written completely stays as it was, with its
// mode, and no other file appears.
TEST(Brumvel, WriteFailureLeavesOriginal) {
    TempDir dir;
    ASSERT_EQ(mkdir(dir.file("ref").c_str(), 0755), 0);
    ASSERT_EQ(mkdir(dir.file("dst").c_str(), 0755), 0);
    dir.write("ref/r.vgm", song(44, 0, {"Title"}));
    VgmBuilder big;
    big.total_samples(44).raw(ByteVec(64 * 1024, 0x5A)).end();
    dir.write("dst/d.vgm", big.build());
    ASSERT_EQ(chmod(dir.file("dst/d.vgm").c_str(), 0604), 0);
    const DirSnapshot before = snapshot_dir(dir.file("dst"));

    // Files may not grow past 16 KiB while the program runs; the limit and the
    // ignored SIGXFSZ pass on to it, so its write fails with EFBIG.
    rlimit old{};
    getrlimit(RLIMIT_FSIZE, &old);
    auto* old_handler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit lim = old;
    lim.rlim_cur = 16 * 1024;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &lim), 0);
    const auto r = run_tool("brumvel", {"-tag", "-rename", "ref", "dst"}, dir.path());
    setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, old_handler);

    EXPECT_EQ(r.out, head() + "r.vgm -> d.vgm\nTag transfer failed with error code 0xFF!\n");
    DirSnapshot after = snapshot_dir(dir.file("dst"));
    ASSERT_EQ(after.size(), 1u);
    ASSERT_EQ(after.count("r.vgm"), 1u);  // renamed, untouched otherwise
    EXPECT_EQ(after["r.vgm"], before.at("d.vgm"));
}

TEST(Brumvel, ProbeReadsTheFirstBytes) {
    ByteVec head(0x40, 0);
    EXPECT_FALSE(brumvel::probe_header(head));
    EXPECT_FALSE(brumvel::probe_header(ByteVec{'V', 'g', 'm'}));
    head[0] = 'V', head[1] = 'g', head[2] = 'm', head[3] = ' ';
    vgm::store_le32(head, 0x18, 0x12345678);
    vgm::store_le32(head, 0x20, 0x9ABCDEF0);
    const auto p = brumvel::probe_header(head);
    ASSERT_TRUE(p);
    EXPECT_EQ(p->total_samples, 0x12345678u);
    EXPECT_EQ(p->loop_samples, 0x9ABCDEF0u);
    // Cut inside the loop field: the bytes that are there count.
    const auto cut = brumvel::probe_header(vgm::Bytes(head).first(0x22));
    ASSERT_TRUE(cut);
    EXPECT_EQ(cut->total_samples, 0x12345678u);
    EXPECT_EQ(cut->loop_samples, 0xDEF0u);
}
