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

}  // namespace kcpu
