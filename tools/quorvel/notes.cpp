// Key-on rules: a note is the moment a channel starts to sound.

#include "quorvel.h"

#include "vgm/header.h"

namespace quorvel {

namespace {

bool bit(uint32_t v, unsigned b) { return (v >> b) & 1u; }

// Key bit on: counts a note when the bit was clear. Key bit off: clears it.
void key(ChipCounter& c, unsigned b, bool on) {
    // Only an off-to-on change counts, so repeated key-on writes with no key-off between them give
    // one note; for example b = 9 uses mask 0x200.
    const uint32_t mask = 1u << b;
    if (on) {
        if (!(c.keys & mask)) {
            c.keys |= mask;
            ++c.notes;
        }
    } else {
        c.keys &= ~mask;
    }
}

// Sets or clears a key bit without counting a note.
void mark(ChipCounter& c, unsigned b, bool set) {
    if (set)
        c.keys |= 1u << b;
    else
        c.keys &= ~(1u << b);
}

// Rhythm register (YM2413 0x0E, OPL 0xBD): bit 5 enables the five rhythm
// instruments of bits 0-4, which use key bits 9-13.
void rhythm(ChipCounter& c, uint32_t dd) {
    // With bit 5 clear, all five rhythm bits are cleared without counting, so enabling rhythm
    // again with an instrument bit set counts it anew; for example dd = 0x21 keys bit 9 on.
    if (!(dd & 0x20)) {
        c.keys &= ~(0x1Fu << 9);
        return;
    }
    for (unsigned i = 0; i < 5; ++i) key(c, 9 + i, bit(dd, i));
}

// Moves the command just counted from a chip to its companion counter.
ChipCounter& move_to_companion(CounterTable& t, int instance, int chip) {
    ChipCounter& main = t.at(instance, chip);
    ChipCounter& comp = t.at(instance, kCompanionBase + chip);
    // The caller has already counted the write on the main counter, so this moves that one count;
    // it must run once per write.
    --main.commands;
    ++comp.commands;
    return comp;
}

// YM2203/YM2608/YM2610 SSG: the mixer register enables tones (key bits 13-15)
// and noises (16-18); the volume registers sound the tone channels.
void ssg_rule(ChipCounter& c, uint32_t r, uint32_t dd) {
    if (r == 0x07) {
        // The mixer bits enable on clear, and mark only records the state, so enabling a tone or
        // noise counts no note.
        for (unsigned ch = 0; ch < 3; ++ch) mark(c, 13 + ch, !bit(dd, ch));
        for (unsigned ch = 0; ch < 3; ++ch) mark(c, 16 + ch, !bit(dd, 3 + ch));
    } else if (r >= 0x08 && r <= 0x0A) {
        // r & 3 turns registers 0x08, 0x09 and 0x0A into channels 0, 1 and 2, the same bits 13-15
        // the mixer marks.
        key(c, 13 + (r & 3), (dd & 0x0F) != 0);
    }
}

void opn_key_on(ChipCounter& c, uint32_t r, uint32_t dd, bool six_channels) {
    if (r != 0x28) return;
    // Data bits 0-1 give the slot and, on six-channel chips, bit 2 adds 3; dd = 0xF5 gives slot 4,
    // keyed on since dd >= 0x10.
    unsigned slot = dd & 3;
    if (six_channels && (dd & 4)) slot += 3;
    key(c, slot, dd >= 0x10);
}

void opl_rule(ChipCounter& c, uint32_t r, uint32_t dd) {
    if (r == 0xBD) {
        rhythm(c, dd);
    } else if (r < 0x200 && (r & 0xF0) == 0xB0) {
        // Bit 8 of r selects the second set of nine channels: r = 0x1B3 gives key bit 3 + 9 = 12,
        // following data bit 5.
        key(c, (r & 0x0F) + 9 * (r >> 8), bit(dd, 5));
    }
}

}  // namespace

// Gives the bit opl_rule would key for a plain key register, so opl_key can do the same without a
// branch; 0xBD is left at 0 because it goes through the rhythm rule.
uint32_t opl_key_mask(int chip, uint32_t r) {
    switch (chip) {
        case vgm::chip::YM3812:
        case vgm::chip::YM3526:
        case vgm::chip::YMF262:
        case vgm::chip::Y8950:
            if (r < 0x200 && (r & 0xF0) == 0xB0 && r != 0xBD) return 1u << ((r & 0x0F) + 9 * (r >> 8));
            return 0;
        default:
            return 0;
    }
}

bool may_key(int chip, uint32_t r) {
    switch (chip) {
        case vgm::chip::YM2413:
            // Registers 0x20-0x2F (and their mirrors) carry key bits, and 0x0E the rhythm bits.
            return (r & 0x30) == 0x20 || (r & 0x3F) == 0x0E;
        case vgm::chip::YM2612:
            return r == 0x28;
        case vgm::chip::YM2203:
        case vgm::chip::YM2608:
        case vgm::chip::YM2610:
            return r == 0x28 || (r >= 0x07 && r <= 0x0A);
        case vgm::chip::YM2151:
            return r == 0x08;
        case vgm::chip::YM3812:
        case vgm::chip::YM3526:
        case vgm::chip::YMF262:
            return r < 0x200 && (r & 0xF0) == 0xB0;  // key-on registers and the rhythm register 0xBD
        case vgm::chip::Y8950:
            return (r & 0xF0) == 0xB0 || r == 0x07;
        case vgm::chip::YMZ280B:
            return (r & 0xE3) == 0x01;
        default:
            // Chips not listed send every write to note_rule.
            return true;
    }
}

void note_rule(int chip, CounterTable& t, int instance, uint32_t r, uint32_t dd) {
    // Counts go to the main counter unless a case switches to a companion through
    // move_to_companion.
    ChipCounter& c = t.at(instance, chip);
    switch (chip) {
        case vgm::chip::SN76496:
            // Data 0xBF selects channel (0xBF >> 5) & 3 = 1, key bit 5, at volume 0x0F, so it keys
            // off.
            if ((dd & 0x90) == 0x90) key(c, 4 + ((dd >> 5) & 3), (dd & 0x0F) != 0x0F);
            break;
        case vgm::chip::YM2413:
            if ((r & 0x30) == 0x20) key(c, r & 0x0F, bit(dd, 4));
            if ((r & 0x3F) == 0x0E) rhythm(c, dd);
            break;
        case vgm::chip::YM2612:
            opn_key_on(c, r, dd, true);
            break;
        case vgm::chip::YM2203:
            opn_key_on(c, r, dd, false);
            ssg_rule(c, r, dd);
            break;
        case vgm::chip::YM2608:
        case vgm::chip::YM2610:
            opn_key_on(c, r, dd, true);
            ssg_rule(c, r, dd);
            break;
        case vgm::chip::YM2151:
            // Data bits 0-2 pick the channel; any of bits 3-6 set counts as key-on.
            if (r == 0x08) key(c, dd & 7, (dd & 0x78) != 0);
            break;
        case vgm::chip::SegaPCM:
            // The mask keeps bit 15 clear and the low bits at 0x86; r = 0x96 gives channel 2,
            // keyed on when data bit 0 is clear.
            if ((r & 0x8087) == 0x86) key(c, (r >> 3) & 0x0F, !bit(dd, 0));
            break;
        case vgm::chip::RF5C68:
        case vgm::chip::RF5C164:
            // A clear bit means the channel runs, so each of the eight bits is inverted.
            if (r == 0x08)
                for (unsigned ch = 0; ch < 8; ++ch) key(c, ch, !bit(dd, ch));
            break;
        case vgm::chip::YM3812:
        case vgm::chip::YM3526:
        case vgm::chip::YMF262:
            opl_rule(c, r, dd);
            break;
        case vgm::chip::Y8950:
            opl_rule(c, r, dd);
            // The 0x07 write shares key bit 14 for all its key-ons, following data bit 7.
            if (r == 0x07) key(c, 14, bit(dd, 7));
            break;
        case vgm::chip::YMF278B:
            // Writes with bit 15 set change no key and stay counted on the main counter.
            if (r & 0x8000) break;
            if (r >= 0x200) {
                ChipCounter& fm = move_to_companion(t, instance, chip);
                const uint32_t a = r & 0xFF;
                // The low byte 0x68-0x7F maps to key bits 0-23 of the FM companion, following data
                // bit 7.
                if (a >= 0x68 && a <= 0x7F) key(fm, a - 0x68, bit(dd, 7));
            } else {
                opl_rule(c, r, dd);
            }
            break;
        case vgm::chip::YMF271:
            // reg carries the port in bits 8-15 and the register in 0-7
            if ((r >> 8) <= 3 && (r & 0xFF) <= 0x0F) key(c, 14, bit(dd, 0));
            break;
        case vgm::chip::YMZ280B:
            // r = 0x05 passes the mask 0xE3 and gives channel (0x05 >> 2) & 7 = 1.
            if ((r & 0xE3) == 0x01) key(c, (r >> 2) & 7, bit(dd, 7));
            break;
        case vgm::chip::PWM:
            // Only the first write ever made counts, as the chip's single note.
            if (c.first_write == 0) {
                c.first_write = 1;
                ++c.notes;
            }
            break;
        case vgm::chip::AY8910:
            if (r == 0x07) {
                // The mixer marks bits 0-5 and the volume writes key bits 13-15, so the mixer does
                // not gate those notes.
                for (unsigned i = 0; i < 6; ++i) mark(c, i, !bit(dd, i));
            } else if (r >= 0x08 && r <= 0x0A) {
                key(c, 13 + (r & 3), (dd & 0x0F) != 0);
            }
            break;
        case vgm::chip::GameBoy:
            // Registers 4, 9, 14 and 19 map to channels 0-3; the bit is cleared first, so each
            // write with bit 7 set counts a note.
            if (r <= 0x13 && r % 5 == 4) {
                const unsigned ch = r / 5;
                c.keys &= ~(1u << ch);
                key(c, ch, bit(dd, 7));
            }
            break;
        case vgm::chip::NESAPU:
            if (r == 0x15) {
                for (unsigned ch = 0; ch < 5; ++ch) key(c, ch, bit(dd, ch));
            } else if (r == 0x23) {
                ChipCounter& fds = move_to_companion(t, instance, chip);
                // Register 0x23 is counted for the FDS companion and keys on when bit 7 is clear.
                key(fds, 0, !bit(dd, 7));
            }
            break;
        case vgm::chip::MultiPCM:
        case vgm::chip::uPD7759:
        case vgm::chip::OKIM6258:
        case vgm::chip::K051649:
        case vgm::chip::K054539:
            // Set on every write; print_count shows it as a dash.
            c.notes = kNotCounted;
            break;
        case vgm::chip::OKIM6295:
            if (r != 0x00) break;
            // latch 0xFF means no phrase is pending; for example 0x85 stores phrase 5, then 0x10
            // starts channel 0.
            if (c.latch != 0xFF) {
                // second byte of a phrase command: the channels to start
                for (unsigned ch = 0; ch < 4; ++ch)
                    if (bit(dd, 4 + ch)) key(c, ch, true);
                c.latch = 0xFF;
            } else if (bit(dd, 7)) {
                c.latch = dd & 0x7F;
            } else {
                for (unsigned ch = 0; ch < 4; ++ch)
                    if (bit(dd, 3 + ch)) key(c, ch, false);
            }
            break;
        case vgm::chip::HuC6280:
            // The selected channel persists between writes and starts at 0 from init_counters.
            if (r == 0x00)
                c.latch = dd & 7;
            else if (r == 0x05)
                key(c, c.latch, bit(dd, 7));
            break;
        case vgm::chip::C140:
            // r = 0x25 keys channel 2; the bound 0x180 limits channels to 0-23.
            if ((r & 0x0F) == 5 && r < 0x180) key(c, r >> 4, bit(dd, 7));
            break;
        case vgm::chip::K053260:
            if (r == 0x28)
                for (unsigned ch = 0; ch < 4; ++ch) key(c, ch, bit(dd, ch));
            break;
        case vgm::chip::Pokey:
            // Registers 0x01, 0x03, 0x05 and 0x07 map to channels 0-3, keyed on when bit 7 is
            // clear.
            if (r == 0x01 || r == 0x03 || r == 0x05 || r == 0x07) key(c, r >> 1, !bit(dd, 7));
            break;
        case vgm::chip::QSound:
            // Each of 16 channels has eight registers: a nonzero write to offset 6 keys on, and a
            // zero write to offset 2 keys off.
            if (r < 0x80) {
                const unsigned ch = r >> 3;
                if ((r & 7) == 6)
                    key(c, ch, dd != 0);
                else if ((r & 7) == 2 && dd == 0)
                    key(c, ch, false);
            }
            break;
        default:
            break;
    }
}

}  // namespace quorvel
