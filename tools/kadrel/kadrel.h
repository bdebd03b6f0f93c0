// kadrel: moves every command of a VGM file onto the nearest frame boundary
// of the file's frame rate and reports the largest timing changes.
#pragma once

#include <cstdint>
#include <optional>

#include "vgm/console.h"
#include "vgm/loader.h"
#include "vgm/writer.h"

namespace kadrel {

// How waits are written for a frame rate.
struct FrameTiming {
    uint16_t samples_per_frame = 735;
    uint8_t frame_wait = 0x62;  // the one-byte wait of one frame
    bool long_waits = false;    // an unusual rate: every wait as 0x61
    // The largest multiple of a frame that fits in 16 bits.
    uint16_t largest_wait() const { return static_cast<uint16_t>(0xFFFF - 0xFFFF % samples_per_frame); }
};

// Works out the timing from the header's rate field and prints the rate
// lines. A rate of 0 becomes 60 in the image's header record and file bytes.
// nullopt (after the error line) for a rate that does not divide 44100.
std::optional<FrameTiming> frame_timing(vgm::Console& con, vgm::VgmImage& in);

// Whole frames nearest to `t` samples: integer part of t / frame + 0.5, and
// 0 for 0.
uint32_t frames_near(uint64_t t, uint16_t samples_per_frame);

// frames_near for one frame length, by a multiplication: the walk rounds at
// every wait, and a division there costs more than the rest of the wait.
class FrameRounding {
public:
    explicit FrameRounding(uint16_t samples_per_frame)
        : twice_frame_(2u * samples_per_frame), reciprocal_(~uint64_t{0} / twice_frame_ + 1) {}
    uint32_t operator()(uint64_t t) const {
        // t / frame + 0.5 = (2t + frame) / 2 frame. The high half of the
        // product with the rounded-up reciprocal is exact while 2t + frame
        // stays below 2^40 (its error, under 2^-24, never reaches the next
        // whole number, at least 1 / 2 frame away); past that, a division.
        const uint64_t x = 2 * t + twice_frame_ / 2;
        if (x >> 40) [[unlikely]]
            return static_cast<uint32_t>(x / twice_frame_);
        return static_cast<uint32_t>((static_cast<unsigned __int128>(x) * reciprocal_) >> 64);
    }

private:
    uint64_t twice_frame_;
    uint64_t reciprocal_;  // 2^64 / twice_frame_, rounded up
};

// The largest rounding differences met, with their input positions.
struct RoundingStats {
    int32_t lowest = 0;  // most negative: a command moved later
    uint32_t lowest_at = 0;
    int32_t highest = 0;  // most positive outside the first frame
    uint32_t highest_at = 0;
    int32_t first_frame = 0;  // most positive in the first frame
    uint32_t first_frame_at = 0;
};

// Walks the stream of `in` into `out` with every wait rebuilt on frames.
RoundingStats walk(vgm::Console& con, const vgm::VgmImage& in, const FrameTiming& timing, vgm::OutputState& out);

// The whole program: returns its exit code.
int run(int argc, char** argv, vgm::Console& con);

}  // namespace kadrel
