/*
 * Hints huge pages for large ranges and allocates float arrays at staggered offsets: a shared
 * counter picks each offset, and the block's alignment lets the release find its base from the
 * pointer alone.
 */
#include "cpu/huge_pages.h"

#include <atomic>
#include <cstdint>
#include <new>

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace kcpu {

void advise_huge_pages(void* p, size_t bytes) {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    constexpr uintptr_t kHuge = uintptr_t(2) << 20;
    const uintptr_t a = reinterpret_cast<uintptr_t>(p);
    // Rounds inward, so memory outside the range is not advised: 3 MB starting at 1 MB gives lo =
    // 2 MB, hi = 4 MB.
    const uintptr_t lo = (a + kHuge - 1) & ~(kHuge - 1);
    const uintptr_t hi = (a + bytes) & ~(kHuge - 1);
    if (hi > lo)
        madvise(reinterpret_cast<void*>(lo), hi - lo, MADV_HUGEPAGE);  // a hint: failure is harmless
#else
    (void)p;
    (void)bytes;
#endif
}

namespace {

constexpr size_t kLine = 64;
std::atomic<unsigned> spreadNext{0};

}  // namespace

float* alloc_spread(size_t n) {
    if (n > (SIZE_MAX - kSpreadSlack) / sizeof(float))
        return nullptr;
    void* base = ::operator new[](n * sizeof(float) + kSpreadSlack, std::align_val_t(kSpreadSlack),
                                  std::nothrow);
    if (!base)
        return nullptr;
    const unsigned k = spreadNext.fetch_add(1, std::memory_order_relaxed);
    const size_t off = (17 * (size_t)k) % (kSpreadSlack / kLine) * kLine;
    return reinterpret_cast<float*>(static_cast<char*>(base) + off);
}

void free_spread(float* p) {
    if (!p)
        return;
    // The array starts less than kSpreadSlack past its aligned block.
    const uintptr_t base = reinterpret_cast<uintptr_t>(p) & ~uintptr_t(kSpreadSlack - 1);
    ::operator delete[](reinterpret_cast<void*>(base), std::align_val_t(kSpreadSlack));
}

}  // namespace kcpu
