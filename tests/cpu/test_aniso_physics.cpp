// Wave physics of the orthorhombic and tilted anisotropic stress steps:
// consistency with the isotropic step, anisotropic P-wave speeds, the
// effect of tilt, attenuation and thread independence.
#include <gtest/gtest.h>
#include <omp.h>

#include <cmath>

#include "aniso_fixture.h"
#include "grid_fixture.h"

namespace {

// Largest difference between the wavefields of two runs, relative to the
// largest value of the first.
double max_rel_diff(const AnisoFixture& a, const AnisoFixture& b) {
    const auto fa = a.Fields(), fb = b.Fields();
    const int64_t cells = (int64_t)a.s.n * a.s.n * a.s.n;
    double peak = 0, diff = 0;
    for (size_t i = 0; i < fa.size(); ++i)
        for (int64_t c = 0; c < cells; ++c) {
            peak = std::max(peak, (double)std::fabs(fa[i][c]));
            diff = std::max(diff, (double)std::fabs(fa[i][c] - fb[i][c]));
        }
    return peak > 0 ? diff / peak : 1.0;
}

// An orthorhombic medium with isotropic coefficients behaves as the
// isotropic elastic step, with sponge or PML and with S-wave suppression.
TEST(AnisoPhysics, IsotropicCoefficientsGiveTheElasticResult) {
    struct Case {
        bool pml;
        bool suppress;
    };
    for (const Case& k : {Case{true, false}, Case{false, false}, Case{true, true}}) {
        AnisoSetup s;
        s.n = 26;
        s.pml = k.pml;
        s.border = 8;
        s.method = METHOD_ELASTIC;
        AnisoFixture ela(s);
        s.method = METHOD_ORTHORHOMBIC;
        AnisoFixture ort(s);
        ASSERT_EQ(ela.Allocate(), 0);
        ASSERT_EQ(ort.Allocate(), 0);
        for (AnisoFixture* f : {&ela, &ort}) {
            f->calc->m_bSuppressSV = k.suppress;
            f->calc->m_fSvFactor = k.suppress ? 0.5f : 1.0f;
        }
        const int64_t src = ela.Cell(12, 13, 11);
        for (int it = 0; it < 60; ++it) {
            ela.Step(it, src);
            ASSERT_EQ(ort.Step(it, src), 0);
        }
        EXPECT_LT(max_rel_diff(ela, ort), 2e-5) << "pml " << k.pml << " sv " << k.suppress;
    }
}

// P-wave speed between two receivers on a ray from an explosive source,
// from the delay of their recordings.
double p_speed(const AnisoSetup& s, const int dir[3], int r1, int r2) {
    AnisoFixture f(s);
    if (f.Allocate() != 0)
        return 0;
    const int c = s.n / 2;
    const int64_t src = f.Cell(c, c, c);
    const std::vector<int64_t> rec = {f.Cell(c + r1 * dir[0], c + r1 * dir[1], c + r1 * dir[2]),
                                      f.Cell(c + r2 * dir[0], c + r2 * dir[1], c + r2 * dir[2])};
    const double len = std::sqrt((double)(dir[0] * dir[0] + dir[1] * dir[1] + dir[2] * dir[2]));
    const double dist = (r2 - r1) * len * s.dx;
    const double tmax = 1.2 / s.freq + (r2 * len * s.dx) / s.med.vp + 1.0 / s.freq;
    const auto tr = f.Record((int)(tmax / s.dt), src, rec);
    return dist / kt::xcorr_delay(tr[0], tr[1], s.dt);
}

AnisoSetup wave_setup(int method) {
    AnisoSetup s;
    s.method = method;
    s.n = 44;
    s.pmlLayers = 7;
    s.freq = 20;
    s.med.vp = 2000;
    s.med.vs = 1000;
    s.med.eps = 0.2f;  // elliptical: delta = epsilon
    s.med.delta = 0.2f;
    return s;
}

// A vertical symmetry axis gives vp along it and vp*sqrt(1 + 2 eps) across;
// a tilt of 90 degrees swaps the two; a tilt of 45 degrees puts them on the
// diagonals (the coupling coefficients at work).
TEST(AnisoPhysics, PWaveSpeedFollowsTheSymmetryAxis) {
    struct Case {
        int method;
        float tilt;
        int dir[3];
        double factor;  // speed / vp
    };
    const double fast = std::sqrt(1.4);
    // The general step without tilt is the orthorhombic one (cell tests).
    const Case cases[] = {
        {METHOD_ORTHORHOMBIC, 0, {0, 0, 1}, 1.0}, {METHOD_ORTHORHOMBIC, 0, {1, 0, 0}, fast},
        {METHOD_ANISOTROPIC, 90, {0, 0, 1}, fast}, {METHOD_ANISOTROPIC, 90, {1, 0, 0}, 1.0},
        {METHOD_ANISOTROPIC, 45, {1, 0, 1}, 1.0},  {METHOD_ANISOTROPIC, 45, {-1, 0, 1}, fast},
    };
    for (const Case& k : cases) {
        AnisoSetup s = wave_setup(k.method);
        s.med.tilt = k.tilt;
        const bool diag = k.dir[0] && k.dir[2];
        const double v = p_speed(s, k.dir, diag ? 4 : 5, diag ? 7 : 10);
        EXPECT_NEAR(v / s.med.vp, k.factor, 0.03)
            << k.method << " tilt " << k.tilt << " dir " << k.dir[0] << k.dir[1] << k.dir[2];
    }
}

// Relaxation mechanisms fitted to a quality factor Q take away
// exp(-pi f r / (Q v)) of the amplitude over a distance r, beyond the
// geometric spreading of the elastic run.
TEST(AnisoPhysics, ViscoElasticOrthorhombicRunAttenuates) {
    AnisoSetup s = wave_setup(METHOD_ORTHORHOMBIC);
    s.med.eps = s.med.delta = 0;
    const int c = s.n / 2, r1 = 3, r2 = 8;
    auto peaks = [&](int L) {
        AnisoSetup t = s;
        t.viscoL = L;
        t.qualityQ = 8;
        AnisoFixture f(t);
        EXPECT_EQ(f.Allocate(), 0);
        const auto tr = f.Record(240, f.Cell(c, c, c), {f.Cell(c + r1, c, c), f.Cell(c + r2, c, c)});
        double p[2] = {0, 0};
        for (int r = 0; r < 2; ++r)
            for (float v : tr[r])
                p[r] = std::max(p[r], (double)std::fabs(v));
        return p[1] / p[0];
    };
    const double elastic = peaks(0), visco = peaks(3);
    const double expect = -M_PI * s.freq * (r2 - r1) * s.dx / (8.0 * s.med.vp);
    const double got = std::log(visco / elastic);
    EXPECT_LT(got, 0.75 * expect);
    EXPECT_GT(got, 1.25 * expect);
}

// One thread and eight give the same bits, with PML, relaxation and tilt.
TEST(AnisoPhysics, ThreadCountDoesNotChangeResults) {
    for (int method : {METHOD_ORTHORHOMBIC, METHOD_ANISOTROPIC})
        for (bool pml : {true, false}) {
            AnisoSetup s;
            s.method = method;
            s.n = 20;
            s.pmlLayers = 4;
            s.pml = pml;
            s.viscoL = 2;
            s.med.eps = 0.2f;
            s.med.delta = 0.05f;
            s.med.gamma = 0.1f;
            s.med.tilt = 30;
            s.med.azimuth = 20;
            AnisoFixture one(s), eight(s);
            ASSERT_EQ(one.Allocate(), 0);
            ASSERT_EQ(eight.Allocate(), 0);
            const int64_t src = one.Cell(9, 10, 8);
            const int saved = omp_get_max_threads();
            for (int it = 0; it < 20; ++it) {
                omp_set_num_threads(1);
                ASSERT_EQ(one.Step(it, src), 0);
                omp_set_num_threads(8);
                ASSERT_EQ(eight.Step(it, src), 0);
            }
            omp_set_num_threads(saved);
            EXPECT_EQ(max_rel_diff(one, eight), 0.0) << method << " pml " << pml;
        }
}

}  // namespace
