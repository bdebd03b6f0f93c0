// next_of against a plain walk over any bytes: the selected commands and the
// mark come out the same, at the same positions, with runs of DAC writes
// taken whole after their first, and the walk ends at the same place in the
// same way, whether blocks are scanned or not.
#include <array>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "vgm/commands.h"
#include "vgm/cursor.h"

namespace {

struct Step {
    size_t pos;
    uint32_t len;
    size_t run;
};

constexpr vgm::CommandSelection kSelections[] = {
    vgm::select_commands(vgm::kTimeOrEnd),
    vgm::select_commands([] {
        std::array<bool, 256> t{};
        t[0x52] = t[0xE0] = t[0x67] = t[0x66] = true;
        return t;
    }()),
    vgm::select_commands({}),
    // YM2612 writes of the key and pan registers only.
    vgm::select_commands(
        [] {
            std::array<bool, 256> t{};
            t[0x52] = t[0x53] = t[0x66] = true;
            return t;
        }(),
        [] {
            std::array<bool, 256> t{};
            t[0x52] = t[0x53] = true;
            return t;
        }(),
        [] {
            std::array<bool, 256> t{};
            t[0x28] = t[0xB4] = t[0xB5] = t[0xB6] = t[0xB7] = true;
            return t;
        }()),
};

std::vector<Step> walk(vgm::Bytes s, const vgm::CommandSelection& sel, uint64_t mark, bool use_next_of, bool& cut,
                       size_t& end) {
    std::vector<Step> steps;
    vgm::CommandCursor cur(s, 0, vgm::kShortReservedSilent);
    cur.select(sel, mark);
    vgm::Command c;
    while (use_next_of ? cur.next_of(c) : cur.next(c)) {
        if (c.end() > s.size() || c.len == 0 || c.bytes.data() != s.data() + c.pos) std::abort();
        if (!sel.selects(c.op, c.arg(1)) && c.pos != mark) continue;
        const size_t run = vgm::is_dac_write(c.op) ? cur.take_run(0x80, 0x8F).size() : 0;
        steps.push_back({c.pos, c.len, run});
    }
    cut = cur.cut_off();
    end = cur.pos();
    return steps;
}

}  // namespace

// Streams long enough to be scanned: short writes, waits, runs of DAC
// writes, a data block, unknown and reserved bytes.
std::vector<std::vector<uint8_t>> fuzz_seeds() {
    std::vector<std::vector<uint8_t>> seeds;
    for (uint8_t kind = 0; kind < 4; ++kind) {
        std::vector<uint8_t> s = {kind, 40};
        uint32_t x = 7u + kind;
        for (int i = 0; i < 300; ++i) {
            x = x * 1103515245u + 12345u;
            switch ((x >> 16) % 8) {
                case 0: case 1: s.insert(s.end(), {0x50, static_cast<uint8_t>(x >> 8)}); break;
                case 2: s.insert(s.end(), {0x52, 0x28, static_cast<uint8_t>(x >> 9)}); break;
                case 3: s.push_back(static_cast<uint8_t>(0x70 + (x >> 20) % 16)); break;
                case 4: s.push_back(0x62); break;
                case 5: for (int k = 0; k < 20; ++k) s.push_back(static_cast<uint8_t>(0x80 + k % 16)); break;
                case 6: s.insert(s.end(), {0x67, 0x66, 0x00, 5, 0, 0, 0, 1, 2, 3, 4, 5}); break;
                default: s.push_back(static_cast<uint8_t>((x >> 24) % 0x30)); break;
            }
        }
        s.push_back(0x66);
        seeds.push_back(s);
    }
    return seeds;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    const vgm::CommandSelection& sel = kSelections[data[0] % 4];
    const uint64_t mark = data[1] == 0xFF ? UINT64_MAX : uint64_t{data[1]} * 7;
    const vgm::Bytes s(data + 2, size - 2);
    const bool scan_here = vgm::detail::block_scan_on;
    bool cut_a = false, cut_b = false;
    size_t end_a = 0, end_b = 0;
    vgm::detail::block_scan_on = false;
    const std::vector<Step> a = walk(s, sel, mark, false, cut_a, end_a);
    vgm::detail::block_scan_on = scan_here;
    const std::vector<Step> b = walk(s, sel, mark, true, cut_b, end_b);
    if (a.size() != b.size() || cut_a != cut_b || end_a != end_b) std::abort();
    for (size_t i = 0; i < a.size(); ++i)
        if (a[i].pos != b[i].pos || a[i].len != b[i].len || a[i].run != b[i].run) std::abort();
    return 0;
}
