// wrengle: converts a RAW OPL capture (data/register byte pairs with delays
// in 8254 PIT ticks times a clock divisor) into a VGM file for one or two
// YM3812 chips.
#pragma once

#include <cstdint>

#include "capture/builder.h"
#include "vgm/bytes.h"
#include "vgm/console.h"

namespace wrengle {

struct Options {
    bool help = false;  // -help: print the usage and stop
    bool loop = false;  // -Loop
    int name_arg = 1;   // argv index of the input name; the output name may follow
};

// Options first (any case), then the input name: the first argument not
// starting with '-' or not an option.
Options parse_options(int argc, char** argv);

// Samples at 44100 Hz for a tick total of the 1193180 Hz timer, rounded to
// the nearest sample.
uint32_t ticks_to_samples(uint64_t ticks);

// Builds the finished VGM file, reporting unknown control codes on `con`.
capture::VgmFileBuilder convert_raw(vgm::Bytes file, bool loop, vgm::Console& con, vgm::PendingFile* sink = nullptr);

// The whole program: returns its exit code.
int run(int argc, char** argv, vgm::Console& con);

}  // namespace wrengle
