#include "vgm/cursor.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__)
#include <immintrin.h>
#include <x86intrin.h>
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
// byte i (64 or more: past the block, where J leaves a position as it is).
// Command m of the block starts at J^m[first]: J^m is J^(2^k) composed for
// the bits k of m, and each J^(2^(k+1)) is J^(2^k) composed with itself, a
// permute each, so that six rounds of one permute place every command.
#if defined(__x86_64__) && defined(__GNUC__)
#define TUNDREL_SCAN_TARGET __attribute__((target("avx512f,avx512bw,avx512vbmi,avx512vbmi2,popcnt")))

namespace {

TUNDREL_SCAN_TARGET inline __m512i lookup256(const uint8_t* table, __m512i index) {
    const __m512i low = _mm512_permutex2var_epi8(_mm512_loadu_si512(table), index, _mm512_loadu_si512(table + 64));
    const __m512i high =
        _mm512_permutex2var_epi8(_mm512_loadu_si512(table + 128), index, _mm512_loadu_si512(table + 192));
    return _mm512_mask_blend_epi8(_mm512_movepi8_mask(index), low, high);
}

// The bytes 0-127 in order: lanes 0-63 and, for a jump past the block, its
// own position back.
alignas(64) constexpr uint8_t kIota[128] = {
    0,   1,   2,   3,   4,   5,   6,   7,   8,   9,   10,  11,  12,  13,  14,  15,  16,  17,  18,
    19,  20,  21,  22,  23,  24,  25,  26,  27,  28,  29,  30,  31,  32,  33,  34,  35,  36,  37,
    38,  39,  40,  41,  42,  43,  44,  45,  46,  47,  48,  49,  50,  51,  52,  53,  54,  55,  56,
    57,  58,  59,  60,  61,  62,  63,  64,  65,  66,  67,  68,  69,  70,  71,  72,  73,  74,  75,
    76,  77,  78,  79,  80,  81,  82,  83,  84,  85,  86,  87,  88,  89,  90,  91,  92,  93,  94,
    95,  96,  97,  98,  99,  100, 101, 102, 103, 104, 105, 106, 107, 108, 109, 110, 111, 112, 113,
    114, 115, 116, 117, 118, 119, 120, 121, 122, 123, 124, 125, 126, 127};

// Lane masks: the lanes whose index has bit k set.
constexpr __mmask64 kLanesWithBit[6] = {0xAAAAAAAAAAAAAAAAull, 0xCCCCCCCCCCCCCCCCull, 0xF0F0F0F0F0F0F0F0ull,
                                        0xFF00FF00FF00FF00ull, 0xFFFF0000FFFF0000ull, 0xFFFFFFFF00000000ull};

}  // namespace

TUNDREL_SCAN_TARGET uint32_t scan_blocks(const uint8_t* p, const uint8_t* lengths, const uint8_t* flags,
                                         const uint8_t* registers, uint32_t mark, uint8_t* list, uint8_t* lens,
                                         uint32_t* next) {
    constexpr __mmask64 kAll = ~__mmask64{0};
    const __m512i outside = _mm512_set1_epi8(64);
    const __m512i iota = _mm512_load_si512(kIota);
    const __m512i past_block = _mm512_load_si512(kIota + 64);
    uint32_t count = 0;
    uint32_t start = 0;  // of the block's first command, from the block
    __m512i bytes = _mm512_loadu_si512(p);
    for (uint32_t block = 0; block < kScanBlocks; ++block) {
        const __m512i behind = _mm512_loadu_si512(p + 64 * (block + 1));
        const __m512i length = lookup256(lengths, bytes);
        // J^1, J^2, J^4 ... J^64. They do not depend on where the block's
        // first command starts, so the next block's are worked out while
        // this one's commands are placed.
        __m512i jumps[7];
        jumps[0] = _mm512_add_epi8(iota, length);
        for (int k = 1; k < 7; ++k) jumps[k] = _mm512_permutex2var_epi8(jumps[k - 1], jumps[k - 1], past_block);
        __m512i starts = _mm512_set1_epi8(static_cast<char>(start));  // lane m: where command m starts
        for (int k = 0; k < 6; ++k)
            starts = _mm512_mask2_permutex2var_epi8(jumps[k], starts, kLanesWithBit[k], past_block);
        const __mmask64 in_block = _mm512_cmplt_epu8_mask(starts, outside);
        const __m512i ops = _mm512_maskz_permutexvar_epi8(kAll, starts, bytes);
        const __m512i flagged = lookup256(flags, ops);
        // A register write selected for some registers only: its first
        // operand, from this block or the next.
        const __m512i operand = _mm512_permutex2var_epi8(bytes, _mm512_add_epi8(starts, _mm512_set1_epi8(1)), behind);
        const __m512i chosen = lookup256(registers, operand);
        const __mmask64 other_register = _mm512_test_epi8_mask(flagged, _mm512_set1_epi8(kScanRegisterTest)) &
                                         ~_mm512_test_epi8_mask(chosen, chosen);
        __mmask64 take = _mm512_test_epi8_mask(flagged, _mm512_set1_epi8(kScanSelected | kScanOwnLength)) &
                         ~other_register;
        if (mark - 64 * block < 64)
            take |= _mm512_cmpeq_epi8_mask(starts, _mm512_set1_epi8(static_cast<char>(mark - 64 * block)));
        take &= in_block;
        // The length of each, 0 for a command the walk measures itself.
        const __mmask64 own = _mm512_test_epi8_mask(flagged, _mm512_set1_epi8(kScanOwnLength));
        const __m512i command_length = _mm512_maskz_permutexvar_epi8(~own, starts, length);
        const __m512i offsets = _mm512_add_epi8(starts, _mm512_set1_epi8(static_cast<char>(64 * block)));
        _mm512_storeu_si512(list + count, _mm512_maskz_compress_epi8(take, offsets));
        _mm512_storeu_si512(lens + count, _mm512_maskz_compress_epi8(take, command_length));
        count += static_cast<uint32_t>(_mm_popcnt_u64(take));
        // The first start past the block: 64 commands on from the first.
        const __m512i past = _mm512_maskz_permutexvar_epi8(kAll, _mm512_set1_epi8(static_cast<char>(start)), jumps[6]);
        start = static_cast<uint8_t>(_mm512_cvtsi512_si32(past)) - 64u;
        bytes = behind;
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

uint32_t scan_blocks(const uint8_t*, const uint8_t*, const uint8_t*, const uint8_t*, uint32_t, uint8_t*, uint8_t*,
                     uint32_t* next) {
    *next = 64 * kScanBlocks;
    return 0;
}
bool block_scan_on = false;

#endif

}  // namespace vgm::detail

namespace vgm {

namespace {
// A trial of each way over this many bytes, then the faster one over the
// rest of the stretch.
constexpr size_t kTrialBytes = size_t{16} << 10;
constexpr size_t kStretchBytes = size_t{4} << 20;

uint64_t ticks() {
#if defined(__x86_64__)
    return __rdtsc();
#else
    return 0;
#endif
}
}  // namespace

namespace detail {

PlanStep plan_scan(ScanState& st, size_t pos) {
    const uint64_t now = ticks();
    PlanStep next{};
    switch (st.step) {
        case 0:  // a stretch begins: a trial of the scan
            next = {true, pos + kTrialBytes};
            st.step = 1;
            break;
        case 1:  // then one of stepping
            st.scan_ticks = now - st.trial_ticks;
            st.scan_bytes = pos - st.trial_from;
            next = {false, pos + kTrialBytes};
            st.step = 2;
            break;
        default: {  // the faster of the two, by ticks per byte, for the rest
            const uint64_t step_ticks = now - st.trial_ticks;
            const size_t step_bytes = pos - st.trial_from;
            const bool scan = static_cast<unsigned __int128>(st.scan_ticks) * step_bytes <=
                              static_cast<unsigned __int128>(step_ticks) * st.scan_bytes;
            next = {scan, pos + kStretchBytes};
            st.step = 0;
            break;
        }
    }
    st.trial_from = pos;
    st.trial_ticks = now;
    return next;
}

}  // namespace detail

}  // namespace vgm
