// Runs a program as a child process the way a hostile run needs it: stdout
// and stderr through pipes (so a file-size limit does not cut the console
// log), an optional file-size limit with SIGXFSZ ignored (a write past it
// fails with EFBIG, as on a full disk), an optional switch to an unprivileged
// user (so permissions hold when the tests run as root), and the child's
// peak resident memory from wait4.
#pragma once

#include <sys/resource.h>

#include <string>
#include <vector>

namespace hostile {

struct ChildSetup {
    rlim_t file_size_limit = RLIM_INFINITY;
    bool as_nobody = false;  // run as user and group 65534
};

struct ChildRun {
    int exit_code = -1;  // -1 when a signal ended the child
    int signal = 0;
    std::string out;  // standard output, byte for byte
    std::string err;  // standard error
    long peak_rss_kb = 0;
};

// Exit codes of the child when its set-up failed before the program ran.
constexpr int kSetupFailed = 125;
constexpr int kExecFailed = 127;

// Runs `program` of the build with `args` in `cwd`; stdin is empty.
ChildRun run_child(const std::string& program, const std::vector<std::string>& args, const std::string& cwd,
                   const ChildSetup& setup = {});

}  // namespace hostile
