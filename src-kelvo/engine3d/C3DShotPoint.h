#pragma once
#include <cstdint>

// One source cell. The record goes unchanged to the GPU and as raw bytes
// between depth slabs, so its layout is fixed at 16 bytes.
struct C3DShotPoint {
    uint64_t m_nCell;  // flat cell index of the local grid
    int32_t m_nFlags;  // bit 0: the source lies under a free surface
    int32_t m_nPad;

    C3DShotPoint() : m_nCell(0), m_nFlags(0), m_nPad(0) {}
    C3DShotPoint(uint64_t cell, int flag) : m_nCell(cell), m_nFlags(flag == 1 ? 1 : 0), m_nPad(0) {}
};

static_assert(sizeof(C3DShotPoint) == 16, "C3DShotPoint must be 16 bytes");
