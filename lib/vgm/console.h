// The console a program talks to: formatted output to one stream, line input
// from another. Programs take a Console so that tests can run them in-process.
#pragma once

#include <cstdarg>
#include <cstdio>
#include <string>

#include "vgm/progress.h"

namespace vgm {

struct Console {
    FILE* out = stdout;
    FILE* in = stdin;

    [[gnu::format(printf, 2, 3)]] void print(const char* fmt, ...) {
        clear_progress_line();
        va_list ap;
        va_start(ap, fmt);
        std::vfprintf(out, fmt, ap);
        va_end(ap);
    }
    // Text followed by a newline.
    void line(const std::string& text) {
        clear_progress_line();
        std::fputs(text.c_str(), out);
        std::fputc('\n', out);
    }
    void flush() { std::fflush(out); }
};

}  // namespace vgm
