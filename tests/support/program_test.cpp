/*
 * Implements the shared check of a run whose output cannot be written: it snapshots the directory,
 * runs the tool there, and fails on any exit code but 1, any stdout other than the expected text,
 * or any difference between the snapshots.
 */
#include "program_test.h"

#include "dir_snapshot.h"

namespace testvgm {

::testing::AssertionResult write_fails(const std::string& program, const std::vector<std::string>& args,
                                       const TempDir& dir, const std::string& expected_out) {
    // Taken before the run so that the final comparison covers everything the tool did to the
    // directory.
    const DirSnapshot before = snapshot_dir(dir.path());
    const RunResult r = run_tool(program, args, dir.path());
    if (r.exit_code != 1) return ::testing::AssertionFailure() << program << " exited with " << r.exit_code;
    if (r.out != expected_out)
        return ::testing::AssertionFailure() << program << " printed\n" << ::testing::PrintToString(r.out)
                                             << "\ninstead of\n" << ::testing::PrintToString(expected_out);
    if (snapshot_dir(dir.path()) != before) return ::testing::AssertionFailure() << program << " changed the directory";
    return ::testing::AssertionSuccess();
}

}  // namespace testvgm
