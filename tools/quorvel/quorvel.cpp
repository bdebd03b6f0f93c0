#include "quorvel.h"

#include <array>
#include <string>

#include "vgm/commands.h"
#include "vgm/cursor.h"
#include "vgm/header.h"
#include "vgm/program.h"

namespace quorvel {

using namespace vgm;

namespace {

constexpr int kNone = -1;

// Chip of a data block type (byte 2 of 0x67), or kNone when not counted.
int chip_of_block_type(uint8_t type) {
    static constexpr int kByType80[16] = {
        chip::SegaPCM, chip::YM2608,  chip::YM2610,   chip::YM2610,  chip::YMF278B, chip::YMF271,
        chip::YMZ280B, chip::YMF278B, chip::Y8950,    chip::MultiPCM, chip::uPD7759, chip::OKIM6295,
        chip::K054539, chip::C140,    chip::K053260,  chip::QSound,
    };
    static constexpr int kStream[3] = {chip::YM2612, chip::RF5C68, chip::RF5C164};
    if (type <= 0x02) return kStream[type];
    if (type >= 0x40 && type <= 0x42) return kStream[type - 0x40];
    if (type >= 0x80 && type <= 0x8F) return kByType80[type - 0x80];
    if (type == 0xC0) return chip::RF5C68;
    if (type == 0xC1) return chip::RF5C164;
    if (type == 0xC2) return chip::NESAPU;
    return kNone;
}

// Chips of the 0xB3-0xBB family, which select the instance with bit 7 of the
// register byte.
int chip_of_bx(uint8_t op) {
    switch (op) {
        case 0xB3: return chip::GameBoy;
        case 0xB4: return chip::NESAPU;
        case 0xB5: return chip::MultiPCM;
        case 0xB6: return chip::uPD7759;
        case 0xB7: return chip::OKIM6258;
        case 0xB8: return chip::OKIM6295;
        case 0xB9: return chip::HuC6280;
        case 0xBA: return chip::K053260;
        case 0xBB: return chip::Pokey;
        default: return kNone;
    }
}

bool dual(const VgmHeader& h, int chip) { return (chip_clock(h, chip) & kDualChipBit) != 0; }

// The command bytes that can count for a chip; the rest (waits, DAC writes,
// stream control, seeks, reserved bytes) are stepped over at once.
constexpr std::array<bool, 256> make_counted_table() {
    std::array<bool, 256> t{};
    for (int b : {0x30, 0x3F, 0x4F, 0x50, 0x67, 0x68, 0xC0, 0xC3, 0xC4}) t[b] = true;
    for (int b = 0x51; b <= 0x5F; ++b) t[b] = true;
    for (int b = 0xA0; b <= 0xBB; ++b) t[b] = true;
    for (int b = 0xD0; b <= 0xD4; ++b) t[b] = true;
    return t;
}
constexpr std::array<bool, 256> kCounted = make_counted_table();

class Attributor {
public:
    Attributor(const VgmHeader& h, CounterTable& t) : h_(h), t_(t) {
        // The register writes 0x51-0x5F and their second-instance forms
        // 0xA1-0xAF, the commonest commands: counter, port and the registers
        // that can sound a note once here instead of for every write. The odd
        // port commands 0x53, 0x57, 0x59 and 0x5F address port 1.
        for (int op = 0x51; op <= 0x5F; ++op) {
            const int chip = chip_of_5x(static_cast<uint8_t>(op));
            const bool port1 = op == 0x53 || op == 0x57 || op == 0x59 || op == 0x5F;
            set_route(op, chip, 0, port1);
            routed_[static_cast<size_t>(op + 0x50)] = true;
            if (chip != kNone && dual(h_, chip)) set_route(op + 0x50, chip, 1, port1);
        }
    }

    // Where a register write of 0x51-0x5F or 0xA1-0xAF goes. Each part is
    // a table of its own indexed by the command byte, so that the walk finds
    // the counter with one load.
    struct Route {
        int8_t chip = kNone;
        int8_t instance = 0;
        uint16_t port = 0;  // added to the register byte
    };
    // The counter of a routed write; null for any other command, and for the
    // second-instance form of a chip the header lacks (such writes count for
    // nothing).
    ChipCounter* counter(uint8_t op) const { return counters_[op]; }

    // A routed write, counted; an OPL key write sets or clears its key bit
    // without a branch (for any other register the mask is 0 and nothing
    // changes), and the rest of the writes that may sound a note go to the
    // note rule. The branch-free key bit spares the walk a mispredicted
    // branch on each of the many key writes of an OPL stream.
    void write(ChipCounter* counter, uint8_t op, uint8_t reg, uint8_t data) {
        ++counter->commands;
        opl_key(*counter, opl_keys_[op][reg], data);
        if (keys_[op][reg]) [[unlikely]] {
            const Route& r = routes_[op];
            note_rule(r.chip, t_, r.instance, reg + r.port, data);
        }
    }

    // A write of the first SN76496 (0x50 dd), the commonest command of many
    // streams: counted, and its key bit set or cleared without a branch.
    void sn_write(uint8_t data) {
        ChipCounter& c = t_.at(0, chip::SN76496);
        ++c.commands;
        sn_key(c, data);
    }

    void count(int chip, int inst) { ++t_.at(inst, chip).commands; }
    void write(int chip, int inst, uint32_t reg, uint32_t data) {
        count(chip, inst);
        note_rule(chip, t_, inst, reg, data);
    }

    // One complete command of `len` bytes at the start of `c`.
    void attribute(Bytes c) {
        const uint8_t op = c[0];
        if (!kCounted[op]) return;
        const uint8_t b1 = load_u8(c, 1), b2 = load_u8(c, 2), b3 = load_u8(c, 3);
        if (routed_[op]) {
            if (ChipCounter* k = counters_[op]) write(k, op, b1, b2);
            return;
        }
        const int hi = b1 >> 7;
        if (op == 0x50) return write(chip::SN76496, 0, 0, b1);
        if (op == 0x30) {
            if (dual(h_, chip::SN76496)) write(chip::SN76496, 1, 0, b1);
            return;
        }
        if (op == 0x4F) return count(chip::SN76496, 0);
        if (op == 0x3F) {
            if (dual(h_, chip::SN76496)) count(chip::SN76496, 1);
            return;
        }
        switch (op) {
            case 0xA0: return write(chip::AY8910, hi, b1 & 0x7F, b2);
            case 0xB0: return write(chip::RF5C68, 0, b1, b2);
            case 0xB1: return write(chip::RF5C164, 0, b1, b2);
            case 0xB2: return write(chip::PWM, 0, 0, 0);
            case 0xC0: return write(chip::SegaPCM, 0, b1 | (b2 << 8), b3);
            case 0xC3: return write(chip::MultiPCM, hi, 0, 0);
            case 0xC4: return write(chip::QSound, 0, b3, (b1 << 8) | b2);
            case 0xD0: return write(chip::YMF278B, 0, (b1 << 8) + b2, b3);
            case 0xD1: return write(chip::YMF271, 0, (b1 << 8) | b2, b3);
            case 0xD2: return write(chip::K051649, hi, 0, 0);
            case 0xD3: return write(chip::K054539, hi, 0, 0);
            case 0xD4: return write(chip::C140, hi, ((b1 & 0x7Fu) << 8) + b2, b3);
            case cmd::kDataBlock: {
                const int chip = chip_of_block_type(b2);
                if (chip != kNone) count(chip, load_le32(c, 3) >> 31);
                return;
            }
            case cmd::kPcmRamWrite:
                if (b2 == 0x01) count(chip::RF5C68, 0);
                if (b2 == 0x02) count(chip::RF5C164, 0);
                return;
            default:
                break;
        }
        if (const int chip = chip_of_bx(op); chip != kNone) write(chip, hi, b1 & 0x7F, b2);
    }

private:
    void set_route(int op, int chip, int instance, bool port1) {
        const auto i = static_cast<size_t>(op);
        routed_[i] = true;
        if (chip == kNone) return;
        Route& r = routes_[i];
        r.chip = static_cast<int8_t>(chip);
        r.instance = static_cast<int8_t>(instance);
        r.port = port1 ? 0x100 : 0;
        counters_[i] = &t_.at(instance, chip);
        for (uint32_t reg = 0; reg < 256; ++reg) {
            opl_keys_[i][reg] = opl_key_mask(chip, reg + r.port);
            keys_[i][reg] = opl_keys_[i][reg] == 0 && may_key(chip, reg + r.port);
        }
    }

    const VgmHeader& h_;
    CounterTable& t_;
    std::array<ChipCounter*, 256> counters_{};
    std::array<bool, 256> routed_{};  // 0x51-0x5F and 0xA1-0xAF
    std::array<Route, 256> routes_{};
    std::array<std::array<bool, 256>, 256> keys_{};  // [op][register byte]: for the note rule
    std::array<std::array<uint32_t, 256>, 256> opl_keys_{};  // [op][register byte]: opl_key_mask
};

std::string counter_name(int index) {
    if (index == chip::YMF278B) return "YMF278B PCM";
    if (index < kChipCount) return kChips[static_cast<size_t>(index)].name;
    if (index == kYmf278bFm) return "YMF278B FM";
    if (index == kFds) return "FDS";
    return "";
}

void print_count(Console& con, uint32_t n, const char* what) {
    if (n == 1)
        con.print("%d %s", 1, what);
    else if (n == kNotCounted)
        con.print("- %ss", what);
    else
        con.print("%d %ss", static_cast<int32_t>(n), what);
}

void print_line(Console& con, const ChipCounter& c, int index, int instance) {
    if (!c.present && c.commands == 0) return;
    con.print("%s #%u: ", counter_name(index).c_str(), static_cast<unsigned>(instance));
    if (!c.present) con.print("!! Clock is Zero !!, ");
    print_count(con, c.commands, "Command");
    con.print(", ");
    print_count(con, c.notes, "Note");
    con.print("\n");
}

}  // namespace

void init_counters(const VgmHeader& h, CounterTable& t) {
    t = CounterTable{};
    for (int inst = 0; inst < 2; ++inst) t.at(inst, chip::OKIM6295).latch = 0xFF;
    for (int k = 0; k < kChipCount; ++k) {
        const uint32_t clock = chip_clock(h, k);
        t.at(0, k).present = clock != 0;
        t.at(1, k).present = clock != 0 && (clock & kDualChipBit);
    }
    const uint32_t nes = chip_clock(h, chip::NESAPU);
    t.at(0, kFds).present = nes != 0 && (nes & kVariantBit);
}

void count_commands(const VgmImage& img, CounterTable& t) {
    Attributor attr(img.header, t);
    // Waits count for nothing: the walk may pass them over.
    static constexpr CommandSelection kSelection = [] {
        std::array<bool, 256> t = kCounted;
        t[cmd::kEnd] = true;
        for (int op = 0x80; op <= 0x8F; ++op) t[static_cast<size_t>(op)] = true;
        return select_commands(t);
    }();
    CommandCursor cur(img.data(), img.data_start(), kLongReservedSilent);
    cur.select(kSelection, UINT64_MAX);
    // A command cut off by the end of the file is not counted.
    for (Command c; cur.next_of(c);) {
        const uint8_t op = c.op;
        // The commonest cases first; routed commands have 3 bytes.
        if (ChipCounter* k = attr.counter(op)) {
            attr.write(k, op, c.bytes[1], c.bytes[2]);
            continue;
        }
        if (op == 0x50) {
            attr.sn_write(c.bytes[1]);
            continue;
        }
        if (!kCounted[op]) {
            // Waits and DAC writes count for no chip: the rest of a run of
            // DAC writes at once.
            if (op == cmd::kEnd) break;
            if (is_dac_write(op)) cur.take_run(0x80, 0x8F);
            continue;
        }
        attr.attribute(c.bytes);
    }
}

void print_report(Console& con, const CounterTable& t) {
    for (int inst = 0; inst < 2; ++inst) {
        for (int k = 0; k < kChipCount; ++k) {
            print_line(con, t.at(inst, k), k, inst);
            print_line(con, t.at(inst, kCompanionBase + k), kCompanionBase + k, inst);
        }
    }
}

int run(int argc, char** argv, Console& con) {
    static constexpr FrontEnd kFrontEnd{"quorvel", true, 1, 0, FixupProfile::FullClearing};
    int exit_code = 0;
    auto img = start_vgm_program(con, argc, argv, kFrontEnd, exit_code);
    if (!img) return exit_code;
    CounterTable table;
    init_counters(img->header, table);
    count_commands(*img, table);
    print_report(con, table);
    return 0;
}

}  // namespace quorvel
