// Model component loading: thresholds, S-velocity limit, derivation from the
// P velocity, spreading over the border, failures, and the Debug dumps.
#include <cmath>
#include <cstdio>

#include "media/density.h"
#include "model_fixture.h"
#include "segy_intervals.h"

namespace {

class ModelLoad : public ModelTest {
protected:
    void SetUp() override { Grid(8, 7, 9, 2); }  // user area 4 x 3 x 5
    int Load(int code, const std::string& file, float* vp, float* target, float* scratch = nullptr)
    {
        Capture();
        const int rc = calc.LoadModelComponent(code, file.c_str(), vp, target, scratch);
        EndCapture();
        return rc;
    }
};

TEST_F(ModelLoad, ThresholdsAndBorderSpreading)
{
    app.m_strModelQ = "q";
    calc.Allocate();
    // The value in the file at user cell (ix, iy, iz), per component.
    const struct {
        int code;
        float inFile;
        float loaded;
    } cases[] = {
        {0, 99.9f, 0}, {0, 100, 100}, {0, 2500, 2500}, {2, 50, 0},       {2, 2200, 2200},
        {100, 2.5f, 0}, {100, 3, 3},  {10, -0.1f, -0.1f}, {13, -30, -30}, {14, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << "code " << c.code << " value " << c.inFile);
        // The value under test at user cell (1, 1, 2); 1000 + depth elsewhere.
        const std::string f = ModelFile("m.sgy", [&](int x, int y, int z) {
            return (x == 1 && y == 1 && z == 2) ? c.inFile : 1000.0f + z;
        });
        std::vector<float> target(calc.Cells(), -7);
        ASSERT_EQ(Load(c.code, f, nullptr, target.data()), 0) << out;
        EXPECT_NEAR(target[calc.Cell(3, 3, 4)], c.loaded, 1e-4);  // the file holds IBM floats
        // Border and outer cells repeat the nearest user cell.
        EXPECT_FLOAT_EQ(target[calc.Cell(0, 0, 0)], 1000);
        EXPECT_FLOAT_EQ(target[calc.Cell(7, 6, 8)], 1004);
        for (int x = 0; x <= 2; ++x)
            EXPECT_FLOAT_EQ(target[calc.Cell(x, 3, 4)], target[calc.Cell(2, 3, 4)]);
        EXPECT_TRUE(Printed("nx=8, ny=7, nz=9, snx=4, sny=3, snz=5, vol=60\n")) << out;
    }
}

TEST_F(ModelLoad, ShearVelocityLimitedByPVelocity)
{
    app.m_nMethod = METHOD_ELASTIC;
    calc.Allocate();
    // P: 2500 except air (0) at user column x = 0.
    ASSERT_EQ(Load(0, ModelFile("p.sgy", [](int x, int, int) { return x == 0 ? 50.0f : 2500.0f; }), nullptr,
                   calc.m_pVp, calc.m_pDensity),
              0);
    const std::string s = ModelFile("s.sgy", [](int x, int, int) { return x == 0 ? 150.0f : (x == 1 ? 2000.0f : 1000.0f); });
    ASSERT_EQ(Load(1, s, calc.m_pVp, calc.m_pVs, calc.m_pDensity), 0);
    EXPECT_FLOAT_EQ(calc.m_pVs[calc.Cell(3, 3, 3)], 2500.0f * (1.0f / std::sqrt(2.0f)));
    EXPECT_FLOAT_EQ(calc.m_pVs[calc.Cell(4, 3, 3)], 1000);
    EXPECT_FLOAT_EQ(calc.m_pVs[calc.Cell(2, 3, 3)], 0);  // over air
    EXPECT_EQ(Count("Warning! Too high shear velocity found in '" + s + "' - Fixed.\n"), 1u) << out;

    // Within the limit nothing is reported.
    ASSERT_EQ(Load(1, ModelFile("s2.sgy", [](int x, int, int) { return x == 0 ? 0.0f : 1000.0f; }), calc.m_pVp,
                   calc.m_pVs, calc.m_pDensity),
              0);
    EXPECT_FALSE(Printed("Too high shear velocity")) << out;
}

TEST_F(ModelLoad, DerivedShearVelocityAndDensity)
{
    app.m_nMethod = METHOD_ELASTIC;
    calc.Allocate();
    const float pv[] = {5500, 9000, 9500, 300, 200, 0, 1500, 1750};
    const float sv[] = {3205, 5000, 5700, 0, 0, 0, 900, 1025};
    for (size_t i = 0; i < sizeof(pv) / sizeof(pv[0]); ++i) {
        SCOPED_TRACE(pv[i]);
        std::fill(calc.m_pVp, calc.m_pVp + calc.Cells(), pv[i]);
        ASSERT_EQ(Load(1, "", calc.m_pVp, calc.m_pVs, calc.m_pDensity), 0);
        ASSERT_EQ(Load(2, "", calc.m_pVp, calc.m_pDensity, nullptr), 0);
        for (uint64_t c : {(uint64_t)0, calc.Cells() - 1}) {
            EXPECT_NEAR(calc.m_pVs[c], sv[i], 1e-3);
            EXPECT_FLOAT_EQ(calc.m_pDensity[c], pv[i] > 0 ? (float)GetDensityByPVel(pv[i]) : 0.0f);
            EXPECT_LE(calc.m_pVs[c], pv[i] / std::sqrt(2.0f));
        }
        EXPECT_FALSE(Printed("Too high shear velocity"));
    }
}

TEST_F(ModelLoad, FailuresNameTheComponentAndFile)
{
    calc.Allocate();
    std::vector<float> target(calc.Cells(), 5);
    EXPECT_EQ(Load(3, "x.sgy", nullptr, target.data()), -106);
    EXPECT_TRUE(Printed("Error! LoadModelComponent() Unknown component (3) specified.\n")) << out;
    EXPECT_EQ(Load(0, "", nullptr, target.data()), -107);
    EXPECT_TRUE(Printed("Error! P-Wave Velocity model file is not specified.\n")) << out;

    const std::string missing = dir("nothing.sgy");
    EXPECT_EQ(Load(2, missing, calc.m_pVp, target.data()), -3);
    EXPECT_TRUE(Printed("Error! Unable to open Density model file '" + missing + "'.\n")) << out;

    // A file whose traces lie far from the grid cannot be gridded.
    const std::string far = dir("far.sgy");
    {
        const int traces = 12, snz = 5;
        std::vector<float> data(traces * snz, 2000);
        std::vector<SDS_TRACEINFO> recs(traces);
        for (int t = 0; t < traces; ++t) {
            memset(&recs[t], 0, sizeof(SDS_TRACEINFO));
            recs[t].SrcX = recs[t].RecX = 100000.0f + 10 * t;
            recs[t].SrcY = recs[t].RecY = 100000.0f;
        }
        CSdsPC w;
        ASSERT_TRUE(w.OnSave(far.c_str(), data.data(), CRectR(0, 100, 1, 140), CSizeN(traces, snz), 0, 0, false,
                             recs.data(), UNIT_DEPTH));
    }
    EXPECT_EQ(Load(0, far, nullptr, target.data()), -3);
    EXPECT_TRUE(Printed("Error! Unable to load P-Wave Velocity model buffer!\n")) << out;
    EXPECT_TRUE(Printed(far)) << out;
    for (float v : target)
        ASSERT_EQ(v, 5);  // target unchanged on failure
}

// A cube holding cells that are no material value is refused when loaded,
// naming the file and the number of bad cells; the target keeps what it had.
// Negative values are bad only for velocities and densities, and a quality
// factor must be above 0.
TEST_F(ModelLoad, CubeWithBadCellsIsRefused)
{
    app.m_strModelQ = "q";
    calc.Allocate();
    const struct {
        int code;
        float bad;
        int count;  // bad cells put in the file
        int rc;
        const char* kind;
    } cases[] = {
        {0, -2000, 3, -3, "NaN, infinite or negative values"},
        {0, NAN, 1, -3, "NaN, infinite or negative values"},
        {0, INFINITY, 2, -3, "NaN, infinite or negative values"},
        {1, -1, 1, -3, "NaN, infinite or negative values"},
        {2, -2400, 4, -3, "NaN, infinite or negative values"},
        {10, INFINITY, 1, -3, "NaN or infinite values"},
        {100, NAN, 2, -3, "NaN, infinite, zero or negative values; Q must be above 0"},
        {100, 0, 1, -3, "NaN, infinite, zero or negative values; Q must be above 0"},
        {100, -50, 3, -3, "NaN, infinite, zero or negative values; Q must be above 0"},
        {100, 2.5f, 3, 0, nullptr},  // below 3: no attenuation in those cells, as before
        {10, -0.2f, 3, 0, nullptr},
        {13, -45, 3, 0, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << "code " << c.code << " value " << c.bad);
        // The bad value in the first c.count cells of the top user row.
        const std::string f = ModelFile("bad.sgy", [&](int x, int y, int z) {
            return (y == 0 && z == 0 && x < c.count) ? c.bad : 2000.0f;
        });
        std::vector<float> target(calc.Cells(), -7);
        std::vector<float> vp(calc.Cells(), 3000);
        EXPECT_EQ(Load(c.code, f, c.code == 1 ? vp.data() : nullptr, target.data()), c.rc) << out;
        if (c.kind) {
            const std::string want = "' has " + std::to_string(c.count) + " bad cells (" + c.kind +
                                     "): the model is refused.\n";
            EXPECT_TRUE(Printed(f + want)) << out;
            for (float v : target)
                ASSERT_EQ(v, -7);
        } else {
            EXPECT_FALSE(Printed("bad cells")) << out;
        }
    }
}

// With relaxation mechanisms a Q at or below 3 (above 0) is refused when
// loaded, naming the file and the count of such cells; without mechanisms
// it loads as before.
TEST_F(ModelLoad, QualityAtOrBelowThreeIsRefusedWithRelaxation)
{
    app.m_nMethod = METHOD_ELASTIC;
    app.m_strModelQ = "q";
    // 2.5 in two cells, 3 in one, 3.05 (attenuating) in one, 50 elsewhere.
    const std::string f = ModelFile("q.sgy", [](int x, int y, int z) {
        if (y == 0 && z == 0)
            return x < 2 ? 2.5f : x == 2 ? 3.0f : 3.05f;
        return 50.0f;
    });
    for (int L : {3, 1, 0}) {
        SCOPED_TRACE(::testing::Message() << "L = " << L);
        calc.m_nViscoL = L;
        calc.Allocate();
        std::vector<float> target(calc.Cells(), -7);
        const int rc = Load(100, f, nullptr, target.data());
        if (L == 0) {
            EXPECT_EQ(rc, 0) << out;
            EXPECT_FALSE(Printed("at or below")) << out;
            EXPECT_FLOAT_EQ(target[calc.Cell(4, 2, 2)], 3);
            continue;
        }
        EXPECT_EQ(rc, -3) << out;
        EXPECT_TRUE(Printed("Error! Attenuation(Q) model file '" + f +
                            "' has 3 cells with Q at or below 3: the relaxation mechanisms ([ViscoElastic] L = " +
                            std::to_string(L) + ") need Q above 3; the model is refused.\n"))
            << out;
    }
}

// A density file must give every cell of material (P velocity above 0) a
// density: 0 there, or a value below 100 (read as 0), would leave a hole
// with neither modulus nor buoyancy. Cells without material keep density 0.
// The refusal names the file and counts the cells; the target keeps what it
// had.
TEST_F(ModelLoad, DensityMissingUnderMaterialIsRefused)
{
    calc.Allocate();
    // P velocity 3000 except air in the user column x = 0 (local x = 2).
    std::vector<float> vp(calc.Cells(), 3000);
    calc.Fill(vp.data(), [](int x, int, int) { return x <= 2 ? 0.0f : 3000.0f; });
    const struct {
        const char* what;
        std::function<float(int, int, int)> rho;
        int lacking;
    } cases[] = {
        {"zero under air only", [](int x, int, int) { return x == 0 ? 0.0f : 2100.0f; }, 0},
        {"one zero cell", [](int x, int y, int z) { return x == 2 && y == 1 && z == 3 ? 0.0f : 2100.0f; }, 1},
        {"zero and 50 under material",
         [](int x, int y, int z) { return (x == 1 && y == 1 && z == 2) || (x == 3 && z == 4) ? (x == 1 ? 0 : 50.0f) : 2100.0f; },
         4},
        {"density in g/cm3", [](int, int, int) { return 2.1f; }, 3 * 3 * 5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string f = ModelFile("rho.sgy", c.rho);
        std::vector<float> target(calc.Cells(), -7);
        EXPECT_EQ(Load(2, f, vp.data(), target.data()), c.lacking ? -3 : 0) << out;
        if (c.lacking) {
            EXPECT_TRUE(Printed("Error! Density model file '" + f + "' has " + std::to_string(c.lacking) +
                                " cells of material (P velocity above 0) without a density above 0 (values below "
                                "100 are read as 0): the model is refused.\n"))
                << out;
            for (float v : target)
                ASSERT_EQ(v, -7);
        } else {
            EXPECT_FALSE(Printed("Error!")) << out;
            EXPECT_EQ(target[calc.Cell(2, 3, 4)], 0);
            EXPECT_FLOAT_EQ(target[calc.Cell(3, 3, 4)], 2100);
        }
    }
    // Without a file the density comes from the P velocity, also under air.
    std::vector<float> target(calc.Cells(), -7);
    EXPECT_EQ(Load(2, "", vp.data(), target.data()), 0) << out;
}

// A cube whose binary header and trace headers both give a sample interval
// of 0 has no depth step (it would be read as 1 unit per sample): refused,
// naming the file. An interval in the trace headers alone is taken.
TEST_F(ModelLoad, CubeWithoutSampleIntervalIsRefused)
{
    calc.Allocate();
    for (bool traces : {false, true}) {
        SCOPED_TRACE(traces ? "no interval anywhere" : "interval in the trace headers");
        const std::string f = ModelFile("p.sgy", [](int, int, int z) { return 2000.0f + 100 * z; });
        ASSERT_TRUE(ClearSegyIntervals(f, true, traces));
        std::vector<float> target(calc.Cells(), -7);
        EXPECT_EQ(Load(0, f, nullptr, target.data()), traces ? -3 : 0) << out;
        const std::string refusal = "Error! Model file '" + f + "' gives no sample interval (0 in its binary header "
                                    "and in its trace headers): its depth step is unknown, the model is refused.\n";
        EXPECT_EQ(Printed(refusal), traces) << out;
        EXPECT_EQ(target[calc.Cell(3, 3, 4)], traces ? -7.0f : 2200.0f);
    }
}

TEST_F(ModelLoad, GridWithoutUserPlaneReadsNothingOutside)
{
    // Three planes and a border of two: no user plane (snz = -1).
    Grid(8, 7, 3, 2);
    calc.Allocate();
    Grid(8, 7, 9, 2);
    const std::string f = ModelFile("p.sgy", [](int, int, int) { return 2000.0f; });
    Grid(8, 7, 3, 2);
    std::vector<float> target(calc.Cells(), 5);
    ASSERT_EQ(Load(0, f, nullptr, target.data()), 0) << out;
    for (float v : target)
        EXPECT_EQ(v, 0);
}

TEST_F(ModelLoad, DebugDumpHoldsTheLoadedArray)
{
    app.m_bDebug = true;
    app.m_strOutputDir = dir.Dir().c_str();
    calc.m_nShot = 7;
    calc.Allocate();
    const std::string f = ModelFile("d.sgy", [](int x, int y, int z) { return 2000.0f + 100 * x + 10 * y + z; });
    ASSERT_EQ(Load(2, f, calc.m_pVp, calc.m_pDensity), 0);
    const std::string dump = dir("DebugModel-7(Density)(0)-orig.sgy");
    EXPECT_TRUE(Printed("Save3D_data(" + dump + ") elapsed time")) << out;
    const std::vector<float> back = ReadDump(dump);
    for (uint64_t c = 0; c < calc.Cells(); ++c)
        ASSERT_NEAR(back[c], calc.m_pDensity[c], 0.01) << c;
    EXPECT_FLOAT_EQ(calc.m_pDensity[calc.Cell(4, 3, 5)], 2000 + 200 + 10 + 3);

    // A grid with more columns than a dump can number writes nothing (and
    // reads no cell of the array).
    const std::string huge = dir("huge-dump.sgy");
    calc.m_nNx = calc.m_nNy = 50000;
    Capture();
    calc.Save3D_data(huge.c_str(), nullptr);
    EndCapture();
    EXPECT_TRUE(Printed("Save3D_data returns false\n")) << out;
    FILE* fp = fopen(huge.c_str(), "rb");
    EXPECT_EQ(fp, nullptr);
    if (fp)
        fclose(fp);
}

}  // namespace
