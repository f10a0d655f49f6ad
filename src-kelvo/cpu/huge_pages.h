#pragma once
// Large wavefield and model arrays are read in stencil patterns that touch
// many pages per cell row; backing them with huge pages where the system
// allows it saves address-translation misses.
#include <cstddef>

namespace kcpu {

// Asks the system to back the whole 2 MB blocks inside [p, p + bytes) with
// huge pages. Call it before the memory is first touched. Only a hint:
// nothing changes where the system does not support or allow it.
void advise_huge_pages(void* p, size_t bytes);

// Arrays of n floats for steps that read many arrays at the same cell index.
// Arrays that all start at the same offset within a page put their entries
// of a cell into one cache set, and a step that reads more of them than the
// set has ways evicts its own lines and defeats the prefetchers. Successive
// arrays from alloc_spread start 17 cache lines apart (modulo a page), so
// they fall into different sets. Returns nullptr when the memory cannot be
// had; free with free_spread (nullptr is fine).
float* alloc_spread(size_t n);
constexpr size_t kSpreadSlack = 4096;  // bytes it takes beyond the array
void free_spread(float* p);

}  // namespace kcpu
