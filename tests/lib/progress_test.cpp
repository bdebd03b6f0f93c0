// The progress line: shown by the walks once a run has taken its quiet time,
// on its own stream, and cleared at the end.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "tool_runner.h"
#include "vgm/commands.h"
#include "vgm/cursor.h"
#include "vgm/progress.h"

namespace {

std::string contents(std::FILE* f) {
    std::fflush(f);
    std::rewind(f);
    std::string s;
    char buf[256];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) s.append(buf, n);
    return s;
}

// Walks `data` to its end with a cursor, as the programs do.
size_t walk(const std::vector<uint8_t>& data) {
    vgm::CommandCursor cur(data, 0, vgm::kShortReservedSilent);
    size_t n = 0;
    for (vgm::Command c; cur.next(c);) ++n;
    return n;
}

}  // namespace

TEST(Progress, WalkReportsThenClears) {
    const std::vector<uint8_t> waits(3 << 20, 0x62);  // 3 MiB of one-byte commands
    std::FILE* f = std::tmpfile();
    vgm::progress().start_on("walker", f, 0);
    EXPECT_EQ(walk(waits), waits.size());
    vgm::progress().stop();
    // The first report comes after the first MiB (a third of the input); the
    // next ones wait their turn, so a fast walk shows just that one.
    EXPECT_EQ(contents(f), "\rwalker:  33%\r\r\033[K");
    std::fclose(f);
}

// A walk that passes most commands over reports as one that takes each,
// whether it scans blocks or steps.
TEST(Progress, WalkPassingCommandsOverReportsToo) {
    const std::vector<uint8_t> data(3 << 20, 0x50);  // 3 MiB of two-byte writes
    static constexpr vgm::CommandSelection kWaits = vgm::select_commands(vgm::kTimeOrEnd);
    const bool scan_here = vgm::detail::block_scan_on;
    for (bool scan : {false, scan_here}) {
        vgm::detail::block_scan_on = scan;
        std::FILE* f = std::tmpfile();
        vgm::progress().start_on("walker", f, 0);
        vgm::CommandCursor cur(data, 0, vgm::kShortReservedSilent);
        cur.select(kWaits, UINT64_MAX);
        size_t selected = 0;
        for (vgm::Command c; cur.next_of(c);) selected += vgm::kTimeOrEnd[c.op];
        vgm::progress().stop();
        EXPECT_EQ(selected, 0u);
        EXPECT_EQ(cur.pos(), data.size());
        EXPECT_EQ(contents(f), "\rwalker:  33%\r\r\033[K") << "scan " << scan;
        std::fclose(f);
    }
    vgm::detail::block_scan_on = scan_here;
}

TEST(Progress, BlockWalkEndsEachBlockWhereAReportIsDue) {
    const size_t total = 3 << 20;
    std::FILE* f = std::tmpfile();
    vgm::progress().start_on("walker", f, 0);
    vgm::ProgressWalk progress(0, total);
    std::vector<size_t> ends;
    size_t steps = 0;
    for (size_t pos = 0; pos < total;) {
        ends.push_back(progress.block_end(pos, total));
        for (; pos < ends.back(); pos += 2) ++steps;
    }
    vgm::progress().stop();
    EXPECT_EQ(steps, total / 2);
    EXPECT_EQ(ends, (std::vector<size_t>{1 << 20, 2 << 20, 3 << 20}));
    EXPECT_EQ(contents(f), "\rwalker:  33%\r\r\033[K");
    std::fclose(f);
    // Without progress a block is the whole walk.
    vgm::ProgressWalk off(10, total);
    EXPECT_EQ(off.block_end(10, total), total);
}

TEST(Progress, NothingDuringTheQuietTime) {
    const std::vector<uint8_t> waits(3 << 20, 0x62);
    std::FILE* f = std::tmpfile();
    vgm::progress().start_on("walker", f, int64_t{3600} * 1000000000);
    walk(waits);
    vgm::progress().stop();
    EXPECT_EQ(contents(f), "");
    std::fclose(f);
}

TEST(Progress, OffWithoutATerminal) {
    // The tests' standard error is not a terminal: start() leaves it off.
    vgm::progress().start("walker");
    EXPECT_FALSE(vgm::progress().enabled());
}

TEST(Progress, ConsoleOutputClearsTheLineFirst) {
    const std::vector<uint8_t> waits(3 << 20, 0x62);
    std::FILE* f = std::tmpfile();
    std::FILE* out = std::tmpfile();
    vgm::Console con;
    con.out = out;
    vgm::progress().start_on("walker", f, 0);
    walk(waits);
    con.line("done");  // the report after a walk
    const std::string shown = contents(f);
    vgm::progress().stop();
    EXPECT_EQ(shown, "\rwalker:  33%\r\r\033[K");
    EXPECT_EQ(contents(f), shown);  // nothing left to clear at the end
    EXPECT_EQ(contents(out), "done\n");
    std::fclose(f);
    std::fclose(out);
}
