// Model component loading: one material array of the local grid from a
// model cube file (or derived from the P velocity), and the model dumps.
#include <algorithm>
#include <climits>
#include <memory>
#include <cmath>
#include <new>
#include <vector>

#include "engine3d/CCalc3D.h"
#include "engine3d/grid_file_fill.h"
#include "engine3d/model_rules.h"
#include "foundation/console.h"
#include "media/ViscoCalc.h"
#include "media/density.h"
#include "seisdata/SdsPC.h"

namespace {

struct ComponentInfo {
    int code;
    const char* name;
    float threshold;
};

const ComponentInfo kComponents[] = {
    {0, "P-Wave Velocity", 100},
    {1, "S-Wave Velocity", 100},
    {2, "Density", 100},
    {10, "Anisotropy(Epsilon)", -1},
    {11, "Anisotropy(Delta)", -1},
    {12, "Anisotropy(Gamma)", -1},
    {13, "Anisotropy Tilt(Alpha)", -1},
    {14, "Anisotropy Azimuth(Phi)", -1},
    {100, "Attenuation(Q)", kMinDampedQ},
};

// P-to-S velocity table; its P column is the density table's.
const int kCorSize = 15;
const double kCorPVel[kCorSize] = {300,  1500, 2000, 2500, 3000, 4000, 5000, 6000,
                                   6500, 7000, 7500, 8000, 8500, 9000, 10000};
const double kCorSVel[kCorSize] = {0,    900,  1150, 1450, 1730, 2310, 2900, 3510,
                                   3750, 4050, 4350, 4650, 4800, 5000, 6000};

double SVelocityByPVel(double v)
{
    if (!(v > 0))
        return 0;
    int k = kCorSize - 1;
    for (int i = 0; i < kCorSize - 1; ++i)
        if (v <= kCorPVel[i]) {
            k = i;
            break;
        }
    if (k == 0)
        return kCorSVel[0];
    if (k == kCorSize - 1)
        return v * kCorSVel[k] / kCorPVel[k];
    if (v == kCorPVel[k] || kCorPVel[k] == kCorPVel[k - 1])
        return kCorSVel[k];
    const double t = (v - kCorPVel[k - 1]) / (kCorPVel[k] - kCorPVel[k - 1]);
    return t * kCorSVel[k] + (1 - t) * kCorSVel[k - 1];
}

const ComponentInfo* FindComponent(int code)
{
    const ComponentInfo* info = nullptr;
    for (const auto& c : kComponents)
        if (c.code == code)
            info = &c;
    return info;
}

// S velocity (or density) of every cell from its P velocity, plane by
// plane; cells without material stay without.
void DeriveFromPVelocity(const float* pVp, float* pTarget, int nz, uint64_t nxy, bool density)
{
#pragma omp parallel for schedule(static)
    for (int iz = 0; iz < nz; ++iz) {
        const uint64_t base = (uint64_t)iz * nxy;
        for (uint64_t c = base; c < base + nxy; ++c) {
            const double v = pVp[c];
            if (!(v > 0))
                pTarget[c] = 0;
            else if (density)
                pTarget[c] = (float)GetDensityByPVel(v);
            else
                pTarget[c] = (float)SVelocityByPVel(v);
        }
    }
}

// The part of the model's user area that this process grids: the user
// columns, and in depth the user planes this process holds, its halo
// planes included, so that a slab carries the same material as the whole
// grid at those planes; a slab that lies wholly in the top or bottom
// border grids the nearest user plane, which the border repeats.
struct GriddedSlab {
    int snx = 0, sny = 0, snz = 0;
    int first = 0;  // local plane of the first gridded plane
    CCubeR area;

    // A user area without a plane, row or column has nothing to grid.
    bool HasArea() const { return snx >= 1 && sny >= 1 && snz >= 1; }
};

GriddedSlab GriddedSlabOf(const CCalc3D& calc)
{
    const int B = calc.m_nBorder;
    GriddedSlab s;
    s.snx = calc.m_nNx - 2 * B;
    s.sny = calc.m_nNy - 2 * B;
    const int userTop = B, userBottom = calc.m_nNzGlobal - B - 1;
    int lo = std::max(userTop, calc.m_nZ0Global), hi = std::min(userBottom, calc.m_nZ0Global + calc.m_nNz - 1);
    if (lo > hi)
        lo = hi = calc.m_nZ0Global > userBottom ? userBottom : userTop;
    s.snz = userBottom >= userTop ? hi - lo + 1 : 0;
    s.first = lo - calc.m_nZ0Global;
    s.area = calc.GetRealUserArea();
    s.area.z0 = calc.m_cubeGrid.z0 + s.first * calc.m_dStep;
    s.area.z1 = calc.m_cubeGrid.z0 + (s.first + s.snz - 1) * calc.m_dStep;
    return s;
}

// The gridded slab of the model file into pScratch (snx x sny x snz); a
// cube with cells that are no material value is refused.
int ReadGriddedSlab(CSdsPC& file, const GriddedSlab& s, const ComponentInfo& info, const char* szFile,
                    float* pScratch)
{
    // The gridding counts the user area's columns in an int.
    if ((uint64_t)s.snx * (uint64_t)s.sny > (uint64_t)INT_MAX) {
        u_Error("Error! Unable to load %s model buffer!\n", info.name);
        u_Error("Error! Unable to grid %s model file '%s'.\n", info.name, szFile);
        return RC_FILE_OPEN;
    }
    C3DSizeN size;
    size.nx = s.snx;
    size.ny = s.sny;
    size.nz = s.snz;
    size.nxy = s.snx * s.sny;
    if (!file.Get3D_buf(size, s.area, pScratch, nullptr, 0, info.threshold)) {
        u_Error("Error! Unable to load %s model buffer!\n", info.name);
        u_Error("Error! Unable to grid %s model file '%s'.\n", info.name, szFile);
        return RC_FILE_OPEN;
    }
    // Velocities and densities cannot be negative; a quality factor must be
    // above 0 (0 or less would silently run without attenuation).
    ModelValues rule = ModelValues::Any;
    if (info.code == 100)
        rule = ModelValues::Positive;
    else if (info.code == 0 || info.code == 1 || info.code == 2)
        rule = ModelValues::NotNegative;
    return RefuseBadModelValues(file, rule, info.name, szFile);
}

// Cells of the gridded slab that hold material in pVp (on the local grid)
// but no density, values under the threshold read as 0. A slab gridded from
// a plane outside its own grid (wholly in a border) has no cells to count.
uint64_t CountCellsWithoutDensity(const CCalc3D& calc, const GriddedSlab& s, float threshold,
                                  const float* pScratch, const float* pVp)
{
    const int nx = calc.m_nNx, ny = calc.m_nNy, B = calc.m_nBorder;
    uint64_t count = 0;
    for (int sz = 0; sz < s.snz; ++sz) {
        const int iz = sz + s.first;
        if (iz < 0 || iz >= calc.m_nNz)
            continue;
        for (int sy = 0; sy < s.sny; ++sy) {
            const float* rho = pScratch + ((uint64_t)sz * s.sny + sy) * (uint64_t)s.snx;
            const float* vp = pVp + ((uint64_t)iz * ny + sy + B) * (uint64_t)nx + B;
            for (int sx = 0; sx < s.snx; ++sx)
                count += LacksDensity(vp[sx], rho[sx] < threshold ? 0.0f : rho[sx]) ? 1 : 0;
        }
    }
    return count;
}

// The gridded slab over the whole local grid: border cells take the
// nearest user cell (0 when nothing was gridded), values below the
// threshold become 0, and with pVpLimit each value is limited to that P
// velocity / sqrt(2). True when a value was limited.
bool SpreadOverGrid(const CCalc3D& calc, const GriddedSlab& s, float threshold, const float* pScratch,
                    const float* pVpLimit, float* pTarget)
{
    const int nx = calc.m_nNx, ny = calc.m_nNy, nz = calc.m_nNz, B = calc.m_nBorder;
    const int snx = s.snx, sny = s.sny, snz = s.snz, T = s.first;
    const bool hasArea = s.HasArea();
    const float invSqrt2 = 1.0f / std::sqrt(2.0f);
    bool limited = false;
    for (int iz = 0; iz < nz; ++iz) {
        const int sz = std::min(std::max(iz - T, 0), snz - 1);
        for (int iy = 0; iy < ny; ++iy) {
            const int sy = std::min(std::max(iy - B, 0), sny - 1);
            const uint64_t row = ((uint64_t)iz * ny + iy) * nx;
            const uint64_t srow = ((uint64_t)sz * sny + sy) * (uint64_t)snx;
            for (int ix = 0; ix < nx; ++ix) {
                float v = 0;
                if (hasArea) {
                    const int sx = std::min(std::max(ix - B, 0), snx - 1);
                    v = pScratch[srow + sx];
                }
                if (threshold > 0 && v < threshold)
                    v = 0;
                if (pVpLimit) {
                    const float lim = pVpLimit[row + ix] * invSqrt2;
                    if (v > lim) {
                        v = lim;
                        limited = true;
                    }
                }
                pTarget[row + ix] = v;
            }
        }
    }
    return limited;
}

// A material array from its model cube file; S velocities are limited by
// the P velocity when it is given, and a density must be there wherever
// that P velocity is above 0.
int LoadModelFile(const CCalc3D& calc, const ComponentInfo& info, const char* szFile, const float* pVp,
                  float* pTarget, float* pScratch, bool& limited)
{
    CSdsPC file;
    if (const int rc = OpenModelCube(file, szFile, info.name, calc.m_pApp->m_bModelUseElevation))
        return rc;
    const GriddedSlab s = GriddedSlabOf(calc);
    const uint64_t vol = (s.snx > 0 && s.sny > 0 && s.snz > 0) ? (uint64_t)s.snx * s.sny * s.snz : 0;
    u_Print("nx=%d, ny=%d, nz=%d, snx=%d, sny=%d, snz=%d, vol=%lu\n", calc.m_nNx, calc.m_nNy, calc.m_nNz, s.snx,
            s.sny, s.snz, (unsigned long)vol);
    // The relaxation mechanisms model only a Q above kMinQ: a cell at or
    // below it would run without attenuation unnoticed.
    const bool relaxed = info.code == 100 && calc.m_nViscoL >= 1;
    if (relaxed)
        file.m_fLowBound = CViscoCalc::kMinQ;
    if (s.HasArea()) {
        int rc = ReadGriddedSlab(file, s, info, szFile, pScratch);
        if (rc == 0 && info.code == 2 && pVp)
            rc = RefuseCellsWithoutDensity(szFile, CountCellsWithoutDensity(calc, s, info.threshold, pScratch, pVp));
        if (rc != 0)
            return rc;
        if (relaxed && file.m_nLowSamples > 0) {
            u_Error("Error! %s model file '%s' has %lld cells with Q at or below %g: the relaxation mechanisms "
                    "([ViscoElastic] L = %d) need Q above %g; the model is refused.\n",
                    info.name, szFile, (long long)file.m_nLowSamples, (double)CViscoCalc::kMinQ, calc.m_nViscoL,
                    (double)CViscoCalc::kMinQ);
            return RC_FILE_OPEN;
        }
    }
    limited = SpreadOverGrid(calc, s, info.threshold, pScratch, info.code == 1 ? pVp : nullptr, pTarget);
    return 0;
}

}  // namespace

int CCalc3D::LoadModelComponent(int nComponent, char const* szFile, float* pVp, float* pTarget,
                                float* pScratch)
{
    const ComponentInfo* info = FindComponent(nComponent);
    if (!info) {
        u_Error("Error! LoadModelComponent() Unknown component (%d) specified.\n", nComponent);
        return RC_UNKNOWN_COMPONENT;
    }
    const bool noFile = !szFile || !szFile[0];
    if (noFile && !pVp) {
        u_Error("Error! %s model file is not specified.\n", info->name);
        return RC_MODEL_MISSING;
    }

    const uint64_t nxy = (uint64_t)m_nNx * (uint64_t)m_nNy;
    const uint64_t cells = nxy * (uint64_t)std::max(m_nNz, 0);
    std::unique_ptr<float[]> ownScratch;
    if (pScratch) {
        std::fill(pScratch, pScratch + cells, 0.0f);
    } else {
        ownScratch.reset(new (std::nothrow) float[std::max<uint64_t>(cells, 1)]());
        if (!ownScratch) {
            u_Error("Error! Unable to allocate a temporary buffer for loading %s model file.\n", info->name);
            return RC_NO_TEMP_MEMORY;
        }
        pScratch = ownScratch.get();
    }

    bool limited = false;
    if (noFile) {
        DeriveFromPVelocity(pVp, pTarget, m_nNz, nxy, nComponent == 2);
    } else {
        const int rc = LoadModelFile(*this, *info, szFile, pVp, pTarget, pScratch, limited);
        if (rc != 0)
            return rc;
    }

    if (m_pApp->m_bDebug) {
        CString path;
        path.Format("%sDebugModel-%d(%s)(%d)-orig.sgy", (const char*)m_pApp->m_strOutputDir, m_nShot, info->name,
                    m_pApp->m_nNode);
        Save3D_data(path, pTarget);
    }
    if (limited)
        u_Warning("Warning! Too high shear velocity found in '%s' - Fixed.\n", szFile);
    return 0;
}

void CCalc3D::Save3D_data(const char* szPath, const float* pData, bool bSkipUncreated)
{
    const int nx = m_nNx, ny = m_nNy, nz = m_nNz;
    // A dump has one trace per column, numbered in an int.
    if (nx <= 0 || ny <= 0 || nz <= 0 || (uint64_t)nx * (uint64_t)ny > (uint64_t)INT_MAX) {
        u_Print("Save3D_data returns false\n");
        return;
    }
    C3DSizeN size;
    size.nx = nx;
    size.ny = ny;
    size.nz = nz;
    size.nxy = nx * ny;
    bool ok;
    {
        CSdsPC creator;
        ok = creator.Create3D_file(szPath, size, m_cubeGrid, 0, UNIT_MSEC, 0, nullptr);
    }
    CSdsPC file;
    ok = file.OnOpen(szPath, 1, 0, 0, 0) && ok;
    if (!ok && bSkipUncreated)
        return;

    AddCubeToGridFile(file, szPath, pData, nx, ny, nz);
}
