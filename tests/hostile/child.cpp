/*
 * Forks a child that runs a built program with stdin from /dev/null and stdout and stderr going
 * into two pipes, optionally under a file-size limit and as user and group 65534. The parent then
 * reads both pipes until they reach end of file, and reaps the child with wait4 to get its exit
 * status and peak memory.
 */
#include "child.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

#include "tool_runner.h"

namespace hostile {

namespace {

constexpr uid_t kNobody = 65534;

[[noreturn]] void start_program(const std::string& exe, const std::vector<std::string>& args, const std::string& cwd,
                                const ChildSetup& setup, int out_fd, int err_fd) {
    // The pipe descriptors carry O_CLOEXEC, but dup2 makes copies without that flag, so
    // descriptors 0 to 2 survive exec while the pipe ends themselves close.
    const int in_fd = open("/dev/null", O_RDONLY);
    if (in_fd < 0 || dup2(in_fd, 0) < 0 || dup2(out_fd, 1) < 0 || dup2(err_fd, 2) < 0) _exit(kSetupFailed);
    if (chdir(cwd.c_str()) != 0) _exit(kSetupFailed);
    if (setup.file_size_limit != RLIM_INFINITY) {
        signal(SIGXFSZ, SIG_IGN);  // stays ignored across exec
        const struct rlimit lim = {setup.file_size_limit, setup.file_size_limit};
        if (setrlimit(RLIMIT_FSIZE, &lim) != 0) _exit(kSetupFailed);
    }
    // setgroups and setgid need privilege, so they must run before setuid gives it up.
    if (setup.as_nobody && (setgroups(0, nullptr) != 0 || setgid(kNobody) != 0 || setuid(kNobody) != 0))
        _exit(kSetupFailed);
    std::vector<std::string> argv_s = {exe};
    argv_s.insert(argv_s.end(), args.begin(), args.end());
    std::vector<char*> argv;
    // The char pointers point into argv_s, which stays alive until execv.
    for (auto& a : argv_s) argv.push_back(a.data());
    argv.push_back(nullptr);
    execv(exe.c_str(), argv.data());
    _exit(kExecFailed);
}

}  // namespace

ChildRun run_child(const std::string& program, const std::vector<std::string>& args, const std::string& cwd,
                   const ChildSetup& setup) {
    int out_pipe[2], err_pipe[2];
    if (pipe2(out_pipe, O_CLOEXEC) != 0 || pipe2(err_pipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    const std::string exe = testvgm::tool_path(program);
    const pid_t pid = fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) start_program(exe, args, cwd, setup, out_pipe[1], err_pipe[1]);
    // The parent closes its write ends because otherwise read never returns 0 and the loop below
    // never ends.
    close(out_pipe[1]);
    close(err_pipe[1]);

    ChildRun r;
    struct pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
    std::string* sinks[2] = {&r.out, &r.err};
    int open_fds = 2;
    // Both pipes are polled together, so a child that fills one pipe cannot stall while the parent
    // blocks on the other.
    while (open_fds > 0) {
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || fds[i].revents == 0) continue;
            char buf[4096];
            const ssize_t n = read(fds[i].fd, buf, sizeof buf);
            if (n > 0) {
                sinks[i]->append(buf, static_cast<size_t>(n));
            } else if (n == 0 || errno != EINTR) {
                close(fds[i].fd);
                fds[i].fd = -1;
                --open_fds;
            }
        }
    }
    int status = 0;
    struct rusage usage {};
    while (wait4(pid, &status, 0, &usage) < 0 && errno == EINTR) {
    }
    if (WIFEXITED(status)) r.exit_code = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) r.signal = WTERMSIG(status);
    r.peak_rss_kb = usage.ru_maxrss;
    return r;
}

}  // namespace hostile
