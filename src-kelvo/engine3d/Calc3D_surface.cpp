// Model surfaces: the top by the surface type (invisible: the model goes on
// upward; free: the top border is emptied) and the bottom fill (every column
// goes on downward below its deepest material cell).
#include <algorithm>
#include <vector>

#include "engine3d/CCalc3D.h"
#include "foundation/console.h"

namespace {

// The model arrays present, P velocity first.
std::vector<float*> PresentArrays(CCalc3D& c)
{
    std::vector<float*> out;
    for (float* a : {c.m_pVp, c.m_pDensity, c.m_pVs, c.m_pEpsilon, c.m_pDelta, c.m_pGamma, c.m_pAngleAzimuth,
                     c.m_pAnglePhi, c.m_pQ})
        if (a)
            out.push_back(a);
    return out;
}

// Copies the values of cell `from` into planes z0..z1 of the column of
// (iy, ix) in every array.
void FillColumn(const std::vector<float*>& arrays, uint64_t plane, uint64_t column, int from, int z0, int z1)
{
    for (float* a : arrays) {
        const float v = a[(uint64_t)from * plane + column];
        for (int iz = z0; iz <= z1; ++iz)
            a[(uint64_t)iz * plane + column] = v;
    }
}

int RefuseGroup(int groupSize)
{
    u_Error("Error! Depth-partitioned computation (group size %d) is not supported by this engine.\n", groupSize);
    return RC_DECOMPOSITION;
}

}  // namespace

int CCalc3D::MakeSurface()
{
    const bool group = m_pApp->m_nGroupSize >= 2;
    const int nx = m_nNx, ny = m_nNy, nz = m_nNz;
    const uint64_t plane = (uint64_t)nx * (uint64_t)ny;
    const std::vector<float*> arrays = PresentArrays(*this);

    if (m_nSurfType == SURF_FREE) {
        if (group)
            return 0;  // a group keeps the arrays as loaded
        const int planes = std::min(m_nBorder, nz);
        for (float* a : arrays)
            std::fill(a, a + (uint64_t)std::max(planes, 0) * plane, 0.0f);
        return 0;
    }
    if (group)
        return RefuseGroup(m_pApp->m_nGroupSize);

    const float* vp = m_pVp;
#pragma omp parallel for schedule(static)
    for (int iy = 0; iy < ny; ++iy) {
        for (int ix = 0; ix < nx; ++ix) {
            const uint64_t column = (uint64_t)iy * nx + ix;
            int first = -1;
            for (int iz = 0; iz <= nz - 2; ++iz)
                if (vp[(uint64_t)iz * plane + column] > 0) {
                    first = iz;
                    break;
                }
            if (first > 0)
                FillColumn(arrays, plane, column, first, 0, first - 1);
        }
    }
    return 0;
}

int CCalc3D::MakeSurfaceBottomDistributed()
{
    if (m_pApp->m_nGroupSize >= 2)
        return RefuseGroup(m_pApp->m_nGroupSize);
    u_Print("MPI Node: Applying Bottom Surface\n");

    const int nx = m_nNx, ny = m_nNy, nz = m_nNz, H = m_nHalf;
    const int z0g = m_nZ0Global, z1g = m_nZ1Global;
    const uint64_t plane = (uint64_t)nx * (uint64_t)ny;
    const std::vector<float*> arrays = PresentArrays(*this);
    const float* vp = m_pVp;
    // The first H planes are not searched: on a slab below the top they are
    // the halo the upper slab searches.
#pragma omp parallel for schedule(static)
    for (int iy = 0; iy < ny; ++iy) {
        for (int ix = 0; ix < nx; ++ix) {
            const uint64_t column = (uint64_t)iy * nx + ix;
            int deepest = -1;
            for (int iz = nz - 1; iz >= H; --iz)
                if (vp[(uint64_t)iz * plane + column] > 0) {
                    deepest = iz;
                    break;
                }
            if (deepest < 0)
                continue;
            const int d = deepest + z0g;
            if (d > z1g)
                continue;
            int l = d - z0g;
            if (l <= H + 1)
                l = 0;
            FillColumn(arrays, plane, column, deepest, l, nz - 1);
        }
    }
    return 0;
}
