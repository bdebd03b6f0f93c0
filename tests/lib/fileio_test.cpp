/*
 * Tests the vgm file-writing calls (write_file_atomic, PendingFile, replace_file and
 * rename_noreplace) against real temporary directories. Payloads come from the deterministic
 * pattern helper. Failures are forced with FileSizeLimit, missing directories, read-only modes or
 * signals. Each failure case compares snapshot_dir results taken before and after, requiring the
 * directory to be left unchanged. Success cases check the bytes, the permission bits and, for gzip
 * output, that the stored bytes inflate back to the input.
 */
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <array>
#include <csignal>
#include <cstdlib>
#include <string>

#include "dir_snapshot.h"
#include "tool_runner.h"

using testvgm::FileSizeLimit;
#include "vgm/fileio.h"

using namespace vgm;
using testvgm::ByteVec;
using testvgm::DirSnapshot;
using testvgm::snapshot_dir;
using testvgm::TempDir;

namespace {

// Produces n reproducible bytes for a given seed; the i >> 8 term shifts each 256-byte block,
// since seed + 7i alone repeats every 256 bytes. With seed 1, byte 0 is 1 and byte 256 is (1 +
// 1792 + 1) mod 256 = 2.
ByteVec pattern(size_t n, uint8_t seed) {
    ByteVec v(n);
    for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(seed + i * 7 + (i >> 8));
    return v;
}

// Uses lstat, so a symlink reports its own mode. The 07777 mask keeps the permission, setuid,
// setgid and sticky bits and drops the file type.
mode_t mode_of(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(lstat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
}

// A windowBits of 15 + 16 makes zlib expect a gzip header and trailer. The loop drains inflate in
// 4 KiB chunks while it returns Z_OK. The checks afterwards require the stream to end properly
// with no input left over.
ByteVec gunzip(const ByteVec& in) {
    ByteVec out;
    z_stream zs{};
    EXPECT_EQ(inflateInit2(&zs, 15 + 16), Z_OK);
    zs.next_in = const_cast<Bytef*>(in.data());
    zs.avail_in = static_cast<uInt>(in.size());
    uint8_t buf[4096];
    int rc;
    do {
        zs.next_out = buf;
        zs.avail_out = sizeof buf;
        rc = inflate(&zs, Z_NO_FLUSH);
        out.insert(out.end(), buf, buf + (sizeof buf - zs.avail_out));
    } while (rc == Z_OK);
    EXPECT_EQ(rc, Z_STREAM_END);
    EXPECT_EQ(zs.avail_in, 0u) << "bytes after the gzip stream";
    inflateEnd(&zs);
    return out;
}

// 246 + 4 = 250 characters, close to the usual 255-byte file-name limit, used beside short names
// in several tests.
const std::string kLongName = std::string(246, 'n') + ".vgm";  // 250 characters

}  // namespace

TEST(FileIo, WriteFileAtomicCreatesAndReplaces) {
    TempDir dir;
    // A fixed 022 mask makes the expected mode of a newly created file predictable; the old mask
    // is put back after the loop.
    const mode_t mask = umask(022);
    for (const std::string& name : {std::string("out.vgm"), kLongName}) {
        SCOPED_TRACE(name.size());
        const ByteVec first = pattern(3000, 1), second = pattern(10, 2);
        ASSERT_TRUE(write_file_atomic(dir.file(name), first));
        EXPECT_EQ(dir.read(name), first);
        EXPECT_EQ(mode_of(dir.file(name)), 0644u);
        ASSERT_TRUE(write_file_atomic(dir.file(name), second));
        EXPECT_EQ(dir.read(name), second);
    }
    umask(mask);
    // Only the two target names exist afterwards, so no work file survives either write. The
    // listing comes back sorted, with the 'n' name before "out.vgm".
    EXPECT_EQ(dir.list(), (std::vector<std::string>{kLongName, "out.vgm"}));
}

TEST(FileIo, WriteFileAtomicFailureLeavesDirectoryAsItWas) {
    TempDir dir;
    dir.write("out.vgm", pattern(100, 3));
    const DirSnapshot before = snapshot_dir(dir.path());
    {
        // Both 64 KiB payloads exceed the 4096-byte limit. The write must fail whether the target
        // name already exists or is new.
        FileSizeLimit limit(4096);
        EXPECT_FALSE(write_file_atomic(dir.file("out.vgm"), pattern(64 * 1024, 4)));
        EXPECT_FALSE(write_file_atomic(dir.file("new.vgm"), pattern(64 * 1024, 4)));
    }
    // An equal snapshot means the old out.vgm kept its bytes and no partial new.vgm or leftover
    // was created.
    EXPECT_EQ(snapshot_dir(dir.path()), before);
    // A directory that does not exist: nothing to write into.
    EXPECT_FALSE(write_file_atomic(dir.file("missing/out.vgm"), pattern(10, 5)));
    EXPECT_EQ(snapshot_dir(dir.path()), before);
}

// Pieces written in the background from two buffers that take turns, mixed
// with plain appends and a write over the start, make the file in order; a
// background write that fails makes the commit fail and leaves nothing.
TEST(FileIo, PendingFileWritesPiecesInTheBackground) {
    TempDir dir;
    const ByteVec head = pattern(16, 12);
    {
        PendingFile f(dir.file("out.vgm"));
        ByteVec expected;
        std::array<ByteVec, 2> bufs;
        for (int i = 0; i < 40; ++i) {
            // The two buffers alternate, so each is overwritten two rounds after it was queued;
            // append_later must be done with it by then.
            ByteVec& b = bufs[static_cast<size_t>(i % 2)];
            b = pattern(static_cast<size_t>(1000 + 3000 * i), static_cast<uint8_t>(i));  // refilled once its write is done
            f.append_later(b);
            expected.insert(expected.end(), b.begin(), b.end());
            // True for i = 3, 10, 17, 24, 31 and 38, giving six 5-byte plain appends between
            // background pieces whose order must be kept.
            if (i % 7 == 3) {
                const ByteVec small = pattern(5, static_cast<uint8_t>(100 + i));
                f.append(small);
                expected.insert(expected.end(), small.begin(), small.end());
            }
        }
        // Overwrites the first 16 bytes only after every append is queued; expected is patched the
        // same way.
        f.write_at(0, head);
        std::copy(head.begin(), head.end(), expected.begin());
        ASSERT_TRUE(f.commit());
        EXPECT_EQ(dir.read("out.vgm"), expected);
    }
    {
        // Nothing to write still waits for the piece being written: its
        // buffer may be reused at once.
        const ByteVec big = pattern(48 << 20, 15);
        PendingFile f(dir.file("empty.vgm"));
        f.append_later(big);
        f.append_later({});
        struct stat st {};
        ASSERT_EQ(fstat(f.fd(), &st), 0);
        // The empty append_later returns only after the 48 MiB piece is on disk, so the file
        // already holds all of it.
        EXPECT_EQ(static_cast<size_t>(st.st_size), big.size());
    }
    {
        const ByteVec big = pattern(256 * 1024, 13);
        // Each half of the 256 KiB buffer is 128 KiB, so the first background piece already passes
        // the 100 KiB limit.
        FileSizeLimit limit(100 * 1024);
        PendingFile f(dir.file("cut.vgm"));
        f.append_later(Bytes(big.data(), big.size() / 2));
        f.append_later(Bytes(big.data() + big.size() / 2, big.size() / 2));
        // Waits for the queued writes so that ok() reports the background failure; commit then
        // fails as well.
        f.settle();
        EXPECT_FALSE(f.ok());
        EXPECT_FALSE(f.commit());
    }
    {
        // Given up while a piece is being written.
        const ByteVec big = pattern(4 << 20, 14);
        PendingFile f(dir.file("dropped.vgm"));
        f.append_later(big);
    }
    // empty.vgm, cut.vgm and dropped.vgm were never committed, so destroying their PendingFile
    // removed them; only the committed file remains.
    EXPECT_EQ(dir.list(), std::vector<std::string>{"out.vgm"});
}

TEST(FileIo, ReplaceFileKeepsModeAndCompression) {
    TempDir dir;
    const ByteVec old_bytes = pattern(500, 6), data = pattern(20000, 7);
    struct Case {
        std::string name;
        Compression compression;
        mode_t mode;
    };
    for (const Case& c : {Case{"plain.vgm", Compression::Plain, 0640}, Case{"packed.vgz", Compression::Gzip, 0604},
                          Case{kLongName, Compression::Plain, 0755}}) {
        SCOPED_TRACE(c.name);
        dir.write(c.name, old_bytes);
        ASSERT_EQ(chmod(dir.file(c.name).c_str(), c.mode), 0);
        // Each case gets the original file's mode back and its own compression. The gzip case must
        // start with 1F 8B, be smaller than the input and inflate back to it.
        ASSERT_TRUE(replace_file(dir.file(c.name), data, c.compression));
        const ByteVec stored = dir.read(c.name);
        if (c.compression == Compression::Gzip) {
            ASSERT_GE(stored.size(), 2u);
            EXPECT_EQ(stored[0], 0x1F);
            EXPECT_EQ(stored[1], 0x8B);
            EXPECT_LT(stored.size(), data.size());
            EXPECT_EQ(gunzip(stored), data);
        } else {
            EXPECT_EQ(stored, data);
        }
        EXPECT_EQ(mode_of(dir.file(c.name)), c.mode);
    }
    EXPECT_EQ(dir.list(), (std::vector<std::string>{kLongName, "packed.vgz", "plain.vgm"}));
}

TEST(FileIo, ReplaceFileFailureLeavesOriginal) {
    TempDir dir;
    dir.write("song.vgm", pattern(300, 8));
    ASSERT_EQ(chmod(dir.file("song.vgm").c_str(), 0600), 0);
    dir.write("other.vgm", pattern(40, 9));
    const DirSnapshot before = snapshot_dir(dir.path());
    {
        FileSizeLimit limit(4096);
        EXPECT_FALSE(replace_file(dir.file("song.vgm"), pattern(64 * 1024, 10), Compression::Plain));
        // Random bytes stay large when compressed.
        ByteVec noise(64 * 1024);
        uint32_t x = 12345;
        // A linear congruential step keeps the top 8 bits of each state, giving incompressible
        // bytes so the gzip attempt also passes 4096 bytes.
        for (auto& b : noise) b = static_cast<uint8_t>((x = x * 1103515245u + 12345u) >> 24);
        EXPECT_FALSE(replace_file(dir.file("song.vgm"), noise, Compression::Gzip));
    }
    EXPECT_EQ(snapshot_dir(dir.path()), before);
    // There is nothing to replace when the file does not exist, nor when it
    // is not a regular file.
    EXPECT_FALSE(replace_file(dir.file("absent.vgm"), pattern(10, 11), Compression::Plain));
    ASSERT_EQ(mkdir(dir.file("sub").c_str(), 0755), 0);
    EXPECT_FALSE(replace_file(dir.file("sub"), pattern(10, 11), Compression::Plain));
    DirSnapshot after = snapshot_dir(dir.path());
    // The test made sub itself, so it is taken out before comparing with the earlier snapshot.
    after.erase("sub");
    EXPECT_EQ(after, before);
}

TEST(FileIo, ReplaceFileRefusesReadOnlyFile) {
    TempDir dir;
    dir.write("locked.vgm", pattern(20, 16));
    ASSERT_EQ(chmod(dir.file("locked.vgm").c_str(), 0444), 0);
    // The directory itself lets anyone create files beside the locked one.
    ASSERT_EQ(chmod(dir.path().c_str(), 0777), 0);
    const DirSnapshot before = snapshot_dir(dir.path());
    const std::string locked = dir.file("locked.vgm");
    // The child under root exits with 2 if it cannot drop to uid and gid 65534, with 1 if the
    // replace wrongly succeeds and with 0 if it is refused.
    if (geteuid() != 0) {
        EXPECT_FALSE(replace_file(locked, pattern(30, 17), Compression::Plain));
    } else {
        // Root may write any file, so the check runs in a child that has
        // given root up for an unprivileged user.
        EXPECT_EXIT(
            {
                if (setgid(65534) != 0 || setuid(65534) != 0) std::_Exit(2);
                std::_Exit(replace_file(locked, pattern(30, 17), Compression::Plain) ? 1 : 0);
            },
            ::testing::ExitedWithCode(0), "");
    }
    EXPECT_EQ(snapshot_dir(dir.path()), before);
}

TEST(FileIo, ReplaceFileThroughSymlinkReplacesTheTarget) {
    TempDir dir;
    dir.write("real.vgm", pattern(50, 12));
    // A relative link; it must remain a link while real.vgm receives the new bytes, and no other
    // entry appears.
    ASSERT_EQ(symlink("real.vgm", dir.file("link.vgm").c_str()), 0);
    const ByteVec data = pattern(70, 13);
    ASSERT_TRUE(replace_file(dir.file("link.vgm"), data, Compression::Plain));
    struct stat st {};
    ASSERT_EQ(lstat(dir.file("link.vgm").c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    EXPECT_EQ(dir.read("real.vgm"), data);
    EXPECT_EQ(dir.list(), (std::vector<std::string>{"link.vgm", "real.vgm"}));
}

TEST(FileIo, RenameNoreplace) {
    TempDir dir;
    const ByteVec a = pattern(30, 14), b = pattern(31, 15);
    dir.write("a.vgm", a);
    dir.write("b.vgm", b);
    const DirSnapshot before = snapshot_dir(dir.path());

    // A taken name is never replaced, whichever way round.
    EXPECT_EQ(rename_noreplace(dir.file("a.vgm"), dir.file("b.vgm")), RenameResult::TargetExists);
    EXPECT_EQ(rename_noreplace(dir.file("b.vgm"), dir.file("a.vgm")), RenameResult::TargetExists);
    // Renaming a file onto its own name is also reported as TargetExists.
    EXPECT_EQ(rename_noreplace(dir.file("a.vgm"), dir.file("a.vgm")), RenameResult::TargetExists);
    EXPECT_EQ(rename_noreplace(dir.file("absent.vgm"), dir.file("c.vgm")), RenameResult::Failed);
    // A missing source or a missing target directory gives Failed, not TargetExists.
    EXPECT_EQ(rename_noreplace(dir.file("a.vgm"), dir.file("missing/c.vgm")), RenameResult::Failed);
    EXPECT_EQ(snapshot_dir(dir.path()), before);

    ASSERT_EQ(rename_noreplace(dir.file("a.vgm"), dir.file(kLongName)), RenameResult::Renamed);
    DirSnapshot expected = before;
    // The renamed entry keeps its snapshot data under the new name.
    expected[kLongName] = expected["a.vgm"];
    expected.erase("a.vgm");
    EXPECT_EQ(snapshot_dir(dir.path()), expected);
}

TEST(FileIoDeathTest, StoppedRunRemovesItsPendingFiles) {
    // A plain fork: the child sees this test's directory.
    GTEST_FLAG_SET(death_test_style, "fast");
    TempDir dir;
    for (const int sig : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(sig);
        EXPECT_EXIT(
            {
                PendingFile a(dir.file("a.vgm"));
                PendingFile b(dir.file("b.vgm"));
                a.append(pattern(100000, 1));
                b.append(pattern(10, 2));
                std::raise(sig);
            },
            testing::KilledBySignal(sig), "");
        // The child died by the same signal, yet neither pending file is left, so both were
        // removed before the process ended.
        EXPECT_EQ(dir.list(), std::vector<std::string>{});
    }
}
