// The 1D engine's model: conversion, damping, taper, columns, smoothing.
#include <array>
#include <cmath>

#include "media/density.h"

#include "calc1d_fixture.h"

namespace {

// The column's cell for depth d below the simulation cube's top.
int Cell(const CCalc1D& c, double d)
{
    return c.m_nBorder + (int)std::lround(d / c.m_dStep);
}

// vp 2000, density 2000, dt 0.001, dz 10: M = vp^2 rho dt/dz / 15000 and
// B = 15000 dt/dz / rho; the CPML profile recovers the velocity from them.
TEST_F(Calc1DTest, CoefficientsTaperAndDamping)
{
    const std::string vp = Model("vp.sgy", 3, 3, 21, 10, 0, 10, [](int, int, int) { return 2000.0f; });
    const std::string rho = Model("rho.sgy", 3, 3, 21, 10, 0, 10, [](int, int, int) { return 2000.0f; });
    // Q by depth in the first five samples, 50 below: no damping below 3
    // and above 10000, exp(-2 pi dt f / Q) between, also from 3 up to pi
    // (where a power of 1 - pi/Q has no real value).
    const float qs[] = {2, 3.1f, 4, 10000, 10001};
    const std::string q =
        Model("q.sgy", 3, 3, 21, 10, 0, 10, [&](int, int, int iz) { return iz < 5 ? qs[iz] : 50.0f; });
    app.m_strModelD = rho.c_str();
    app.m_strModelQ = q.c_str();
    calc->m_nBorder = 26;  // CPML margins
    ASSERT_EQ(Build(vp, {C3DPointR(10, 10, 0), C3DPointR(20, 20, 0)}), 0) << out;

    const uint64_t plane = (uint64_t)calc->m_nModelNx * calc->m_nModelNy;
    EXPECT_NEAR(calc->m_pVp[0], 53.333333, 1e-4);
    EXPECT_NEAR(calc->m_pDensity[0], 7.5e-4, 1e-9);
    const float factors[] = {1.0f, 0.9602739f, 0.9690724f, 0.99998743f, 1.0f};
    for (int k = 0; k < 5; ++k)
        EXPECT_NEAR(calc->m_pQ[k * plane], factors[k], 1e-7) << "Q " << qs[k];

    // Taper: 0 at the outer end, exp(-0.18 (N - i)^2 dt) inside, 0 from N on.
    const int N = calc->m_nBorder;
    EXPECT_EQ(calc->m_fSponge[0], 0.0f);
    EXPECT_FLOAT_EQ(calc->m_fSponge[1], (float)std::exp(-0.18 * (N - 1) * (N - 1) * 0.001));
    EXPECT_FLOAT_EQ(calc->m_fSponge[N - 1], (float)std::exp(-0.18 * 0.001));
    EXPECT_EQ(calc->m_fSponge[N], 0.0f);

    // CPML: d0 = -1.5 vp ln(R)/(dz P) = 121.674 at vp 2000, dz 10, recovered
    // from the outermost cell's b = exp(-(d + alpha) dt).
    const int n = calc->m_nColumnLen;
    std::vector<float> M(n), B(n), a1(n), b1(n), a2(n), b2(n);
    int j0 = 0;
    ASSERT_EQ(calc->Get1DModel(COMP1D_VP, CPointR(10, 10), M.data(), j0), 0);
    ASSERT_EQ(calc->Get1DModel(COMP1D_DENSITY, CPointR(10, 10), B.data(), j0), 0);
    calc->InitPMLProfile(M.data(), B.data(), a1.data(), b1.data(), a2.data(), b2.data());
    const int P = calc->m_nPml;
    const double e = (P + 1.0) / P, alpha = M_PI * 20 * (1.1 - e);
    for (int m : {3, n - 4}) {
        const double d = -std::log((double)b1[m]) / 0.001 - alpha;
        EXPECT_NEAR(d / (e * e), 121.674, 0.05) << m;
        EXPECT_LT(a1[m], 0);
    }
    EXPECT_EQ(b1[P + 3], 0.0f);  // the profile ends at cell P + 2
    EXPECT_NE(b1[P + 2], 0.0f);
}

// Receivers that cover only part of the model: the volumes are resampled
// over the receivers' range, where the columns are cut out.
TEST_F(Calc1DTest, ColumnsComeFromTheReceiversPositions)
{
    auto vp = [](int ix, int iy, int) { return 2000.0f + 100 * ix + 10 * iy; };
    const std::string model = Model("vp.sgy", 9, 5, 11, 10, 0, 10, vp);
    const std::vector<C3DPointR> rcv = {C3DPointR(20, 10, 0), C3DPointR(30, 10, 0), C3DPointR(50, 30, 0)};
    ASSERT_EQ(Prepare(model, rcv), 0) << out;
    ASSERT_EQ(Quiet([&] { return calc->AllocateMemory(false, false); }), 0);
    ASSERT_EQ(Quiet([&] { return calc->LoadModelComponent(COMP1D_VP, model.c_str(), nullptr, calc->m_pVp); }), 0);
    std::vector<float> col(calc->m_nColumnLen);
    for (const auto& r : rcv) {
        int j0 = 0;
        ASSERT_EQ(calc->Get1DModel(COMP1D_VP, CPointR(r.x, r.y), col.data(), j0), 0);
        EXPECT_EQ(j0, calc->m_nBorder);
        EXPECT_FLOAT_EQ(col[Cell(*calc, 50)], vp((int)r.x / 10, (int)r.y / 10, 5)) << r.x << "," << r.y;
    }
    // A single receiver: the volumes keep two columns along each axis, so
    // that the resampling has a step.
    calc.reset(new CCalc1D(app));
    calc->m_dStep = 10;
    calc->m_dDt = 0.001;
    calc->m_Signal.m_dFrequency = 20;
    ASSERT_EQ(Prepare(model, {C3DPointR(40, 20, 0)}), 0) << out;
    EXPECT_EQ(calc->m_nModelNx, 2);
    EXPECT_EQ(calc->m_nModelNy, 2);
    ASSERT_EQ(Quiet([&] { return calc->AllocateMemory(false, false); }), 0);
    ASSERT_EQ(Quiet([&] { return calc->LoadModelComponent(COMP1D_VP, model.c_str(), nullptr, calc->m_pVp); }), 0)
        << out;
    int j0 = 0;
    ASSERT_EQ(calc->Get1DModel(COMP1D_VP, CPointR(40, 20), col.data(), j0), 0);
    EXPECT_FLOAT_EQ(col[Cell(*calc, 50)], vp(4, 2, 5));
}

TEST_F(Calc1DTest, ColumnAboveInsideAndBelowTheModel)
{
    // Depth 0..40 m every 10 m: air, 1500, air (a hole), 2500, 3000.
    const float values[] = {0, 1500, 0, 2500, 3000};
    const std::string model = Model("vp.sgy", 3, 3, 5, 10, 100, 10, [&](int ix, int, int iz) {
        return ix == 2 ? 0.0f : values[iz] + (ix == 1 ? 1000.0f : 0.0f);
    });
    for (int surf = 0; surf <= 1; ++surf) {
        SCOPED_TRACE(surf);
        calc->m_nSurfType = surf;
        ASSERT_EQ(Prepare(model, {C3DPointR(0, 0, 0), C3DPointR(20, 20, 0)}), 0) << out;
        ASSERT_EQ(Quiet([&] { return calc->AllocateMemory(false, false); }), 0);
        ASSERT_EQ(Quiet([&] { return calc->LoadModelComponent(COMP1D_VP, model.c_str(), nullptr, calc->m_pVp); }),
                  0);
        const int n = calc->m_nColumnLen, N = calc->m_nBorder;
        std::vector<float> col(n);
        int j0 = 0;
        ASSERT_EQ(calc->Get1DModel(COMP1D_VP, CPointR(0, 0), col.data(), j0), 0);
        const float above = surf == 0 ? 1500.0f : 0.0f;  // invisible surface: the first sample continues up
        EXPECT_EQ(col[0], above);
        EXPECT_EQ(col[N - 1], above);
        EXPECT_EQ(col[N], above);  // air at the top
        EXPECT_EQ(j0, N + 1);
        EXPECT_EQ(col[N + 1], 1500.0f);
        EXPECT_EQ(col[N + 2], 0.0f);  // a hole stays air
        EXPECT_EQ(col[N + 3], 2500.0f);
        EXPECT_EQ(col[N + 4], 3000.0f);
        EXPECT_EQ(col[n - 1], 3000.0f);  // below the bottom: the last value

        // Halfway to the next column along x: 0.75 E + 0.25 X.
        ASSERT_EQ(calc->Get1DModel(COMP1D_VP, CPointR(5, 0), col.data(), j0), 0);
        EXPECT_FLOAT_EQ(col[N + 3], 0.75f * 2500 + 0.25f * 3500);
        // A column without material: zeros, its first cell N.
        ASSERT_EQ(calc->Get1DModel(COMP1D_VP, CPointR(20, 0), col.data(), j0), 0);
        EXPECT_EQ(j0, N);
        for (int j = 0; j < n; ++j)
            ASSERT_EQ(col[j], 0.0f) << j;
    }
}

// A column step just short of the model's: a cell maps within 0.01 below
// the sample count and counts as below the bottom, never read past it.
TEST_F(Calc1DTest, ColumnNeverReadsPastTheLastSample)
{
    const std::string model =
        Model("vp.sgy", 3, 3, 3, 10, 100, 10, [](int, int, int iz) { return 2000.0f + 500 * iz; });
    calc->m_dStep = 9.995;
    ASSERT_EQ(Prepare(model, {C3DPointR(0, 0, 0), C3DPointR(20, 20, 0)}), 0) << out;
    ASSERT_EQ(Quiet([&] { return calc->AllocateMemory(false, false); }), 0);
    ASSERT_EQ(Quiet([&] { return calc->LoadModelComponent(COMP1D_VP, model.c_str(), nullptr, calc->m_pVp); }), 0);
    std::vector<float> col(calc->m_nColumnLen);
    int j0 = 0;
    ASSERT_EQ(calc->Get1DModel(COMP1D_VP, CPointR(0, 0), col.data(), j0), 0);
    const int N = calc->m_nBorder;
    // b = 3 * 0.9995 = 2.9985 lies within 0.01 below the sample count: that
    // cell and those below repeat the last value computed.
    EXPECT_EQ(col[N + 2], 3000.0f);
    EXPECT_EQ(col[N + 3], col[N + 2]);
    EXPECT_EQ(col[calc->m_nColumnLen - 1], col[N + 2]);
}

TEST_F(Calc1DTest, DensityDerivedAndThresholds)
{
    // Velocities and densities below 100 are air; density comes from the
    // velocity when no file names it.
    const std::string vp =
        Model("vp.sgy", 3, 3, 4, 10, 100, 10, [](int, int, int iz) { return iz == 0 ? 50.0f : 2000.0f; });
    const std::string rho =
        Model("rho.sgy", 3, 3, 4, 10, 100, 10, [](int, int, int iz) { return iz == 1 ? 2.1f : 2100.0f; });
    ASSERT_EQ(Prepare(vp, {C3DPointR(0, 0, 0), C3DPointR(20, 20, 0)}), 0) << out;
    ASSERT_EQ(Quiet([&] { return calc->AllocateMemory(false, false); }), 0);
    float* V = calc->m_pVp;
    float* D = calc->m_pDensity;
    const uint64_t plane = 9;
    ASSERT_EQ(Quiet([&] { return calc->LoadModelComponent(COMP1D_VP, vp.c_str(), nullptr, V); }), 0);
    ASSERT_EQ(Quiet([&] { return calc->LoadModelComponent(COMP1D_DENSITY, "", V, D); }), 0);
    EXPECT_EQ(V[0], 0.0f);
    EXPECT_EQ(D[0], 0.0f);
    EXPECT_FLOAT_EQ(D[plane], (float)GetDensityByPVel(2000));
    ASSERT_EQ(Quiet([&] { return calc->LoadModelComponent(COMP1D_DENSITY, rho.c_str(), nullptr, D); }), 0);
    EXPECT_EQ(D[plane], 0.0f);  // 2.1 g/cm3 is not a density in kg/m3
    EXPECT_EQ(D[2 * plane], 2100.0f);

    const struct {
        int code;
        const char* file;
        float* source;
        int rc;
        const char* message;
    } errors[] = {
        {1, "x.sgy", nullptr, RC_UNKNOWN_COMPONENT, "Error! LoadModelComponent() Unknown component (1) specified.\n"},
        {COMP1D_DENSITY, "", nullptr, RC_MODEL_MISSING, "Error! Density model file is not specified.\n"},
        {COMP1D_Q, "none.sgy", nullptr, RC_FILE_OPEN, "Error! Unable to open Attenuation(Q) model file 'none.sgy'.\n"},
    };
    for (const auto& e : errors) {
        EXPECT_EQ(Quiet([&] { return calc->LoadModelComponent(e.code, e.file, e.source, D); }), e.rc);
        EXPECT_TRUE(Printed(e.message)) << out;
    }
    calc->FreeMemory();
    EXPECT_EQ(Quiet([&] { return calc->InitModel(); }), -2);
    EXPECT_TRUE(Printed("Error! Memory allocation error. Model cubes were not initialized.\n"));
}

// A density file must give every cell of material (P velocity above 0) a
// density: 0 there, or a value below 100 (read as 0), would make the cell
// a hole in the column. Cells without material keep density 0.
TEST_F(Calc1DTest, DensityMissingUnderMaterialIsRefused)
{
    // Air (P velocity below 100) in the top plane.
    const std::string vp =
        Model("vp.sgy", 3, 3, 4, 10, 100, 10, [](int, int, int iz) { return iz == 0 ? 50.0f : 2000.0f; });
    const struct {
        const char* what;
        std::function<float(int, int, int)> rho;
        int lacking;
    } cases[] = {
        {"zero under air only", [](int, int, int iz) { return iz == 0 ? 0.0f : 2100.0f; }, 0},
        {"zero and 2.1 under material",
         [](int ix, int iy, int iz) { return iz == 2 && iy == 1 ? (ix == 0 ? 0.0f : 2.1f) : 2100.0f; }, 3},
    };
    ASSERT_EQ(Prepare(vp, {C3DPointR(0, 0, 0), C3DPointR(20, 20, 0)}), 0) << out;
    ASSERT_EQ(Quiet([&] { return calc->AllocateMemory(false, false); }), 0);
    ASSERT_EQ(Quiet([&] { return calc->LoadModelComponent(COMP1D_VP, vp.c_str(), nullptr, calc->m_pVp); }), 0);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string rho = Model("rho.sgy", 3, 3, 4, 10, 100, 10, c.rho);
        EXPECT_EQ(Quiet([&] { return calc->LoadModelComponent(COMP1D_DENSITY, rho.c_str(), calc->m_pVp,
                                                              calc->m_pDensity); }),
                  c.lacking ? RC_FILE_OPEN : 0);
        const std::string refusal = "Error! Density model file '" + rho + "' has " + std::to_string(c.lacking) +
                                    " cells of material (P velocity above 0) without a density above 0 (values "
                                    "below 100 are read as 0): the model is refused.\n";
        EXPECT_EQ(Printed(refusal), c.lacking > 0) << out;
    }
    // The whole model building stops there too.
    app.m_strModelD = (dir + "rho.sgy").c_str();
    EXPECT_EQ(Quiet([&] { return calc->InitModel(); }), RC_FILE_OPEN);
    EXPECT_TRUE(Printed("cells of material (P velocity above 0) without a density")) << out;
}

// A Q cube with cells that are no quality factor (NaN, infinite, zero or
// negative) is refused, naming the file and the count, as the 3D engine
// refuses it: read as they are, they would be cells without damping. A Q
// above 0 and below 3 loads and does not damp.
TEST_F(Calc1DTest, QualityCubeWithBadCellsIsRefused)
{
    const std::string vp = Model("vp.sgy", 3, 3, 4, 10, 0, 10, [](int, int, int) { return 2000.0f; });
    app.m_strModelQ = "q";
    ASSERT_EQ(Prepare(vp, {C3DPointR(0, 0, 0), C3DPointR(20, 20, 0)}), 0) << out;
    ASSERT_EQ(Quiet([&] { return calc->AllocateMemory(false, false); }), 0);
    const struct {
        float bad;
        int count;  // bad cells put in the file
        bool refused;
    } cases[] = {{NAN, 2, true}, {INFINITY, 1, true}, {-INFINITY, 1, true}, {0, 1, true}, {-50, 3, true},
                 {2.5f, 3, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "Q " << c.bad);
        // The bad value in the first c.count cells of the top row, 50 elsewhere.
        const std::string q = Model("q.sgy", 3, 3, 4, 10, 0, 10, [&](int ix, int iy, int iz) {
            return (iy == 0 && iz == 0 && ix < c.count) ? c.bad : 50.0f;
        });
        EXPECT_EQ(Quiet([&] { return calc->LoadModelComponent(COMP1D_Q, q.c_str(), nullptr, calc->m_pQ); }),
                  c.refused ? RC_FILE_OPEN : 0);
        const std::string refusal = "Error! Attenuation(Q) model file '" + q + "' has " + std::to_string(c.count) +
                                    " bad cells (NaN, infinite, zero or negative values; Q must be above 0): the "
                                    "model is refused.\n";
        EXPECT_EQ(Printed(refusal), c.refused) << out;
        if (!c.refused) {
            EXPECT_EQ(calc->m_pQ[0], 1.0f);
            EXPECT_LT(calc->m_pQ[c.count], 1.0f);  // Q 50 damps
        }
    }
}

// One pass: an interior cell surrounded by positive values takes the mean
// of itself and its six neighbours; the faces of the volume stay.
TEST_F(Calc1DTest, Smoothing)
{
    calc->m_nModelNx = calc->m_nModelNy = calc->m_nModelNz = 5;
    std::vector<float> v(125, 1.0f), scratch(25);
    auto at = [&](int x, int y, int z) -> float& { return v[(size_t)(z * 25 + y * 5 + x)]; };
    at(2, 2, 2) = 8;
    at(0, 2, 2) = 0;  // a face cell: (1, 2, 2) has a neighbour that is not above 0
    ASSERT_EQ(calc->SmoothModelComponent(v.data(), 1, scratch.data()), 0);
    EXPECT_FLOAT_EQ(at(2, 2, 2), 2.0f);          // (8 + 6) / 7
    for (auto c : {std::array<int, 3>{3, 2, 2}, {2, 1, 2}, {2, 3, 2}, {2, 2, 1}, {2, 2, 3}})
        EXPECT_FLOAT_EQ(at(c[0], c[1], c[2]), 2.0f) << c[0] << c[1] << c[2];  // (6 + 8) / 7
    EXPECT_EQ(at(1, 2, 2), 1.0f);
    EXPECT_EQ(at(0, 2, 2), 0.0f);
    EXPECT_EQ(at(2, 2, 0), 1.0f);
    EXPECT_FLOAT_EQ(at(1, 1, 1), 1.0f);
    EXPECT_EQ(calc->SmoothModelComponent(v.data(), 1, nullptr), -4);
}

}  // namespace

namespace {

// With Debug on, each volume as read is also written as a SEG-Y cube.
TEST_F(Calc1DTest, DebugDumpOfAVolume)
{
    auto vp = [](int ix, int iy, int iz) { return 2000.0f + 100 * ix + 10 * iy + iz; };
    const std::string model = Model("vp.sgy", 4, 3, 11, 10, 0, 10, vp);
    ASSERT_EQ(Prepare(model, {C3DPointR(0, 0, 0), C3DPointR(30, 20, 0)}), 0) << out;
    ASSERT_EQ(Quiet([&] { return calc->AllocateMemory(false, false); }), 0);
    app.m_bDebug = true;
    app.m_nNode = 3;
    ASSERT_EQ(Quiet([&] { return calc->LoadModelComponent(COMP1D_VP, model.c_str(), nullptr, calc->m_pVp); }), 0);
    const std::string dump = dir + "DebugModel-1(P-Wave Velocity)(3)-orig.sgy";
    EXPECT_TRUE(Printed("Save3D_data(" + dump + ") elapsed time")) << out;
    CSdsPC r;
    ASSERT_TRUE(Quiet([&] { return (int)r.OnOpen(dump.c_str(), 0, 1, 0, 0); }));
    ASSERT_EQ(r.m_nTraceCount, 12);
    ASSERT_EQ(r.m_nTraceLen, 11);
    std::vector<float> trace(11);
    ASSERT_TRUE(r.GetTrace(2 * 4 + 1, trace.data(), 11));  // x = 10, y = 20
    for (int k = 0; k < 11; ++k)
        EXPECT_FLOAT_EQ(trace[k], vp(1, 2, k)) << k;
}

}  // namespace
