// A progress line for long runs: when standard error is a terminal and a run
// has taken more than about a second, the walks show how far through their
// input they are ("quorvel: 42%") on standard error, and the line is cleared
// when the program ends. Standard output never sees it, and nothing is shown
// when standard error is not a terminal.
//
// start_progress() is called once a program knows its input; walks then call
// progress_step() (or let CommandCursor do it) with their position. A walk
// costs one comparison per command while no report is due.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

namespace vgm {

class Progress {
public:
    // Position in the walk at which the next report is due; SIZE_MAX while
    // progress is off.
    size_t next_due(size_t pos, size_t total) const {
        return enabled_ ? pos + step(total) : SIZE_MAX;
    }
    // Reports `done` of `total` bytes walked (at most a few times a second,
    // and only once the run has taken a second).
    void report(size_t done, size_t total);
    // Clears the line if one was shown.
    void clear();
    // Clears the line and turns progress off.
    void stop() {
        clear();
        enabled_ = false;
        out_ = nullptr;
    }

    bool enabled() const { return enabled_; }

    // Turns progress on when standard error is a terminal; `title` names the
    // program in the line.
    void start(const char* title);
    // Turns progress on, writing to `out` once `quiet_ns` have passed.
    void start_on(const char* title, std::FILE* out, int64_t quiet_ns);

private:
    static size_t step(size_t total) {
        const size_t s = total / 200;
        return s < (size_t{1} << 20) ? (size_t{1} << 20) : s;
    }

    std::FILE* out_ = nullptr;
    int64_t quiet_ns_ = 0;
    bool enabled_ = false;
    bool shown_ = false;
    const char* title_ = "";
    int64_t start_ns_ = 0;
    int64_t last_ns_ = 0;
    int last_percent_ = -1;
};

// The process's progress line.
Progress& progress();

namespace detail {
inline bool progress_line_shown = false;  // a progress line stands on the terminal
}  // namespace detail

// Clears a progress line that is shown, so that console output starts on a
// clean line; costs one test when none is.
inline void clear_progress_line() {
    if (detail::progress_line_shown) [[unlikely]]
        progress().clear();
}

namespace detail {
// Reports `pos` of `total` and returns the position of the next report.
[[gnu::noinline]] inline size_t report_progress(size_t pos, size_t total) {
    progress().report(pos, total);
    return progress().next_due(pos, total);
}
}  // namespace detail

// The progress of a walk: at(pos) at each step costs one comparison while no
// report is due. Nothing takes its address, so a walk's compiler keeps it in
// registers.
class ProgressWalk {
public:
    ProgressWalk(size_t start, size_t total) : total_(total), due_(progress().next_due(start, total)) {}
    void at(size_t pos) {
        if (pos >= due_) [[unlikely]]
            due_ = detail::report_progress(pos, total_);
    }
    // For a walk that checks its bounds once per block of steps: reports as
    // at(pos) does and returns where the block from `pos` ends, `end` or the
    // position of the next report, whichever comes first. That is past `pos`
    // whenever `end` is.
    size_t block_end(size_t pos, size_t end) {
        at(pos);
        return due_ < end ? due_ : end;
    }

private:
    size_t total_;
    size_t due_;
};

// Starts the progress line for a program (see Progress::start).
inline void start_progress(const char* title) { progress().start(title); }

}  // namespace vgm
