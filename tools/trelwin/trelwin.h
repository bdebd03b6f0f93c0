// trelwin: converts the FM register traffic of a VGM file between one OPL3
// (YMF262, 0x5E/0x5F), one OPL2 (YM3812, 0x5A) and two OPL2s (dual YM3812,
// 0x5A and 0xAA), and rewrites the two clock fields of the header.
#pragma once

#include <cstdint>

#include "vgm/console.h"
#include "vgm/fileio.h"
#include "vgm/loader.h"

namespace trelwin {

// The conversions, numbered as the program has always numbered them.
enum class OplMode : int {
    OplToDual = 0,      // -3d2: OPL3 -> two OPL2s
    DualToOpl3 = 1,     // -d23: two OPL2s -> OPL3
    DualToSingle = 2,   // -d22: two OPL2s -> one OPL2
    OplToSingle = 3,    // -32:  OPL3 -> one OPL2
};

struct Options {
    bool usage = true;  // the arguments do not have the form below: print the usage
    OplMode mode = OplMode::OplToSingle;
    int name_arg = 0;  // argv index of the input name; the output name may follow
};

// Mode options first (any case, the last one wins), then the input name.
Options parse_options(int argc, char** argv);

// Checks that the loaded file has the chips the mode converts from, printing
// the refusal when it has not, and writes the new clocks into the file bytes.
// False when the run must end without writing.
bool set_clocks(vgm::VgmImage& img, OplMode mode, vgm::Console& con);

// Converts the command stream in the file bytes; prints the warnings. Mode
// d22 drops the second chip's writes and closes the gaps, so the file bytes
// may get shorter; the other modes keep every length and offset.
// Converts `img` as the mode says. Given a file, the converted file is
// written to it in pieces as it is made (complete, not yet committed) and
// the result is true; otherwise it replaces the image's bytes.
bool convert(vgm::VgmImage& img, OplMode mode, vgm::Console& con, vgm::PendingFile* file = nullptr);

// The whole program. Returns the exit code.
int run(int argc, char** argv, vgm::Console& con);

}  // namespace trelwin
