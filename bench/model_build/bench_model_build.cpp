// Model building of one shot on a 200 x 200 x 200 grid: the whole of
// InitModel (gridding of the model files, derived components, survey check,
// surfaces, absorbing profiles, conversion) with arrays from the CPU
// back-end. Usage: bench_model_build [method 101..104] [threads]
#include <omp.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "cpu/Calc3D_OMP.h"
#include "seisdata/SdsPC.h"

namespace {

const int kN = 200, kBorder = 26;
const double kDx = 10, kTop = 100;

// A layered depth model with a dipping interface over the user area.
bool WriteModel(const std::string& path, int n, float (*f)(int, int, int))
{
    // One trace per (x, y) column with n samples in depth; n = 148 gives 21904 traces.
    const int traces = n * n;
    std::vector<float> data((size_t)traces * n);
    std::vector<SDS_TRACEINFO> recs(traces);
    for (int iy = 0; iy < n; ++iy)
        for (int ix = 0; ix < n; ++ix) {
            const int t = iy * n + ix;
            memset(&recs[t], 0, sizeof(SDS_TRACEINFO));
            recs[t].SrcX = recs[t].RecX = (float)(ix * kDx);
            recs[t].SrcY = recs[t].RecY = (float)(iy * kDx);
            // All traces of one depth lie together: sample iz of trace t is at iz * traces + t,
            // matching the CSizeN(traces, n) handed to OnSave.
            for (int iz = 0; iz < n; ++iz)
                data[(size_t)iz * traces + t] = f(ix, iy, iz);
        }
    CSdsPC w;
    return w.OnSave(path.c_str(), data.data(), CRectR(0, kTop, 1, kTop + (n - 1) * kDx), CSizeN(traces, n), 0, 0,
                    false, recs.data(), UNIT_DEPTH);
}

// Integer division makes the interface a staircase that drops one sample every ten columns: z = 60
// at x = 0 and z = 74 at x = 147. The top ten samples have velocity zero.
float Vp(int x, int, int z) { return z < 10 ? 0.0f : z < 60 + x / 10 ? 2000.0f : 3500.0f; }
float Eps(int, int, int z) { return z < 80 ? 0.1f : 0.2f; }

}  // namespace

int main(int argc, char** argv)
{
    const int method = argc > 1 ? atoi(argv[1]) : METHOD_ANISOTROPIC;
    if (argc > 2)
        omp_set_num_threads(atoi(argv[2]));
    // A writable array, because mkdtemp replaces the X characters in place.
    char tmpl[] = "/tmp/bench_model_XXXXXX";
    if (!mkdtemp(tmpl))
        return 1;
    const std::string dir = tmpl;
    // The model files cover the grid without its border: 200 - 2 * 26 = 148 cells a side.
    const int n = kN - 2 * kBorder;
    const std::string p = dir + "/p.sgy", e = dir + "/eps.sgy";
    if (!WriteModel(p, n, Vp) || !WriteModel(e, n, Eps))
        return 1;

    CKelvoAppSettings app;
    app.m_nMethod = method;
    app.m_nSmoothModel = 1;
    app.m_strModelP = p.c_str();
    if (method >= METHOD_ORTHORHOMBIC) {
        app.m_strAnisEpsilon = e.c_str();
        app.m_fAnisConst[1] = 0.05f;
        app.m_fAnisConst[4] = 20;
    }
    CCalc3D_OMP calc(app);
    calc.m_nHalf = method == METHOD_ANISOTROPIC ? 3 : 2;
    calc.m_nPml = method == METHOD_ANISOTROPIC ? 19 : 21;
    calc.m_nBorder = kBorder;
    calc.m_nNx = calc.m_nNy = calc.m_nNz = kN;
    calc.m_dStep = kDx;
    calc.m_dDt = 0.001;
    // The corners are node positions, so the far side is 199 steps from the near one: x and y run
    // from -260 to 1730, z from -160 to 1830, and kTop falls on plane 26.
    calc.m_cubeGrid = CCubeR(-kBorder * kDx, -kBorder * kDx, kTop - kBorder * kDx, (kN - 1 - kBorder) * kDx,
                             (kN - 1 - kBorder) * kDx, kTop + (kN - 1 - kBorder) * kDx);
    calc.InitDecomposition();
    const int c = kN / 2;
    // x runs fastest, then y, then z. Plane kBorder is depth kTop, so this is the cell of the shot
    // point set below.
    const uint64_t cell = ((uint64_t)kBorder * kN + c) * kN + c;
    calc.m_nShot = 1;
    calc.m_ptShot = C3DPointR(calc.m_cubeGrid.x0 + c * kDx, calc.m_cubeGrid.y0 + c * kDx, kTop);
    calc.m_vSourcePoints = {calc.m_ptShot};
    calc.m_vSourceCells = {C3DShotPoint(cell, 0)};
    calc.m_vReceivers = {calc.m_ptShot};
    calc.m_vReceiverCells = {cell};
    calc.m_vRcvInline = calc.m_vRcvCrossline = calc.m_vRcvTraceId = calc.m_vRcvFileId = {1};
    // Allocation stays outside the timed part; the second argument keeps it quiet.
    if (calc.AllocateMemory(false, true) != 0)
        return 1;

    const auto t0 = std::chrono::steady_clock::now();
    const int rc = calc.InitModel();
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    printf("bench_model_build: method %d, %d^3 cells, %d threads: InitModel %d in %.2f s\n", method, kN,
           omp_get_max_threads(), rc, s);
    const std::string cmd = "rm -rf '" + dir + "'";
    // Success needs both the removal of the directory and a zero code from InitModel.
    return system(cmd.c_str()) == 0 && rc == 0 ? 0 : 1;
}
