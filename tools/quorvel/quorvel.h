// The command counter: how many commands and notes a VGM file holds, per chip
// type and instance.
#pragma once

#include <array>
#include <cstdint>

#include "vgm/console.h"
#include "vgm/loader.h"

namespace quorvel {

// Note count value meaning "notes are not counted for this chip".
constexpr uint32_t kNotCounted = 0xFFFFFFFF;

// Companion counters (index 32 + chip) count a sub-part of a chip.
constexpr int kCompanionBase = 32;
constexpr int kYmf278bFm = kCompanionBase + 13;
constexpr int kFds = kCompanionBase + 20;
constexpr int kCounterCount = 64;

struct ChipCounter {
    bool present = false;
    uint8_t latch = 0;       // HuC6280: selected channel; OKIM6295: pending phrase (0xFF none)
    uint32_t commands = 0;
    uint32_t notes = 0;
    uint32_t first_write = 0;  // PWM: set after the first write
    uint32_t keys = 0;         // channels currently sounding
};

// Counters of both instances: [instance][counter index 0-63].
struct CounterTable {
    std::array<std::array<ChipCounter, kCounterCount>, 2> c{};

    ChipCounter& at(int instance, int index) { return c[static_cast<size_t>(instance)][static_cast<size_t>(index)]; }
    const ChipCounter& at(int instance, int index) const {
        return c[static_cast<size_t>(instance)][static_cast<size_t>(index)];
    }
};

// Clears the table and sets the present flags from the header's clocks.
void init_counters(const vgm::VgmHeader& h, CounterTable& t);

// The key-on rule of one chip for one attributed register write. `reg` is
// the register as the walk passes it (port in bits 8 and up where the chip
// has ports); `data` the data byte (QSound: the 16-bit value). The counter's
// command has already been counted.
void note_rule(int chip, CounterTable& t, int instance, uint32_t reg, uint32_t data);

// False when note_rule certainly does nothing for a write of register `reg`
// of the chip (only the register writes of 0x51-0x5F go through this test,
// to spare the rule the writes that cannot sound a note).
bool may_key(int chip, uint32_t reg);

// The OPL key registers, the commonest writes that sound notes: for a write
// of register `reg` (port in bit 8) of the chip that the OPL rule treats as
// a plain key bit, that bit's mask (bit 5 of the data sets or clears it);
// 0 for every other write, which goes to note_rule when may_key admits it.
uint32_t opl_key_mask(int chip, uint32_t reg);
// The OPL rule for such a write, without a branch on the data: the key bit
// of `mask` follows bit 5 of `data`, a note counted when it goes on.
inline void opl_key(ChipCounter& c, uint32_t mask, uint32_t data) {
    const uint32_t on = mask & (0u - ((data >> 5) & 1u));
    c.notes += (on & ~c.keys) != 0;
    c.keys = (c.keys & ~mask) | on;
}

// The SN76496 rule for a write (0x50 dd) without a branch on the data: a
// volume write (bits 7 and 4 set) keys its channel (bits 5-6; key bits 4-7)
// on unless the volume is off (0x0F), a note counted when it goes on; any
// other write changes nothing.
struct SnKeyTable {
    std::array<uint32_t, 256> mask{};  // the key bit a data byte sets or clears
    std::array<uint32_t, 256> on{};    // that bit when it sets it, else 0
};
constexpr SnKeyTable kSnKeys = [] {
    SnKeyTable t;
    for (uint32_t dd = 0; dd < 256; ++dd) {
        if ((dd & 0x90) != 0x90) continue;
        t.mask[dd] = 1u << (4 + ((dd >> 5) & 3));
        t.on[dd] = (dd & 0x0F) != 0x0F ? t.mask[dd] : 0;
    }
    return t;
}();
inline void sn_key(ChipCounter& c, uint8_t data) {
    const uint32_t mask = kSnKeys.mask[data], on = kSnKeys.on[data];
    c.notes += (on & ~c.keys) != 0;
    c.keys = (c.keys & ~mask) | on;
}

// Walks the command stream and attributes every command.
void count_commands(const vgm::VgmImage& img, CounterTable& t);

// Prints the report lines.
void print_report(vgm::Console& con, const CounterTable& t);

int run(int argc, char** argv, vgm::Console& con);

}  // namespace quorvel
