#include "wrengle.h"

#include <strings.h>

#include <string>
#include <vector>

#include "vgm/progress.h"
#include "vgm/commands.h"
#include "vgm/frontend.h"
#include "vgm/header.h"

namespace wrengle {

using vgm::Bytes;

namespace {

// File layout: 8 bytes signature (not checked), 16-bit clock divisor at 8,
// then (data, register) pairs from byte 10.
constexpr size_t kDivisorOffset = 8;
constexpr size_t kPairsStart = 10;

constexpr uint8_t kRegDelay = 0x00;    // data x divisor ticks
constexpr uint8_t kRegControl = 0x02;  // data: control code
constexpr uint8_t kCtlClock = 0x00;    // next 16 bits: new divisor
constexpr uint8_t kCtlChip0 = 0x01;
constexpr uint8_t kCtlChip1 = 0x02;

}  // namespace

uint32_t ticks_to_samples(uint64_t ticks) {
    // ticks x 44100 / 1193180, with the fraction 4410 / 119318 and half of
    // the divisor (59659) added to round.
    const uint64_t samples = (ticks * 4410u + 59659u) / 119318u;
    return samples > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(samples);
}

capture::VgmFileBuilder convert_raw(Bytes file, bool loop, vgm::Console& con, vgm::PendingFile* sink) {
    capture::VgmFileBuilder vgm(file.size() * 2 + vgm::hdr::kSize, sink);
    const size_t size = file.size();
    bool dual = false;
    if (size > kPairsStart) {
        uint16_t divisor = vgm::load_le16(file, kDivisorOffset);
        // 64 bits: a 32-bit total would wrap after an hour of music.
        uint64_t ticks = 0;
        bool delayed = false;  // a delay since the last write: its wait is due
        uint8_t command = vgm::cmd::kYm3812;
        size_t pos = kPairsStart;
        vgm::ProgressWalk progress(pos, size);
        // Whole pairs only: a last byte without its partner is not read.
        const size_t stop = size - 1;  // size > kPairsStart here
        while (pos < stop) {
            for (const size_t block_end = progress.block_end(pos, stop); pos < block_end; pos += 2) {
                const uint8_t data = file[pos];
                const uint8_t reg = file[pos + 1];
                if (reg == kRegDelay) {
                    ticks += static_cast<uint32_t>(data) * divisor;
                    delayed = true;
                } else if (reg == kRegControl) {
                    if (data == kCtlClock) {
                        // A new divisor cut short by the end of the file is
                        // the last pair: the walk ends with it.
                        if (vgm::in_bounds(size, pos, 4)) divisor = vgm::load_le16(file, pos + 2);
                        pos += 2;
                    } else if (data == kCtlChip0) {
                        command = vgm::cmd::kYm3812;
                    } else if (data == kCtlChip1) {
                        command = vgm::cmd::kYm3812Second;
                        dual = true;
                    } else {
                        con.print("Unknown Control Type 0x%02X found!\n", data);
                    }
                } else {
                    // Writes between delays share one time: converted once.
                    if (delayed) {
                        delayed = false;
                        vgm.wait_up_to(ticks_to_samples(ticks));
                    }
                    vgm.register_write(command, reg, data);
                }
            }
        }
    }

    vgm::VgmHeader& h = vgm.header();
    h.set_u32(vgm::hdr::kTotalSamples, vgm.samples_written());
    h.set_u32(vgm::hdr::kRate, 0);
    h.set_u32(vgm::hdr::kYm3812Clock, capture::kYm3812Hz | (dual ? vgm::kDualChipBit : 0));
    vgm.finish(loop);
    return vgm;
}

Options parse_options(int argc, char** argv) {
    Options o;
    int arg = 1;
    for (; arg < argc && argv[arg][0] == '-'; ++arg) {
        if (strcasecmp(argv[arg], "-help") == 0) {
            o.help = true;
            return o;
        }
        if (strcasecmp(argv[arg], "-Loop") != 0) break;  // not an option: the input name
        o.loop = true;
    }
    o.name_arg = arg;
    return o;
}

int run(int argc, char** argv, vgm::Console& con) {
    vgm::print_banner(con, "wrengle", true);
    const Options opt = parse_options(argc, argv);
    if (opt.help) {
        con.line("Usage: wrengle [-Loop] Input.raw [Output.vgm]");
        con.line("");
        con.line("Loop: Makes the song loop from beginning to end.");
        return 0;
    }

    const std::string name = vgm::obtain_file_name(con, argc, argv, opt.name_arg);
    if (name.empty()) return 0;
    vgm::start_progress("wrengle");
    const std::optional<vgm::FileBytes> read = capture::read_capture(con, name);
    if (!read) return 1;
    const vgm::Bytes file = *read;
    con.line("");

    // The file is written as it is converted; the header goes in last.
    const std::string out_name =
        capture::vgm_output_name(name, opt.name_arg + 1 < argc ? argv[opt.name_arg + 1] : nullptr);
    vgm::PendingFile out(out_name);
    const capture::VgmFileBuilder vgm = convert_raw(file, opt.loop, con, &out);
    return capture::write_vgm_file(con, out_name, vgm);
}

}  // namespace wrengle
