/*
 * Prepares a CPU back-end for a small homogeneous grid without going through a full engine run.
 * The constructor writes the settings, receivers, source and wavelet; Allocate must come next to
 * create the arrays and fill the material. Step can then be called with a rising index to inject a
 * sample, update velocities and stresses, and record the receivers.
 */
#include "backend_fixture.h"

#include <cmath>

BackendFixture::BackendFixture(const BackendSetup& setup) : s(setup) {
    app.m_nMethod = s.method;
    calc.reset(new CCalc3D_OMP(app));
    CCalc3D_OMP& c = *calc;
    c.m_nNx = s.nx;
    c.m_nNy = s.ny;
    c.m_nNz = s.nz;
    c.m_nZ0Global = 0;
    c.m_nZ1Global = s.nz - 1;
    c.m_nNzGlobal = s.nz;
    c.m_nHalf = 2;
    c.m_nPml = 4;
    c.m_nBorder = s.pml ? 7 : 6;
    c.m_bPML = s.pml;
    c.m_dStep = 10.0;
    c.m_dDt = 0.002;
    c.m_nViscoL = s.viscoL;
    c.m_nTimeFieldType = s.timeFields;
    c.m_nTfSize[0] = 4;
    c.m_nTfSize[1] = 3;
    c.m_nTfSize[2] = 2;
    c.m_dTfStep[0] = c.m_dTfStep[1] = c.m_dTfStep[2] = 20.0;
    c.m_nTraceLen = s.traceLen;
    // Receivers lie on a line in x and wrap round: nx 24 gives x from 4 to 19, and receiver 16 is
    // back at 4. With receivers, nx must be more than 8.
    for (int r = 0; r < s.nrec; ++r)
        c.m_vReceiverCells.push_back(Cell(4 + r % (s.nx - 8), s.ny / 2, s.nz / 2));
    c.m_cubeGrid.x0 = 0;
    c.m_cubeGrid.y0 = 0;
    // The centre cell times the grid step of 10, so the shot position agrees with the source cell
    // set below.
    c.m_ptShot.x = (s.nx / 2) * 10.0;
    c.m_ptShot.y = (s.ny / 2) * 10.0;
    const int n = 40;
    c.m_Signal.m_pSamples = new float[n];
    c.m_Signal.m_nSamples = n;
    for (int i = 0; i < n; ++i) {
        const double a = M_PI * 15.0 * (i * 0.002 - 0.08);
        c.m_Signal.m_pSamples[i] = (float)((1 - 2 * a * a) * std::exp(-a * a));
    }
    c.m_vSourceCells.push_back(C3DShotPoint(Cell(s.nx / 2, s.ny / 2, s.nz / 2), 0));
    for (int i = 1; i < 38; ++i)
        c.m_fSponge[i] = (float)std::exp(-0.18 * (c.m_nBorder - i) * (c.m_nBorder - i) * 0.002);
}

int BackendFixture::Allocate() {
    CCalc3D_OMP& c = *calc;
    const int rc = c.AllocateMemory(false, true);
    if (rc)
        return rc;
    const uint64_t cells = (uint64_t)s.nx * s.ny * s.nz;
    // k is 0.0002, so the stored modulus is 106.67 and the buoyancy 0.0015; their product 0.16 is
    // (vp * k) squared.
    const double k = c.m_dDt / c.m_dStep, rho = 2000, vp = 2000, vs = 1100;
    for (uint64_t i = 0; i < cells; ++i) {
        c.m_pVp[i] = (float)(vp * vp * rho * k / 15000);
        c.m_pDensity[i] = (float)(k * 15000 / rho);
        if (c.m_pVs)
            c.m_pVs[i] = (float)(vs * vs * rho * k / 15000);
    }
    if (c.m_pVisco) {
        // Treats each relaxation record as three consecutive floats, so the layout of the record
        // type must stay that way.
        float* v = reinterpret_cast<float*>(c.m_pVisco);
        for (uint64_t i = 0; i < cells * s.viscoL; ++i) {
            v[3 * i] = 0.02f;
            v[3 * i + 1] = 0.03f;
            v[3 * i + 2] = 0.01f;
        }
    }
    return c.AllocateMemorySeismogram();
}

int BackendFixture::Step(int it) {
    CCalc3D_OMP& c = *calc;
    // Past the last wavelet sample the step runs on without a source.
    if (it < c.m_Signal.m_nSamples)
        c.ApplySignal(it);
    // The bounds are inclusive and leave out two cells on every side, matching m_nHalf.
    const int z0 = 2, z1 = s.nz - 3, y0 = 2, y1 = s.ny - 3, x0 = 2, x1 = s.nx - 3;
    int rc;
    if (s.method == METHOD_ACOUSTIC)
        rc = c.PropagateAcoWaveU(z0, y0, x0, z1, y1, x1) | c.PropagateAcoWaveTau(z0, y0, x0, z1, y1, x1);
    else
        rc = c.PropagateElaWaveU(z0, y0, x0, z1, y1, x1) | c.PropagateElaWaveTau(z0, y0, x0, z1, y1, x1);
    // Time moves on before recording, so RecordSeismogram sees the time at the end of the step. A
    // failed update skips the recording but has still advanced the time.
    c.m_dTimeNow += c.m_dDt;
    return rc ? rc : c.RecordSeismogram();
}
