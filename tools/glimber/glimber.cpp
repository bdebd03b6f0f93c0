#include "glimber.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "vgm/commands.h"
#include "vgm/cursor.h"
#include "vgm/output.h"
#include "vgm/program.h"

namespace glimber {

namespace {

constexpr const char* kDelayOption = "-delay:";
constexpr size_t kDelayOptionLength = 7;

// Writes held-back time as 0x70-0x7F for up to 16 samples, else 0x61.
void emit_pending(vgm::OutputState& out, uint64_t& pending) {
    while (pending > 0) {
        const uint32_t chunk = pending > 0xFFFF ? 0xFFFF : static_cast<uint32_t>(pending);
        if (chunk <= 16) {
            out.put(static_cast<uint8_t>(0x70 + chunk - 1));
        } else {
            out.put(vgm::cmd::kWait);
            out.put_le16(static_cast<uint16_t>(chunk));
        }
        pending -= chunk;
    }
}

}  // namespace

Options parse_options(int argc, char** argv) {
    Options o;
    int i = 1;
    for (; i < argc && std::strncmp(argv[i], kDelayOption, kDelayOptionLength) == 0; ++i) {
        o.threshold = static_cast<uint16_t>(std::strtoul(argv[i] + kDelayOptionLength, nullptr, 0));
    }
    if (o.threshold == 0) o.threshold = 1;
    o.name_arg = i;
    return o;
}

WalkResult walk(vgm::Console& con, const vgm::VgmImage& in, uint16_t threshold, vgm::OutputState& out) {
    const vgm::Bytes data = in.data();
    const uint64_t loop_at = out.input_loop();
    WalkResult r;
    uint64_t pending = 0;     // samples taken out and not yet written back
    uint32_t input_time = 0;  // all waits of the input so far
    // The commands from `kept` up to the current one are copied as they
    // stand, in one range once something else has to be written.
    size_t kept = in.data_start();
    auto keep_to = [&](size_t pos) {
        out.copy_input(kept, pos - kept);
        kept = pos;
    };
    size_t wait_end = SIZE_MAX;  // where the last wait ended: a wait there follows a wait
    bool held = false;           // that wait was taken out

    // Only the waits, DAC writes, the end and the loop point stop the walk.
    static constexpr vgm::CommandSelection kSelection = vgm::select_commands(vgm::kTimeOrEnd);
    vgm::CommandCursor cur(data, kept, vgm::kShortReservedReporting, &con);
    cur.select(kSelection, loop_at);
    for (vgm::Command c; cur.next_of(c);) {
        const uint8_t op = c.op;
        if (c.pos == loop_at) [[unlikely]] {
            keep_to(c.pos);
            out.record_loop(static_cast<uint32_t>(c.pos));
        }
        if (!vgm::kTimeOrEnd[op]) continue;
        if (op == vgm::cmd::kEnd) break;
        if (vgm::is_dac_write(op)) {
            // A run of DAC writes waits as it stands.
            const size_t len = 1 + cur.take_run(0x80, 0x8F).size();
            keep_to(c.pos);
            out.copy_one_byte_commands(c.pos, len);
            kept = c.pos + len;
            input_time += vgm::dac_waits(data.subspan(c.pos, len));
            continue;
        }
        const uint32_t n = vgm::wait_samples(data, c.pos);
        input_time += n;
        const bool is_long = n > threshold;
        const bool after_wait = wait_end == c.pos;
        const bool after_held = after_wait && held;
        wait_end = c.end();
        held = false;
        if (after_held) {
            // The wait after a held-back one: the held time goes back in
            // before it.
            keep_to(c.pos);
            emit_pending(out, pending);
        } else if (pending == 0 && is_long) {
            // kept as it stands
        } else if (after_wait || c.pos == loop_at) {
            if (pending != 0) {
                keep_to(c.pos);
                emit_pending(out, pending);
            }
        } else if (is_long) {
            keep_to(c.pos);
            kept = c.end();
            pending += n;
            emit_pending(out, pending);
        } else {
            // A short wait right after a command: held back until the
            // next wait.
            keep_to(c.pos);
            kept = c.end();
            pending += n;
            r.changed = true;
            held = true;
        }
    }
    // The commands behind the last wait, up to the end command or to a
    // command cut off by the end of the file, which is kept as it stands.
    const size_t end = cur.pos();
    keep_to(end);
    if (cur.cut_off()) {
        out.record_loop(static_cast<uint32_t>(end));
        out.copy_input(end, data.size() - end);
    }
    // Time still held back at the end is dropped.
    r.total_samples = input_time - static_cast<uint32_t>(pending);
    return r;
}

int run(int argc, char** argv, vgm::Console& con) {
    const Options opt = parse_options(argc, argv);
    const vgm::FrontEnd front{"glimber", true, opt.name_arg, 0, vgm::FixupProfile::Short};
    int exit_code = 0;
    const auto in = vgm::start_vgm_program(con, argc, argv, front, exit_code);
    if (!in) return exit_code;

    // The output is written as the walk goes, the header last; an unchanged
    // file leaves nothing behind.
    const std::string out_name = vgm::output_name(in->base_name, "_no1smpl.vgm", argc, argv, opt.name_arg + 1);
    vgm::PendingFile file(out_name);
    vgm::OutputState out(*in);
    out.stream_to(file);
    const WalkResult r = walk(con, *in, opt.threshold, out);
    if (!r.changed) return 0;

    vgm::finish_output(con, out, *in, vgm::kLoopWarning);
    out.set_u32(vgm::hdr::kTotalSamples, r.total_samples);
    if (!vgm::write_output(con, out_name, out, vgm::MessageStyle::NameWritten)) return vgm::kExitWriteFailed;
    return 0;
}

}  // namespace glimber
