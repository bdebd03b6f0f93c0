// glimber: takes very short waits between register writes out of a VGM
// stream and adds their time to the next wait.
#pragma once

#include <cstdint>

#include "vgm/console.h"
#include "vgm/loader.h"
#include "vgm/writer.h"

namespace glimber {

struct Options {
    uint16_t threshold = 1;  // waits of at most this many samples are short
    int name_arg = 1;        // argv index of the input name; the output name may follow
};

// Reads "-delay:N" options: N in decimal, 0x hex or 0 octal, low 16 bits;
// the last one counts; 0 or none gives 1. The first argument that is not
// such an option is the input name (argc when there is none).
Options parse_options(int argc, char** argv);

// Result of the walk over one loaded file.
struct WalkResult {
    bool changed = false;        // a short wait was taken out
    uint32_t total_samples = 0;  // waits of the output stream
};

// Walks the stream of `in` into `out`, taking out waits of at most
// `threshold` samples that stand between two commands.
WalkResult walk(vgm::Console& con, const vgm::VgmImage& in, uint16_t threshold, vgm::OutputState& out);

// The whole program: returns its exit code.
int run(int argc, char** argv, vgm::Console& con);

}  // namespace glimber
