#include "kadrel.h"

#include <algorithm>

#include "vgm/commands.h"
#include "vgm/cursor.h"
#include "vgm/output.h"
#include "vgm/program.h"

namespace kadrel {

std::optional<FrameTiming> frame_timing(vgm::Console& con, vgm::VgmImage& in) {
    uint32_t rate = in.header.u32(vgm::hdr::kRate);
    if (rate == 0) {
        con.line("VGM Frame Rate 0 - set to 60.");
        rate = 60;
        in.header.set_u32(vgm::hdr::kRate, rate);
        vgm::store_le32(in.bytes, vgm::hdr::kRate, rate);
    }
    FrameTiming t;
    if (rate == 60) return t;
    if (rate == 50) {
        t.samples_per_frame = vgm::kFrame50;
        t.frame_wait = vgm::cmd::kWait882;
        return t;
    }
    if (vgm::kSamplesPerSecond % rate == 0) {
        con.print("Warning! Unusual VGM Frame Rate: %u\n", rate);
        t.samples_per_frame = static_cast<uint16_t>(vgm::kSamplesPerSecond / rate);
        t.long_waits = true;
        return t;
    }
    con.line("Error! VGM Frame Rate can't be rounded to whole samples!");
    return std::nullopt;
}

uint32_t frames_near(uint64_t t, uint16_t samples_per_frame) { return FrameRounding(samples_per_frame)(t); }

RoundingStats walk(vgm::Console& con, const vgm::VgmImage& in, const FrameTiming& timing, vgm::OutputState& out) {
    const vgm::Bytes data = in.data();
    const uint64_t frame = timing.samples_per_frame;
    const uint16_t largest = timing.largest_wait();
    const uint64_t loop_at = out.input_loop();
    const FrameRounding rounding(timing.samples_per_frame);
    RoundingStats s;
    uint64_t running = 0;  // waits of the input so far
    uint64_t written = 0;  // waits appended to the output

    // Everything but waits is copied as it stands: the commands between two
    // waits go to the output as one range, [kept, position of the wait).
    size_t kept = in.data_start();
    // Only the waits, DAC writes, the end and the loop point stop the walk.
    static constexpr vgm::CommandSelection kSelection = vgm::select_commands(vgm::kTimeOrEnd);
    vgm::CommandCursor cur(data, kept, vgm::kShortReservedReporting, &con);
    cur.select(kSelection, loop_at);
    for (vgm::Command c; cur.next_of(c);) {
        const uint8_t op = c.op;
        if (c.pos == loop_at) [[unlikely]] {
            out.copy_input(kept, c.pos - kept);
            kept = c.pos;
            out.record_loop(static_cast<uint32_t>(c.pos));
        }
        if (!vgm::kTimeOrEnd[op]) continue;
        if (op == vgm::cmd::kEnd) break;
        if (vgm::is_dac_write(op)) {
            // A run of DAC writes waits as it stands.
            const size_t len = 1 + cur.take_run(0x80, 0x8F).size();
            out.copy_input(kept, c.pos - kept);
            out.copy_one_byte_commands(c.pos, len);
            kept = c.pos + len;
            running += vgm::dac_waits(data.subspan(c.pos, len));
            continue;
        }

        const uint32_t n = vgm::wait_samples(data, c.pos);
        running += n;
        const uint64_t target = uint64_t{rounding(running)} * frame;
        // The largest differences so far; each test is rarely true once the
        // walk is under way, where a test of the sign would go either way.
        if (!(op == vgm::cmd::kWait && n == 0xFFFF)) {
            const uint32_t at = static_cast<uint32_t>(c.pos);
            const int32_t d = static_cast<int32_t>(static_cast<int64_t>(running) - static_cast<int64_t>(target));
            if (d < s.lowest) [[unlikely]]
                s.lowest = d, s.lowest_at = at;
            if (target < frame) [[unlikely]] {
                if (d > s.first_frame) s.first_frame = d, s.first_frame_at = at;
            } else if (d > s.highest) [[unlikely]] {
                s.highest = d, s.highest_at = at;
            }
        }
        const uint64_t r = target - written;
        if (r <= 2 * frame && !timing.long_waits) {
            // None, one or two frames: the commonest outputs of a wait. A
            // frame wait that comes out as itself stays in the range.
            const size_t frames = (r >= frame) + (r >= 2 * frame);
            written = target;
            if (frames == 1 && op == timing.frame_wait) continue;
            out.copy_input(kept, c.pos - kept);
            kept = c.end();
            out.put_up_to_two(timing.frame_wait, frames);
            continue;
        }
        out.copy_input(kept, c.pos - kept);
        kept = c.end();
        while (written < target) {
            const uint64_t left = target - written;
            if (timing.long_waits || left > 2 * frame) {
                const uint16_t w = static_cast<uint16_t>(std::min<uint64_t>(left, largest));
                out.put(vgm::cmd::kWait);
                out.put_le16(w);
                written += w;
            } else {
                for (uint64_t f = 0; f < left / frame; ++f) out.put(timing.frame_wait);
                written += left;
            }
        }
    }
    // The commands behind the last wait, up to the end command or to a
    // command cut off by the end of the file, which is kept as it stands.
    const size_t end = cur.pos();
    out.copy_input(kept, end - kept);
    if (cur.cut_off()) {
        out.record_loop(static_cast<uint32_t>(end));
        out.copy_input(end, data.size() - end);
    }
    return s;
}

int run(int argc, char** argv, vgm::Console& con) {
    static constexpr vgm::FrontEnd kFrontEnd{"kadrel", true, 1, 0, vgm::FixupProfile::Short};
    int exit_code = 0;
    auto in = vgm::start_vgm_program(con, argc, argv, kFrontEnd, exit_code);
    if (!in) return exit_code;

    const auto timing = frame_timing(con, *in);
    if (!timing) return 0;  // nothing converted, nothing written
    const uint16_t spf = timing->samples_per_frame;
    const uint32_t total = in->header.u32(vgm::hdr::kTotalSamples);
    const uint32_t loop = in->header.u32(vgm::hdr::kLoopSamples);
    const uint32_t frames = frames_near(total, spf);
    const uint32_t intro = frames_near(static_cast<uint32_t>(total - loop), spf);

    // The output is written as the walk goes; the header goes in last.
    const std::string out_name = vgm::output_name(in->base_name, "_frame.vgm", argc, argv, 2);
    vgm::PendingFile file(out_name);
    vgm::OutputState out(*in);
    out.stream_to(file);
    const RoundingStats s = walk(con, *in, *timing, out);
    vgm::finish_output(con, out, *in, vgm::kLoopWarning);
    out.set_u32(vgm::hdr::kTotalSamples, frames * spf);
    out.set_u32(vgm::hdr::kLoopSamples, (frames - intro) * spf);

    con.line("Maximum Rounding Difference:");
    con.print("\t%d at %06X\n\t%d at %06X\n\t%d at %06X (first frame only)\n", s.lowest, s.lowest_at, s.highest,
              s.highest_at, s.first_frame, s.first_frame_at);
    if (!vgm::write_output(con, out_name, out, vgm::MessageStyle::NameWritten)) return vgm::kExitWriteFailed;
    return 0;
}

}  // namespace kadrel
