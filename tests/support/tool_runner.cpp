/*
 * Implements the scratch directories, file helpers and process launcher of the end-to-end tests. A
 * TempDir owns a directory made by mkdtemp and deletes it recursively when destroyed. run_tool
 * makes its own TempDir to hold the child's stdin, stdout and stderr files. It spawns the tool
 * from the bin directory with cwd as its working directory, waits for it, then reads the captured
 * output back. The corpus helpers list the files of an optional directory of real files.
 */
#include "tool_runner.h"

#include <dirent.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>

extern char** environ;

namespace testvgm {

TempDir::TempDir() {
    // mkdtemp replaces the six X's in place, so this must be a writable array rather than a string
    // literal.
    char tmpl[] = "/tmp/vgmtest_XXXXXX";
    if (!mkdtemp(tmpl)) throw std::runtime_error("mkdtemp failed");
    path_ = tmpl;
}

TempDir::~TempDir() {
    std::error_code ec;
    // Owner permissions on the directory are added back first, so it can still be listed and
    // emptied if they were taken away; the error_code overloads keep the destructor from throwing.
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ec);
    std::filesystem::remove_all(path_, ec);
}

std::string TempDir::write(const std::string& name, const ByteVec& bytes) const {
    const std::string p = file(name);
    FILE* f = std::fopen(p.c_str(), "wb");
    if (!f) throw std::runtime_error("cannot write " + p);
    // Empty input skips fwrite but still leaves an empty file behind.
    if (!bytes.empty()) std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
    return p;
}

ByteVec TempDir::read(const std::string& name) const { return read_path(file(name)); }

ByteVec read_path(const std::string& path) {
    ByteVec out;
    FILE* f = std::fopen(path.c_str(), "rb");
    // A missing or unreadable file gives the same empty result as an empty one.
    if (!f) return out;
    uint8_t buf[65536];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.insert(out.end(), buf, buf + n);
    std::fclose(f);
    return out;
}

std::vector<std::string> corpus_files(const std::vector<std::string>& subdirs) {
    std::vector<std::string> files;
    const std::string root = corpus_dir();
    if (root.empty()) return files;
    for (const std::string& sub : subdirs) {
        const std::string dir = root + "/" + sub;
        DIR* d = opendir(dir.c_str());
        if (!d) continue;
        // Every name starting with a dot is skipped, which drops "." and ".." together with hidden
        // files.
        while (dirent* e = readdir(d))
            if (e->d_name[0] != '.') files.push_back(dir + "/" + e->d_name);
        closedir(d);
    }
    // readdir order is unspecified, so sorting keeps the list of corpus tests in the same order on
    // every run.
    std::sort(files.begin(), files.end());
    return files;
}

bool TempDir::exists(const std::string& name) const {
    struct stat st;
    return ::stat(file(name).c_str(), &st) == 0;
}

std::vector<std::string> TempDir::list() const {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(path_)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

std::string tool_path(const std::string& program) { return std::string(TOOLS_BIN_DIR) + "/" + program; }

RunResult run_tool(const std::string& program, const std::vector<std::string>& args, const std::string& cwd,
                   const std::string& input) {
    TempDir io;
    io.write("stdin", ByteVec(input.begin(), input.end()));
    const std::string in_path = io.file("stdin");
    const std::string out_path = io.file("stdout");
    const std::string err_path = io.file("stderr");

    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    // The spawn itself opens these files as fds 0-2 in the child; io lives until this function
    // returns, so they are read back before it is removed.
    posix_spawn_file_actions_addopen(&fa, 0, in_path.c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&fa, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // The file actions run in order in the child only, so the chdir comes after the opens, and
    // those opens use absolute /tmp paths anyway.
    posix_spawn_file_actions_addchdir_np(&fa, cwd.c_str());

    const std::string exe = tool_path(program);
    // argv[0] is the bare program name, while the executable is started by its full path.
    std::vector<std::string> argv_s = {program};
    argv_s.insert(argv_s.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : argv_s) argv.push_back(a.data());
    argv.push_back(nullptr);

    RunResult r;
    pid_t pid;
    if (posix_spawn(&pid, exe.c_str(), &fa, nullptr, argv.data(), environ) != 0) {
        posix_spawn_file_actions_destroy(&fa);
        throw std::runtime_error("cannot start " + exe);
    }
    posix_spawn_file_actions_destroy(&fa);
    int status = 0;
    waitpid(pid, &status, 0);
    // A child killed by a signal reports 128 plus the signal number: SIGSEGV (11) gives 139, which
    // differs from the 1 that write_fails expects.
    r.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    const ByteVec out = io.read("stdout");
    r.out.assign(out.begin(), out.end());
    const ByteVec err = io.read("stderr");
    r.err.assign(err.begin(), err.end());
    // What the program said on stderr (a sanitizer report, say) still shows
    // in the test's log.
    if (!r.err.empty()) std::fwrite(r.err.data(), 1, r.err.size(), stderr);
    return r;
}

std::string corpus_dir() {
    struct stat st;
    // Only an existing directory counts; otherwise "" makes corpus_files return nothing.
    if (::stat(CORPUS_DIR, &st) == 0 && S_ISDIR(st.st_mode)) return CORPUS_DIR;
    return "";
}

std::string banner(const std::string& title, bool extra_empty_line) {
    // The dash line has one dash per byte of the title, so "Tool" gives "----".
    return title + "\n" + std::string(title.size(), '-') + "\n" + (extra_empty_line ? "\n" : "");
}

}  // namespace testvgm
