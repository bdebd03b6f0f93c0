// End-to-end tests of the command counter: fixture files built byte by byte,
// run through the real executable, stdout compared exactly.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <functional>

#include "quorvel.h"
#include "tool_runner.h"
#include "vgm/header.h"
#include "vgm_builder.h"

using namespace testvgm;

namespace {

// Builds the exact start of stdout for a name given on the command line: the banner, the echoed
// name, then one empty line. A name typed at the prompt gets a different start, which
// GzipAndPrompt checks by itself.
const std::string kPrefixFor(const std::string& name) { return banner("quorvel") + "File Name:\t" + name + "\n\n"; }

// Runs quorvel on the file and returns the report lines (after the banner,
// the name and the empty line of loading).
std::string report(const ByteVec& file, const std::string& name = "t.vgm", const std::string& subdir = "") {
    // Each call gets a fresh directory, and the tool runs with it as its working directory, so
    // `name` stays relative.
    TempDir dir;
    // Only one level is created, so `subdir` must be exactly the directory part of `name`.
    if (!subdir.empty()) {
        EXPECT_EQ(::mkdir(dir.file(subdir).c_str(), 0755), 0);
    }
    dir.write(name, file);
    const RunResult r = run_tool("quorvel", {name}, dir.path());
    // Every caller expects a clean exit here; failing loads are run through run_tool directly in
    // LoadFailures.
    EXPECT_EQ(r.exit_code, 0);
    const std::string prefix = kPrefixFor(name);
    // This check does not stop the test, so a wrong prefix is reported and the report lines are
    // still returned for comparison.
    EXPECT_EQ(r.out.substr(0, prefix.size()), prefix);
    // If the output is shorter than the prefix, the whole output is returned so the caller's
    // comparison also fails visibly. Output that is exactly the prefix yields "", which is what
    // the shortest damaged file expects.
    return r.out.size() >= prefix.size() ? r.out.substr(prefix.size()) : r.out;
}

// One end-to-end case: `what` labels a failure, `build` adds clocks and commands, `expected` is
// everything after the prefix, and `version` is the header version.
struct ReportCase {
    const char* what;
    std::function<void(VgmBuilder&)> build;
    std::string expected;
    uint32_t version = 0x151;
};

void run_cases(const std::vector<ReportCase>& cases) {
    for (const auto& c : cases) {
        // The second argument is where the command stream starts. Versions from 0x150 use 0x100,
        // and DamagedFiles relies on that offset for the first command. Older versions use 0x40.
        VgmBuilder b(c.version, c.version >= 0x150 ? 0x100 : 0x40);
        // The end command is appended after the callback, so no case adds its own.
        c.build(b);
        b.end();
        EXPECT_EQ(report(b.build()), c.expected) << c.what;
    }
}

}  // namespace

// The cases cover which line each write is charged to, and the wording of each line. "1 Command"
// is singular and "0 Commands" plural. A line whose chip has no clock gets the zero-clock mark. A
// chip whose notes are not counted shows a dash.
TEST(Quorvel, AttributionAndReportForms) {
    run_cases({
        {"clock without commands: plural zero forms",
         [](VgmBuilder& b) { b.clock(0x2C, 7670453); },
         "YM2612 #0: 0 Commands, 0 Notes\n"},
        {"commands for a chip without clock",
         [](VgmBuilder& b) { b.cmd({0x52, 0x22, 0x00}); },
         "YM2612 #0: !! Clock is Zero !!, 1 Command, 0 Notes\n"},
        {"second-instance command without the dual bit is not counted",
         [](VgmBuilder& b) { b.clock(0x2C, 7670453).cmd({0xA2, 0x28, 0xF0}); },
         "YM2612 #0: 0 Commands, 0 Notes\n"},
        {"second-instance command with the dual bit",
         [](VgmBuilder& b) { b.clock(0x2C, 7670453 | 0x40000000).cmd({0xA2, 0x28, 0xF0}).cmd({0xA3, 0x30, 0x01}); },
         "YM2612 #0: 0 Commands, 0 Notes\nYM2612 #1: 2 Commands, 1 Note\n"},
        {"AY8910 selects its instance by bit 7 of the register",
         [](VgmBuilder& b) { b.clock(0x74, 1789772).cmd({0xA0, 0x88, 0x0F}).cmd({0xA0, 0x08, 0x0F}); },
         "AY8910 #0: 1 Command, 1 Note\nAY8910 #1: !! Clock is Zero !!, 1 Command, 1 Note\n"},
        {"FDS companion follows the NES APU line",
         [](VgmBuilder& b) {
             // Bit 31 of the NES APU clock is set. Register 0x15 goes to the APU line, and its
             // expected five notes match the five set bits of 0x1F. The three register 0x23 writes
             // go to the FDS line.
             b.clock(0x84, 1789772 | 0x80000000).cmd({0xB4, 0x15, 0x1F}).cmd({0xB4, 0x23, 0x00}).cmd({0xB4, 0x23, 0x80})
                 .cmd({0xB4, 0x23, 0x00});
         },
         "NES APU #0: 1 Command, 5 Notes\nFDS #0: 3 Commands, 2 Notes\n"},
        {"FDS writes without the variant bit",
         [](VgmBuilder& b) { b.clock(0x84, 1789772).cmd({0xB4, 0x23, 0x00}); },
         "NES APU #0: 0 Commands, 0 Notes\nFDS #0: !! Clock is Zero !!, 1 Command, 1 Note\n"},
        {"YMF278B PCM and FM lines; a port byte with bit 7 takes no note rule",
         [](VgmBuilder& b) {
             // Five 0xD0 writes: the expected report puts four on the clocked PCM line and one on
             // the FM line. Only the 0x60 clock is set, so the FM line gets the zero-clock mark.
             b.clock(0x60, 33868800).cmd({0xD0, 0x00, 0xB0, 0x20}).cmd({0xD0, 0x01, 0xB0, 0x20}).cmd({0xD0, 0x02, 0x68, 0x80})
                 .cmd({0xD0, 0x82, 0x68, 0x80}).cmd({0xD0, 0x80, 0xB1, 0x20});
         },
         "YMF278B PCM #0: 4 Commands, 2 Notes\nYMF278B FM #0: !! Clock is Zero !!, 1 Command, 1 Note\n"},
        {"data blocks count for the chip of their type and instance",
         [](VgmBuilder& b) {
             // Four blocks produce three counted commands, one on each printed line, so one of the
             // four block types is charged to no chip.
             b.clock(0x40, 12500000).data_block(0x41, {1, 2, 3}).data_block(0x01, {1}, true).data_block(0x80, {1})
                 .data_block(0x3F, {1});
         },
         "SegaPCM #0: !! Clock is Zero !!, 1 Command, 0 Notes\nRF5C68 #0: 1 Command, 0 Notes\n"
         "RF5C68 #1: !! Clock is Zero !!, 1 Command, 0 Notes\n"},
        {"PCM RAM writes count for RF5C68 and RF5C164 only",
         [](VgmBuilder& b) {
             // Byte 2 of each 0x68 write names the chip. Type 0x06 adds no line and no command,
             // leaving one command on RF5C68 #0.
             b.clock(0x40, 12500000).cmd({0x68, 0x66, 0x01, 0, 0, 0, 0, 0, 0, 1, 0, 0})
                 .cmd({0x68, 0x66, 0x06, 0, 0, 0, 0, 0, 0, 1, 0, 0});
         },
         "RF5C68 #0: 1 Command, 0 Notes\n"},
        {"bytes without length are skipped, 0x40-0x4E take three bytes, uncounted commands",
         [](VgmBuilder& b) {
             // Several 0x50 bytes sit inside other commands' operands. The zero count shows the
             // walk stepped over them as operands instead of reading them as SN76496 writes.
             b.clock(0x0C, 3579545).cmd({0x96, 0x00, 0x45, 0x50, 0x50, 0x30, 0x90}).cmd({0xC1, 0, 0, 0})
                 .cmd({0xE0, 0, 0, 0, 0}).cmd({0x90, 0, 0, 0, 0}).wait(100).cmd({0x62, 0x80, 0x7F});
         },
         "SN76496 #0: 0 Commands, 0 Notes\n"},
        {"MultiPCM notes are not counted",
         [](VgmBuilder& b) { b.clock(0x88, 8000000).cmd({0xB5, 0x01, 0x02}).cmd({0xC3, 0x80, 0x00, 0x00}); },
         "MultiPCM #0: 1 Command, - Notes\nMultiPCM #1: !! Clock is Zero !!, 1 Command, - Notes\n"},
        {"old version: YM2612 clock cleared, zero-clock mark",
         [](VgmBuilder& b) { b.clock(0x10, 3579545).clock(0x2C, 7670453).cmd({0x52, 0x28, 0xF0}); },
         "YM2413 #0: 0 Commands, 0 Notes\nYM2612 #0: !! Clock is Zero !!, 1 Command, 1 Note\n", 0x101},
        {"companions print after their chip, instance 0 before 1",
         [](VgmBuilder& b) {
             // Bit 30 makes the SN76496 dual. 0x30 writes go to instance 1 and 0x50 writes to
             // instance 0. Every instance 0 line prints before any instance 1 line, so SN76496 #1
             // follows AY8910 #0.
             b.clock(0x0C, 3579545 | 0x40000000).clock(0x74, 1789772).cmd({0x30, 0x9F}).cmd({0x50, 0x90});
         },
         "SN76496 #0: 1 Command, 1 Note\nAY8910 #0: 0 Commands, 0 Notes\nSN76496 #1: 1 Command, 0 Notes\n"},
    });
}

TEST(Quorvel, NoteRules) {
    // Returns a builder callback that writes each (register, data) pair with the same command
    // byte, in the order given.
    auto opl = [](uint8_t op, std::initializer_list<std::pair<uint8_t, uint8_t>> writes) {
        return [op, writes](VgmBuilder& b) {
            for (auto [r, d] : writes) b.cmd({op, r, d});
        };
    };
    // A note is counted when a key goes from up to down. For YM2612, F0, F0, 00, F0 gives two
    // notes from four commands, because the repeated F0 finds the keys already down.
    run_cases({
        {"YM2612 key on, repeat, key off",
         [&](VgmBuilder& b) { b.clock(0x2C, 7670453); opl(0x52, {{0x28, 0xF0}, {0x28, 0xF0}, {0x28, 0x00}, {0x28, 0xF0}})(b); },
         "YM2612 #0: 4 Commands, 2 Notes\n"},
        {"YM2612 0xF4 is the fourth channel",
         [&](VgmBuilder& b) { b.clock(0x2C, 7670453); opl(0x52, {{0x28, 0xF4}, {0x28, 0xF0}})(b); },
         "YM2612 #0: 2 Commands, 2 Notes\n"},
        {"YM2203 ignores bit 2 of the slot",
         [&](VgmBuilder& b) { b.clock(0x44, 3000000); opl(0x55, {{0x28, 0xF4}, {0x28, 0xF0}})(b); },
         "YM2203 #0: 2 Commands, 1 Note\n"},
        {"YM2203 mixer and volume share key bits",
         [&](VgmBuilder& b) {
             b.clock(0x44, 3000000);
             // The four writes yield one note in all, so raising the volume again after 0x00
             // starts no second note.
             opl(0x55, {{0x07, 0x38}, {0x08, 0x0F}, {0x08, 0x00}, {0x08, 0x0F}})(b);
         },
         "YM2203 #0: 4 Commands, 1 Note\n"},
        {"YM3812 rhythm",
         [&](VgmBuilder& b) { b.clock(0x50, 3579545); opl(0x5A, {{0xBD, 0x30}, {0xBD, 0x21}, {0xBD, 0x00}, {0xBD, 0x30}})(b); },
         "YM3812 #0: 4 Commands, 3 Notes\n"},
        {"YMF262 port 1 channel shares the rhythm key bit",
         [&](VgmBuilder& b) { b.clock(0x5C, 14318180); opl(0x5F, {{0xB3, 0x20}})(b); opl(0x5E, {{0xBD, 0x28}})(b); },
         "YMF262 #0: 2 Commands, 1 Note\n"},
        {"YM2413 key and rhythm",
         [&](VgmBuilder& b) { b.clock(0x10, 3579545); opl(0x51, {{0x20, 0x10}, {0x25, 0x10}, {0x20, 0x10}, {0x0E, 0x3F}})(b); },
         "YM2413 #0: 4 Commands, 7 Notes\n"},
        {"YM2151 key on",
         [&](VgmBuilder& b) { b.clock(0x30, 3579545); opl(0x54, {{0x08, 0x78}, {0x08, 0x79}, {0x08, 0x00}, {0x08, 0x08}})(b); },
         "YM2151 #0: 4 Commands, 3 Notes\n"},
        {"SN76496 volume latches",
         [](VgmBuilder& b) { b.clock(0x0C, 3579545).cmd({0x50, 0x90, 0x50, 0x90, 0x50, 0x9F, 0x50, 0xB0, 0x50, 0x80}); },
         "SN76496 #0: 5 Commands, 2 Notes\n"},
        {"GameBoy counts every key-on",
         [](VgmBuilder& b) { b.clock(0x80, 4194304).cmd({0xB3, 0x04, 0x80, 0xB3, 0x04, 0x80, 0xB3, 0x09, 0x00}); },
         "GameBoy #0: 3 Commands, 2 Notes\n"},
        {"OKIM6295 phrase commands",
         [](VgmBuilder& b) {
             b.clock(0x98, 1000000);
             // Each write goes to register 0 with the listed byte; the seven writes yield two
             // notes.
             for (uint8_t d : {0x81, 0x10, 0x08, 0x81, 0x10, 0x81, 0x10}) b.cmd({0xB8, 0x00, d});
         },
         "OKIM6295 #0: 7 Commands, 2 Notes\n"},
        {"PWM counts one note",
         [](VgmBuilder& b) { b.clock(0x70, 23011361).cmd({0xB2, 0x00, 0x01, 0xB2, 0x10, 0x01, 0xB2, 0x20, 0x01}); },
         "PWM #0: 3 Commands, 1 Note\n"},
        {"YMF271 one key bit for the chip",
         [](VgmBuilder& b) {
             b.clock(0x64, 16934400).cmd({0xD1, 0x00, 0x00, 0x01}).cmd({0xD1, 0x01, 0x02, 0x01}).cmd({0xD1, 0x01, 0x02, 0x00})
                 .cmd({0xD1, 0x03, 0x0F, 0x01}).cmd({0xD1, 0x04, 0x00, 0x00}).cmd({0xD1, 0x04, 0x00, 0x01});
         },
         "YMF271 #0: 6 Commands, 2 Notes\n"},
        {"HuC6280 latch selects the channel",
         [](VgmBuilder& b) {
             b.clock(0xA4, 3579545);
             // Register 0 latches the channel and register 5 writes to it. Channel 1 is keyed,
             // then channel 2, then channel 1 again while its key is already down, giving two
             // notes.
             for (auto [r, d] : std::vector<std::pair<uint8_t, uint8_t>>{{0, 1}, {5, 0x80}, {0, 2}, {5, 0x80}, {0, 1}, {5, 0x80}})
                 b.cmd({0xB9, r, d});
         },
         "HuC6280 #0: 6 Commands, 2 Notes\n"},
        {"SegaPCM, RF5C68, C140, K053260, Pokey, QSound, YMZ280B, Y8950",
         [](VgmBuilder& b) {
             // The expected lines follow a fixed chip order, not the order of the writes: Y8950
             // prints before YMZ280B and C140, although its write comes last.
             b.clock(0x38, 4000000).clock(0x40, 12500000).clock(0xA8, 21390).clock(0xAC, 3579545).clock(0xB0, 1789772)
                 .clock(0xB4, 4000000).clock(0x68, 16934400).clock(0x58, 3579545);
             b.cmd({0xC0, 0x86, 0x00, 0x00}).cmd({0xC0, 0x8E, 0x00, 0x01});  // SegaPCM: channel 0 on, channel 1 off
             b.cmd({0xB0, 0x08, 0xFC});                                       // RF5C68: channels 0 and 1
             b.cmd({0xD4, 0x01, 0x05, 0x80}).cmd({0xD4, 0x01, 0x85, 0x80});  // C140: 0x105 on; 0x185 out of range
             b.cmd({0xBA, 0x28, 0x05});                                       // K053260: channels 0 and 2
             b.cmd({0xBB, 0x01, 0x00}).cmd({0xBB, 0x02, 0x00});              // Pokey: 0x01 only
             b.cmd({0xC4, 0x00, 0x01, 0x06}).cmd({0xC4, 0x00, 0x00, 0x02}).cmd({0xC4, 0x00, 0x01, 0x06});  // QSound
             b.cmd({0x5D, 0x01, 0x80}).cmd({0x5D, 0x05, 0x80});              // YMZ280B: two voices
             b.cmd({0x5C, 0x07, 0x80});                                       // Y8950 ADPCM
         },
         "SegaPCM #0: 2 Commands, 1 Note\nRF5C68 #0: 1 Command, 2 Notes\nY8950 #0: 1 Command, 1 Note\n"
         "YMZ280B #0: 2 Commands, 2 Notes\nC140 #0: 2 Commands, 1 Note\nK053260 #0: 1 Command, 2 Notes\n"
         "Pokey #0: 2 Commands, 1 Note\nQSound #0: 3 Commands, 2 Notes\n"},
    });
}

// The walk hands a 0x51-0x5F register write to the note rule only when
// may_key admits its register: every write it holds back must be one the rule
// leaves without effect, whatever the data and the keys already down.
TEST(Quorvel, KeyFilterHoldsBackOnlyWritesWithoutEffect) {
    // Compares every field the note rule can change. A held-back write must leave all of them
    // untouched.
    auto same = [](const quorvel::ChipCounter& a, const quorvel::ChipCounter& b) {
        return a.commands == b.commands && a.notes == b.notes && a.keys == b.keys && a.latch == b.latch &&
               a.first_write == b.first_write;
    };
    for (int op = 0x51; op <= 0x5F; ++op) {
        // Each opcode from 0x51 to 0x5F is mapped to its chip, so chips shared by several opcodes
        // are checked more than once.
        const int chip = vgm::chip_of_5x(static_cast<uint8_t>(op));
        size_t held_back = 0;
        // Registers 0 to 0x1FF cover both ports of a nine-bit register address.
        for (uint32_t reg = 0; reg < 0x200; ++reg) {
            if (quorvel::may_key(chip, reg)) continue;
            ++held_back;
            // The key states tried are: nothing down, everything down, and every other low bit
            // down.
            for (uint32_t keys : {0u, 0xFFFFFFFFu, 0x0000AAAAu}) {
                for (uint32_t data = 0; data < 256; ++data) {
                    quorvel::CounterTable before;
                    // The chip line and its companion line start with the same keys, since the
                    // rule may touch either one.
                    before.at(0, chip).keys = keys;
                    before.at(0, quorvel::kCompanionBase + chip).keys = keys;
                    quorvel::CounterTable after = before;
                    quorvel::note_rule(chip, after, 0, reg, data);
                    // ASSERT stops at the first mismatch rather than reporting every remaining
                    // data byte.
                    ASSERT_TRUE(same(before.at(0, chip), after.at(0, chip)) &&
                                same(before.at(0, quorvel::kCompanionBase + chip),
                                     after.at(0, quorvel::kCompanionBase + chip)))
                        << "op " << op << " register " << reg << " data " << data << " keys " << keys;
                }
            }
        }
        EXPECT_GT(held_back, 0u) << "op " << op;  // the filter spares the rule something for every chip
    }
}

// The walk sets an OPL key bit without the note rule, from opl_key_mask: it
// must come to what the rule does, whatever the data and the keys down.
TEST(Quorvel, BranchFreeOplKeysMatchTheNoteRule) {
    // Worked count per OPL command: 0xB0-0xBF without 0xBD gives 15 registers, and 0x1B0-0x1BF
    // gives 16, for 31.
    size_t checked = 0;
    for (int op = 0x51; op <= 0x5F; ++op) {
        const int chip = vgm::chip_of_5x(static_cast<uint8_t>(op));
        for (uint32_t reg = 0; reg < 0x200; ++reg) {
            const uint32_t mask = quorvel::opl_key_mask(chip, reg);
            // A zero mask means the fast path does not apply to this register, so only nonzero
            // masks are compared.
            if (mask == 0) continue;
            ++checked;
            // Including `mask` itself puts exactly this register's key down before the write.
            for (uint32_t keys : {0u, 0xFFFFFFFFu, 0x0000AAAAu, mask}) {
                for (uint32_t data = 0; data < 256; ++data) {
                    quorvel::CounterTable rule;
                    rule.at(0, chip).keys = keys;
                    // Notes start at 7, not 0, so both paths must add to an existing total rather
                    // than only set it.
                    rule.at(0, chip).notes = 7;
                    // The copy is taken before note_rule runs, so both paths start from the same
                    // counter.
                    quorvel::ChipCounter fast = rule.at(0, chip);
                    quorvel::note_rule(chip, rule, 0, reg, data);
                    quorvel::opl_key(fast, mask, data);
                    ASSERT_EQ(fast.keys, rule.at(0, chip).keys) << "op " << op << " register " << reg << " data " << data;
                    ASSERT_EQ(fast.notes, rule.at(0, chip).notes) << "op " << op << " register " << reg << " data " << data;
                }
            }
        }
    }
    // For the five OPL commands (YM3812, YM3526, Y8950, both YMF262 ports):
    // 0xB0-0xBF but the rhythm register 0xBD, and 0x1B0-0x1BF.
    EXPECT_EQ(checked, 5u * 31u);
}

// The walk keys the SN76496 of 0x50 writes from a table: every data byte,
// from several key states, must come to what the rule does.
TEST(Quorvel, BranchFreeSnKeysMatchTheNoteRule) {
    const int chip = vgm::chip::SN76496;
    // Besides none and all, two partial key sets are tried, so a write meets keys both up and
    // down.
    for (uint32_t keys : {0u, 0xFFFFFFFFu, 0x000000A0u, 0x00000050u}) {
        for (uint32_t data = 0; data < 256; ++data) {
            quorvel::CounterTable rule;
            rule.at(0, chip).keys = keys;
            rule.at(0, chip).notes = 7;
            quorvel::ChipCounter fast = rule.at(0, chip);
            // SN76496 writes carry no register byte, so register 0 is passed and everything rides
            // in `data`.
            quorvel::note_rule(chip, rule, 0, 0, data);
            quorvel::sn_key(fast, static_cast<uint8_t>(data));
            ASSERT_EQ(fast.keys, rule.at(0, chip).keys) << "data " << data << " keys " << keys;
            ASSERT_EQ(fast.notes, rule.at(0, chip).notes) << "data " << data << " keys " << keys;
        }
    }
}

TEST(Quorvel, GzipAndPrompt) {
    VgmBuilder b;
    b.clock(0x2C, 7670453).cmd({0x52, 0x28, 0xF0}).end();
    TempDir dir;
    // The name has a space and is gzip-compressed under a .vgz name, so the prompt path must
    // handle both.
    dir.write("my song.vgz", gzip(b.build()));
    const std::string lines = "YM2612 #0: 1 Command, 1 Note\n";

    // The answer is quoted. The report that follows shows the quoted name still reached the file.
    // The typed name is not echoed, and no empty line precedes the report.
    RunResult r = run_tool("quorvel", {}, dir.path(), "'my song.vgz'\n");
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.out, banner("quorvel") + "File Name:\t\n" + lines);

    // An empty answer ends the run cleanly right after the prompt.
    r = run_tool("quorvel", {}, dir.path(), "\n");
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.out, banner("quorvel") + "File Name:\t");
    // No input at all ends the same way as an empty answer.
    r = run_tool("quorvel", {}, dir.path(), "");
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.out, banner("quorvel") + "File Name:\t");
}

TEST(Quorvel, LoadFailures) {
    TempDir dir;
    // The signature is followed by a zero end-of-file field and nothing else.
    dir.write("bad.vgm", ByteVec{'V', 'G', 'M', ' ', 0, 0, 0, 0});
    dir.write("empty.vgm", ByteVec{});
    for (const char* name : {"missing.vgm", "bad.vgm", "empty.vgm"}) {
        const RunResult r = run_tool("quorvel", {name}, dir.path());
        EXPECT_EQ(r.exit_code, 1) << name;
        // Each failure gives exit code 1 and the error line straight after the name, without the
        // empty line that a successful load prints.
        EXPECT_EQ(r.out, banner("quorvel") + "File Name:\t" + name + "\nError opening the file!\n") << name;
    }
}

// Damaged files: whatever the header claims, the run ends normally and
// counts only commands that lie wholly inside the real file.
TEST(Quorvel, DamagedFiles) {
    VgmBuilder b(0x151, 0x100);
    b.clock(0x2C, 7670453).cmd({0x52, 0x28, 0xF0}).cmd({0x52, 0x28, 0x00}).end();
    const ByteVec good = b.build();
    // The first write occupies 0x100-0x102 and the second 0x103-0x105.
    const size_t first = 0x100;

    // Writes `v` little-endian over four bytes at `off`.
    auto patched = [&](size_t off, uint32_t v) {
        ByteVec f = good;
        for (int i = 0; i < 4; ++i) f[off + i] = static_cast<uint8_t>(v >> (8 * i));
        return f;
    };
    // Only the first write survives whole, and the expected report counts just that one.
    ByteVec cut = good;
    cut.resize(first + 4);  // second write cut after one operand; EOF still claims more
    ByteVec block = good;
    block.resize(first + 3);
    // After the first write comes a 0x67 0x66 block of type 0x00. It claims 0x7FFFFFF0 bytes but
    // only one byte follows, and the walk must stop at the real end.
    for (uint8_t v : {0x67, 0x66, 0x00, 0xF0, 0xFF, 0xFF, 0x7F, 0x01}) block.push_back(v);

    // A file cut at 0x30 still prints the YM2612 line with zero counts. A file cut at 0x20 prints
    // no line at all, since the YM2612 clock at 0x2C is then outside the file.
    const std::vector<std::pair<ByteVec, std::string>> cases = {
        {patched(4, 0xFFFFFFFC), "YM2612 #0: 2 Commands, 1 Note\n"},   // claims 4 GiB
        {patched(4, 0xFFFFFFFF), "YM2612 #0: 2 Commands, 1 Note\n"},   // claimed size wraps in 32 bits
        {cut, "YM2612 #0: 1 Command, 1 Note\n"},
        {patched(0x34, 0x7FFFFFF0), "YM2612 #0: 0 Commands, 0 Notes\n"},  // data start beyond the end
        {patched(4, 0x1C), "YM2612 #0: 0 Commands, 0 Notes\n"},  // EOF before the clocks: header still read whole
        {block, "YM2612 #0: 1 Command, 1 Note\n"},                       // data block runs past the end
        {ByteVec(good.begin(), good.begin() + 0x30), "YM2612 #0: 0 Commands, 0 Notes\n"},  // shorter than its header
        {ByteVec(good.begin(), good.begin() + 0x20), ""},
    };
    for (size_t i = 0; i < cases.size(); ++i) EXPECT_EQ(report(cases[i].first), cases[i].second) << "case " << i;
}

TEST(Quorvel, LongCommandLineName) {
    VgmBuilder b;
    b.clock(0x0C, 3579545).end();
    const std::string sub(200, 'd');
    // The name is 200 + 1 + 150 + 4 = 355 characters and must be echoed in full in the prefix.
    const std::string name = sub + "/" + std::string(150, 'f') + ".vgm";
    EXPECT_EQ(report(b.build(), name, sub), "SN76496 #0: 0 Commands, 0 Notes\n");
}

// Real files: command counts worked out independently by a walk over the
// stream that tallies command bytes.
TEST(Quorvel, CorpusFiles) {
    const std::string corpus = corpus_dir();
    // corpus_dir returns empty when no corpus is available, and the test is then skipped rather
    // than failed.
    if (corpus.empty()) GTEST_SKIP() << "no corpus";
    // Each expectation ends at "Commands, ", so only the command count is pinned and the note
    // count is left open.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"vgm-opl/YsBattle.vgm", "YM3812 #0: 31544 Commands, "},
        {"vgm-sega/sonic1.vgm", "SN76496 #0: 2794 Commands, "},
        {"vgm-sega/wb_psg2.vgz", "SN76496 #1: 8986 Commands, "},
        {"vgm-sega/mm_ff_03.vgm", "AY8910 #0: 1652 Commands, "},
    };
    for (const auto& [file, expected] : cases) {
        // The path passed is the corpus path itself, not a copy, and the tool runs with /tmp as
        // its working directory.
        const RunResult r = run_tool("quorvel", {corpus + "/" + file}, "/tmp");
        EXPECT_EQ(r.exit_code, 0) << file;
        EXPECT_NE(r.out.find(expected), std::string::npos) << file << "\n" << r.out;
    }
    const RunResult s = run_tool("quorvel", {corpus + "/vgm-sega/sonic1.vgm"}, "/tmp");
    // The same file also carries a YM2612 line, checked with its own count.
    EXPECT_NE(s.out.find("YM2612 #0: 6703 Commands, "), std::string::npos) << s.out;
}
