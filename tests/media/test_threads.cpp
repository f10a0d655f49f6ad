/*
 * Builds the same layered model with one thread and again with eight, and requires every output
 * array to match bit for bit. Each cell goes through the viscoelastic setup, the density lookup
 * and the stiffness routine, in that order of dependence, since the stiffness takes the density
 * and the velocities the setup leaves behind. Plane boundaries between threads change which cells
 * a calculator has seen before, so a result that depended on that history would show up as a
 * difference.
 */
#include "media/ViscoCalc.h"
#include "media/density.h"
#include "media/stiffness.h"

#include <gtest/gtest.h>
#include <omp.h>

#include <cstring>
#include <vector>

namespace {

// A layered model: each depth plane takes one of a few layers, as the
// engines' model loops see it. Cells repeat exactly within a layer and
// differ well beyond the caches' tolerances between layers.
struct Layer
{
    float vp, vs, eps, del, gam, tilt, azimuth, q;
};

const Layer kLayers[] = {
    {1500, 0, 0, 0, 0, 0, 0, 20},
    {2500, 1200, 0.10f, 0.05f, 0.08f, 0, 30, 50},
    {3200, 1800, 0.20f, -0.10f, 0.12f, 35, 60, 120},
    {4500, 2600, 0.05f, 0.02f, 0.04f, 90, 0, 3},
    {9500, 5000, 0.15f, 0.10f, 0.10f, 70, 200, 400},
};

struct Result
{
    std::vector<float> density, coef, tauP, tauS, tauSigma, vp, vs;
};

Result Build(int threads)
{
    const int nz = 16, ncell = 24, L = 3, nlayer = sizeof(kLayers) / sizeof(kLayers[0]);
    Result r;
    r.density.resize(size_t(nz) * ncell);
    r.coef.resize(size_t(nz) * ncell * 21);
    r.tauP.resize(size_t(nz) * ncell * L);
    r.tauS.resize(r.tauP.size());
    r.tauSigma.resize(r.tauP.size());
    r.vp.resize(r.density.size());
    r.vs.resize(r.density.size());

#pragma omp parallel num_threads(threads)
    {
        // Declared inside the parallel region, so each thread owns one calculator and keeps it
        // across all its planes.
        CViscoCalc calc;
#pragma omp for schedule(static)
        for (int iz = 0; iz < nz; ++iz)
            for (int i = 0; i < ncell; ++i)
            {
                // Layers change every 3 planes and every 12 cells, wrapping after the last: iz =
                // 13, i = 12 gives (4 + 1) % 5 = 0.
                const Layer& lay = kLayers[(iz / 3 + i / 12) % nlayer];
                const size_t c = size_t(iz) * ncell + i;
                // Local copies, because the setup call may change both velocities; the density
                // below still uses the layer's own vp.
                float vp = lay.vp, vs = lay.vs;
                calc.InitViscoParams(25.0, L, lay.q, lay.q, &r.tauP[c * L], &r.tauS[c * L],
                                     &r.tauSigma[c * L], true, vp, vs);
                r.vp[c] = vp;
                r.vs[c] = vs;
                r.density[c] = static_cast<float>(GetDensityByPVel(lay.vp));
                FormA(0, 0, r.density[c], vp, vs, lay.eps, lay.del, lay.gam, lay.tilt,
                      lay.azimuth, 0, nullptr, nullptr, nullptr, nullptr, &r.coef[c * 21]);
            }
    }
    return r;
}

bool Same(const std::vector<float>& a, const std::vector<float>& b)
{
    // Compares bits, not values: 0.0 and -0.0 differ, while NaNs with equal bits match.
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0;
}

TEST(MediaThreads, OneThreadAndEightGiveIdenticalResults)
{
    const Result one = Build(1);
    const Result eight = Build(8);
    EXPECT_TRUE(Same(one.density, eight.density));
    EXPECT_TRUE(Same(one.coef, eight.coef));
    EXPECT_TRUE(Same(one.tauP, eight.tauP));
    EXPECT_TRUE(Same(one.tauS, eight.tauS));
    EXPECT_TRUE(Same(one.tauSigma, eight.tauSigma));
    EXPECT_TRUE(Same(one.vp, eight.vp));
    EXPECT_TRUE(Same(one.vs, eight.vs));
}

} // namespace
