#include "vgm/cursor.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace vgm::detail {

size_t run_end(Bytes data, size_t pos, uint8_t first, uint8_t last) {
    const uint8_t* p = data.data();
    const size_t size = data.size();
    const uint8_t span = static_cast<uint8_t>(last - first);
#if defined(__SSE2__)
    // Sixteen bytes at a time: shifted so that first..last become the lowest
    // signed values, a byte belongs to the run when it is not above the limit.
    const __m128i shift = _mm_set1_epi8(static_cast<char>(0x80 - first));
    const __m128i limit = _mm_set1_epi8(static_cast<char>(-128 + span));
    for (; pos + 16 <= size; pos += 16) {
        const __m128i v = _mm_add_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + pos)), shift);
        const unsigned outside = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpgt_epi8(v, limit)));
        if (outside != 0) return pos + static_cast<size_t>(__builtin_ctz(outside));
    }
#endif
    while (pos < size && static_cast<uint8_t>(p[pos] - first) <= span) ++pos;
    return pos;
}

uint32_t unusual_length(Bytes data, size_t pos, WalkPolicy policy, Console* con) {
    const uint8_t op = data[pos];
    if (op == cmd::kDataBlock) return command_length(data, pos, policy);
    if (con != nullptr && policy.on_unknown != UnknownByte::Skip) {
        if (policy.on_unknown == UnknownByte::ClearThenReport) con->print("%s", kClearLine);
        print_unknown_command(*con, op);
    }
    return 1;
}

// Block scans: the commands of 64 bytes decoded with byte permutes.
//
// From every byte i the next command would start at J[i] = i + length of
// byte i. The starts of the block are 0, J[0], J[J[0]], ...: with the jumps
// of 2^k commands (J composed with itself k times, a permute each) the k-th
// round fills in the starts 2^k to 2^(k+1) - 1 from the first 2^k, so six
// rounds give all of them. A start at 64 or past it stays as it is.
#if defined(__x86_64__) && defined(__GNUC__)
#define TUNDREL_SCAN_TARGET __attribute__((target("avx512f,avx512bw,avx512vbmi,avx512vbmi2,popcnt")))

namespace {

TUNDREL_SCAN_TARGET inline __m512i lookup256(const uint8_t* table, __m512i index) {
    const __m512i low = _mm512_permutex2var_epi8(_mm512_loadu_si512(table), index, _mm512_loadu_si512(table + 64));
    const __m512i high =
        _mm512_permutex2var_epi8(_mm512_loadu_si512(table + 128), index, _mm512_loadu_si512(table + 192));
    return _mm512_mask_blend_epi8(_mm512_movepi8_mask(index), low, high);
}

// Lane i holds i - step (i below step: i), for the lanes moved up a round.
struct ShiftIndexes {
    alignas(64) uint8_t lanes[6][64];
};
constexpr ShiftIndexes make_shift_indexes() {
    ShiftIndexes t{};
    for (int k = 0; k < 6; ++k)
        for (int i = 0; i < 64; ++i) t.lanes[k][i] = static_cast<uint8_t>(i >= (1 << k) ? i - (1 << k) : i);
    return t;
}
constexpr ShiftIndexes kShiftIndexes = make_shift_indexes();

}  // namespace

TUNDREL_SCAN_TARGET uint32_t scan_blocks(const uint8_t* p, const uint8_t* lengths, const uint8_t* flags, uint32_t mark,
                                         uint8_t* list, uint32_t* next) {
    alignas(64) static constexpr uint8_t kIota[64] = {
        0,  1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21,
        22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32, 33, 34, 35, 36, 37, 38, 39, 40, 41, 42, 43,
        44, 45, 46, 47, 48, 49, 50, 51, 52, 53, 54, 55, 56, 57, 58, 59, 60, 61, 62, 63};
    constexpr __mmask64 kAll = ~__mmask64{0};
    const __m512i outside = _mm512_set1_epi8(64);
    const __m512i iota = _mm512_load_si512(kIota);
    uint32_t count = 0;
    uint32_t start = 0;  // of the block's first command, from the block
    for (uint32_t block = 0; block < kScanBlocks; ++block) {
        const __m512i bytes = _mm512_loadu_si512(p + 64 * block);
        // The jumps of 1, 2, 4 ... 64 commands. They do not depend on where
        // the block's first command starts, so the next block's are worked
        // out while this one's starts are.
        __m512i jumps[7];
        jumps[0] = _mm512_add_epi8(iota, lookup256(lengths, bytes));
        for (int k = 1; k < 7; ++k)
            jumps[k] = _mm512_mask_permutexvar_epi8(jumps[k - 1], _mm512_cmplt_epu8_mask(jumps[k - 1], outside),
                                                    jumps[k - 1], jumps[k - 1]);
        __m512i starts = _mm512_set1_epi8(static_cast<char>(start));  // lane m: where command m starts
        for (int k = 0; k < 6; ++k) {
            const __m512i from = _mm512_maskz_permutexvar_epi8(kAll, _mm512_load_si512(kShiftIndexes.lanes[k]), starts);
            const __m512i to = _mm512_mask_permutexvar_epi8(from, _mm512_cmplt_epu8_mask(from, outside), from, jumps[k]);
            const __mmask64 lanes =
                (k == 5 ? kAll : (uint64_t{1} << (2 << k)) - 1) & ~((uint64_t{1} << (1 << k)) - 1);
            starts = _mm512_mask_mov_epi8(starts, lanes, to);
        }
        const __mmask64 in_block = _mm512_cmplt_epu8_mask(starts, outside);
        const __m512i ops = _mm512_maskz_permutexvar_epi8(kAll, starts, bytes);
        const __m512i flagged = lookup256(flags, ops);
        __mmask64 take = _mm512_test_epi8_mask(flagged, flagged);
        if (mark - 64 * block < 64)
            take |= _mm512_cmpeq_epi8_mask(starts, _mm512_set1_epi8(static_cast<char>(mark - 64 * block)));
        take &= in_block;
        const __m512i offsets = _mm512_add_epi8(starts, _mm512_set1_epi8(static_cast<char>(64 * block)));
        _mm512_storeu_si512(list + count, _mm512_maskz_compress_epi8(take, offsets));
        count += static_cast<uint32_t>(_mm_popcnt_u64(take));
        // The first start past the block: 64 commands on from the first.
        const __m512i past = _mm512_maskz_permutexvar_epi8(kAll, _mm512_set1_epi8(static_cast<char>(start)), jumps[6]);
        start = static_cast<uint8_t>(_mm512_cvtsi512_si32(past)) - 64u;
    }
    *next = 64 * kScanBlocks + start;
    return count;
}

namespace {
bool block_scan_supported() {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
           __builtin_cpu_supports("avx512vbmi") && __builtin_cpu_supports("avx512vbmi2") &&
           __builtin_cpu_supports("popcnt");
}
}  // namespace

bool block_scan_on = block_scan_supported();

#else

uint32_t scan_blocks(const uint8_t*, const uint8_t*, const uint8_t*, uint32_t, uint8_t*, uint32_t* next) {
    *next = 64 * kScanBlocks;
    return 0;
}
bool block_scan_on = false;

#endif

}  // namespace vgm::detail
