#include "vgm/cursor.h"

#if defined(__SSE2__)
#include <emmintrin.h>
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

}  // namespace vgm::detail
