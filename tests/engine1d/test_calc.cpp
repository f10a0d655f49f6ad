// The 1D engine's time loop and its gathers.
#include <omp.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "calc1d_fixture.h"

// Huge requests must fail cleanly rather than end the process.
extern "C" const char* __asan_default_options()
{
    return "allocator_may_return_null=1";
}

namespace {

uint32_t BE32(const std::string& b, size_t at)
{
    return (uint32_t)(unsigned char)b[at] << 24 | (uint32_t)(unsigned char)b[at + 1] << 16 |
           (uint32_t)(unsigned char)b[at + 2] << 8 | (uint32_t)(unsigned char)b[at + 3];
}

// A laterally varying two-layer model, 5 x 5 columns 10 m apart, 0..200 m,
// and a receiver at the top of every column: 25 traces.
class Gathers : public Calc1DTest {
protected:
    std::string zName, cName;

    void SetUp() override
    {
        Calc1DTest::SetUp();
        app.m_dTraceT1 = 0.2;
        const std::string vp = Model("vp.sgy", 5, 5, 21, 10, 0, 10, [](int ix, int iy, int iz) {
            return iz < 10 ? 2000.0f + 50 * ix + 20 * iy : 3000.0f;
        });
        std::vector<C3DPointR> rcv;
        for (int iy = 0; iy < 5; ++iy)
            for (int ix = 0; ix < 5; ++ix)
                rcv.push_back(C3DPointR(ix * 10, iy * 10, 0));
        ASSERT_EQ(Build(vp, rcv), 0) << out;
        zName = (const char*)calc->GetFileName(0, 'Z', false, true, 0);
        cName = (const char*)calc->GetFileName(0, 'C', false, true, 0);
    }
    int Run(int threads)
    {
        app.m_nThreads = threads;
        prev_total = -1;
        return Quiet([&] { return calc->Calculate(); });
    }
};

// 3600 + n (240 + 4 nt) bytes, sequence numbers from 0, IBM samples that
// our reader returns as the traces computed.
TEST_F(Gathers, FileLayoutAndReadBack)
{
    ASSERT_EQ(Run(1), 0) << out;
    const uint64_t nt = calc->m_nTraceLen;
    ASSERT_EQ(nt, 101u);
    const std::string z = ReadBytes(zName);
    ASSERT_EQ(z.size(), 3600 + 25 * (240 + 4 * nt));
    for (int i = 0; i < 25; ++i) {
        const size_t h = 3600 + i * (240 + 4 * nt);
        EXPECT_EQ(BE32(z, h), (uint32_t)i);      // bytes 1-4
        EXPECT_EQ(BE32(z, h + 20), (uint32_t)i);  // bytes 21-24
    }
    EXPECT_EQ((unsigned char)z[3225], 1);  // IBM float samples

    CSdsPC r;
    ASSERT_TRUE(Quiet([&] { return (int)r.OnOpen(cName.c_str(), 0, 0, 0, 0); }));
    ASSERT_EQ(r.m_nTraceCount, 25);
    ASSERT_EQ(r.m_nTraceLen, 101);
    EXPECT_NEAR(r.m_pSR[7].RecX, 20, 1e-6);
    EXPECT_NEAR(r.m_pSR[7].RecY, 10, 1e-6);
    CCalc1D_Worker w;
    w.Init(calc->m_nColumnLen, (int)nt);
    std::vector<float> trace(nt);
    for (int i : {0, 7, 24}) {
        ASSERT_EQ(calc->CalculateTrace(i, w), 0);
        ASSERT_TRUE(r.GetTrace(i, trace.data(), (int)nt));
        double peak = 0;
        for (uint64_t k = 0; k < nt; ++k)
            peak = std::max(peak, (double)std::fabs(w.m_pTraceC[k]));
        ASSERT_GT(peak, 100);
        for (uint64_t k = 0; k < nt; ++k)  // IBM truncates the mantissa: 24 bits of a hex fraction
            EXPECT_NEAR(trace[k], w.m_pTraceC[k], 1e-6 * peak + std::fabs(w.m_pTraceC[k]) * 1e-6) << i << " " << k;
    }
}

// Two threads compute batches of 20 traces: the same bytes as one thread
// that computes trace after trace.
TEST_F(Gathers, TwoThreadsWriteWhatOneThreadWrites)
{
    ASSERT_EQ(Run(1), 0) << out;
    EXPECT_NE(out.find(".. 4% "), std::string::npos);  // progress per trace
    const std::string z1 = ReadBytes(zName), c1 = ReadBytes(cName);
    ASSERT_EQ(Run(2), 0) << out;
    EXPECT_NE(out.find(".. 50% "), std::string::npos) << out;
    EXPECT_NE(out.find(".. 100% "), std::string::npos);
    EXPECT_EQ(out.find(".. 4% "), std::string::npos);
    EXPECT_TRUE(ReadBytes(zName) == z1);
    EXPECT_TRUE(ReadBytes(cName) == c1);
}

// A team smaller than asked for (a nested region gets one thread) still
// computes every trace of its batch.
TEST_F(Gathers, ShortTeamComputesTheWholeBatch)
{
    const int T = 2, count = 20;
    std::vector<CCalc1D_Worker> workers(T * 10);
    for (auto& w : workers)
        w.Init(calc->m_nColumnLen, (int)calc->m_nTraceLen);
    const int levels = omp_get_max_active_levels();
    omp_set_max_active_levels(1);
    int rc = -7, team = 0;
#pragma omp parallel num_threads(2)
    {
#pragma omp single
        {
#pragma omp parallel num_threads(T)
            {
#pragma omp single
                team = omp_get_num_threads();
            }
            rc = calc->ComputeBatch(0, count, T, workers.data());
        }
    }
    omp_set_max_active_levels(levels);
    ASSERT_EQ(team, 1);
    ASSERT_EQ(rc, 0);
    CCalc1D_Worker serial;
    serial.Init(calc->m_nColumnLen, (int)calc->m_nTraceLen);
    const size_t bytes = calc->m_nTraceLen * 2 * sizeof(float);
    for (int i = 0; i < count; ++i) {
        ASSERT_EQ(calc->CalculateTrace(i, serial), 0);
        EXPECT_EQ(workers[i].m_nTrace, i);
        EXPECT_EQ(memcmp(workers[i].m_pTraceZ, serial.m_pTraceZ, bytes), 0) << i;
    }
}

// An unstable step ends the run with the warning and -150, and the run
// leaves no gather behind; so does a failure to write.
TEST_F(Gathers, FailedRunsLeaveNoGathers)
{
    calc->m_dDt = 0.004;  // vp dt/dz = 1.2
    ASSERT_EQ(Quiet([&] { return calc->GenerateSignal(); }), 0);
    ASSERT_EQ(Quiet([&] { return calc->InitModel(); }), 0);
    for (int threads : {1, 2}) {
        SCOPED_TRACE(threads);
        EXPECT_EQ(Run(threads), RC_UNSTABLE);
        EXPECT_TRUE(Printed("!!!WARNING: The calculation scheme is unstable: further calculations are impossible! "
                            "Please decrease dt.\n"))
            << out;
        EXPECT_FALSE(FileExists(zName));
        EXPECT_FALSE(FileExists(cName));
    }
    // Fewer than two samples per trace: nothing is computed.
    calc->m_nTraceLen = 1;
    EXPECT_EQ(Run(1), -1);
    EXPECT_FALSE(FileExists(zName));
    // A gather that cannot be created.
    app.m_strOutputDir = (dir + "missing/").c_str();
    EXPECT_EQ(Run(1), -1);
    EXPECT_TRUE(Printed("Error! Unable to open file '" + dir +
                        "missing/vp+Gath3DISUz.sgy' for writing! Unable to save the result!\n"
                        "The system's reason: No such file or directory.\n"));
}

// An infinity that reaches the column at the last step, before any NaN
// could follow it (an overflowed value): the run ends unstable as with a
// NaN, and leaves no gather holding it.
TEST_F(Gathers, InfinityAtTheLastStepIsUnstable)
{
    const int steps = calc->StepCount();
    ASSERT_GT(steps, 2);
    for (float bad : {std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity()}) {
        SCOPED_TRACE(bad);
        calc->m_Signal.FreeSamples();
        calc->m_Signal.m_pSamples = new float[(size_t)steps]();
        calc->m_Signal.m_nSamples = steps;
        calc->m_Signal.m_pSamples[steps - 1] = bad;
        for (int threads : {1, 2}) {
            SCOPED_TRACE(threads);
            EXPECT_EQ(Run(threads), RC_UNSTABLE) << out;
            EXPECT_TRUE(Printed("!!!WARNING: The calculation scheme is unstable")) << out;
            EXPECT_FALSE(FileExists(zName));
            EXPECT_FALSE(FileExists(cName));
        }
    }
}

// Columns too long for memory: the message and -1, for the serial worker
// as for the team's.
TEST_F(Gathers, WorkersThatCannotBeAllocated)
{
    calc->m_nColumnLen = 1500000000;  // 66 GB per worker
    for (int threads : {1, 2}) {
        EXPECT_EQ(Run(threads), -1);
        EXPECT_TRUE(Printed("Error! Unable allocate memory for calculation traces.\n")) << out;
        EXPECT_TRUE(Printed("Error! Unable to allocate memory for calculations!\n"));
        EXPECT_FALSE(FileExists(zName));
    }
}

// Replaces the wavelet by two samples, 1000 and 500.
void TwoSampleWavelet(CCalc1D& c)
{
    std::fill(c.m_Signal.m_pSamples, c.m_Signal.m_pSamples + c.m_Signal.m_nSamples, 0.0f);
    c.m_Signal.m_pSamples[0] = 1000;
    c.m_Signal.m_pSamples[1] = 500;
}

// Injection at the receiver's cell by source and surface type, seen in the
// first two samples recorded (the column is at rest before).
TEST_F(Gathers, Injection)
{
    app.m_dTraceT0 = calc->m_dTimeStart;  // record every step
    app.m_dTraceDt = calc->m_dDt;
    TwoSampleWavelet(*calc);
    const int w = calc->m_nBorder;  // the receivers lie at the top
    CCalc1D_Worker work;
    work.Init(calc->m_nColumnLen, (int)calc->m_nTraceLen);
    // Invisible surface: Signal 0 adds 2 C times the sample to the stress
    // (C = vp dt/dz, 2140 m/s under receiver 12), Signal 1 adds the sample
    // itself; at a free surface it is added either way.
    const float kick = (float)(2 * 2140 * calc->m_dDt / calc->m_dStep);
    const struct {
        int surf, signal;
        float first;
    } cases[] = {{0, 0, kick * 1000}, {0, 1, 1000}, {1, 0, 1000}, {1, 1, 1000}};
    std::vector<std::vector<float>> stress;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.surf * 10 + c.signal);
        calc->m_nSourceType = SOURCE_OMNI;
        calc->m_nSurfType = c.surf;
        calc->m_Signal.m_nSignal = c.signal;
        ASSERT_EQ(calc->CalculateTrace(12, work), 0);
        EXPECT_NEAR(work.m_pTraceC[0], c.first, 1e-5 * c.first);  // at rest: what was injected
        EXPECT_GT(work.m_pTraceZ[0], 0.0f);
        stress.emplace_back(work.m_pTraceC, work.m_pTraceC + calc->m_nTraceLen);
    }
    // Both ways of the invisible surface leave the cell open: the traces
    // differ by the factor 2 C alone.
    for (size_t k = 0; k < stress[0].size(); ++k)
        ASSERT_NEAR(stress[0][k], kick * stress[1][k], 1e-5 * kick * 1000) << k;
    EXPECT_EQ(stress[2], stress[3]);
    EXPECT_NE(stress[2], stress[1]);  // the air above reflects
    // The vertical force subtracts the sample from the velocity; the stress
    // follows from its first difference.
    calc->m_nSourceType = SOURCE_Z;
    calc->m_nSurfType = 0;
    calc->m_Signal.m_nSignal = 0;
    ASSERT_EQ(calc->CalculateTrace(12, work), 0);
    EXPECT_EQ(work.m_pTraceC[0], (75.0f / 64.0f * 1000.0f) * work.m_pModulus[w]);
    EXPECT_LT(work.m_pTraceZ[0], -800.0f);
    EXPECT_GT(work.m_pTraceZ[0], -1000.0f);
}

// The receiver's cell: its depth, moved down out of air; a receiver below
// the column's lower limit starts at the top of the simulation cube. After
// a single step the injected stress stands at that cell alone.
TEST_F(Calc1DTest, SourceCell)
{
    const std::string vp = Model("vp.sgy", 3, 3, 21, 10, 0, 10,
                                 [](int, int, int iz) { return iz < 3 ? 0.0f : 2000.0f; });
    calc->m_nSurfType = 1;
    const std::vector<C3DPointR> rcv = {C3DPointR(0, 0, 0), C3DPointR(10, 10, 100), C3DPointR(20, 20, 5000)};
    ASSERT_EQ(Build(vp, rcv), 0) << out;
    TwoSampleWavelet(*calc);
    // A single step: the time loop ends at the one sample recorded.
    calc->m_dTimeEnd = calc->m_dTimeStart;
    app.m_dTraceT0 = calc->m_dTimeStart;
    calc->m_nTraceLen = 1;
    const int N = calc->m_nBorder, n = calc->m_nColumnLen;
    CCalc1D_Worker w;
    w.Init(n, (int)calc->m_nTraceLen);
    const int expected[] = {N + 3, N + 10, N + 3};
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(calc->CalculateTrace(i, w), 0);
        std::vector<int> cells;
        for (int m = 0; m < n; ++m)
            if (w.m_pStress[m] != 0)
                cells.push_back(m);
        EXPECT_EQ(cells, std::vector<int>{expected[i]}) << i;
    }
    EXPECT_EQ(calc->CalculateTrace(3, w), -1);
    EXPECT_EQ(calc->CalculateTrace(-1, w), -1);
}

}  // namespace

namespace {

// A coarse recording holds the samples of the fine one at its own times,
// the last one included (which may lie after t1). The fine recording starts
// at the first step and takes every step, so its times are the steps'
// own; a two-second trace lets the sums of the two intervals drift apart.
TEST_F(Calc1DTest, CoarseRecordingTakesTheFineSamples)
{
    const std::string vp =
        Model("vp.sgy", 3, 3, 21, 10, 0, 10, [](int, int, int iz) { return iz < 10 ? 2000.0f : 3000.0f; });
    calc->m_nSurfType = 1;  // the pulse rings in the top layer to the end
    app.m_dTraceT1 = 2;
    ASSERT_EQ(Build(vp, {C3DPointR(10, 10, 0)}), 0) << out;
    const double dt = calc->m_dDt, start = calc->m_dTimeStart;

    app.m_dTraceT0 = start;
    app.m_dTraceDt = dt;
    app.m_dTraceT1 = 2.01;
    calc->m_nTraceLen = (uint64_t)app.GetSeismogramTraceLen();
    CCalc1D_Worker fine;
    fine.Init(calc->m_nColumnLen, (int)calc->m_nTraceLen);
    ASSERT_EQ(calc->CalculateTrace(0, fine), 0);
    const uint64_t fineLen = calc->m_nTraceLen;

    const struct {
        double t0, dt;
        uint64_t samples;
    } cases[] = {{0, 0.004, 501}, {0, 0.003, 668}, {0.05, 0.002, 976}, {0, 0.001, 2001}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.dt);
        app.m_dTraceT0 = c.t0;
        app.m_dTraceDt = c.dt;
        app.m_dTraceT1 = 2;
        calc->m_nTraceLen = (uint64_t)app.GetSeismogramTraceLen();
        ASSERT_EQ(calc->m_nTraceLen, c.samples);
        CCalc1D_Worker coarse;
        coarse.Init(calc->m_nColumnLen, (int)calc->m_nTraceLen);
        ASSERT_EQ(calc->CalculateTrace(0, coarse), 0);
        for (uint64_t k = 0; k < c.samples; ++k) {
            const uint64_t j = (uint64_t)std::llround((c.t0 + (double)k * c.dt - start) / dt);
            ASSERT_LT(j, fineLen);
            ASSERT_EQ(coarse.m_pTraceC[k], fine.m_pTraceC[j]) << k;
            ASSERT_EQ(coarse.m_pTraceZ[k], fine.m_pTraceZ[j]) << k;
        }
        EXPECT_NE(coarse.m_pTraceC[c.samples - 1], 0.0f);
    }
}

// A pulse leaving a homogeneous column through either margin does not
// come back: the CPML layers and the sponge taper both absorb it.
TEST_F(Calc1DTest, MarginsAbsorb)
{
    const std::string vp = Model("vp.sgy", 3, 3, 21, 10, 0, 10, [](int, int, int) { return 2000.0f; });
    app.m_dTraceT1 = 0.6;
    app.m_dTraceDt = 0.001;
    for (int pml = 1; pml >= 0; --pml) {
        SCOPED_TRACE(pml);
        calc.reset(new CCalc1D(app));
        calc->m_dStep = 10;
        calc->m_dDt = 0.001;
        calc->m_Signal.m_dFrequency = 20;
        calc->m_bPML = pml != 0;
        calc->m_nBorder = pml ? 26 : 38;
        ASSERT_EQ(Build(vp, {C3DPointR(0, 0, 100), C3DPointR(20, 20, 100)}), 0) << out;
        CCalc1D_Worker w;
        w.Init(calc->m_nColumnLen, (int)calc->m_nTraceLen);
        ASSERT_EQ(calc->CalculateTrace(0, w), 0);
        // The pulse has passed by 0.15 s; the margins lie 260 m (CPML) or
        // 380 m (sponge) away, 0.36 s or more there and back.
        double direct = 0, late = 0;
        for (uint64_t k = 0; k < calc->m_nTraceLen; ++k) {
            double& peak = k < 150 ? direct : late;
            peak = std::max(peak, (double)std::fabs(w.m_pTraceC[k]));
        }
        EXPECT_GT(direct, 100);
        EXPECT_LT(late, 1e-3 * direct);  // measured: 1.0e-4 (CPML), 1.8e-4 (sponge)
    }
}

}  // namespace

namespace {

// The analytic Ricker pulse of peak 1 at t = 0.
double Ricker(double f, double t)
{
    const double w = (M_PI * f * t) * (M_PI * f * t);
    return (1 - 2 * w) * std::exp(-w);
}

// Time and value of the largest magnitude among the samples of times
// lo..hi, refined by a parabola through its neighbours.
void Peak(const float* x, double t0, double dt, double lo, double hi, double& t, double& a)
{
    int k = (int)std::ceil((lo - t0) / dt);
    const int end = (int)((hi - t0) / dt);
    for (int i = k; i <= end; ++i)
        if (std::fabs(x[i]) > std::fabs(x[k]))
            k = i;
    const double y0 = x[k - 1], y1 = x[k], y2 = x[k + 1];
    const double den = y0 - 2 * y1 + y2;
    const double d = den != 0 ? 0.5 * (y0 - y2) / den : 0.0;
    t = t0 + (k + d) * dt;
    a = y1 - 0.25 * (y0 - y2) * d;
}

// Two half-spaces (2000 m/s, 2000 kg/m3 over 3000 m/s, 2500 kg/m3 below
// 395 m) under an invisible surface: the stress at a receiver is the
// wavelet itself at t = 0 and its reflection with the plane-wave
// coefficient at the two-way time, and nothing else, whether the
// reflection comes back while the wavelet is still being injected (300 m:
// 95 ms, the wavelet lasts 4/f = 267 ms) or after it (100 m: 295 ms), and
// whatever the time step.
TEST_F(Calc1DTest, ReflectionAtTheSourceIsThePlaneWaveCoefficient)
{
    const double vp1 = 2000, rho1 = 2000, vp2 = 3000, rho2 = 2500, depth = 395, f = 15;
    const double R = (vp2 * rho2 - vp1 * rho1) / (vp2 * rho2 + vp1 * rho1);
    auto layer = [&](int iz, double upper, double lower) { return (float)(iz * 10.0 < depth ? upper : lower); };
    const std::string vp = Model("vp.sgy", 3, 3, 101, 10, 0, 10, [&](int, int, int iz) { return layer(iz, vp1, vp2); });
    app.m_strModelD = Model("rho.sgy", 3, 3, 101, 10, 0, 10, [&](int, int, int iz) { return layer(iz, rho1, rho2); })
                          .c_str();
    const struct {
        double z, dt;
    } cases[] = {{100, 0.001}, {300, 0.001}, {300, 0.0005}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "receiver " << c.z << " m, dt " << c.dt);
        app.m_dTraceT0 = -0.06;  // the whole direct pulse
        app.m_dTraceT1 = 0.4;
        app.m_dTraceDt = c.dt;
        calc.reset(new CCalc1D(app));
        calc->m_dStep = 10;
        calc->m_dDt = c.dt;
        calc->m_Signal.m_dFrequency = f;
        ASSERT_EQ(Build(vp, {C3DPointR(10, 10, c.z)}), 0) << out;
        CCalc1D_Worker w;
        w.Init(calc->m_nColumnLen, (int)calc->m_nTraceLen);
        ASSERT_EQ(calc->CalculateTrace(0, w), 0);
        const float* g = calc->m_Signal.m_pSamples;
        const double A = std::fabs(*std::max_element(g, g + calc->m_Signal.m_nSamples,
                                                     [](float a, float b) { return std::fabs(a) < std::fabs(b); }));
        const float* s = w.m_pTraceC;
        const double t0 = app.m_dTraceT0, dt = c.dt, T = 2 * (depth - c.z) / vp1;
        double td, ad, tr, ar;
        Peak(s, t0, dt, -0.03, 0.03, td, ad);
        Peak(s, t0, dt, T - 0.03, T + 0.03, tr, ar);
        EXPECT_NEAR(ad / A, 1, 0.02);
        EXPECT_NEAR(td, 0, 5 / vp1);  // half a cell's travel time
        EXPECT_NEAR(tr, T, 10 / vp1);  // the interface lies between two cells
        EXPECT_NEAR(ar / ad, R, 0.03 * R);
        // Nothing but the two pulses: the trace less A g(t - td) and
        // R A g(t - tr).
        double rest = 0;
        for (uint64_t k = 0; k < calc->m_nTraceLen; ++k) {
            const double t = t0 + k * dt;
            rest = std::max(rest, std::fabs(s[k] - A * (Ricker(f, t - td) + R * Ricker(f, t - tr))));
        }
        EXPECT_LT(rest, 0.02 * A);
    }
}

// The spectrum's magnitude at f of the samples x (times t0 + k dt) within
// t +- half, under a Hann window.
double SpectrumAt(const float* x, uint64_t n, double t0, double dt, double t, double f, double half)
{
    double re = 0, im = 0;
    for (uint64_t k = 0; k < n; ++k) {
        const double tk = t0 + k * dt;
        if (std::fabs(tk - t) >= half)
            continue;
        const double w = std::cos(M_PI * (tk - t) / (2 * half));
        re += x[k] * w * w * std::cos(2 * M_PI * f * tk);
        im -= x[k] * w * w * std::sin(2 * M_PI * f * tk);
    }
    return std::hypot(re, im);
}

// A constant Q without relaxation mechanisms: the amplitude of a wave of
// the wavelet's frequency falls as exp(-pi f t / Q) along its travel time
// t. Two receivers 200 m apart above one interface record its reflection
// 0.2 s apart, with the same coefficient and the same Q on every path (Q
// in both half-spaces, so that it changes no impedance ratio): the ratio
// of the two reflections' spectra at f is exp(-pi f 0.2 / Q) alone.
TEST_F(Calc1DTest, QualityDampingDecaysAsConstantQ)
{
    const double vp1 = 2000, rho1 = 2000, vp2 = 3000, rho2 = 2500, depth = 595, f = 20;
    auto layer = [&](int iz, double upper, double lower) { return (float)(iz * 10.0 < depth ? upper : lower); };
    const std::string vp = Model("vp.sgy", 3, 3, 101, 10, 0, 10, [&](int, int, int iz) { return layer(iz, vp1, vp2); });
    app.m_strModelD = Model("rho.sgy", 3, 3, 101, 10, 0, 10, [&](int, int, int iz) { return layer(iz, rho1, rho2); })
                          .c_str();
    app.m_dTraceT1 = 0.65;
    app.m_dTraceDt = 0.001;
    const double depths[] = {250, 50};
    for (const double q : {5.0, 20.0}) {
        SCOPED_TRACE(testing::Message() << "Q " << q);
        app.m_strModelQ = Model("q.sgy", 3, 3, 101, 10, 0, 10, [&](int, int, int) { return (float)q; }).c_str();
        calc.reset(new CCalc1D(app));
        calc->m_dStep = 10;
        calc->m_dDt = 0.001;
        calc->m_Signal.m_dFrequency = f;
        calc->m_Signal.m_nSignal = 1;  // the source cell adds the wavelet: the reflection passes it freely
        ASSERT_EQ(Build(vp, {C3DPointR(10, 10, depths[0]), C3DPointR(10, 10, depths[1])}), 0) << out;
        double amp[2], T[2];
        for (int i = 0; i < 2; ++i) {
            CCalc1D_Worker w;
            w.Init(calc->m_nColumnLen, (int)calc->m_nTraceLen);
            ASSERT_EQ(calc->CalculateTrace(i, w), 0);
            T[i] = 2 * (depth - depths[i]) / vp1;
            amp[i] = SpectrumAt(w.m_pTraceC, calc->m_nTraceLen, app.m_dTraceT0, app.m_dTraceDt, T[i], f, 0.06);
        }
        const double measured = -M_PI * f * (T[1] - T[0]) / std::log(amp[1] / amp[0]);
        EXPECT_NEAR(measured / q, 1, 0.02) << "Q measured " << measured;
    }
}

}  // namespace
