#include "vgm/bytes.h"

#include <cstdint>

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace vgm {

void advise_large_buffer([[maybe_unused]] void* p, [[maybe_unused]] size_t size) noexcept {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    constexpr uintptr_t kHuge = uintptr_t{2} << 20;
    if (size < 4 * kHuge) return;
    // Only whole huge pages inside the buffer: the advice applies to the
    // pages it covers, and the buffer's ends may share pages with others.
    const uintptr_t from = (reinterpret_cast<uintptr_t>(p) + kHuge - 1) & ~(kHuge - 1);
    const uintptr_t to = (reinterpret_cast<uintptr_t>(p) + size) & ~(kHuge - 1);
    if (to > from) madvise(reinterpret_cast<void*>(from), to - from, MADV_HUGEPAGE);
#endif
}

}  // namespace vgm
