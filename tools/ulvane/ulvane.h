// ulvane: rewrites the panning registers of a VGM file in place so that every
// channel sounds on both sides, and warns about channels it cannot make mono.
#pragma once

#include "vgm/console.h"
#include "vgm/fileio.h"
#include "vgm/loader.h"

namespace ulvane {

// Walks the command stream of `img` and edits its file bytes in place; the
// stream keeps its length and every offset. Prints the walk's warnings.
// Makes the file mono. Given a file, the result is written to it in pieces as
// it is made (complete, not yet committed) and true returned; otherwise the
// result replaces the image's bytes.
bool make_mono(vgm::VgmImage& img, vgm::Console& con, vgm::PendingFile* file = nullptr);

// The whole program: banner, name, load, walk, write. Returns the exit code.
int run(int argc, char** argv, vgm::Console& con);

}  // namespace ulvane
