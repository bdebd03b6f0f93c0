#include "sprandle.h"

#include <string>
#include <vector>

#include "vgm/progress.h"
#include "vgm/commands.h"
#include "vgm/frontend.h"
#include "vgm/header.h"
#include "vgm/messages.h"

namespace sprandle {

using vgm::Bytes;
using vgm::in_bounds;
using vgm::load_le16;
using vgm::load_le32;

namespace {

// Header fields shared by the unversioned, version 0 and version 1 layouts
// (after the 8-byte signature "DBRAWOPL"):
//   unversioned: 8 ms length, 12 byte length, 16 hardware (1 byte), data 17
//   version 0/1: 8 version (major 16 bits, minor 16 bits), 12 ms length,
//                16 byte length, 20 hardware (1 byte in version 0, 4 bytes
//                in version 1), data 21 / 24
//   version 2:   8 version, 12 pair count, 16 ms length, 20 hardware,
//                21 format, 22 compression, 23 short delay code,
//                24 long delay code, 25 code map size, 26 code map
constexpr size_t kSignatureSize = 8;
constexpr uint32_t kVersion1 = 0x00010000;
// Codes below this file position are always register writes in the old
// layouts: the first pairs of a capture set up registers, whatever the code.
constexpr size_t kAlwaysWriteBelow = 0x20;

// The old layouts number the hardware 0 = OPL2, 1 = OPL3, 2 = dual OPL2.
uint32_t renumber_hardware(uint32_t hw) {
    if (hw == 1) return 2;
    if (hw == 2) return 1;
    return hw;
}

uint64_t walk_end(const DroHeader& h, size_t file_size) {
    const uint64_t end = static_cast<uint64_t>(h.data_start) + 2 * h.pairs;
    return end < file_size ? end : file_size;
}

class Emitter {
public:
    Emitter(capture::VgmFileBuilder& vgm, uint32_t hardware) : vgm_(vgm) {
        switch (hardware) {
            case kOneOpl2:
                bank_command_[0] = vgm::cmd::kYm3812;
                break;
            case kTwoOpl2:
                bank_command_[0] = vgm::cmd::kYm3812;
                bank_command_[1] = vgm::cmd::kYm3812Second;
                break;
            case kOpl3:
                bank_command_[0] = vgm::cmd::kYmf262Port0;
                bank_command_[1] = vgm::cmd::kYmf262Port1;
                break;
            default:
                break;
        }
    }

    // The write command of bank 0 or 1; 0 where the hardware type drops the
    // bank's writes.
    uint8_t bank_command(unsigned bank) const { return bank_command_[bank & 1]; }

    void delay(uint32_t ms) {
        counted_ms += ms;
        target_ = ms_to_samples(counted_ms);
    }

    // The wait comes first, even for a write the hardware type drops
    // (command 0).
    void write(uint8_t command, uint8_t reg, uint8_t value) {
        wait();
        if (command != 0) vgm_.register_write(command, reg, value);
    }
    void wait() { vgm_.wait_up_to(target_); }

    uint32_t counted_ms = 0;

private:
    capture::VgmFileBuilder& vgm_;
    uint8_t bank_command_[2] = {0, 0};
    uint32_t target_ = 0;
};

// The walk of the unversioned, version 0 and version 1 layouts. A command
// whose bytes run past the end of the file ends the walk. The result is the
// delays counted, in ms.
uint32_t walk_old(Bytes file, const DroHeader& h, capture::VgmFileBuilder& vgm) {
    Emitter out(vgm, h.hardware);
    const size_t size = file.size();
    const size_t end = h.data_end;
    size_t pos = h.data_start;
    uint8_t command = out.bank_command(0);
    vgm::ProgressWalk progress(pos, end);
    while (pos < end) {
        progress.at(pos);
        const uint8_t c = file[pos];
        if (pos < kAlwaysWriteBelow || c >= 0x05) {
            if (!in_bounds(size, pos, 2)) break;
            out.write(command, c, file[pos + 1]);
            pos += 2;
            continue;
        }
        switch (c) {
            case 0x00:
                if (!in_bounds(size, pos, 2)) return out.counted_ms;
                out.delay(file[pos + 1] + 1u);
                pos += 2;
                break;
            case 0x01: {
                // 0x01 is both the long delay and register 0x01 (waveform
                // select enable). Guess from the bytes that follow: a write
                // is usually followed by the next register number.
                if (!in_bounds(size, pos, 2)) return out.counted_ms;
                const uint8_t next = file[pos + 1];
                const uint8_t after = vgm::load_u8(file, pos + 2);  // 0 past the end
                bool is_write;
                if (after == 0xBD)
                    is_write = true;
                else if ((next & 0xDF) != 0)
                    is_write = false;
                else
                    is_write = after >= 0x20;
                if (is_write) {
                    out.write(command, 0x01, next);
                    pos += 2;
                } else {
                    if (!in_bounds(size, pos, 3)) return out.counted_ms;
                    out.delay(load_le16(file, pos + 1) + 1u);
                    pos += 3;
                }
                break;
            }
            case 0x02:
            case 0x03:
                command = out.bank_command(c - 0x02u);
                pos += 1;
                break;
            default:  // 0x04: escape for registers 0x00-0x04
                if (!in_bounds(size, pos, 3)) return out.counted_ms;
                out.write(command, file[pos + 1], file[pos + 2]);
                pos += 3;
                break;
        }
    }
    return out.counted_ms;
}

// What a version 2 code does, decided once for each of the 256 codes (four
// bytes, read in one load).
struct alignas(4) CodeAction {
    enum Kind : uint8_t { Write, Dropped, ShortDelay, LongDelay, Skip };
    uint8_t command = 0;  // Write: the bank's command
    uint8_t reg = 0;      // Write: the register the code map names
    Kind kind = Skip;
};

// The version 2 walk: every entry is two bytes, a code and a value. The
// result is the delays counted, in ms.
uint32_t walk_v2(Bytes file, const DroHeader& h, capture::VgmFileBuilder& vgm) {
    Emitter out(vgm, h.hardware);
    CodeAction actions[256];
    for (unsigned c = 0; c < 256; ++c) {
        const size_t index = c & 0x7Fu;
        const uint8_t command = out.bank_command(c >> 7);
        if (c == h.short_delay)
            actions[c].kind = CodeAction::ShortDelay;
        else if (c == h.long_delay)
            actions[c].kind = CodeAction::LongDelay;
        else if (index >= h.code_map.size())  // names no register: skipped
            actions[c].kind = CodeAction::Skip;
        else if (command == 0)  // a bank the hardware type drops: only the wait
            actions[c].kind = CodeAction::Dropped;
        else
            actions[c] = {command, h.code_map[index], CodeAction::Write};
    }
    const size_t size = file.size();
    vgm::ProgressWalk progress(h.data_start, h.data_end);
    // Whole entries only: a last byte without its value is not read.
    const size_t stop = std::min<size_t>(h.data_end, size > 0 ? size - 1 : 0);
    for (size_t pos = h.data_start; pos < stop;) {
        for (const size_t block_end = progress.block_end(pos, stop); pos < block_end; pos += 2) {
            const CodeAction a = actions[file[pos]];
            const uint8_t v = file[pos + 1];
            if (a.kind == CodeAction::Write) {
                out.wait();
                vgm.register_write(a.command, a.reg, v);
            } else if (a.kind == CodeAction::Dropped) {
                out.wait();
            } else if (a.kind == CodeAction::ShortDelay) {
                out.delay(v + 1u);
            } else if (a.kind == CodeAction::LongDelay) {
                out.delay((v + 1u) * 256u);
            }
        }
    }
    return out.counted_ms;
}

}  // namespace

uint32_t ms_to_samples(uint32_t ms) {
    const float scaled = static_cast<float>(ms) * 44.1f;
    const float rounded = scaled + 0.5f;
    // At least 0.5 and below 2^38: the 64-bit integer part is exact, and its
    // low 32 bits are what capture::float_to_u32 keeps.
    return static_cast<uint32_t>(static_cast<int64_t>(rounded));
}

std::optional<DroHeader> parse_dro_header(Bytes file) {
    static constexpr uint8_t kSig[kSignatureSize] = {'D', 'B', 'R', 'A', 'W', 'O', 'P', 'L'};
    if (file.size() < kSignatureSize + 4) return std::nullopt;
    for (size_t i = 0; i < kSignatureSize; ++i)
        if (file[i] != kSig[i]) return std::nullopt;

    DroHeader h;
    const uint32_t version = load_le32(file, 8);
    const uint32_t major = load_le16(file, 8);
    const uint32_t minor = load_le16(file, 10);
    if (file[9] != 0 || file[11] != 0) {
        // No version field: bytes 8-11 are already the length in ms.
        h.layout = DroLayout::Unversioned;
        h.data_start = 17;
        if (file.size() < h.data_start) return std::nullopt;
        h.length_ms = version;
        h.pairs = load_le32(file, 12) / 2;
        h.hardware = renumber_hardware(file[16]);
    } else if (version == kVersion1 || major == 1) {
        h.layout = DroLayout::Version1;
        h.version_major = 1;
        h.version_minor = version == kVersion1 ? 0 : minor;
        h.data_start = 24;
        if (file.size() < h.data_start) return std::nullopt;
        h.length_ms = load_le32(file, 12);
        h.pairs = load_le32(file, 16) / 2;
        const uint32_t hardware32 = load_le32(file, 20);
        if (hardware32 > 2 && file[20] <= 2) {
            // Some version 1 captures still carry the one-byte hardware type
            // of version 0 and start their data at 21: read as four bytes,
            // the type takes in the first codes and names no hardware.
            h.data_start = 21;
            h.hardware = renumber_hardware(file[20]);
        } else {
            h.hardware = renumber_hardware(hardware32);
        }
    } else if (major == 0) {
        h.layout = DroLayout::Version0;
        h.version_minor = minor;
        h.data_start = 21;
        if (file.size() < h.data_start) return std::nullopt;
        h.length_ms = load_le32(file, 12);
        h.pairs = load_le32(file, 16) / 2;
        h.hardware = renumber_hardware(file[20]);
    } else if (major == 2) {
        h.layout = DroLayout::Version2;
        h.version_major = 2;
        h.version_minor = minor;
        if (file.size() < 26) return std::nullopt;
        h.pairs = load_le32(file, 12);
        h.length_ms = load_le32(file, 16);
        h.hardware = file[20];
        h.short_delay = file[23];
        h.long_delay = file[24];
        const size_t map_size = file[25];
        h.data_start = 26 + map_size;
        if (file.size() < h.data_start) return std::nullopt;
        h.code_map = file.subspan(26, map_size);
    } else {
        return std::nullopt;
    }
    h.data_end = static_cast<size_t>(walk_end(h, file.size()));
    return h;
}

DroConversion convert_dro(Bytes file, const DroHeader& h, vgm::PendingFile* sink) {
    DroConversion conv{capture::VgmFileBuilder(file.size() * 2 + vgm::hdr::kSize, sink), 0};
    vgm::VgmHeader& vh = conv.vgm.header();
    vh.set_u32(vgm::hdr::kTotalSamples, ms_to_samples(h.length_ms));
    vh.set_u32(vgm::hdr::kRate, 1000);
    switch (h.hardware) {
        case kOneOpl2:
            vh.set_u32(vgm::hdr::kYm3812Clock, capture::kYm3812Hz);
            break;
        case kTwoOpl2:  // two OPL2s, panned left and right
            vh.set_u32(vgm::hdr::kYm3812Clock, capture::kYm3812Hz | vgm::kVariantBit | vgm::kDualChipBit);
            break;
        case kOpl3:
            vh.set_u32(vgm::hdr::kYmf262Clock, capture::kYmf262Hz);
            break;
        default:
            vh.set_u32(vgm::hdr::kYm3812Clock, capture::kYm3812Hz | vgm::kDualChipBit);
            break;
    }

    conv.counted_ms = h.layout == DroLayout::Version2 ? walk_v2(file, h, conv.vgm) : walk_old(file, h, conv.vgm);
    conv.vgm.finish(false);
    return conv;
}

int run(int argc, char** argv, vgm::Console& con) {
    vgm::print_banner(con, "sprandle", true);
    const std::string name = vgm::obtain_file_name(con, argc, argv, 1);
    if (name.empty()) return 0;

    vgm::start_progress("sprandle");
    const std::optional<vgm::FileBytes> read = capture::read_capture(con, name);
    if (!read) return 1;
    const vgm::Bytes file = *read;
    const std::optional<DroHeader> header = parse_dro_header(file);
    if (!header) {
        con.line(vgm::kErrorOpeningFile);
        return 1;
    }
    con.line("");
    con.print("DRO File Version: %u.%02u\n", header->version_major, header->version_minor);

    // The file is written as it is converted; the header goes in last.
    const std::string out_name = capture::vgm_output_name(name, nullptr);
    vgm::PendingFile out(out_name);
    const DroConversion conv = convert_dro(file, *header, &out);
    if (conv.vgm.samples_written() != conv.vgm.header().u32(vgm::hdr::kTotalSamples)) {
        con.line("Warning! There was an error during delay calculations!");
        con.print("DRO ms Header: %u, counted: %u\n", header->length_ms, conv.counted_ms);
        con.line("Please relog the file with DosBox 0.73 or higher.");
    }
    return capture::write_vgm_file(con, out_name, conv.vgm);
}

}  // namespace sprandle
