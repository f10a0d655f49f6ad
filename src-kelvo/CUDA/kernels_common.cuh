#pragma once
// Per-cell building blocks of the stencil kernels: the cell of a thread,
// the fourth-order staggered differences, the CPML memory rule with its
// layers placed two cells from the grid edge, and the sponge distance.
// Every a*b + c is one fused multiply-add.
#include "CUDA/kcu_runtime.h"
#include "CUDA/kelvo_cuda_types.h"
#include "engine3d/cell_rules.h"
#include "engine3d/codes.h"

namespace kdev {

constexpr int kSpongeTable = kSpongeBorder;  // entries of the engine's sponge table
constexpr int kPmlHalo = 2;       // the device's CPML layers start here

using kcu::fma;

// The cell of a stencil thread: blocks of 8 x 8 x 8 over the region.
struct Cell {
    int x, y, z;      // local indices
    int zg;           // global depth
    int64_t c;        // flat index
    int64_t sy, sz;   // strides along y and z
};

KCU_HD bool ThreadCell(const TMesh3D& g, const kcu::Thread& t, Cell& k) {
    k.x = (int)g.x0 + 8 * (int)t.bx + (int)t.tx;
    k.y = (int)g.y0 + 8 * (int)t.by + (int)t.ty;
    k.z = (int)g.z0 + 8 * (int)t.bz + (int)t.tz;
    if (k.x > g.x1 || k.y > g.y1 || k.z > g.z1)
        return false;
    k.zg = k.z + g.nAddZ0;
    k.sy = g.nx;
    k.sz = (int64_t)g.nx * g.ny;
    k.c = k.z * k.sz + (int64_t)k.y * g.nx + k.x;
    return true;
}

KCU_HD int64_t Stride(const Cell& k, int axis) { return axis == 0 ? 1 : (axis == 1 ? k.sy : k.sz); }

// D- or D+ of field p at flat index c along stride s (undivided).
KCU_HD float D(bool minus, const float* p, int64_t c, int64_t s) {
    return rule::diff<rule::kDevice>(minus, p + c, s);
}

// CPML correction of derivative d along axis (0 x, 1 y, 2 z) with operator
// D- (minus) or D+, memory entries psiLo (low side) and psiHi (high side)
// of the CPU table (device table entries 24 + psi). A cell is in the low
// layers when its index is below nPML + 2 (layer index - 2), in the high
// layers when n - 1 - index is (layer n - 3 - index); indices along z are
// global depths.
KCU_HD float Pml(const TMesh3D& g, const TPML3D* pml, const Cell& k, int axis, bool minus,
                 int psiLo, int psiHi, float d) {
    int i, n;
    if (axis == 0) {
        i = k.x;
        n = g.nx;
    } else if (axis == 1) {
        i = k.y;
        n = g.ny;
    } else {
        i = k.zg;
        n = g.nzGlobal;
    }
    const int lo = i - kPmlHalo, hi = n - 1 - kPmlHalo - i;
    const int face = 8 * axis;
    for (int side = 0; side < 2; ++side) {
        const int layer = side == 0 ? lo : hi;
        if (layer < 0 || layer >= g.nPML)
            continue;
        int64_t o;
        if (axis == 0)
            o = ((int64_t)k.z * g.ny + k.y) * g.nPML + layer;
        else if (axis == 1)
            o = ((int64_t)k.z * g.nPML + layer) * g.nx + k.x;
        else
            o = ((int64_t)layer * g.ny + k.y) * g.nx + k.x;
        // D- takes the integer node on the low side and the half node on
        // the high side; D+ the other way round.
        const bool intNode = minus == (side == 0);
        const int ea = face + (intNode ? 0 : 4) + side;  // a low/high, integer or half
        const int eb = ea + 2;                            // the matching b
        float* mem = pml->p[24 + (side == 0 ? psiLo : psiHi)];
        d = rule::cpml_memory<rule::kDevice>(mem[o], pml->p[ea][o], pml->p[eb][o], d);
    }
    return d;
}

// Sponge factor of the cell: the table entry of its distance to the
// nearest face of the whole grid, or 1 beyond the border.
KCU_HD float Sponge(const TMesh3D& g, const Cell& k, bool& damp) {
    int N = k.x < g.nx - 1 - k.x ? k.x : g.nx - 1 - k.x;
    const int ny = k.y < g.ny - 1 - k.y ? k.y : g.ny - 1 - k.y;
    const int nz = k.zg < g.nzGlobal - 1 - k.zg ? k.zg : g.nzGlobal - 1 - k.zg;
    N = N < ny ? N : ny;
    N = N < nz ? N : nz;
    const int lim = g.nAbsorb < kSpongeTable ? g.nAbsorb : kSpongeTable;
    damp = N < lim && N >= 0;
    return damp ? g.pSponge[N] : 1.0f;
}

// A derivative of a stencil: D- or D+ of a field along an axis, with the
// CPML memory entry of its low side.
template <bool PML>
KCU_HD float Deriv(const TMesh3D& g, const TPML3D* pml, const Cell& k, const float* f, int axis,
                   bool minus, int psi) {
    const float d = D(minus, f, k.c, Stride(k, axis));
    return PML ? Pml(g, pml, k, axis, minus, psi, psi + 1, d) : d;
}

}  // namespace kdev
