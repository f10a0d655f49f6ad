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
#include "foundation/console.h"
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
    {100, "Attenuation(Q)", 3},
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

}  // namespace

// Long because it carries the one resampling loop that every material array
// goes through (file cube to grid, with the derivations of S velocity and
// density beside it); its set-up and its loop share most of their locals.
int CCalc3D::LoadModelComponent(int nComponent, char const* szFile, float* pVp, float* pTarget,
                                float* pScratch)
{
    const ComponentInfo* info = nullptr;
    for (const auto& c : kComponents)
        if (c.code == nComponent)
            info = &c;
    if (!info) {
        u_Error("Error! LoadModelComponent() Unknown component (%d) specified.\n", nComponent);
        return RC_UNKNOWN_COMPONENT;
    }
    const bool noFile = !szFile || !szFile[0];
    if (noFile && !pVp) {
        u_Error("Error! %s model file is not specified.\n", info->name);
        return RC_MODEL_MISSING;
    }

    const int nx = m_nNx, ny = m_nNy, nz = m_nNz;
    const uint64_t nxy = (uint64_t)nx * (uint64_t)ny;
    const uint64_t cells = nxy * (uint64_t)std::max(nz, 0);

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
        // Derivation from the P velocity, plane by plane.
        const bool density = nComponent == 2;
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
    } else {
        CSdsPC file;
        if (!file.OnOpen(szFile, 0, 0, 0, m_pApp->m_bModelUseElevation ? 1 : 0)) {
            u_Error("Error! Unable to open %s model file '%s'.\n", info->name, szFile);
            return RC_FILE_OPEN;
        }
        const int B = m_nBorder;
        const int snx = nx - 2 * B, sny = ny - 2 * B;
        // Depth: the user planes this process holds, its halo planes
        // included, so that a slab carries the same material as the whole
        // grid at those planes; a slab that lies wholly in the top or bottom
        // border grids the nearest user plane, which the border repeats.
        const int userTop = B, userBottom = m_nNzGlobal - B - 1;
        int lo = std::max(userTop, m_nZ0Global), hi = std::min(userBottom, m_nZ0Global + nz - 1);
        if (lo > hi)
            lo = hi = m_nZ0Global > userBottom ? userBottom : userTop;
        const int snz = userBottom >= userTop ? hi - lo + 1 : 0;
        const int T = lo - m_nZ0Global;  // local plane of the first gridded plane
        CCubeR area = GetRealUserArea();
        area.z0 = m_cubeGrid.z0 + T * m_dStep;
        area.z1 = m_cubeGrid.z0 + (T + snz - 1) * m_dStep;
        const uint64_t vol = (snx > 0 && sny > 0 && snz > 0) ? (uint64_t)snx * sny * snz : 0;
        u_Print("nx=%d, ny=%d, nz=%d, snx=%d, sny=%d, snz=%d, vol=%lu\n", nx, ny, nz, snx, sny, snz,
                (unsigned long)vol);

        // A user area without a plane, row or column has nothing to grid:
        // its cells receive 0 (no material) instead of values read from
        // outside the scratch cube.
        const bool hasArea = snx >= 1 && sny >= 1 && snz >= 1;
        if (hasArea) {
            // The gridding counts the user area's columns in an int.
            if ((uint64_t)snx * (uint64_t)sny > (uint64_t)INT_MAX) {
                u_Error("Error! Unable to load %s model buffer!\n", info->name);
                u_Error("Error! Unable to grid %s model file '%s'.\n", info->name, szFile);
                return RC_FILE_OPEN;
            }
            C3DSizeN size;
            size.nx = snx;
            size.ny = sny;
            size.nz = snz;
            size.nxy = snx * sny;
            if (!file.Get3D_buf(size, area, pScratch, nullptr, 0, info->threshold)) {
                u_Error("Error! Unable to load %s model buffer!\n", info->name);
                u_Error("Error! Unable to grid %s model file '%s'.\n", info->name, szFile);
                return RC_FILE_OPEN;
            }
            // Cells that are no material value refuse the cube: read as they
            // are, NaN would become air and infinities or negative
            // velocities and densities would run as numbers.
            const bool signedless = nComponent == 0 || nComponent == 1 || nComponent == 2;
            const long long bad = (long long)file.m_nNonFiniteSamples +
                                  (signedless ? (long long)file.m_nNegativeSamples : 0);
            if (bad > 0) {
                u_Error("Error! %s model file '%s' has %lld bad cells (%s): the model is refused.\n", info->name,
                        szFile, bad, signedless ? "NaN, infinite or negative values" : "NaN or infinite values");
                return RC_FILE_OPEN;
            }
        }

        const float threshold = info->threshold;
        const bool limitS = nComponent == 1 && pVp;
        const float invSqrt2 = 1.0f / std::sqrt(2.0f);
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
                    if (limitS) {
                        const float lim = pVp[row + ix] * invSqrt2;
                        if (v > lim) {
                            v = lim;
                            limited = true;
                        }
                    }
                    pTarget[row + ix] = v;
                }
            }
        }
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
