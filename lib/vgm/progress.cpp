/*
 * Keeps one process-wide progress line on a stream. start_on turns it on and registers clearing at
 * exit. report writes a carriage-return-framed percentage once the quiet period has passed, at
 * most every 200 ms and only when the percentage changes. clear erases the line and resets the
 * shared flag that clear_progress_line tests.
 */
#include "vgm/progress.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>

namespace vgm {

namespace {

int64_t now_ns() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    // Monotonic time, so changes to the wall clock cannot stall or hurry reports.
    return static_cast<int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
}

constexpr int64_t kQuietNs = 1000000000;  // nothing is shown during the first second
constexpr int64_t kEveryNs = 200000000;   // then at most five reports a second

void clear_at_exit() { progress().clear(); }

}  // namespace

Progress& progress() {
    static Progress p;
    return p;
}

void Progress::start(const char* title) {
    if (isatty(STDERR_FILENO) == 1) start_on(title, stderr, kQuietNs);
}

void Progress::start_on(const char* title, std::FILE* out, int64_t quiet_ns) {
    // Registered only while progress is off, so a start on top of another does not add a second
    // handler.
    if (!enabled_) std::atexit(clear_at_exit);
    enabled_ = true;
    out_ = out;
    quiet_ns_ = quiet_ns;
    title_ = title;
    start_ns_ = now_ns();
    last_ns_ = 0;
    last_percent_ = -1;
}

void Progress::report(size_t done, size_t total) {
    if (!enabled_ || total == 0) return;
    const int64_t t = now_ns();
    if (t - start_ns_ < quiet_ns_ || (shown_ && t - last_ns_ < kEveryNs)) return;
    // Done at or past total shows 100; otherwise it truncates, e.g. 3 of 8 gives 37.
    const int percent = static_cast<int>(done >= total ? 100 : done * 100.0 / static_cast<double>(total));
    if (percent == last_percent_) return;
    std::fprintf(out_, "\r%s: %3d%%\r", title_, percent);
    std::fflush(out_);
    shown_ = true;
    detail::progress_line_shown = true;
    last_ns_ = t;
    last_percent_ = percent;
}

void Progress::clear() {
    if (!shown_) return;
    // Back to the start of the line and erase it.
    std::fprintf(out_, "\r\033[K");
    std::fflush(out_);
    shown_ = false;
    detail::progress_line_shown = false;
}

}  // namespace vgm
