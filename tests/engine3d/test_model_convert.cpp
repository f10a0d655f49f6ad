// Model initialisation and material conversion: scaled moduli and buoyancy,
// quality damping, stiffness arrays from FormA, relaxation records, the
// converted-model dumps and the failures of InitModel.
#include <omp.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

#include "engine3d/cell_rules.h"
#include "media/ViscoCalc.h"
#include "media/stiffness.h"
#include "model_fixture.h"

namespace {

const float kU = (float)((1.0 / 10 * 0.001) / 15000);  // dt 0.001 s, dx 10 m
const float kBs = (float)((1.0 / 10 * 0.001) * 15000);

class ModelConvert : public ModelTest {
protected:
    void SetUp() override
    {
        Grid(8, 7, 9, 2);
        app.m_nSmoothModel = 0;
        calc.m_bPML = false;
    }
    int Init()
    {
        Capture();
        const int rc = calc.InitModel();
        EndCapture();
        return rc;
    }
    std::string Constant(const std::string& name, float v)
    {
        return ModelFile(name, [v](int, int, int) { return v; });
    }
};

TEST_F(ModelConvert, ElasticModuliAndBuoyancyOfTheWorkedCell)
{
    EXPECT_FLOAT_EQ(kU, 1e-4f / 15000);
    EXPECT_FLOAT_EQ(kBs, 1.5f);
    app.m_nMethod = METHOD_ELASTIC;
    app.m_bDebug = true;
    app.m_strOutputDir = dir.Dir().c_str();
    // User column x = 0 is air down to the bottom.
    app.m_strModelP = ModelFile("p.sgy", [](int x, int, int) { return x == 0 ? 0.0f : 2000.0f; }).c_str();
    app.m_strModelS = Constant("s.sgy", 1000).c_str();
    app.m_strModelD = Constant("d.sgy", 2000).c_str();
    calc.Allocate();
    OneShot(4, 3, 4);
    ASSERT_EQ(Init(), 0) << out;

    const uint64_t rock = calc.Cell(4, 3, 4), air = calc.Cell(2, 3, 4);
    EXPECT_FLOAT_EQ(calc.m_pVp[rock], 8e9f * kU);
    EXPECT_FLOAT_EQ(calc.m_pVs[rock], 2e9f * kU);
    EXPECT_FLOAT_EQ(calc.m_pDensity[rock], 1.5f / 2000);
    EXPECT_EQ(calc.m_pVp[air], 0);
    EXPECT_EQ(calc.m_pDensity[air], 0);
    EXPECT_EQ(calc.m_pVs[air], 0);  // the S velocity over air was limited to 0

    // The converted arrays come back from their dumps; there is no Q.
    const struct {
        const char* file;
        const float* array;
    } dumps[] = {{"DebugModel(P-Wave Velocity)(0)-calc.sgy", calc.m_pVp},
                 {"DebugModel(Density)(0)-calc.sgy", calc.m_pDensity},
                 {"DebugModel(S-Wave Velocity)(0)-calc.sgy", calc.m_pVs}};
    for (const auto& d : dumps) {
        SCOPED_TRACE(d.file);
        const std::vector<float> back = ReadDump(dir(d.file));
        for (uint64_t c = 0; c < calc.Cells(); ++c)
            ASSERT_NEAR(back[c], d.array[c], 1e-6 * std::fabs(d.array[c]) + 1e-12) << c;
    }
    EXPECT_FALSE(Exists(dir("DebugModel(Quality)(0)-calc.sgy")));
    EXPECT_TRUE(Printed("DebugModel-1(P-Wave Velocity)(0)-orig.sgy")) << out;
}

TEST_F(ModelConvert, AirCellKeepsShearModulusOfItsOwnDensity)
{
    app.m_nMethod = METHOD_ELASTIC;
    calc.Allocate();
    const uint64_t c = calc.Cell(1, 1, 1);
    calc.m_pVp[c] = 0;
    calc.m_pVs[c] = 500;
    calc.m_pDensity[c] = 1800;
    calc.m_pVs[c + 1] = -3;  // not above 0: kept
    calc.ConvertIsotropic(kU, kBs);
    EXPECT_EQ(calc.m_pVp[c], 0);
    EXPECT_EQ(calc.m_pDensity[c], 0);
    EXPECT_FLOAT_EQ(calc.m_pVs[c], 500.0f * ((1800.0f * 500.0f) * kU));
    EXPECT_EQ(calc.m_pVs[c + 1], -3);
}

TEST_F(ModelConvert, QualityDampingFactor)
{
    calc.m_Signal.m_dFrequency = 20;  // with dt 0.001: exp(-0.04 pi / Q)
    app.m_strModelQ = "q";
    calc.Allocate();
    auto damped = [](double q) { return (float)std::exp(-0.04 * M_PI / q); };
    const struct {
        float q, factor;
    } cases[] = {
        {100, damped(100)},
        {10000, damped(10000)},
        {10001, 1},
        {0, 1},
        {2.99f, 1},
        // From 3 up to pi a power of 1 - pi/Q has no real value; the damping
        // goes on growing as Q falls.
        {3, damped(3)},
        {3.1f, damped(3.1f)},
        {3.14159f, damped(3.14159f)},
        {3.2f, damped(3.2f)},
    };
    for (size_t i = 0; i < sizeof(cases) / sizeof(cases[0]); ++i)
        calc.m_pQ[i] = cases[i].q;
    calc.MakeQualityDamping();
    for (size_t i = 0; i < sizeof(cases) / sizeof(cases[0]); ++i) {
        SCOPED_TRACE(cases[i].q);
        EXPECT_FLOAT_EQ(calc.m_pQ[i], cases[i].factor);
    }
}

TEST_F(ModelConvert, QualityDumpAndRelaxationReleaseQ)
{
    app.m_bDebug = true;
    app.m_strOutputDir = dir.Dir().c_str();
    app.m_strModelP = Constant("p.sgy", 2000).c_str();
    app.m_strModelQ = Constant("q.sgy", 100).c_str();
    calc.Allocate();
    OneShot(4, 3, 4);
    ASSERT_EQ(Init(), 0) << out;
    ASSERT_NE(calc.m_pQ, nullptr);
    const std::vector<float> back = ReadDump(dir("DebugModel(Quality)(0)-calc.sgy"));
    EXPECT_NEAR(back[calc.Cell(3, 3, 3)], (float)std::exp(-0.04 * M_PI / 100), 1e-6);

    // With relaxation mechanisms the quality array goes and is not dumped.
    ModelDir dir2;
    app.m_strOutputDir = dir2.Dir().c_str();
    app.m_nMethod = METHOD_ELASTIC;
    calc.m_nViscoL = 2;
    calc.Allocate();
    OneShot(4, 3, 4);
    ASSERT_EQ(Init(), 0) << out;
    EXPECT_EQ(calc.m_pQ, nullptr);
    EXPECT_TRUE(Printed("Preparing viscoelastic mesh...\n"));
    EXPECT_FALSE(Exists(dir2("DebugModel(Quality)(0)-calc.sgy")));
    EXPECT_TRUE(Exists(dir2("DebugModel(S-Wave Velocity)(0)-calc.sgy")));
}

TEST_F(ModelConvert, RelaxationRecords)
{
    app.m_nMethod = METHOD_ELASTIC;
    app.m_strModelQ = "q";
    calc.m_nViscoL = 3;
    calc.m_Signal.m_dFrequency = 25;
    calc.Allocate();
    // Plane z: Q 50 except planes 3 (10001), 4 (0) and 5 (3: no attenuation);
    // plane 6 holds 50 and 50.005 side by side.
    calc.Fill(calc.m_pQ, [](int x, int, int z) {
        return z == 3 ? 10001.0f : z == 4 ? 0.0f : z == 5 ? 3.0f : (z == 6 && x % 2) ? 50.005f : 50.0f;
    });
    calc.Fill(calc.m_pVp, [](int x, int, int) { return 2000.0f + 100 * x; });
    calc.Fill(calc.m_pVs, [](int, int, int) { return 1000.0f; });
    const std::vector<float> vp0(calc.m_pVp, calc.m_pVp + calc.Cells());

    CViscoCalc ref;
    float tp[3], ts[3], tsig[3], a = 0, b = 0;
    ref.InitViscoParams(25, 3, 50, 50, tp, ts, tsig, false, a, b);
    Capture();
    ASSERT_EQ(calc.PrepareViscoElasticModel(), 0);
    EndCapture();
    for (int z = 0; z < calc.m_nNz; ++z)
        for (int x = 0; x < calc.m_nNx; ++x) {
            const uint64_t c = calc.Cell(x, 2, z);
            const bool none = z >= 3 && z <= 5;
            for (int l = 0; l < 3; ++l) {
                const TViscoM& r = calc.m_pVisco[c * 3 + l];
                EXPECT_EQ(r.tauP, none ? 0 : tp[l]) << z << " " << x;
                EXPECT_EQ(r.tauS, none ? 0 : ts[l]);
                EXPECT_EQ(r.tauSigma, none ? 1 : tsig[l]);
            }
            EXPECT_EQ(calc.m_pVp[c], vp0[c]);  // no apparent-velocity flag
        }

    // With the flag, neighbouring cells of one Q both get relaxed velocities.
    calc.m_bApparentVelocity = true;
    ASSERT_EQ(calc.PrepareViscoElasticModel(), 0);
    for (int x : {1, 2}) {
        const uint64_t c = calc.Cell(x, 2, 1);
        float vp = 0, vs = 0;
        CViscoCalc v;
        v.GetCorrectedVelocity(25, 3, 50, 50, vp0[c], 1000, vp, vs);
        EXPECT_FLOAT_EQ(calc.m_pVp[c], vp) << x;
        EXPECT_FLOAT_EQ(calc.m_pVs[c], vs) << x;
        EXPECT_NE(calc.m_pVp[c], vp0[c]);
    }

    // Failures and L = 0.
    calc.m_nViscoL = 0;
    Capture();
    EXPECT_EQ(calc.PrepareViscoElasticModel(), 0);
    EndCapture();
    EXPECT_EQ(out, "");
    calc.m_nViscoL = 3;
    float* q = calc.m_pQ;
    calc.m_pQ = nullptr;
    Capture();
    EXPECT_EQ(calc.PrepareViscoElasticModel(), -1);
    EndCapture();
    calc.m_pQ = q;
    EXPECT_TRUE(Printed("Error! Insufficient data to generate visco-elastic mesh.\n"));
}

// How much the grid's fastest mode (the Nyquist mode along the diagonal)
// grows in a homogeneous relaxing medium, stepped by the scheme's own rules:
// the velocity, then the stress with the unrelaxed moduli and the memory
// variables of the cell's L records. The ratio of its largest amplitude in
// the last quarter of n steps to that in the first quarter; the modulus is
// scaled to 1, vs/vp sets the shear part.
double DiagonalModeGrowth(const TViscoM* rec, int L, double courant, double vsOverVp, double dt, int n)
{
    // What one difference makes of the alternating field: 2 (9/8 + 1/24).
    const float alternating[4] = {-1, 1, -1, 1};
    const double d = rule::diff_minus<rule::kCpu>(alternating + 2, 1);
    const float k = (float)(std::sqrt(3.0) * d * courant);
    float sumP = 0, sumS = 0;
    for (int l = 0; l < L; ++l) {
        sumP += rec[l].tauP;
        sumS += rec[l].tauS;
    }
    const float mu = (float)(vsOverVp * vsOverVp);
    float M = 1, lam = 1 - 2 * mu, muU = mu;
    rule::iso_relaxed_moduli<rule::kCpu>(sumP, sumS, M, lam, muU);
    float v = 0, s = 1, mem[10] = {0};
    double first = 0, last = 0;
    for (int step = 0; step < n; ++step) {
        v += k * s;
        const float e = -k * v;
        float R = 0;
        for (int l = 0; l < L; ++l) {
            float alpha, beta;
            rule::relax_factors(rec[l].tauSigma, (float)dt, alpha, beta);
            const float nr = rule::relax_step<rule::kCpu>(alpha, mem[l], beta * (rec[l].tauP * e));
            R += rule::relax_mean(mem[l], nr);
            mem[l] = nr;
        }
        s += M * e + R;
        const double a = std::max(std::fabs(v), std::fabs(s));
        if (step < n / 4)
            first = std::max(first, a);
        else if (step >= n - n / 4)
            last = std::max(last, a);
    }
    return last / first;
}

// Q = 4 in 3000 m/s at 10 m: the relaxed scheme's fastest velocity is the
// unrelaxed one, and the step it allows is where the fastest mode of the
// scheme starts to grow. Three mechanisms need a step below 1 ms, one does
// not.
TEST_F(ModelConvert, RelaxedStepLimitIsWhereTheFastestModeGrows)
{
    app.m_nMethod = METHOD_ELASTIC;
    app.m_strModelQ = "q";
    calc.m_Signal.m_dFrequency = 20;
    // The relaxed model, converted for the step dt.
    const auto build = [&](double dt) {
        calc.m_dDt = dt;
        calc.Allocate();
        calc.Fill(calc.m_pQ, [](int, int, int) { return 4.0f; });
        calc.Fill(calc.m_pVp, [](int, int, int) { return 3000.0f; });
        calc.Fill(calc.m_pVs, [](int, int, int) { return 1730.0f; });
        calc.Fill(calc.m_pDensity, [](int, int, int) { return 2200.0f; });
        Capture();
        ASSERT_EQ(calc.PrepareViscoElasticModel(), 0);
        EndCapture();
        calc.ConvertIsotropic((float)(dt / 10 / 15000), (float)(dt / 10 * 15000));
    };
    for (int L : {3, 1}) {
        SCOPED_TRACE(::testing::Message() << "L = " << L);
        calc.m_nViscoL = L;
        build(0.001);
        const double fastest = calc.FastestVelocity();
        const double limit = CCalc3D::LargestStableDt(fastest, 10);
        const TViscoM* rec = calc.m_pVisco + calc.Cell(4, 3, 4) * L;
        for (double f : {0.9999, 1.002}) {
            const double dt = f * limit;
            const double growth = DiagonalModeGrowth(rec, L, 3000 * dt / 10, 1730.0 / 3000, dt, 1000);
            if (f < 1)
                EXPECT_LE(growth, 1) << dt;
            else
                EXPECT_GT(growth, 1e6) << dt;
        }
        Capture();
        const int rc = calc.CheckStepLimit();
        EndCapture();
        if (L == 1) {
            EXPECT_GT(limit, 0.001);
            EXPECT_EQ(rc, 0) << out;
            EXPECT_EQ(out, "");
            continue;
        }
        EXPECT_LT(limit, 0.001);
        EXPECT_EQ(rc, RC_UNSTABLE);
        char want[256];
        snprintf(want, sizeof(want),
                 "Error! With the relaxation mechanisms ([ViscoElastic] L = 3) the fastest velocity of the model is "
                 "%g m/s, too fast for [Mesh] dt = 0.001 s with dx = 10 m: dt must be at most ",
                 fastest);
        ASSERT_TRUE(Printed(want)) << out;
        // The step named, four digits rounded down, is accepted.
        const double named = std::stod(out.substr(out.find(want) + strlen(want)));
        EXPECT_LE(named, limit);
        EXPECT_GT(named, limit * 0.999);
        build(named);
        EXPECT_NEAR(calc.FastestVelocity(), fastest, 1e-3 * fastest);
        Capture();
        EXPECT_EQ(calc.CheckStepLimit(), 0) << out;
        EndCapture();
    }
}

// The check reads the coefficients after smoothing. Planes of 3000 m/s
// alternate between densities 9000 and 1000: every cell alone allows
// 1.649 ms, but the smoothed moduli and buoyancies mix the dense planes'
// large modulus with the light planes' large buoyancy into a faster medium,
// and 1.6 ms is refused only with smoothing.
TEST_F(ModelConvert, StepLimitIsThatOfTheSmoothedModel)
{
    app.m_strModelP = Constant("p.sgy", 3000).c_str();
    app.m_strModelD = ModelFile("d.sgy", [](int, int, int z) { return z % 2 ? 9000.0f : 1000.0f; }).c_str();
    calc.m_dDt = 0.0016;
    OneShot(4, 3, 4);
    for (int passes : {0, 1}) {
        SCOPED_TRACE(::testing::Message() << passes << " smoothing passes");
        app.m_nSmoothModel = passes;
        calc.Allocate();
        const int rc = Init();
        if (passes == 0) {
            EXPECT_EQ(rc, 0) << out;
            EXPECT_NEAR(calc.FastestVelocity(), 3000, 0.01);
            continue;
        }
        EXPECT_EQ(rc, RC_UNSTABLE);
        const double fastest = calc.FastestVelocity();
        EXPECT_GT(fastest, 3500);
        char want[200];
        snprintf(want, sizeof(want), "Error! The fastest velocity of the model is %g m/s, too fast for [Mesh] dt = 0.0016 s",
                 fastest);
        EXPECT_TRUE(Printed(want)) << out;
    }
}

// Expected stiffness arrays of one cell: FormA times U, in member order.
std::vector<float> Expected(float rho, float vp, float vs, float eps, float del, float gam, float tilt, float azim)
{
    float A[21];
    FormA(0, 0, rho, vp, vs, eps, del, gam, tilt, azim, 0, nullptr, nullptr, nullptr, nullptr, A);
    const int order[21] = {0, 1, 2, 6, 7, 11, 15, 18, 20, 3, 4, 5, 8, 9, 10, 12, 13, 14, 16, 17, 19};
    std::vector<float> out;
    for (int k : order)
        out.push_back(A[k] * kU);
    return out;
}

TEST_F(ModelConvert, TiltedStiffnessFromFilesAndConstantsOnAnyThreadCount)
{
    app.m_nMethod = METHOD_ANISOTROPIC;
    calc.m_nHalf = 3;
    // Layered P, S and epsilon; the tilt from FileAnisAzimuth, the azimuth
    // and delta as constants, gamma absent.
    app.m_strModelP = ModelFile("p.sgy", [](int, int, int z) { return z < 2 ? 2500.0f : 3200.0f; }).c_str();
    app.m_strModelS = ModelFile("s.sgy", [](int, int, int z) { return z < 2 ? 1300.0f : 1800.0f; }).c_str();
    app.m_strModelD = Constant("d.sgy", 2300).c_str();
    app.m_strAnisEpsilon = ModelFile("e.sgy", [](int, int, int z) { return z < 3 ? 0.125f : 0.25f; }).c_str();
    app.m_strAnisAzimuth = Constant("tilt.sgy", 30).c_str();
    app.m_fAnisConst[1] = 0.05f;  // delta
    app.m_fAnisConst[3] = 60;     // FileAnisPhi: azimuth
    const std::vector<float> upper = Expected(2300, 2500, 1300, 0.125f, 0.05f, 0, 30, 60);
    const std::vector<float> lower = Expected(2300, 3200, 1800, 0.25f, 0.05f, 0, 30, 60);
    ASSERT_NE(upper, Expected(2300, 2500, 1300, 0.125f, 0.05f, 0, 60, 30));  // the angles are told apart

    const int saved = omp_get_max_threads();
    for (int threads : {1, 4}) {
        SCOPED_TRACE(threads);
        omp_set_num_threads(threads);
        calc.Allocate();
        OneShot(4, 3, 4);
        ASSERT_EQ(Init(), 0) << out;
        EXPECT_EQ(calc.m_pVp, nullptr);
        EXPECT_EQ(calc.m_pVs, nullptr);
        EXPECT_EQ(calc.m_pEpsilon, nullptr);
        EXPECT_EQ(calc.m_pAngleAzimuth, nullptr);
        float* const arrays[21] = {calc.m_pC11, calc.m_pC12, calc.m_pC13, calc.m_pC22, calc.m_pC23, calc.m_pC33,
                                   calc.m_pC44, calc.m_pC55, calc.m_pC66, calc.m_pC14, calc.m_pC15, calc.m_pC16,
                                   calc.m_pC24, calc.m_pC25, calc.m_pC26, calc.m_pC34, calc.m_pC35, calc.m_pC36,
                                   calc.m_pC45, calc.m_pC46, calc.m_pC56};
        for (int z = 0; z < calc.m_nNz; ++z) {
            // User plane iz = z - 2; the border repeats the nearest one.
            const int uz = std::min(std::max(z - 2, 0), 4);
            std::vector<float> e = uz < 2 ? upper : uz < 3 ? Expected(2300, 3200, 1800, 0.125f, 0.05f, 0, 30, 60) : lower;
            for (int y = 0; y < calc.m_nNy; ++y)
                for (int x = 0; x < calc.m_nNx; ++x) {
                    const uint64_t c = calc.Cell(x, y, z);
                    for (int k = 0; k < 21; ++k)
                        ASSERT_EQ(arrays[k][c], e[k]) << "z " << z << " k " << k;
                    ASSERT_FLOAT_EQ(calc.m_pDensity[c], kBs / 2300);
                }
        }
    }
    omp_set_num_threads(saved);
}

TEST_F(ModelConvert, OrthorhombicAnglesAndReuseTolerance)
{
    app.m_nMethod = METHOD_ORTHORHOMBIC;
    app.m_strAnisAzimuth = "tilt";
    calc.Allocate();
    const int saved = omp_get_max_threads();
    omp_set_num_threads(1);
    const struct {
        float tilt, folded;
    } angles[] = {{50, 90}, {44.9f, 0}, {135, 0}, {-30, 0}, {200, 0}, {-150, 0}, {300, 90}};
    // Row y = 1 of plane 1: one angle per cell (-30 is 150, nearer the axis
    // at 180 than at 90); row y = 2: P velocities that differ by 0.9 and
    // 1.1 m/s. A huge angle (plane 3) must not hang the folding.
    calc.Fill(calc.m_pDensity, [](int, int, int) { return 2000.0f; });
    calc.Fill(calc.m_pVs, [](int, int, int) { return 1500.0f; });
    calc.Fill(calc.m_pVp, [](int, int y, int) { return y == 2 ? 3000.0f : 2800.0f; });
    for (int i = 0; i < 7; ++i)
        calc.m_pAngleAzimuth[calc.Cell(i, 1, 1)] = angles[i].tilt;
    calc.m_pAngleAzimuth[calc.Cell(0, 1, 3)] = 1e30f;
    app.m_fAnisConst[0] = 0.1f;
    calc.m_pVp[calc.Cell(1, 2, 1)] = 3000.9f;
    calc.m_pVp[calc.Cell(2, 2, 1)] = 3001.1f;
    calc.ConvertAnisotropic(kU, kBs);
    omp_set_num_threads(saved);

    const float huge = calc.m_pC11[calc.Cell(0, 1, 3)];
    EXPECT_TRUE(huge == Expected(2000, 2800, 1500, 0.1f, 0, 0, 0, 0)[0] ||
                huge == Expected(2000, 2800, 1500, 0.1f, 0, 0, 90, 0)[0]);
    for (int i = 0; i < 7; ++i) {
        SCOPED_TRACE(angles[i].tilt);
        const std::vector<float> e = Expected(2000, 2800, 1500, 0.1f, 0, 0, angles[i].folded, 0);
        EXPECT_EQ(calc.m_pC11[calc.Cell(i, 1, 1)], e[0]);
        EXPECT_EQ(calc.m_pC33[calc.Cell(i, 1, 1)], e[5]);
        EXPECT_EQ(calc.m_pC55[calc.Cell(i, 1, 1)], e[7]);
    }
    EXPECT_NE(Expected(2000, 2800, 1500, 0.1f, 0, 0, 90, 0)[0], Expected(2000, 2800, 1500, 0.1f, 0, 0, 0, 0)[0]);
    const uint64_t c0 = calc.Cell(0, 2, 1);
    EXPECT_EQ(calc.m_pC11[c0 + 1], calc.m_pC11[c0]);  // within 1 m/s: reused
    EXPECT_EQ(calc.m_pC11[c0 + 2], Expected(2000, 3001.1f, 1500, 0.1f, 0, 0, 0, 0)[0]);
    EXPECT_NE(calc.m_pC11[c0 + 2], calc.m_pC11[c0]);
    EXPECT_EQ(calc.m_pC14, nullptr);
}

TEST_F(ModelConvert, InitModelFailures)
{
    app.m_nMethod = METHOD_ELASTIC;
    Capture();
    EXPECT_EQ(calc.InitModel(), -2);  // nothing allocated
    EndCapture();
    EXPECT_TRUE(Printed("Error! Memory allocation error. Model cubes were not initialized.\n"));
    // A named file whose array the back-end did not make: the file would
    // be loaded through null (Q) or silently replaced by its constant.
    const struct {
        int method;
        CString* name;
        float** array;
    } named[] = {
        {METHOD_ELASTIC, &app.m_strModelQ, &calc.m_pQ},
        {METHOD_ORTHORHOMBIC, &app.m_strAnisGamma, &calc.m_pGamma},
        {METHOD_ANISOTROPIC, &app.m_strAnisPhi, &calc.m_pAnglePhi},
    };
    for (const auto& n : named) {
        SCOPED_TRACE(n.method);
        app.m_nMethod = n.method;
        *n.name = "named.sgy";
        calc.Allocate();
        delete[] *n.array;
        *n.array = nullptr;
        Capture();
        EXPECT_EQ(calc.InitModel(), -2);
        EndCapture();
        EXPECT_TRUE(Printed("Error! Memory allocation error. Model cubes were not initialized.\n"));
        n.name->Empty();
    }
    app.m_nMethod = METHOD_ELASTIC;

    // A model file that cannot be opened ends InitModel naming the file;
    // nothing after the loading runs.
    const std::string missing = dir("missing-s.sgy");
    app.m_strModelP = Constant("p.sgy", 2000).c_str();
    app.m_strModelS = missing.c_str();
    calc.Allocate();
    OneShot(4, 3, 4);
    calc.m_fSponge[1] = -5;
    EXPECT_EQ(Init(), -3);
    EXPECT_TRUE(Printed("Error! Unable to open S-Wave Velocity model file '" + missing + "'.\n")) << out;
    EXPECT_FALSE(Printed("Applying Bottom Surface"));
    EXPECT_EQ(calc.m_fSponge[1], -5);
    EXPECT_EQ(calc.m_pVp[calc.Cell(4, 3, 4)], 2000);  // not converted
}

}  // namespace
