/*
 * Fills a CPU back-end by hand as a cube of one medium and advances it step by step. The
 * constructor sets the grid and run settings; Allocate must follow, because it creates the arrays
 * and writes the scaled material, relaxation records and PML profiles into them. Step then adds a
 * source sample to the normal stresses, updates the velocities and calls StressStep, and Record
 * repeats this while reading the stresses at chosen cells. The wavefields live in the back-end and
 * are not reset between calls, so each run continues from the state the last one left.
 */
#include "aniso_fixture.h"

#include <cmath>

#include "grid_fixture.h"
#include "media/ViscoCalc.h"
#include "media/stiffness.h"

// FormA works in physical units; the loop then applies the same factor that Allocate uses for the
// isotropic modulus, so both describe the medium on one scale.
void scaled_stiffness(const AnisoMedium& m, double dt, double dx, float out[21]) {
    float a[kStiffnessCount];
    FormA(0, 0, m.rho, m.vp, m.vs, m.eps, m.delta, m.gamma, m.tilt, m.azimuth, 0, nullptr,
          nullptr, nullptr, nullptr, a);
    for (int i = 0; i < 21; ++i)
        out[i] = (float)(a[i] * (dt / dx) / 15000.0);
}

AnisoFixture::AnisoFixture(const AnisoSetup& setup) : s(setup) {
    app.m_nMethod = s.method;
    calc.reset(new CCalc3D_OMP(app));
    CCalc3D_OMP& c = *calc;
    c.m_nNx = c.m_nNy = c.m_nNz = s.n;
    c.m_nZ0Global = 0;
    c.m_nZ1Global = s.n - 1;
    c.m_nNzGlobal = s.n;
    c.m_nHalf = s.half > 0 ? s.half : (s.method == METHOD_ANISOTROPIC ? 3 : 2);
    c.m_nPml = s.pmlLayers;
    c.m_bPML = s.pml;
    // With PML the border covers the layers, the stencil half-width and one more cell: 6 layers
    // and half-width 2 give 9.
    c.m_nBorder = s.pml ? s.pmlLayers + c.m_nHalf + 1 : s.border;
    c.m_dStep = s.dx;
    c.m_dDt = s.dt;
    c.m_nViscoL = s.viscoL;
    c.m_bSuppressSV = false;
    c.m_fSvFactor = 1.0f;
    // The factor is 1 at i = border and falls towards the edge: border 8 and dt 0.001 give
    // exp(-0.00882), about 0.991, at i = 1.
    for (int i = 1; i < 38; ++i)
        c.m_fSponge[i] = (float)std::exp(-0.18 * (s.border - i) * (s.border - i) * s.dt);
}

std::vector<float*> AnisoFixture::Fields() const {
    const CCalc3D_OMP& c = *calc;
    return {c.m_pVx, c.m_pVy, c.m_pVz, c.m_pTxx, c.m_pTyy, c.m_pTzz, c.m_pTxy, c.m_pTxz, c.m_pTyz};
}

// An allocation error is returned before any array is touched. Otherwise the result is that of
// LoadModel, which comes last so that it finds the arrays filled.
int AnisoFixture::Allocate() {
    CCalc3D_OMP& c = *calc;
    const int rc = c.AllocateMemory(false, true);
    if (rc)
        return rc;
    const int64_t cells = (int64_t)s.n * s.n * s.n;
    const double k = s.dt / s.dx;
    const AnisoMedium& m = s.med;
    const float M = (float)(m.vp * (double)m.vp * m.rho * k / 15000.0);
    const float mu = (float)(m.vs * (double)m.vs * m.rho * k / 15000.0);
    // The modulus is multiplied by 15000's inverse and the buoyancy by 15000, so it cancels in
    // their product. With vp 2000, rho 2000, dt 0.001 and dx 10, M is 53.33, b is 0.00075 and M *
    // b is 0.04, which is (vp * dt / dx) squared.
    const float b = (float)(k * 15000.0 / m.rho);
    float* const arr[21] = {c.m_pC11, c.m_pC12, c.m_pC13, c.m_pC14, c.m_pC15, c.m_pC16,
                            c.m_pC22, c.m_pC23, c.m_pC24, c.m_pC25, c.m_pC26, c.m_pC33,
                            c.m_pC34, c.m_pC35, c.m_pC36, c.m_pC44, c.m_pC45, c.m_pC46,
                            c.m_pC55, c.m_pC56, c.m_pC66};
    // An entry stays null where the back-end holds no array for that coefficient, so users of C
    // must check it, as the fill loop below does.
    for (int i = 0; i < 21; ++i)
        C[i] = arr[i];
    float coef[21];
    scaled_stiffness(m, s.dt, s.dx, coef);
    for (int64_t i = 0; i < cells; ++i) {
        c.m_pVp[i] = M;
        c.m_pDensity[i] = b;
        if (c.m_pVs)
            c.m_pVs[i] = mu;
        for (int j = 0; j < 21; ++j)
            if (C[j])
                C[j][i] = coef[j];
    }
    if (s.viscoL > 0) {
        CViscoCalc vc;
        // Room for ten mechanisms, so viscoL must not exceed 10.
        float tp[10], ts[10], tsig[10], vp = m.vp, vs = m.vs;
        vc.InitViscoParams(s.freq, s.viscoL, s.qualityQ, s.qualityQ, tp, ts, tsig, false, vp, vs);
        for (int64_t i = 0; i < cells; ++i)
            for (int l = 0; l < s.viscoL; ++l)
                c.m_pVisco[i * s.viscoL + l] = {tp[l], ts[l], tsig[l]};
    }
    if (s.pml) {
        // CPML profiles of a homogeneous medium, built as the engine does.
        const int n = s.n, P = s.pmlLayers;
        const double N = P, lnR = std::log(2e-4);
        // e grades the damping from the outer layer inwards: with 6 layers it runs from 7/6 to 1/3
        // at integer nodes and from 13/12 to 1/4 at half nodes. The logarithm is negative, which
        // makes d0 positive; bb is then below 1 and a is negative.
        auto coefAB = [&](int kk, bool halfNode, float& a, float& bb) {
            const double d0 = m.vp * (-1.5) * lnR / (s.dx * N);
            const double e = halfNode ? (N + 0.5 - kk) / N : (N + 1 - kk) / N;
            const double d = d0 * e * e, al = M_PI * s.freq * (1.1 - e), sum = al + d;
            bb = (float)std::exp(-sum * s.dt);
            a = (float)(d * (float)(bb - 1.0f) / sum);
        };
        float* prof[24];
        for (int i = 0; i < 24; ++i)
            prof[i] = c.*CCalc3D::kPmlProfiles[i];
        // Same size on every face of a cube: [outer][middle][k or x].
        for (int face = 0; face < 3; ++face)
            for (int kk = 0; kk < P; ++kk)
                for (int half = 0; half < 2; ++half) {
                    float a, bb;
                    coefAB(kk, half, a, bb);
                    // Each face has eight arrays, four for integer nodes and then four for half
                    // nodes, so the half nodes of face 1 start at entry 12.
                    float* const* p = prof + 8 * face + 4 * half;
                    for (int u = 0; u < n; ++u)
                        for (int v = 0; v < n; ++v) {
                            // The layer index is innermost on the x face, in the middle on y and
                            // outermost on z. With n 32, P 6, u 1, v 2 and kk 3 the indexes are
                            // 207, 290 and 3106.
                            int64_t idx;
                            if (face == 0)
                                idx = ((int64_t)u * n + v) * P + kk;
                            else if (face == 1)
                                idx = ((int64_t)u * P + kk) * n + v;
                            else
                                idx = ((int64_t)kk * n + u) * n + v;
                            p[0][idx] = a;  // a low
                            p[1][idx] = a;  // a high
                            p[2][idx] = bb; // b low
                            p[3][idx] = bb; // b high
                        }
                }
    }
    return c.LoadModel();
}

// The method is read at each call, so a test can allocate for METHOD_ANISOTROPIC and then switch
// s.method to run the orthorhombic step on the same frame. Both box ends are included: n 32 with
// half-width 2 updates cells 2 to 29.
int AnisoFixture::StressStep() {
    CCalc3D_OMP& c = *calc;
    const int lo = Lo(), hi = Hi();
    switch (s.method) {
    case METHOD_ELASTIC:
        return c.PropagateElaWaveTau(lo, lo, lo, hi, hi, hi);
    case METHOD_ORTHORHOMBIC:
        return c.PropagateOrtWaveTau(lo, lo, lo, hi, hi, hi);
    default:
        return c.PropagateAniWaveTau(lo, lo, lo, hi, hi, hi);
    }
}

int AnisoFixture::Step(int it, int64_t src) {
    CCalc3D_OMP& c = *calc;
    const float w = (float)kt::ricker(s.freq, it * s.dt);
    // Equal amounts on the three normal stresses make the source explosive; adding them before the
    // velocity update lets this step's velocities already respond.
    c.m_pTxx[src] += w;
    c.m_pTyy[src] += w;
    c.m_pTzz[src] += w;
    const int lo = Lo(), hi = Hi();
    c.PropagateElaWaveU(lo, lo, lo, hi, hi, hi);
    return StressStep();
}

// Sample it is read after step it has finished. The step count starts at 0 on every call, so a
// second call plays the wavelet again on top of the fields left by the first.
std::vector<std::vector<float>> AnisoFixture::Record(int steps, int64_t src,
                                                     const std::vector<int64_t>& rec) {
    std::vector<std::vector<float>> out(rec.size());
    const CCalc3D_OMP& c = *calc;
    for (int it = 0; it < steps; ++it) {
        Step(it, src);
        for (size_t r = 0; r < rec.size(); ++r)
            out[r].push_back(c.m_pTxx[rec[r]] + c.m_pTyy[rec[r]] + c.m_pTzz[rec[r]]);
    }
    return out;
}
