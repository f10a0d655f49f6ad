// The 1D engine's model: the volumes read once, converted into the scheme's
// coefficients and smoothed, and the column under each receiver.
#include <climits>
#include <cmath>
#include <new>

#include "engine1d/CCalc1D.h"
#include "engine3d/grid_file_fill.h"
#include "engine3d/model_rules.h"
#include "foundation/console.h"
#include "media/density.h"
#include "seisdata/SdsPC.h"

namespace {

// One row per volume the model can hold. The name goes into error messages and the debug file
// name. The threshold is handed to the file reader and, for velocity and density, is also the
// lowest value kept.
struct ComponentInfo {
    int code;
    const char* name;
    float threshold;
};

// With a threshold of 100, a velocity of 80 read from file becomes 0, the mark of an empty cell,
// while 100 itself stays. The negative Q value only reaches the reader, as Q takes its own branch
// after loading.
const ComponentInfo kComponents[] = {
    {COMP1D_VP, "P-Wave Velocity", 100},
    {COMP1D_DENSITY, "Density", 100},
    {COMP1D_Q, "Attenuation(Q)", -1},
};

// The result points into the static table, so nobody frees it. An unlisted code gives null, which
// the caller must test before using the name or threshold.
const ComponentInfo* FindComponent(int code)
{
    for (const auto& c : kComponents)
        if (c.code == code)
            return &c;
    return nullptr;
}

}  // namespace

// Needs the volumes from AllocateMemory and the steps and signal frequency from the task. On
// success the velocity and density volumes no longer hold physical values but the coefficients of
// the scheme, so they cannot serve as a density source afterwards.
int CCalc1D::InitModel()
{
    const CKelvoAppSettings& app = *m_pApp;
    const bool withQ = app.m_strModelQ.GetLength() > 0;
    if (!m_pVp || !m_pDensity || (withQ && !m_pQ)) {
        u_Error("Error! Memory allocation error. Model cubes were not initialized.\n");
        return RC_NO_TEMP_MEMORY;
    }
    int rc = LoadModelComponent(COMP1D_VP, app.m_strModelP, nullptr, m_pVp);
    if (rc != 0)
        return rc;
    if (withQ && (rc = LoadModelComponent(COMP1D_Q, app.m_strModelQ, nullptr, m_pQ)) != 0)
        return rc;
    // Density comes after velocity because m_pVp is its source: it either supplies the densities
    // or is checked against those in the file. It must therefore still hold plain velocities here.
    if ((rc = LoadModelComponent(COMP1D_DENSITY, app.m_strModelD, m_pVp, m_pDensity)) != 0)
        return rc;

    const float dtf = (float)m_dDt;
    const int N = m_nBorder;
    // The exponent grows with the square of the distance N - i: at i = N - 1 it is -kSpongeDecay *
    // dt, at N - 2 four times that. Index 0 and everything from N on are set to 0 instead.
    for (int i = 0; i < kSpongeBorder; ++i)
        m_fSponge[i] = (i == 0 || i >= N) ? 0.0f : (float)std::exp(-kSpongeDecay * (double)(N - i) * (N - i) * dtf);

    // The velocity scale divides one coefficient and multiplies the other, so it cancels in their
    // product, which is (vp * dt / dz) squared. With vp = 2000, dt = 0.001 and dz = 10 that is 0.2
    // squared, or 0.04.
    const double c = (1 / m_dStep) * m_dDt;
    const float c1 = (float)(c / kVelocityScale), c2 = (float)(c * kVelocityScale);
    const int nz = m_nModelNz;
    const uint64_t plane = (uint64_t)m_nModelNx * (uint64_t)m_nModelNy;
    float* const M = m_pVp;
    float* const B = m_pDensity;
#pragma omp parallel for schedule(static)
    for (int k = 0; k < nz; ++k) {
        const uint64_t end = (uint64_t)(k + 1) * plane;
        for (uint64_t i = (uint64_t)k * plane; i < end; ++i) {
            // Both values are copied before either volume is overwritten, since each new
            // coefficient may need the old density. If one of them is not positive, or is NaN,
            // both coefficients become 0 and the cell counts as empty.
            const float vp = M[i], rho = B[i];
            const bool solid = vp > 0 && rho > 0;
            M[i] = solid ? ((vp * vp) * rho) * c1 : 0.0f;
            B[i] = solid ? c2 / rho : 0.0f;
        }
    }
    // Smoothing comes last, so it averages the coefficients and the Q damping factors, not
    // velocities, densities or Q.
    SmoothModel();
    return 0;
}

// A named file is read into pTarget; without a name only density can be filled, from the
// velocities in pSource. Velocity and Q are loaded with a null source, so for them a missing name
// is an error.
int CCalc1D::LoadModelComponent(int nComponent, const char* szFile, float* pSource, float* pTarget)
{
    const ComponentInfo* info = FindComponent(nComponent);
    if (!info) {
        u_Error("Error! LoadModelComponent() Unknown component (%d) specified.\n", nComponent);
        return RC_UNKNOWN_COMPONENT;
    }
    const bool named = szFile && szFile[0] != 0;
    if (!named && !pSource) {
        u_Error("Error! %s model file is not specified.\n", info->name);
        return RC_MODEL_MISSING;
    }
    const int nx = m_nModelNx, ny = m_nModelNy, nz = m_nModelNz;
    const uint64_t plane = (uint64_t)nx * (uint64_t)ny;
    const uint64_t cells = plane * (uint64_t)nz;
    // The volume spans the simulation cube's horizontal range at the model's
    // spacing, the positions at which the columns are cut out.
    const CCubeR box(m_cubeSim.x0, m_cubeSim.y0, m_cubeModel.z0, m_cubeSim.x0 + (nx - 1) * m_dModelDx,
                     m_cubeSim.y0 + (ny - 1) * m_dModelDy, m_cubeModel.z0 + (nz - 1) * m_dModelDz);

    if (named) {
        CSdsPC file;
        if (const int rc = OpenModelCube(file, szFile, info->name, m_pApp->m_bModelUseElevation))
            return rc;
        // The plane size is tested first, so the reader is not called at all when one horizontal
        // slice has more cells than an int can count.
        if (plane > (uint64_t)INT_MAX || !file.Get3D_buf(C3DSizeN(nx, ny, nz), box, pTarget, nullptr, 0,
                                                         info->threshold)) {
            u_Error("Error! Unable to load %s model buffer!\n", info->name);
            return RC_FILE_OPEN;
        }
        const float threshold = info->threshold;
        if (nComponent == COMP1D_Q) {
            // A Q cube is refused where the 3D engine refuses it: NaN would
            // read as 0, a cell without damping.
            if (const int rc = RefuseBadModelValues(file, ModelValues::Positive, info->name, szFile))
                return rc;
            // Q is replaced in place by a damping factor per step, which depends on dt and the
            // signal frequency. Changing either later requires loading the Q file again.
            const double dt = m_dDt, f = m_Signal.m_dFrequency;
            for (uint64_t i = 0; i < cells; ++i)
                pTarget[i] = QualityDampingFactor(pTarget[i], dt, f);
        } else if (threshold > 0) {
            for (uint64_t i = 0; i < cells; ++i)
                if (pTarget[i] < threshold)
                    pTarget[i] = 0;
        }
        if (nComponent == COMP1D_DENSITY && pSource) {
            uint64_t lacking = 0;
            for (uint64_t i = 0; i < cells; ++i)
                lacking += LacksDensity(pSource[i], pTarget[i]) ? 1 : 0;
            if (const int rc = RefuseCellsWithoutDensity(szFile, lacking))
                return rc;
        }
    } else if (nComponent == COMP1D_DENSITY) {
#pragma omp parallel for schedule(static)
        for (int k = 0; k < nz; ++k) {
            const uint64_t end = (uint64_t)(k + 1) * plane;
            for (uint64_t i = (uint64_t)k * plane; i < end; ++i)
                pTarget[i] = pSource[i] > 0 ? (float)GetDensityByPVel(pSource[i]) : 0.0f;
        }
    }

    // The dump shows velocity and density before conversion and smoothing, but Q already as
    // damping factors. A failed dump only prints a message and does not fail the load.
    if (m_pApp->m_bDebug) {
        CString dump;
        dump.Format("%sDebugModel-%d(%s)(%d)-orig.sgy", (const char*)m_pApp->m_strOutputDir, 1, info->name,
                    m_pApp->m_nNode);
        bool created;
        {
            CSdsPC creator;
            created = creator.Create3D_file(dump, C3DSizeN(nx, ny, nz), box, 0, UNIT_DEPTH, 0, nullptr);
        }
        CSdsPC file;
        if (created && file.OnOpen(dump, 1, 1, 0, 0))
            AddCubeToGridFile(file, dump, pTarget, nx, ny, nz);
        else
            u_Print("Save3D_data returns false\n");
    }
    return 0;
}

// Cuts one vertical column at pt into pColumn, which must have room for m_nColumnLen values. j0
// receives the first row that meets a filled cell and stays at the border width if there is none.
// A column with no filled cell at all returns 0 with zeros; -1 means filled cells exist but no row
// hit one.
int CCalc1D::Get1DModel(int nComponent, CPointR pt, float* pColumn, int& j0) const
{
    const float* vol = nComponent == COMP1D_VP ? m_pVp : nComponent == COMP1D_DENSITY ? m_pDensity : m_pQ;
    const int n = m_nColumnLen, N = m_nBorder;
    const int nx = m_nModelNx, ny = m_nModelNy, nz = m_nModelNz;
    for (int j = 0; j < n; ++j)
        pColumn[j] = 0;
    j0 = N;
    if (!vol || nx < 1 || ny < 1 || nz < 1)
        return RC_FAILED;

    double fx = (pt.x - m_cubeSim.x0) / m_dModelDx;
    double fy = (pt.y - m_cubeSim.y0) / m_dModelDy;
    fx = fx > nx - 1 ? nx - 1 : fx > 0 ? fx : 0;  // NaN ends at 0 too
    fy = fy > ny - 1 ? ny - 1 : fy > 0 ? fy : 0;
    // The added 0.01 snaps a position just short of a sample onto it: 3.995 gives index 4 and an
    // offset of 0.005, below the 0.02 needed for blending. The offset can be negative there, hence
    // fabs.
    const int ix = (int)(fx + 0.01), iy = (int)(fy + 0.01);
    const float rx = (float)std::fabs(fx - ix), ry = (float)std::fabs(fy - iy);
    const uint64_t plane = (uint64_t)nx * (uint64_t)ny;
    auto at = [&](int x, int y, int k) { return vol[(uint64_t)k * plane + (uint64_t)y * nx + x]; };

    // Finds the topmost nonzero value of the nearest column, used later to fill rows above the
    // model.
    float u = 0;
    for (int k = 0; k < nz && u == 0; ++k)
        u = at(ix, iy, k);
    if (u == 0)
        return 0;

    const bool invisible = m_nSurfType == SURF_INVISIBLE;
    const float ratio = (float)(m_dStep / m_dModelDz);
    const bool nextX = rx > 0.02f && ix < nx - 1;
    const bool nextY = ry > 0.02f && iy < ny - 1;
    bool met = false;
    float last = u;
    for (int j = 0; j < n; ++j) {
        // Row N lies on the first depth sample. With a step of 5 and a model spacing of 10 the
        // ratio is 0.5, so row N + 3 falls at 1.5, halfway between samples 1 and 2.
        const float b = (float)(j - N) * ratio;
        if (b < 0) {
            pColumn[j] = invisible ? u : 0.0f;
            continue;
        }
        const int k = (int)(b + 0.01f);
        // k reaches nz when b lies within 0.01 below nz: that cell is below
        // the last depth sample too.
        if (b >= nz || k >= nz) {
            pColumn[j] = met ? last : u;
            continue;
        }
        const float rz = std::fabs(b - (float)k);
        const float E = at(ix, iy, k);
        if (E == 0) {
            // Empty cells above the first filled one take its value under an invisible surface, so
            // no contrast arises there. Under a free surface, or below a filled cell, they stay 0.
            pColumn[j] = (invisible && !met) ? u : 0.0f;
            continue;
        }
        if (!met) {
            met = true;
            j0 = j;
        }
        const bool nextZ = rz > 0.02f && k < nz - 1;
        const float E1 = nextZ ? at(ix, iy, k + 1) : 0.0f;
        // An empty neighbour is left out of the blend, as averaging with its 0 would lower the
        // value at the edge of the filled region.
        const float Ez = (nextZ && E1 != 0) ? (1 - rz) * E + rz * E1 : E;
        // Blending towards the next column along x (or y), also in depth when
        // both of its samples are there.
        auto side = [&](bool next, int x, int y, float r) {
            if (!next)
                return Ez;
            const float X = at(x, y, k);
            if (X == 0)
                return Ez;
            if (nextZ) {
                const float X1 = at(x, y, k + 1);
                if (E1 != 0 && X1 != 0)
                    return ((1 - rz) * E + rz * E1) * (1 - r) + ((1 - rz) * X + rz * X1) * r;
                return Ez;
            }
            return (1 - r) * Ez + r * X;
        };
        const float Vx = side(nextX, ix + 1, iy, rx);
        const float Vy = side(nextY, ix, iy + 1, ry);
        // The x and y blends are averaged. With E = 10, an x neighbour of 20, rx = 0.5 and no
        // blending in y or depth, Vx is 15, Vy is 10 and the row gets 12.5.
        last = (Vx + Vy) * 0.5f;
        pColumn[j] = last;
    }
    return met ? 0 : -1;
}

int CCalc1D::SmoothModel()
{
    const int passes = m_pApp->m_nSmoothModel;
    if (passes <= 0)
        return 0;
    // One x-z plane of scratch is enough for all volumes, since they are smoothed one after
    // another.
    const uint64_t size = (uint64_t)(m_nModelNx > 0 ? m_nModelNx : 0) * (uint64_t)(m_nModelNz > 0 ? m_nModelNz : 0);
    float* scratch = new (std::nothrow) float[size > 0 ? size : 1];
    if (!scratch) {
        u_Error("Error! Unable to allocate memory for temporary buffer.\n");
        return RC_NO_SCRATCH;
    }
    float* volumes[3] = {m_pVp, m_pDensity, m_pQ};
    for (float* v : volumes)
        if (v)
            SmoothModelComponent(v, passes, scratch);
    delete[] scratch;
    return 0;
}

// Each pass replaces an interior cell by the mean of itself and its six neighbours: 7 among six
// cells of 14 becomes 13. The outermost layer is never changed, so an axis with fewer than three
// samples leaves the volume as it is.
int CCalc1D::SmoothModelComponent(float* pData, int nPasses, float* pScratch)
{
    if (!pScratch)
        return RC_NO_SCRATCH;
    const int nx = m_nModelNx, ny = m_nModelNy, nz = m_nModelNz;
    const uint64_t sx = 1, sy = (uint64_t)nx, sz = (uint64_t)nx * (uint64_t)ny;
    for (int pass = 0; pass < nPasses; ++pass) {
        // The new values of row y wait in the scratch plane until row y + 1
        // has read them; the last interior row is stored at once.
        for (int y = 1; y <= ny - 2; ++y) {
            const bool pending = y > 1;
            const bool direct = y == ny - 2;
            for (int z = 1; z <= nz - 2; ++z) {
                for (int x = 1; x <= nx - 2; ++x) {
                    const uint64_t c = (uint64_t)z * sz + (uint64_t)y * sy + (uint64_t)x * sx;
                    const float v = pData[c];
                    float out = v;
                    if (v != 0) {
                        const float zp = pData[c + sz], zm = pData[c - sz], yp = pData[c + sy], ym = pData[c - sy],
                                    xp = pData[c + sx], xm = pData[c - sx];
                        // A cell touching an empty one keeps its value, so the boundary of the
                        // filled region is neither blurred nor moved.
                        if (zp > 0 && zm > 0 && yp > 0 && ym > 0 && xp > 0 && xm > 0)
                            out = (v + zp + zm + yp + ym + xp + xm) / 7.0f;
                    }
                    float& slot = pScratch[(uint64_t)z * nx + x];
                    // Row y - 1 gets its waiting value only now, after ym was read from it above.
                    // Storing it sooner would feed this pass's result into row y.
                    if (pending)
                        pData[c - sy] = slot;
                    if (direct)
                        pData[c] = out;
                    else
                        slot = out;
                }
            }
        }
    }
    return 0;
}
