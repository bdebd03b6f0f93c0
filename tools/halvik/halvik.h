// halvik: splits a VGM file that drives two instances of a chip into two
// files, one per instance. Output 0 gets every first-instance command and
// everything without a second-instance form; output 1 gets the second
// instance's commands rewritten into their first-instance form. Each output
// carries the waits that keep its commands at their original sample times.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <vector>

#include "vgm/console.h"
#include "vgm/fileio.h"
#include "vgm/header.h"
#include "vgm/loader.h"

namespace halvik {

struct ChipOutput {
    vgm::VgmHeader header;     // the input's header record, edited for this output
    std::vector<uint8_t> buf;  // the output file from position `flushed` on: its first
                               // `len` bytes (the whole vector once split returns); the
                               // stream starts at the input's data start
    size_t len = 0;
    std::vector<uint8_t> spare;  // a streamed output's other buffer, written while `buf` fills
    vgm::PendingFile* sink = nullptr;  // where the file goes in pieces as it grows, if anywhere
    size_t flushed = 0;        // bytes given to the sink (the header's place among them)
    uint32_t last_sample = 0;  // sample time up to which waits have been written
    uint32_t loop_pos = 0;     // absolute position of the loop point, 0 = none
    bool dac_merge = false;    // the last byte appended is a 0x80 DAC write
    bool has_data = false;     // a command was routed here

    // The write position: the size of the file so far.
    size_t pos() const { return flushed + len; }
    // Room for `n` more bytes, which the caller fills: plain stores into a
    // vector sized ahead, instead of a push_back for each byte. A streamed
    // output's vector holds a piece or two: full, it goes to the sink.
    uint8_t* room(size_t n) {
        make_room(n);
        len += n;
        return buf.data() + len - n;
    }
    // Makes sure that `n` more bytes fit behind the first `len`.
    void make_room(size_t n) {
        if (n > buf.size() - len) [[unlikely]]
            grow(n);
    }
    // Gives the bytes to the sink, but for the last `keep` (a DAC write that
    // a wait may still fold samples into).
    void spill(size_t keep);

private:
    void grow(size_t n);
};

using SplitOutputs = std::array<ChipOutput, 2>;

// The header copies, the walk, the end commands, the GD3 tag and the header
// finishing. Prints "Unknown Command: %X\n" for unknown bytes. Outputs
// without data are left unfinished (they are not written).
// With files, an output goes to its file in pieces as it grows (the header
// last) instead of being held whole.
SplitOutputs split(const vgm::VgmImage& img, vgm::Console& con,
                   const std::array<vgm::PendingFile*, 2>& files = {});

// The whole program. Returns the exit code.
int run(int argc, char** argv, vgm::Console& con);

}  // namespace halvik
