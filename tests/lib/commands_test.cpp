/*
 * Checks the command-table helpers against hand-built byte strings. command_length is tried under
 * two walk policies, command_fits against data blocks whose size runs past the buffer,
 * wait_samples for each kind of wait byte, and dac_waits on runs of 0x80-0x8F bytes. Each test
 * builds its own vector and compares with fixed numbers, so the tests share no state and can run
 * in any order.
 */
#include <gtest/gtest.h>

#include "vgm/commands.h"

using namespace vgm;

struct LengthCase {
    std::vector<uint8_t> bytes;
    WalkPolicy policy;
    uint32_t expected;
};

TEST(CommandLength, Table) {
    const std::vector<LengthCase> cases = {
        {{0x30, 0}, kShortReservedReporting, 2},
        {{0x3F, 0}, kShortReservedReporting, 2},
        {{0x45, 0, 0}, kLongReservedSilent, 3},
        {{0x45, 0, 0}, kShortReservedReporting, 2},
        {{0x4F, 0}, kLongReservedSilent, 2},
        {{0x50, 0}, kShortReservedReporting, 2},
        {{0x52, 0, 0}, kShortReservedReporting, 3},
        {{0x61, 0, 0}, kShortReservedReporting, 3},
        {{0x62}, kShortReservedReporting, 1},
        {{0x66}, kShortReservedReporting, 1},
        {{0x68}, kShortReservedReporting, 12},
        {{0x7F}, kShortReservedReporting, 1},
        {{0x8F}, kShortReservedReporting, 1},
        {{0x90}, kShortReservedReporting, 5},
        {{0x92}, kShortReservedReporting, 6},
        {{0x93}, kShortReservedReporting, 11},
        {{0x94}, kShortReservedReporting, 2},
        {{0x95}, kShortReservedReporting, 5},
        {{0x96}, kShortReservedReporting, 1},  // no defined length
        {{0x00}, kShortReservedReporting, 1},
        {{0x60}, kShortReservedReporting, 1},
        {{0x64}, kShortReservedReporting, 1},
        {{0x6F}, kShortReservedReporting, 1},
        {{0xA2, 0, 0}, kShortReservedReporting, 3},
        {{0xBF, 0, 0}, kShortReservedReporting, 3},
        {{0xC8}, kShortReservedReporting, 4},
        {{0xDF}, kShortReservedReporting, 4},
        {{0xE0}, kShortReservedReporting, 5},
        {{0xFF}, kShortReservedReporting, 5},
        {{0x67, 0x66, 0x00, 0x10, 0, 0, 0}, kShortReservedReporting, 7 + 0x10},
        {{0x67, 0x66, 0x00, 0x10, 0, 0, 0x80}, kShortReservedReporting, 7 + 0x10},  // bit 31: second instance
        {{0x67, 0x66, 0x00, 0x10}, kShortReservedReporting, 7},                      // size cut off
    };
    for (const auto& c : cases) {
        // The command is always at offset 0 of its vector.
        EXPECT_EQ(command_length(c.bytes, 0, c.policy), c.expected) << "command " << std::hex << int(c.bytes[0]);
    }
    EXPECT_FALSE(has_defined_length(0x96));
    EXPECT_TRUE(has_defined_length(0x4E));
}

TEST(CommandLength, IncompleteCommandsDoNotFit) {
    const std::vector<uint8_t> block = {0x67, 0x66, 0x00, 0xFF, 0xFF, 0xFF, 0x7F, 1, 2};
    const uint32_t len = command_length(block, 0, kShortReservedReporting);
    // The size bytes FF FF FF 7F read little-endian as 0x7FFFFFFF, far past the 9-byte buffer.
    EXPECT_EQ(len, 7u + 0x7FFFFFFFu);
    EXPECT_FALSE(command_fits(block.size(), 0, len));
    // The two payload bytes at offset 7 end exactly at the buffer's end, 7 + 2 = 9.
    EXPECT_TRUE(command_fits(block.size(), 7, 2));
}

TEST(CommandLength, Waits) {
    const std::vector<uint8_t> s = {0x61, 0x34, 0x12, 0x62, 0x63, 0x70, 0x7F, 0x80, 0x8F, 0x52};
    // The 0x61 operand is little-endian: 0x34, 0x12 is 0x1234 samples.
    EXPECT_EQ(wait_samples(s, 0), 0x1234u);
    EXPECT_EQ(wait_samples(s, 3), 735u);
    EXPECT_EQ(wait_samples(s, 4), 882u);
    // 0x7n waits n + 1 samples and 0x8n waits n, so 0x70 gives 1, 0x7F gives 16, 0x80 gives 0 and
    // 0x8F gives 15.
    EXPECT_EQ(wait_samples(s, 5), 1u);
    EXPECT_EQ(wait_samples(s, 6), 16u);
    EXPECT_EQ(wait_samples(s, 7), 0u);
    EXPECT_EQ(wait_samples(s, 8), 15u);
    EXPECT_EQ(wait_samples(s, 9), 0u);
}

TEST(CommandLength, DacRunWaits) {
    // Runs of every length around the 16-byte steps of the sum, each byte's
    // low nibble its own value, against a sum taken byte by byte.
    for (size_t n : {0, 1, 15, 16, 17, 33, 100}) {
        std::vector<uint8_t> run;
        uint32_t expected = 0;
        for (size_t i = 0; i < n; ++i) {
            // (i * 7 + n) & 0x0F varies the low nibble from byte to byte and from run to run.
            run.push_back(static_cast<uint8_t>(0x80 | ((i * 7 + n) & 0x0F)));
            expected += run.back() & 0x0F;
        }
        EXPECT_EQ(dac_waits(run), expected) << n;
    }
    // 1000 bytes of 0x8F are 1000 × 15 = 15000 samples.
    EXPECT_EQ(dac_waits(std::vector<uint8_t>(1000, 0x8F)), 15000u);
}
