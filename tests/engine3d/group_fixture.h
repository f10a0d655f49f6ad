#pragma once
// A shot on the CPU back-end built by hand, either whole on one process or
// as the depth slab of one rank of a group: a layered model (velocity grows
// with global depth), CPML on every face, one source cell and receivers
// given by global cells. The group runs as threads of the test with the
// in-process communicator, each rank with its own settings object.
#include <cmath>
#include <memory>
#include <vector>

#include "cpu/Calc3D_OMP.h"

struct GlobalCell {
    int x, y, z;
};

struct GroupShot {
    int method = METHOD_ACOUSTIC;
    int viscoL = 0;
    int nx = 20, ny = 18, nz = 30;
    int steps = 60;
    double dt = 0.001;
    // Every other cell (x + y + z odd) holds this many times the density.
    float densityRatio = 1;
    GlobalCell source{10, 9, 10};
    std::vector<GlobalCell> receivers;
};

class CSlabCalc : public CCalc3D_OMP {
public:
    using CCalc3D_OMP::CCalc3D_OMP;
    using CCalc3D::ConvertAnisotropic;
    using CCalc3D::ConvertIsotropic;
};

struct SlabRun {
    CKelvoAppSettings app;
    std::unique_ptr<CSlabCalc> calc;
    std::vector<int> receiverIds;  // global receiver index of each local trace
    int ownZ0 = 0, ownZ1 = 0;      // global planes this slab computes for the group

    // Builds the shot for rank g of a group of G (G = 1: the whole grid).
    // Returns 0 or the first failing set-up result.
    int Build(const GroupShot& s, int G, int g)
    {
        app.m_nMethod = s.method;
        app.m_nGroupSize = G;
        app.m_nGroupRank = g;
        app.m_nNode = g;
        app.m_nFirstShot = app.m_nLastShot = 1;
        const double dt = s.dt;
        app.m_dTraceT0 = 0;
        app.m_dTraceDt = dt;
        app.m_fAnisConst[0] = 0.1f;  // epsilon
        app.m_fAnisConst[1] = 0.05f;  // delta
        app.m_fAnisConst[2] = 0.08f;  // gamma
        app.m_fAnisConst[3] = 20.0f;  // azimuth
        app.m_fAnisConst[4] = 30.0f;  // tilt
        calc.reset(new CSlabCalc(app));
        CSlabCalc& c = *calc;
        c.m_nShot = 1;
        c.m_nNx = s.nx;
        c.m_nNy = s.ny;
        c.m_nNz = s.nz;
        c.m_nHalf = s.method == METHOD_ANISOTROPIC ? 3 : 2;
        c.m_nPml = 4;
        c.m_nBorder = 6;
        c.m_bPML = true;
        c.m_dStep = 10;
        c.m_dDt = dt;
        c.m_nViscoL = s.viscoL;
        c.m_dTimeStart = 0;
        c.m_dTimeEnd = (s.steps - 1) * dt;
        c.m_nTraceLen = (uint64_t)s.steps;
        c.m_cubeGrid = CCubeR(0, 0, 0, (s.nx - 1) * 10.0, (s.ny - 1) * 10.0, (s.nz - 1) * 10.0);
        c.m_Signal.m_dFrequency = 15;
        const int n = 40;
        c.m_Signal.m_pSamples = new float[n];
        c.m_Signal.m_nSamples = n;
        for (int i = 0; i < n; ++i) {
            const double a = M_PI * 15.0 * (i * dt - 0.06);
            c.m_Signal.m_pSamples[i] = (float)((1 - 2 * a * a) * std::exp(-a * a));
        }
        int rc = c.InitDecomposition();
        if (rc)
            return rc;
        const int h = c.m_nHalf;
        ownZ0 = c.m_nZ0Global + (g > 0 ? h : 0);
        ownZ1 = c.m_nZ1Global - (g < G - 1 ? h : 0);

        auto local = [&](const GlobalCell& p) {
            return ((uint64_t)(p.z - c.m_nZ0Global) * s.ny + p.y) * s.nx + p.x;
        };
        // A source cell near a seam is held, and applied, by both slabs.
        if (s.source.z >= c.m_nZ0Global && s.source.z <= c.m_nZ1Global)
            c.m_vSourceCells.push_back(C3DShotPoint(local(s.source), 0));
        for (size_t r = 0; r < s.receivers.size(); ++r) {
            const GlobalCell& p = s.receivers[r];
            if (p.z < ownZ0 || p.z > ownZ1)
                continue;
            c.m_vReceiverCells.push_back(local(p));
            c.m_vReceivers.push_back(C3DPointR(p.x * 10.0, p.y * 10.0, p.z * 10.0));
            receiverIds.push_back((int)r);
        }

        rc = c.AllocateMemory(false, true);
        if (rc)
            return rc;
        const uint64_t plane = (uint64_t)s.nx * s.ny;
        for (int iz = 0; iz < c.m_nNz; ++iz) {
            const int zg = iz + c.m_nZ0Global;
            const float vp = 2000.0f + 30.0f * zg, rho = 2000.0f + 5.0f * zg;
            for (uint64_t i = iz * plane; i < (iz + 1) * plane; ++i) {
                const uint64_t odd = (i % s.nx + (i / s.nx) % s.ny + (uint64_t)zg) % 2;
                c.m_pVp[i] = vp;
                c.m_pDensity[i] = odd ? rho * s.densityRatio : rho;
                if (c.m_pVs)
                    c.m_pVs[i] = vp / 1.8f;
            }
        }
        if (c.m_pVisco) {
            float* v = reinterpret_cast<float*>(c.m_pVisco);
            for (uint64_t i = 0; i < plane * c.m_nNz * (uint64_t)s.viscoL; ++i) {
                v[3 * i] = 0.02f;
                v[3 * i + 1] = 0.03f;
                v[3 * i + 2] = 0.01f;
            }
        }
        c.InitPMLProfile();
        c.InitSpongeTable();
        const double k = dt / c.m_dStep;
        if (s.method >= METHOD_ORTHORHOMBIC)
            c.ConvertAnisotropic((float)(k / 15000.0), (float)(k * 15000.0));
        else
            c.ConvertIsotropic((float)(k / 15000.0), (float)(k * 15000.0));
        return c.AllocateMemorySeismogram();
    }
};
