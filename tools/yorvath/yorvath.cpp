/*
 * Converts an IMF file into a VGM file. run parses the options and reads the file, then picks the
 * entry layout with imf_layout and the rate from -Hz or default_rate. convert_imf walks the 4-byte
 * entries and streams register writes and waits into a builder backed by the pending output file.
 * Delays become samples through timer_period and delay_samples, and the fraction left over carries
 * from one entry to the next.
 */
#include "yorvath.h"

#include <strings.h>

#include <cstdlib>
#include <vector>

#include "vgm/progress.h"
#include "vgm/commands.h"
#include "vgm/frontend.h"
#include "vgm/header.h"

namespace yorvath {

using vgm::Bytes;

// Only the text after the last dot counts: "song.WLF" gives 700, while "a.wlf.bak" or a name with
// no dot gives 560.
uint32_t default_rate(const std::string& name) {
    const size_t dot = name.rfind('.');
    if (dot != std::string::npos && strcasecmp(name.c_str() + dot + 1, "wlf") == 0) return 700;
    return 560;
}

uint32_t timer_period(uint32_t rate) {
    // The 8254 runs at 13125000 / 11 Hz; the periods players use for the
    // known rates are rounded their own way.
    switch (rate) {
        case 700:
        case 701:
            return 0x06A6;
        case 560:
            return 0x0850;
        case 280:
            return 0x10A1;
        // Other rates use the 8254 formula with integer division: rate 1000 gives 13125000 / 11000
        // = 1193.
        default:
            return 13125000u / (rate * 11u);
    }
}

ImfLayout imf_layout(Bytes file, int forced_type) {
    const uint16_t first = vgm::load_le16(file, 0);
    ImfLayout l;
    // Unless -Type forces a type, a nonzero first word selects type 1: a first word of 256 gives
    // entries in bytes 2 to 258, clipped to the file size.
    l.type = forced_type >= 0 ? static_cast<unsigned>(forced_type) : (first != 0 ? 1u : 0u);
    if (l.type == 1) {
        l.start = 2;
        l.end = static_cast<size_t>(first) + 2;
    } else {
        l.start = 0;
        l.end = file.size();
    }
    if (l.end > file.size()) l.end = file.size();
    return l;
}

// Turns ticks times period from PIT counts into 44100 Hz samples, one float step at a time: one
// tick at period 0x0850 is 23408 / 13125 x 44.1, about 78.65 samples.
float delay_samples(uint16_t ticks, uint32_t period) {
    const uint32_t product = static_cast<uint32_t>(ticks) * period;
    float x = static_cast<float>(product);
    x = x * 11.0f;
    x = x / 13125.0f;
    x = x * 44100.0f;
    x = x / 1000.0f;
    return x;
}

capture::VgmFileBuilder convert_imf(Bytes file, const ImfLayout& layout, uint32_t rate, bool loop,
                                    vgm::PendingFile* sink) {
    const uint32_t period = timer_period(rate);
    capture::VgmFileBuilder vgm(file.size() * 2 + vgm::hdr::kSize, sink);
    // Register 0x01 := 0x20 enables the waveform select of the OPL2.
    vgm.register_write(vgm::cmd::kYm3812, 0x01, 0x20);

    const size_t size = file.size();
    float acc = 0.0f;
    uint32_t total = 0;
    vgm::ProgressWalk progress(layout.start, layout.end);
    // Whole entries; one cut short by the end of the file keeps its write.
    const size_t whole_below = size >= 4 ? size - 3 : 0;
    size_t pos = layout.start;
    // pos < whole_below keeps pos + 3 inside the file. For a 10-byte type 0 file, the entries at 0
    // and 4 are read whole and the loop stops at 8; the write after the loop still emits the two
    // bytes there.
    for (; pos < layout.end && pos < whole_below; pos += 4) {
        progress.at(pos);
        vgm.register_write(vgm::cmd::kYm3812, file[pos], file[pos + 1]);
        const auto ticks = static_cast<uint16_t>(file[pos + 2] | file[pos + 3] << 8);
        // No delay and less than a sample held: nothing changes.
        if (ticks == 0 && acc < 1.0f) continue;
        // Whole samples are emitted as soon as acc holds any and are subtracted from it, so the
        // fraction left over adds to the next entry's delay.
        acc = acc + delay_samples(ticks, period);
        const uint32_t n = capture::float_to_u32(acc);
        if (n != 0) {
            vgm.append_samples(n);
            acc = acc - static_cast<float>(n);
            total += n;
        }
    }
    // Reached only when the loop stopped at a partial entry inside the layout; its missing delay
    // bytes are dropped.
    if (pos < layout.end && vgm::in_bounds(size, pos, 2)) vgm.register_write(vgm::cmd::kYm3812, file[pos], file[pos + 1]);

    vgm::VgmHeader& h = vgm.header();
    // total is the sum of every append_samples count, so the header matches the waits written.
    h.set_u32(vgm::hdr::kTotalSamples, total);
    h.set_u32(vgm::hdr::kRate, rate);
    h.set_u32(vgm::hdr::kYm3812Clock, capture::kYm3812Hz);
    vgm.finish(loop);
    return vgm;
}

namespace {

void print_help(vgm::Console& con) {
    con.line("Usage: yorvath [-Loop] [-Hz###] [-Type#] Input.imf [Output.vgm]");
    con.line("");
    con.line("Loop: Makes the song loop from beginning to end.");
    con.line("Hz:   There are 3 known speeds: 280, 560 and 700");
    con.line("      560 is default for .imf, 700 for .wlf files");
    con.line("Type: Can be 0 (no header) or 1 (header with 2-byte file size)");
}

// A number as strtoul reads it with base 0 (0x hexadecimal, 0 octal).
unsigned long option_number(const char* text) { return std::strtoul(text, nullptr, 0); }

}  // namespace

Options parse_options(int argc, char** argv) {
    Options o;
    int arg = 1;
    for (; arg < argc && argv[arg][0] == '-'; ++arg) {
        const char* a = argv[arg];
        if (strcasecmp(a, "-help") == 0) {
            o.action = Action::Help;
            return o;
        } else if (strcasecmp(a, "-Loop") == 0) {
            o.loop = true;
        } else if (strncasecmp(a, "-Hz", 3) == 0) {
            // The number is read with base 0 and cut to 16 bits: -Hz0x230 gives 560, and -Hz0
            // leaves the default taken from the name.
            o.rate = static_cast<uint16_t>(option_number(a + 3));
        } else if (strncasecmp(a, "-Type", 5) == 0) {
            const auto type = static_cast<uint8_t>(option_number(a + 5));
            // Any value other than 0 or 1 after the 8-bit cast, such as -Type2, stops the parse
            // with BadType.
            if ((type & ~1u) != 0) {
                o.action = Action::BadType;
                return o;
            }
            o.forced_type = type;
        } else {
            break;  // not an option: the input name
        }
    }
    o.name_arg = arg;
    return o;
}

int run(int argc, char** argv, vgm::Console& con) {
    vgm::print_banner(con, "yorvath", true);
    const Options opt = parse_options(argc, argv);
    if (opt.action == Action::Help) {
        print_help(con);
        return 0;
    }
    if (opt.action == Action::BadType) {
        con.line("Error: Type must be either 0 or 1!");
        return kExitBadType;
    }

    const std::string name = vgm::obtain_file_name(con, argc, argv, opt.name_arg);
    // An empty name ends the run with exit code 0, while a failed read gives 1.
    if (name.empty()) return 0;
    vgm::start_progress("yorvath");
    const std::optional<vgm::FileBytes> read = capture::read_capture(con, name);
    if (!read) return 1;
    const vgm::Bytes file = *read;
    con.line("");

    const ImfLayout layout = imf_layout(file, opt.forced_type);
    const uint32_t rate = opt.rate != 0 ? opt.rate : default_rate(name);
    con.print("IMF Type: %u, IMF Playback Rate: %u Hz (8254 PIT period 0x%04X)\n", layout.type, rate,
              timer_period(rate));

    // The file is written as it is converted; the header goes in last.
    const std::string out_name =
        capture::vgm_output_name(name, opt.name_arg + 1 < argc ? argv[opt.name_arg + 1] : nullptr);
    // out must stay alive while convert_imf streams into it through the sink pointer, and until
    // write_vgm_file has run.
    vgm::PendingFile out(out_name);
    const capture::VgmFileBuilder vgm = convert_imf(file, layout, rate, opt.loop, &out);
    return capture::write_vgm_file(con, out_name, vgm);
}

}  // namespace yorvath
