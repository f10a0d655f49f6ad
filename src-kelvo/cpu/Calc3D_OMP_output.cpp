// Snapshots, time fields and plane access on the live wavefields.
#include <algorithm>
#include <cmath>
#include <new>

#include "cpu/Calc3D_OMP.h"
#include "engine3d/grid_index.h"
#include "foundation/console.h"

// Reads results out of the live velocity and stress arrays: a vertical section, a sampled 3D box,
// per-node peaks with their times, and direct pointers to whole planes. Both snapshot calls share
// one selector, which turns a component letter into one array, or three to be averaged, plus a
// scale, and reports false when a needed array is absent. Peak times build up over the run, so
// they must be updated while the fields advance. The section comes back in a scratch buffer that
// the next section overwrites.
bool CCalc3D_OMP::SnapshotArrays(char cComponent, const float*& a, const float*& b,
                                 const float*& c, float& scale) const {
    a = b = c = nullptr;
    scale = 1.0f;
    switch (cComponent) {
    case 'X': a = m_pVx; scale = const_K_U; break;
    case 'Y': a = m_pVy; scale = const_K_U; break;
    case 'C':
        // Without Tyy the Txx array stands alone, because the acoustic kernels keep their pressure
        // there. With all three, stresses of 3, 6 and 9 give 18 / 3 = 6.
        a = m_pTxx;
        if (m_pTyy) {
            b = m_pTyy;
            c = m_pTzz;
            scale = 1.0f / 3.0f;
        }
        break;
    case '0': a = m_pTxx; break;
    case '1': a = m_pTyy; break;
    case '2': a = m_pTzz; break;
    case '3': a = m_pTxy; break;
    case '4': a = m_pTxz; break;
    case '5': a = m_pTyz; break;
    default: a = m_pVz; scale = const_K_U; break;
    }
    // A mean needs its third array as well, so Tyy without Tzz counts as unavailable.
    return a != nullptr && (!b || c);
}

float* CCalc3D_OMP::Grab2DSnapshot(char cPlane, char cComponent) {
    const float *a, *b, *c;
    float scale;
    if (!m_pScratch || !SnapshotArrays(cComponent, a, b, c, scale))
        return nullptr;
    const double dx = m_dStep;
    const bool yz = cPlane == 'Y';
    const double across = yz ? m_ptShot.x - m_cubeGrid.x0 : m_ptShot.y - m_cubeGrid.y0;
    // Offset and shot distance are rounded to cells separately, so the sum can differ from
    // rounding the total: with dx = 5, an offset of 7 and a distance of 7 give 1 + 1 = 2, not 3.
    int pos = (int)(m_dSnapYOffset / dx + 0.5) + (int)(across / dx + 0.5);
    const int lim = yz ? m_nNx : m_nNy;
    // A section moved off the grid by the offset is clipped to the edge.
    if (pos < 0 || pos >= lim) {
        // Once the flag is set, later clipped sections are moved without a message.
        if (!m_bSnapClipWarned)
            u_Warning("Warning! The snapshot section at cell %d lies outside the grid (0..%d) and is moved to its edge.\n",
                      pos, lim - 1);
        m_bSnapClipWarned = true;
        pos = std::min(std::max(pos, 0), lim - 1);
    }
    const int len = yz ? m_nNy : m_nNx;
    const uint64_t step = yz ? (uint64_t)m_nNx : 1;
    for (int z = 0; z < m_nNz; ++z) {
        // With nx = 4, ny = 3, z = 1 and pos = 2, a Y-plane row starts at cell 14 and steps by 4
        // (14, 18, 22), while the other plane reads cells 20 to 23 in a run.
        const uint64_t c0 = yz ? (uint64_t)z * m_nNy * m_nNx + pos
                               : ((uint64_t)z * m_nNy + pos) * m_nNx;
        float* out = m_pScratch + (uint64_t)z * len;
        for (int i = 0; i < len; ++i) {
            const uint64_t k = c0 + i * step;
            out[i] = (b ? (a[k] + b[k]) + c[k] : a[k]) * scale;
        }
    }
    return m_pScratch;
}

float* CCalc3D_OMP::Grab3DSnapshot(CCubeN& box, C3DSizeN& size, char cComponent) {
    const float *a, *b, *c;
    float scale;
    if (!SnapshotArrays(cComponent, a, b, c, scale))
        return nullptr;
    if (size.nx <= 0 || size.ny <= 0 || size.nz <= 0)
        return nullptr;
    const uint64_t n = (uint64_t)size.nx * size.ny * size.nz;
    // Unlike the 2D section, this is a fresh array to which the object keeps no pointer, so the
    // caller has to release it with delete[].
    float* out = new (std::nothrow) float[n];
    if (!out) {
        u_Error("Error! Unable to allocate temporary memory for 3D Snapshots.\n");
        return nullptr;
    }
    // Node (i, j, k) lies on the snapshot steps from the box's first cell, in
    // depth from the whole grid's level m_nSnap3DZ0 on (a slab's first).
    const double rx = LatticeCells(m_dSnap3DStep[0], m_dStep), ry = LatticeCells(m_dSnap3DStep[1], m_dStep),
                 rz = LatticeCells(m_dSnap3DStep[2], m_dStep);
    const int k0 = m_nSnap3DZ0;
    // Subtracting the cell of level k0 puts k = 0 exactly on box.z0, while deeper levels keep the
    // rounding they have in the whole grid. Restarting the lattice at 0 could shift planes when rz
    // is not a whole number.
    const int64_t zOrigin = (int64_t)box.z0 - SnapLatticeCell(k0, rz);
    const int64_t nx = m_nNx, nxy = (int64_t)m_nNx * m_nNy, cells = (int64_t)Cells();
#pragma omp parallel for schedule(static)
    for (int k = 0; k < size.nz; ++k) {
        const int64_t z = zOrigin + SnapLatticeCell(k0 + k, rz);
        for (int j = 0; j < size.ny; ++j) {
            const int64_t y = box.y0 + SnapLatticeCell(j, ry);
            float* o = out + ((uint64_t)k * size.ny + j) * size.nx;
            for (int i = 0; i < size.nx; ++i) {
                const int64_t x = box.x0 + SnapLatticeCell(i, rx);
                const int64_t f = z * nxy + y * nx + x;
                // A flat index before the first cell or past the last one yields 0 instead of a
                // read outside the arrays.
                o[i] = (f < 0 || f >= cells) ? 0.0f : (b ? (a[f] + b[f]) + c[f] : a[f]) * scale;
            }
        }
    }
    return out;
}

int CCalc3D_OMP::PropagateTimeField() {
    // Bits 0 and 1 select the two kinds; with neither set, the return value 1 says that nothing
    // was tracked.
    if ((m_nTimeFieldType & 3) == 0)
        return 1;
    const float dx = (float)m_dStep;
    const float tx = (float)m_dTfStep[0] / dx, ty = (float)m_dTfStep[1] / dx,
                tz = (float)m_dTfStep[2] / dx;
    const float t = (float)m_dTimeNow;
    // Level k of this process is level m_nTfZ0 + k of the whole grid, on the
    // plane one process samples for it.
    const int64_t zOrigin = (int64_t)m_nBorder - m_nZ0Global;
    const int k0 = m_nTfZ0;
    const int nx = m_nTfSize[0], ny = m_nTfSize[1], nz = m_nTfSize[2];
    const int64_t NX = m_nNx, NXY = (int64_t)m_nNx * m_nNy;
    // Nodes whose cell (or its forward neighbours) lies outside the local
    // grid are left alone.
    auto cell = [&](int i, int j, int k, int64_t& c) {
        const int64_t x = m_nBorder + TimeLatticeCell(i, tx), y = m_nBorder + TimeLatticeCell(j, ty),
                      z = zOrigin + TimeLatticeCell(k0 + k, tz);
        // The + 1 tests are there for the divergence below, which reads the next cell along each
        // axis.
        if (x < 0 || y < 0 || z < 0 || x + 1 >= m_nNx || y + 1 >= m_nNy || z + 1 >= m_nNz)
            return false;
        c = z * NXY + y * NX + x;
        return true;
    };
    // Kind k keeps, per node, the largest value seen and its time; the two
    // kinds run as two parallel loops over time-grid depth.
    auto track = [&](int k, auto value) {
        if (!(m_nTimeFieldType & (1 << k)) || !m_pTfMax[k] || !m_pTfTime[k])
            return;
        float* mx = m_pTfMax[k];
        float* tm = m_pTfTime[k];
#pragma omp parallel for schedule(static)
        for (int kz = 0; kz < nz; ++kz)
            for (int j = 0; j < ny; ++j)
                for (int i = 0; i < nx; ++i) {
                    int64_t c;
                    if (!cell(i, j, kz, c))
                        continue;
                    // Each kz owns its own block of ny * nx nodes, so the threads do not write to
                    // the same node.
                    const int64_t n = ((int64_t)kz * ny + j) * nx + i;
                    const float v = value(c);
                    // The strict comparison keeps the earliest time when a peak is equalled later,
                    // and a NaN value changes nothing.
                    if (mx[n] < v) {
                        mx[n] = v;
                        tm[n] = t;
                    }
                }
    };
    const float *vx = m_pVx, *vy = m_pVy, *vz = m_pVz;
    // The squared speed peaks at the same moment as the speed, so no root is taken; the stored
    // maximum is therefore a square.
    track(0, [=](int64_t c) { return (vx[c] * vx[c] + vy[c] * vy[c]) + vz[c] * vz[c]; });
    // Velocity divergence from forward differences, not divided by the cell size: a constant
    // factor would not move the time of the peak.
    track(1, [=](int64_t c) {
        return std::fabs(vx[c + 1] - vx[c] + vy[c + NX] - vy[c] + vz[c + NXY] - vz[c]);
    });
    return 0;
}

float* CCalc3D_OMP::GrabTimeField(int nKind) {
    if (nKind < 0 || nKind > 1)
        return nullptr;
    // Hands out the times, not the maxima; the pointer is the object's own array and is null if
    // that kind has none.
    return m_pTfTime[nKind];
}

int CCalc3D_OMP::GetCalcPlane(int nComponent, int z0, int, float** ppBuf, bool) {
    // The order must follow the PLANE_ constants from PLANE_VX on, since the component number is
    // the index; note that Tzz comes before Txx.
    float* const arrays[9] = {m_pVx, m_pVy, m_pVz, m_pTzz, m_pTxx, m_pTyy, m_pTxy, m_pTxz, m_pTyz};
    // The range tests must stay ahead of the array lookup, which would otherwise index outside the
    // nine entries.
    if (nComponent < PLANE_VX || nComponent > PLANE_TYZ || !arrays[nComponent - PLANE_VX] || z0 < 0 ||
        z0 >= m_nNz) {
        *ppBuf = nullptr;
        return -1;
    }
    *ppBuf = arrays[nComponent - PLANE_VX] + (uint64_t)m_nNx * m_nNy * (uint64_t)z0;
    return 0;
}

// Nothing to copy back: GetCalcPlane gives a pointer into the live array, so writes through it are
// already in the field.
int CCalc3D_OMP::SetCalcPlane(int, int, int, float*) { return 0; }

// The plane pointer owns no memory, so there is nothing to release.
int CCalc3D_OMP::FreeCalcPlane(float**) { return 0; }
