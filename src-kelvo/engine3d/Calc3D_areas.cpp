// Grid areas and the depth decomposition of a shot over a process group.
#include <algorithm>
#include <climits>

#include "engine3d/CCalc3D.h"
#include "engine3d/grid_index.h"
#include "foundation/console.h"

// Each rank gets N / G planes and the first N % G ranks one more, so the slabs follow each other
// without gap or overlap: 10 planes over 3 ranks give 0-3, 4-6 and 7-9. On false z0 and z1 are
// left as they were.
bool getRange(int N, int G, int g, int& z0, int& z1)
{
    if (G < 1 || N < G || g < 0 || g >= G)
        return false;
    const int d = N / G, r = N % G;
    z0 = std::min(g * d + std::min(r, g), N - 1);
    z1 = std::min((g + 1) * d + std::min(r, g + 1) - 1, N - 1);
    return true;
}

namespace {

// Planes of slab g with its halo planes.
int SlabPlanes(int N, int G, int g, int h)
{
    int z0 = 0, z1 = 0;
    getRange(N, G, g, z0, z1);
    int nz = z1 - z0 + 1;
    if (g > 0)
        nz += h;
    if (g < G - 1)
        nz += h;
    return nz;
}

}  // namespace

// Expects m_nNz and m_cubeGrid to describe the whole grid and narrows both to this rank's slab
// with its halo, so they must be rebuilt before a second call. A process computing alone keeps the
// whole grid.
int CCalc3D::InitDecomposition()
{
    m_nZ0Global = 0;
    m_nZ1Global = m_nNz - 1;
    m_nNzGlobal = m_nNz;
    m_nTfZ0 = 0;
    const int G = m_pApp->m_nGroupSize, g = m_pApp->m_nGroupRank, h = m_nHalf;
    const int N = m_nNzGlobal;
    const double dx = m_dStep;
    if (G <= 1)
        return 0;

    u_LinePrint(" MPI Depth Partitioning (params)");
    int z0 = 0, z1 = 0;
    if (!getRange(N, G, g, z0, z1)) {
        u_Error("Error! Unable to split %d depth planes among %d processes (rank %d in group).\n", N, G, g);
        return RC_DECOMPOSITION;
    }
    if (m_bPML && N / G < m_nPml)
        u_Warning("Warning! PML grid does not fit node decomposition, to be safe please turn it off by "
                  "setting PML=0 in runtask.ini.\n");

    m_nZ0Global = z0;
    m_nZ1Global = z1;
    int nz = z1 - z0 + 1;
    u_Print("nza = %d, prcs=%d, nz = %d, z0=%d, z1=%d\n", N, G, nz, m_nZ0Global, m_nZ1Global);
    if (g > 0) {
        m_nZ0Global -= h;
        nz += h;
    }
    if (g < G - 1) {
        m_nZ1Global += h;
        nz += h;
    }
    u_Print("nza = %d, prcs=%d, nz = %d, z0=%d, z1=%d\n", N, G, nz, m_nZ0Global, m_nZ1Global);
    m_nNz = nz;

    // Every slab must hold its halo exchange: the group is refused as a
    // whole when its narrowest slab is too thin, so all members agree.
    int narrowest = nz;
    for (int k = 0; k < G; ++k)
        narrowest = std::min(narrowest, SlabPlanes(N, G, k, h));
    // The count includes halo planes: with h = 2 an inner slab needs 10 planes, 6 of them its own.
    if (narrowest < 5 * h) {
        u_Error("Error! The depth partition is too narrow (%g m with minimum of %g m), need less nodes with more "
                "memory.\n",
                (narrowest - 2 * h) * dx, 3 * h * dx);
        return RC_DECOMPOSITION;
    }

    // The whole area is copied before m_cubeGrid is cut to the slab, while GetRealUserArea must
    // run after the cut because it reads m_cubeGrid.
    CCubeR whole = m_cubeGrid;
    whole.x0 += m_nBorder * dx; whole.y0 += m_nBorder * dx; whole.z0 += m_nBorder * dx;
    whole.x1 -= m_nBorder * dx; whole.y1 -= m_nBorder * dx; whole.z1 -= m_nBorder * dx;
    m_cubeGrid.z0 += m_nZ0Global * dx;
    m_cubeGrid.z1 = m_cubeGrid.z0 + (nz - 1) * dx;
    const CCubeR part = GetRealUserArea();

    u_LinePrint(" MPI Depth Partitioning ");
    u_Print("   First       |    Last       |      Step     |\n%14.0f |%14.0f |%14g |  whole      \n"
            "%14.0f |%14.0f |%14g |  partial    \n",
            whole.z0, whole.z1, dx, part.z0, part.z1, dx);
    u_Line();

    // The slab keeps the whole grid's time-field levels that lie on its
    // planes, sampled where one process samples them.
    if (m_nTimeFieldType != 0) {
        const float r = (float)m_dTfStep[2] / (float)dx;
        // m_nTfSize[2] is both input and output here; this works because n is taken by value
        // before count overwrites it.
        SlabLevels(m_nTfSize[2], [](int k, double step) { return TimeLatticeCell(k, (float)step); }, r, m_nTfZ0,
                   m_nTfSize[2]);
    }
    return 0;
}

// Both scans rely on cellOf not decreasing with k, so the slab's levels form one run. When none
// falls on it, count is 0.
void CCalc3D::SlabLevels(int n, int (*cellOf)(int, double), double r, int& first, int& count) const
{
    first = 0;
    count = std::max(n, 0);
    const int G = m_pApp->m_nGroupSize, g = m_pApp->m_nGroupRank;
    if (G <= 1)
        return;
    // The slab's planes of the user area; the top and bottom slabs also take
    // what lies beyond it, so that every level has one slab.
    const int top = g > 0 ? m_nZ0Global + m_nHalf : INT_MIN;
    // Taking the halo off leaves the planes getRange gave: own planes 30-59 with h = 2 are held as
    // 28-61, and the next slab's top is 60.
    const int bottom = g < G - 1 ? m_nZ1Global - m_nHalf : INT_MAX;
    int k = 0;
    while (k < n && m_nBorder + cellOf(k, r) < top)
        ++k;
    first = k;
    while (k < n && m_nBorder + cellOf(k, r) <= bottom)
        ++k;
    count = k - first;
}

// Bounds are inclusive local indices. Where two slabs meet, the halo takes the place of the
// border, so own planes start at index h.
CCubeN CCalc3D::GetSampleUserArea() const
{
    const int B = m_nBorder, h = m_nHalf;
    const int G = m_pApp->m_nGroupSize, g = m_pApp->m_nGroupRank;
    CCubeN c;
    c.z0 = c.y0 = c.x0 = B;
    c.z1 = m_nNz - B - 1;
    c.y1 = m_nNy - B - 1;
    c.x1 = m_nNx - B - 1;
    if (G >= 2) {
        if (g > 0)
            c.z0 = h;
        if (g < G - 1)
            c.z1 = m_nNz - h - 1;
    }
    return c;
}

// The same edges as GetSampleUserArea, as coordinates; change the two together.
CCubeR CCalc3D::GetRealUserArea() const
{
    const double b = m_nBorder * m_dStep, hz = m_nHalf * m_dStep;
    const int G = m_pApp->m_nGroupSize, g = m_pApp->m_nGroupRank;
    CCubeR c = m_cubeGrid;
    c.x0 += b; c.y0 += b; c.z0 += b;
    c.x1 -= b; c.y1 -= b; c.z1 -= b;
    if (G >= 2) {
        if (g > 0)
            c.z0 = m_cubeGrid.z0 + hz;
        if (g < G - 1)
            c.z1 = m_cubeGrid.z1 - hz;
    }
    return c;
}

// Cells run x fastest, then y, then z: with nx = 100 and ny = 50, the cell iz = 2, iy = 3, ix = 4
// has index 10304. ValidateTracePoint takes a result of 0 as no cell.
uint64_t CCalc3D::GetPtShift(const C3DPointR& p) const
{
    const int iz = AxisCell(p.z, m_cubeGrid.z0, m_dStep);
    const int iy = AxisCell(p.y, m_cubeGrid.y0, m_dStep);
    const int ix = AxisCell(p.x, m_cubeGrid.x0, m_dStep);
    if (iz < 0 || iy < 0 || ix < 0 || m_nNx <= 0 || m_nNy <= 0 || m_nNz <= 0)
        return 0;
    const uint64_t nx = (uint64_t)m_nNx, ny = (uint64_t)m_nNy, nz = (uint64_t)m_nNz;
    const uint64_t idx = ((uint64_t)iz * ny + (uint64_t)iy) * nx + (uint64_t)ix;
    return idx <= nx * ny * nz - 1 ? idx : 0;
}

// Returns 0 for a usable point, -1 when it lies sideways or above the area or has no cell, and -2
// when it is too deep. A point in cells with m_pVp below 1 is moved down in place and keeps its
// new depth even on failure.
int CCalc3D::ValidateTracePoint(C3DPointR& p) const
{
    CCubeR U = GetRealUserArea();
    const double dx = m_dStep;
    if (p.x < U.x0 || p.x > U.x1 + dx || p.y < U.y0 || p.y > U.y1 + dx || p.z < U.z0)
        return -1;
    if (p.z > U.z1)
        return -2;
    uint64_t c = GetPtShift(p);
    if (c == 0)
        return -1;
    const uint64_t plane = (uint64_t)m_nNx * (uint64_t)m_nNy;
    const uint64_t total = plane * (uint64_t)m_nNz;
    bool moved = false;
    // Depth and index advance together, and c < total is tested before m_pVp[c] is read.
    while (p.z <= U.z1 && c < total && m_pVp[c] < 1) {
        p.z += dx;
        c += plane;
        moved = true;
    }
    if (!moved)
        return 0;
    return U.IsPointInside(p) ? 0 : -2;
}
