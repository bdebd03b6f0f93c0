#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <random>
#include <string>

#include "vgm/cursor.h"
#include "vgm/datablock.h"

using namespace vgm;

namespace {

// Walks `stream` from 0 and returns "pos:op:len " per command, the unknown-byte
// messages and whether the walk ended on a cut-off command.
struct Walked {
    std::string commands;
    std::string printed;
    bool cut_off = false;
    size_t stop = 0;
};

Walked walk(const std::vector<uint8_t>& stream, WalkPolicy policy) {
    char* text = nullptr;
    size_t text_len = 0;
    FILE* mem = open_memstream(&text, &text_len);
    Console con;
    con.out = mem;
    Walked w;
    CommandCursor cur(stream, 0, policy, &con);
    for (Command c; cur.next(c);) {
        EXPECT_EQ(c.bytes.size(), c.len);
        EXPECT_EQ(c.bytes.data(), stream.data() + c.pos);
        w.commands += std::to_string(c.pos) + ":" + std::to_string(c.op) + ":" + std::to_string(c.len) + " ";
    }
    std::fclose(mem);
    w.printed.assign(text, text_len);
    std::free(text);
    w.cut_off = cur.cut_off();
    w.stop = cur.pos();
    return w;
}

}  // namespace

TEST(CommandCursor, YieldsWholeCommandsAndReportsUnknownBytesByPolicy) {
    // 0x45 is 2 or 3 bytes long by policy; 0x96 has no defined length.
    const std::vector<uint8_t> s = {0x45, 0x01, 0x02, 0x96, 0x62, 0x66};
    const Walked a = walk(s, kShortReservedReporting);
    EXPECT_EQ(a.commands, "0:69:2 2:2:1 3:150:1 4:98:1 5:102:1 ");
    EXPECT_EQ(a.printed, "Unknown Command: 2\nUnknown Command: 96\n");
    EXPECT_FALSE(a.cut_off);
    EXPECT_EQ(a.stop, s.size());

    const Walked b = walk(s, kLongReservedSilent);
    EXPECT_EQ(b.commands, "0:69:3 3:150:1 4:98:1 5:102:1 ");
    EXPECT_EQ(b.printed, "");

    const Walked c = walk({0x00}, kShortReservedClearReporting);
    EXPECT_EQ(c.printed, std::string(kClearLine) + "Unknown Command: 0\n");
}

TEST(CommandCursor, TellsACutOffCommandFromTheEndOfTheData) {
    struct Case {
        std::vector<uint8_t> stream;
        bool cut_off;
        size_t stop;
    };
    std::vector<Case> cases = {
        {{0x62, 0x61, 0x10}, true, 1},                    // wait missing its high byte
        {{0x62, 0x67, 0x66, 0x00, 0x05}, true, 1},        // block header cut off
        {{0x67, 0x66, 0x00, 0x02, 0, 0, 0x80, 1}, true, 0},  // payload one byte short (bit 31 set)
        {{0x62, 0x61, 0x10, 0x00}, false, 4},
        {{}, false, 0},
    };
    // The same ends behind a run of waits, where short commands are taken
    // without a check of the end: three and four bytes that fit or do not.
    const std::vector<std::pair<std::vector<uint8_t>, bool>> ends = {
        {{0x61, 0x10, 0x00}, false}, {{0x61, 0x10}, true}, {{0xC0, 1, 2, 3}, false}, {{0xC0, 1, 2}, true}};
    for (const auto& [end, cut] : ends) {
        std::vector<uint8_t> s(20, 0x62);
        for (const uint8_t b : end) s.push_back(b);
        cases.push_back({s, cut, cut ? 20 : s.size()});
    }
    for (const Case& k : cases) {
        const Walked w = walk(k.stream, kShortReservedReporting);
        EXPECT_EQ(w.cut_off, k.cut_off) << w.commands;
        EXPECT_EQ(w.stop, k.stop) << w.commands;
    }
}

TEST(CommandCursor, TakesARunOfOneByteCommandsWhole) {
    // Runs of DAC writes of every length around the 16-byte steps of the
    // scan, ended by the bytes just outside 0x80-0x8F or by the end.
    for (size_t n : {0, 1, 2, 15, 16, 17, 31, 32, 33, 100}) {
        for (int after : {0x7F, 0x90, -1}) {
            SCOPED_TRACE(std::to_string(n) + " then " + std::to_string(after));
            std::vector<uint8_t> s = {0x62};
            for (size_t i = 0; i < n; ++i) s.push_back(static_cast<uint8_t>(0x80 + i % 16));
            if (after >= 0) s.insert(s.end(), {static_cast<uint8_t>(after), 0, 0, 0, 0});  // 0x90 has 4 operands
            CommandCursor cur(s, 0, kShortReservedSilent);
            Command c;
            ASSERT_TRUE(cur.next(c));
            const Bytes run = cur.take_run(0x80, 0x8F);
            EXPECT_EQ(run.data(), s.data() + 1);
            EXPECT_EQ(run.size(), n);
            EXPECT_EQ(cur.pos(), 1 + n);
            EXPECT_EQ(cur.next(c), after >= 0);
            if (after >= 0) {
                EXPECT_EQ(c.op, after);
            }
        }
    }
    // Waits and DAC writes alike when asked for both.
    const std::vector<uint8_t> mixed = {0x70, 0x8F, 0x7A, 0x80, 0x61, 0x00, 0x01};
    CommandCursor cur(mixed, 0, kShortReservedSilent);
    EXPECT_EQ(cur.take_run(0x70, 0x8F).size(), 4u);
    EXPECT_EQ(cur.take_run(0x70, 0x8F).size(), 0u);
    EXPECT_EQ(cur.pos(), 4u);
}

// A random stream of every kind of command: register writes of two and
// three bytes, waits, runs of DAC writes, data blocks, the long commands,
// reserved and unknown bytes, in runs as a real stream has them; cut off
// anywhere at the end now and then.
std::vector<uint8_t> random_stream(std::mt19937& rng) {
    std::vector<uint8_t> s;
    auto below = [&](uint32_t n) { return static_cast<uint32_t>(rng() % n); };
    auto put = [&](uint32_t op, size_t operands) {
        s.push_back(static_cast<uint8_t>(op));
        for (size_t i = 0; i < operands; ++i) s.push_back(static_cast<uint8_t>(rng()));
    };
    const size_t size = 200 + below(6000);
    while (s.size() < size) {
        switch (below(12)) {
            case 0: case 1: put(0x50, 1); break;
            case 2: case 3: put(0x52 + below(2), 2); break;
            case 4: put(0x62 + below(2), 0); break;
            case 5: put(0x70 + below(16), 0); break;
            case 6: put(0x61, 2); break;
            case 7:
                for (uint32_t i = 0, n = 1 + below(80); i < n; ++i) put(0x80 + below(16), 0);
                break;
            case 8: {
                // A data block, now and then one whose size runs past the end.
                const uint32_t n = below(20) == 0 ? 0x7FFFFFF0u : below(90);
                put(0x67, 0);
                s.push_back(0x66);
                s.push_back(static_cast<uint8_t>(rng()));
                for (int i = 0; i < 4; ++i) s.push_back(static_cast<uint8_t>(n >> (8 * i)));
                for (uint32_t i = 0; i < std::min<uint32_t>(n, 90); ++i) s.push_back(static_cast<uint8_t>(rng()));
                break;
            }
            case 9: {
                static constexpr uint8_t kLong[] = {0x68, 0x90, 0x92, 0x93, 0x94, 0xC0, 0xD0, 0xE0, 0x4F, 0x30};
                const uint8_t op = kLong[below(10)];
                put(op, kCommandLength[op] - 1u);
                break;
            }
            case 10: put(0x40 + below(15), 2); break;  // 2 or 3 bytes by policy
            default: put(below(4) == 0 ? 0x96 + below(10) : below(0x30), 0); break;  // no defined length
        }
    }
    if (below(3) == 0) s.resize(s.size() - below(12));
    return s;
}

// next_of yields, with the same messages, every selected command and the
// mark that a walk with next() meets, whether blocks are scanned or not,
// with runs of DAC writes taken whole after their first as the walks do.
TEST(CommandCursor, NextOfYieldsTheSelectedCommandsOfAFilteredWalk) {
    const bool scan_here = detail::block_scan_on;
    std::array<bool, 256> time_or_end = kTimeOrEnd;
    std::array<bool, 256> few{};
    few[0x52] = few[0xE0] = few[0x67] = true;
    std::array<bool, 256> all{};
    all.fill(true);
    // Register writes of 0x52 and 0x53 for a few registers only.
    std::array<bool, 256> writes = few;
    writes[0x53] = true;
    std::array<bool, 256> by_register{};
    by_register[0x52] = by_register[0x53] = true;
    std::array<bool, 256> registers{};
    for (int r : {0x00, 0x28, 0xB4, 0xB5, 0xFF}) registers[static_cast<size_t>(r)] = true;
    static const CommandSelection kSelections[] = {select_commands(time_or_end), select_commands(few),
                                                   select_commands(all), select_commands({}),
                                                   select_commands(writes, by_register, registers)};
    std::mt19937 rng(12);
    for (int round = 0; round < 400; ++round) {
        const std::vector<uint8_t> s = random_stream(rng);
        const WalkPolicy policy = round % 2 ? kShortReservedReporting : kLongReservedReporting;
        const CommandSelection& sel = kSelections[round % 5];
        const bool take_runs = round % 3 != 0;
        // A mark on a command, or anywhere (it may lie inside one).
        uint64_t mark = UINT64_MAX;
        if (round % 7 != 0) mark = rng() % s.size();
        auto record = [&](CommandCursor& cur, const Command& c, std::string& out) {
            char line[64];
            std::snprintf(line, sizeof line, "%zu:%u:%u ", c.pos, unsigned{c.op}, c.len);
            out += line;
            if (take_runs && is_dac_write(c.op)) {
                std::snprintf(line, sizeof line, "run %zu ", cur.take_run(0x80, 0x8F).size());
                out += line;
            }
        };
        auto walk_with = [&](bool use_next_of, bool scan) {
            detail::block_scan_on = scan;
            char* text = nullptr;
            size_t text_len = 0;
            FILE* mem = open_memstream(&text, &text_len);
            Console con;
            con.out = mem;
            std::string out;
            CommandCursor cur(s, 0, policy, &con);
            cur.select(sel, mark);
            Command c;
            if (use_next_of) {
                while (cur.next_of(c))
                    if (sel.selects(c.op, c.arg(1)) || c.pos == mark) record(cur, c, out);
            } else {
                while (cur.next(c))
                    if (sel.selects(c.op, c.arg(1)) || c.pos == mark) record(cur, c, out);
            }
            char line[64];
            std::snprintf(line, sizeof line, "%s at %zu\n", cur.cut_off() ? "cut" : "end", cur.pos());
            out += line;
            std::fclose(mem);
            out.append(text, text_len);
            std::free(text);
            return out;
        };
        const std::string expected = walk_with(false, false);
        SCOPED_TRACE("round " + std::to_string(round));
        EXPECT_EQ(walk_with(true, false), expected);
        EXPECT_EQ(walk_with(true, scan_here), expected);
    }
    detail::block_scan_on = scan_here;
}

TEST(DataBlock, HeaderLayoutAndRamWriteData) {
    // RF5C164 RAM write at 0x1234 with bit 31 set on the size, then an
    // SCSP RAM write with a 32-bit address and no data.
    const std::vector<uint8_t> s = {0x67, 0x66, 0xC1, 0x05, 0, 0, 0x80, 0x34, 0x12, 0xAA, 0xBB, 0xCC,
                                    0x67, 0x66, 0xE0, 0x04, 0, 0, 0,    0x00, 0x00, 0x08, 0x00};
    const auto a = read_data_block(s, 0);
    ASSERT_TRUE(a);
    EXPECT_EQ(a->type, 0xC1);
    EXPECT_TRUE(a->second_chip());
    EXPECT_EQ(a->length(), 5u);
    EXPECT_EQ(a->command_length(), 12u);
    EXPECT_EQ(a->kind(), BlockClass::RamWrite16);
    EXPECT_EQ(a->start_address(), 0x1234u);
    EXPECT_EQ(std::vector<uint8_t>(a->ram_data().begin(), a->ram_data().end()),
              (std::vector<uint8_t>{0xAA, 0xBB, 0xCC}));
    EXPECT_EQ(a->ram_data_pos(), 9u);

    const auto b = read_data_block(s, 12);
    ASSERT_TRUE(b);
    EXPECT_EQ(b->kind(), BlockClass::RamWrite32);
    EXPECT_EQ(b->start_address(), 0x080000u);
    EXPECT_TRUE(b->ram_data().empty());

    // Not a block, and blocks that run past the end.
    EXPECT_FALSE(read_data_block(s, 1));
    EXPECT_FALSE(read_data_block(std::vector<uint8_t>(s.begin(), s.begin() + 11), 0));
    EXPECT_FALSE(read_data_block(std::vector<uint8_t>(s.begin(), s.begin() + 5), 0));
}

TEST(DataBlock, WritersLayOutTheirBytes) {
    std::vector<uint8_t> out;
    append_data_block(out, 0x02, std::vector<uint8_t>{9, 8, 7});
    EXPECT_EQ(out, (std::vector<uint8_t>{0x67, 0x66, 0x02, 3, 0, 0, 0, 9, 8, 7}));
    const auto w = pcm_ram_write(0x02, 0x01123456, 0xABCDEF, 0x1000);
    EXPECT_EQ(std::vector<uint8_t>(w.begin(), w.end()),
              (std::vector<uint8_t>{0x68, 0x66, 0x02, 0x56, 0x34, 0x12, 0xEF, 0xCD, 0xAB, 0x00, 0x10, 0x00}));
}

TEST(DataBanks, OffsetsAndIdsPerTypeInFileOrder) {
    const std::vector<uint8_t> s = {
        0x67, 0x66, 0x00, 3, 0, 0, 0, 1, 2, 3,  // type 0, id 0, offset 0
        0x67, 0x66, 0x01, 2, 0, 0, 0, 4, 5,     // type 1, id 0
        0x67, 0x66, 0x00, 0, 0, 0, 0,           // type 0, id 1, empty
        0x67, 0x66, 0x00, 2, 0, 0, 0, 6, 7,     // type 0, id 2, offset 3
        0x67, 0x66, 0xC0, 2, 0, 0, 0, 0, 0,     // RAM write: no bank
        0x66,
        0x67, 0x66, 0x00, 1, 0, 0, 0, 8,        // after the end command
    };
    const DataBanks banks = collect_banks(s, 0, kShortReservedReporting);
    const DataBank& b0 = banks[0x00];
    ASSERT_EQ(b0.blocks.size(), 3u);
    EXPECT_EQ(b0.size, 5u);
    EXPECT_EQ(b0.blocks[2].offset, 3u);
    EXPECT_EQ(b0.blocks[2].id, 2u);
    EXPECT_EQ(b0.blocks[2].pos, 26u);
    EXPECT_EQ(b0.block_at(2)->id, 0u);
    EXPECT_EQ(b0.block_at(3)->id, 2u);  // the empty block is passed over
    EXPECT_EQ(b0.block_at(5), nullptr);
    EXPECT_EQ(b0.concatenate(s), (std::vector<uint8_t>{1, 2, 3, 6, 7}));
    EXPECT_EQ(banks[0x01].size, 2u);
    EXPECT_TRUE(banks[0x02].empty());
}

TEST(RfBankBase, Register7SelectsTheBankOnlyWithBit6Clear) {
    RfBankBase rf;
    rf.on_register(7, 0x85);
    EXPECT_EQ(rf.base(), 0x5000u);
    rf.on_register(7, 0x45);  // selects a channel
    EXPECT_EQ(rf.base(), 0x5000u);
    rf.on_register(6, 0x03);  // another register
    EXPECT_EQ(rf.base(), 0x5000u);
    rf.on_register(7, 0x01);
    EXPECT_EQ(rf.address(0xF800), 0x0800u);
}
