// The single-process time loop against a back-end that records its calls.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "engine3d/urgent_probe.h"
#include "recording_calc3d.h"

namespace {

using Ops = std::vector<std::string>;

// Steps of 1/1024 s are exact in binary, so times add up without drift.
const double kDt = 1.0 / 1024;

class TimeLoop : public ::testing::Test {
protected:
    CKelvoAppSettings app;
    CRecordingCalc3D calc{app};

    void SetUp() override
    {
        g_testStep = -1;
        g_terminateAtStep = -1;
        g_pfnUrgentTerminatePending = &CountingProbe;
        app.m_strOutputDir = ::testing::TempDir().c_str();
        app.m_nMethod = METHOD_ACOUSTIC;
        app.m_nFirstShot = app.m_nLastShot = 1;
        app.m_dTraceT0 = 0;
        app.m_dTraceDt = 2 * kDt;
        calc.m_nShot = 1;
        calc.m_nNx = calc.m_nNy = 12;
        calc.m_nNz = 9;
        calc.m_nHalf = 2;
        calc.m_dDt = kDt;
        calc.m_dTimeStart = -10 * kDt;
        calc.m_dTimeEnd = 20 * kDt;  // 31 steps
        SetSamples(4);
    }
    void TearDown() override { g_pfnUrgentTerminatePending = nullptr; }

    void SetSamples(int n)
    {
        calc.m_Signal.FreeSamples();
        calc.m_Signal.m_pSamples = new float[(size_t)n]();
        calc.m_Signal.m_nSamples = n;
    }
    std::vector<int> StepsOf(const std::string& op) const
    {
        std::vector<int> steps;
        for (const auto* c : calc.Calls(op))
            steps.push_back(c->step);
        return steps;
    }
};

TEST_F(TimeLoop, CallOrderPerStepAndRecordingTimes)
{
    calc.m_nTimeFieldType = 1;
    ASSERT_EQ(calc.Calculate(), 0);
    EXPECT_EQ(calc.Calls("LoadModel").size(), 1u);
    EXPECT_EQ(calc.calls.front().op, "LoadModel");

    // Step 0: signal, velocity, stress, time field (step 0 is a multiple of 5).
    EXPECT_EQ(calc.OpsAtStep(0), (Ops{"ApplySignal", "PropagateAcoWaveU", "PropagateAcoWaveTau",
                                      "PropagateTimeField"}));
    // Step 9 ends at t = 0, the first recording time.
    EXPECT_EQ(calc.OpsAtStep(9), (Ops{"PropagateAcoWaveU", "PropagateAcoWaveTau", "RecordSeismogram"}));
    EXPECT_EQ(calc.OpsAtStep(10), (Ops{"PropagateAcoWaveU", "PropagateAcoWaveTau", "PropagateTimeField"}));

    EXPECT_EQ(calc.appliedSteps, (std::vector<int>{0, 1, 2, 3}));
    EXPECT_EQ(StepsOf("ApplySignal"), (std::vector<int>{0, 1, 2, 3}));
    EXPECT_EQ(StepsOf("PropagateTimeField"), (std::vector<int>{0, 5, 10, 15, 20, 25, 30}));
    // Trace dt is two model steps: t = 0, 2dt, ... 20dt.
    EXPECT_EQ(StepsOf("RecordSeismogram"), (std::vector<int>{9, 11, 13, 15, 17, 19, 21, 23, 25, 27, 29}));
    EXPECT_EQ(StepsOf("PropagateAcoWaveU").size(), 31u);
    EXPECT_DOUBLE_EQ(calc.m_dTimeNow, 21 * kDt);
}

// Every sample of the trace is recorded, and each at the first step whose
// time has reached it: also when decimal steps add up to a hair below the
// last recording time, and when the trace length, rounded to the nearest
// sample, puts the last recording time after [Survey] t1.
TEST_F(TimeLoop, EverySampleOfTheTraceIsRecorded)
{
    const struct {
        const char* name;
        double start, end, dt, t0, recDt;
        int lastRecordStep;  // the step at whose end the last sample is due
    } cases[] = {
        // 40 Hz wavelet start, 1 ms steps, 2 ms samples to 0.3 s: 151 samples.
        {"decimal steps", -0.05, 0.3, 0.001, 0, 0.002, 349},
        {"decimal steps, long trace", -0.05, 3.0, 0.001, 0, 0.002, 3049},
        // t1 = 0.2011 s rounds to 102 samples of 2 ms: the last is due at 0.202 s.
        {"last sample after t1", -0.01, 0.2011, 0.0001, 0, 0.002, 2119},
        {"recording from t0 > 0", -0.05, 1.0, 0.0005, 0.1, 0.004, 2099},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        app.m_dTraceT0 = c.t0;
        app.m_dTraceT1 = c.end;
        app.m_dTraceDt = c.recDt;
        CRecordingCalc3D e(app);
        e.m_nShot = 1;
        e.m_nNx = e.m_nNy = e.m_nNz = 10;
        e.m_dDt = c.dt;
        e.m_dTimeStart = c.start;
        e.m_dTimeEnd = c.end;
        e.m_nTraceLen = (uint64_t)app.GetSeismogramTraceLen();
        e.m_Signal.m_pSamples = new float[4]();
        e.m_Signal.m_nSamples = 4;
        g_testStep = -1;
        ::testing::internal::CaptureStdout();
        ASSERT_EQ(e.Calculate(), 0);
        ::testing::internal::GetCapturedStdout();
        const auto rec = e.Calls("RecordSeismogram");
        ASSERT_EQ(rec.size(), e.m_nTraceLen);
        EXPECT_EQ(rec.back()->step, c.lastRecordStep);
        // The loop goes no further than the step after the last sample.
        EXPECT_LE(e.calls.back().step, c.lastRecordStep + 1);
        // Sample k is taken at the step ending at t0 + k recDt.
        for (size_t k = 0; k < rec.size(); k += 7) {
            const double due = c.t0 + (double)k * c.recDt;
            EXPECT_NEAR(c.start + (rec[k]->step + 1) * c.dt, due, 1e-9 + (c.dt < c.recDt ? 0 : c.dt)) << k;
        }
    }
}

TEST_F(TimeLoop, EachMethodCallsItsVelocityAndStressPair)
{
    const struct {
        int method;
        const char* u;
        const char* tau;
    } cases[] = {
        {METHOD_ACOUSTIC, "PropagateAcoWaveU", "PropagateAcoWaveTau"},
        {METHOD_ELASTIC, "PropagateElaWaveU", "PropagateElaWaveTau"},
        {METHOD_ORTHORHOMBIC, "PropagateElaWaveU", "PropagateOrtWaveTau"},
        {METHOD_ANISOTROPIC, "PropagateElaWaveU", "PropagateAniWaveTau"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.method);
        CRecordingCalc3D e(app);
        app.m_nMethod = c.method;
        e.m_nShot = 1;
        e.m_nNx = e.m_nNy = e.m_nNz = 10;
        e.m_dDt = kDt;
        e.m_dTimeStart = 0;
        e.m_dTimeEnd = 2 * kDt;
        g_testStep = -1;
        ASSERT_EQ(e.Calculate(), 0);
        for (int step = 0; step < 3; ++step) {
            const Ops ops = e.OpsAtStep(step);
            ASSERT_GE(ops.size(), 2u);
            EXPECT_EQ(Ops(ops.begin(), ops.begin() + 2), (Ops{c.u, c.tau})) << "step " << step;
        }
    }
}

TEST_F(TimeLoop, BoxStaysWithinHalfWidthOfEveryFace)
{
    calc.m_nHalf = 3;
    ASSERT_EQ(calc.Calculate(), 0);
    for (const auto* c : calc.Calls("PropagateAcoWaveU")) {
        EXPECT_EQ(c->z0, 3);
        EXPECT_EQ(c->z1, calc.m_nNz - 4);
        EXPECT_EQ(c->y0, 3);
        EXPECT_EQ(c->y1, calc.m_nNy - 4);
        EXPECT_EQ(c->x0, 3);
        EXPECT_EQ(c->x1, calc.m_nNx - 4);
    }
}

// A source at the centre: the box grows by one cell per step, at most 60
// cells before time 0, and again after t = 0.
TEST_F(TimeLoop, ActiveBoxGrowsAroundTheSource)
{
    calc.m_nNx = calc.m_nNy = 301;
    calc.m_nNz = 5;
    calc.m_dDt = 0.001;
    calc.m_dTimeStart = -0.1;
    calc.m_dTimeEnd = 0.004;  // 105 steps
    const int c = 150;
    calc.m_rcSourceBox[0] = c - 1;
    calc.m_rcSourceBox[1] = c - 1;
    calc.m_rcSourceBox[2] = c + 1;
    calc.m_rcSourceBox[3] = c + 1;
    ASSERT_EQ(calc.Calculate(), 0);
    const auto u = calc.Calls("PropagateAcoWaveU");
    ASSERT_EQ(u.size(), 105u);
    auto width = [&](int step) { return (c - 1) - u[(size_t)step]->x0; };
    for (int step = 0; step <= 60; ++step)
        EXPECT_EQ(width(step), step) << step;
    for (int step = 61; step <= 99; ++step)
        EXPECT_EQ(width(step), 60) << step;
    EXPECT_EQ(width(100), 61);
    EXPECT_EQ(width(104), 65);
    EXPECT_EQ(u[104]->y0, c - 1 - 65);
    EXPECT_EQ(u[104]->x1, c + 1 + 65);
    EXPECT_EQ(u[104]->y1, c + 1 + 65);
    EXPECT_EQ(calc.m_nFrozenSteps, 39);
}

TEST_F(TimeLoop, ActiveBoxStopsGrowingOnceItCoversTheGrid)
{
    calc.m_rcSourceBox[0] = calc.m_rcSourceBox[1] = 4;
    calc.m_rcSourceBox[2] = calc.m_rcSourceBox[3] = 6;
    ASSERT_EQ(calc.Calculate(), 0);
    const auto u = calc.Calls("PropagateAcoWaveU");
    EXPECT_EQ(u[0]->x0, 4);
    EXPECT_EQ(u[0]->x1, 6);
    EXPECT_EQ(u[1]->x0, 3);
    // From step 3 the widened box passes every face: the full range.
    for (size_t s = 3; s < u.size(); ++s) {
        EXPECT_EQ(u[s]->x0, 2);
        EXPECT_EQ(u[s]->x1, 9);
        EXPECT_EQ(u[s]->y0, 2);
        EXPECT_EQ(u[s]->y1, 9);
    }
    EXPECT_EQ(calc.m_rcSourceBox[2], 0);
    EXPECT_EQ(calc.m_rcSourceBox[3], 0);
}

TEST_F(TimeLoop, UnstableSchemeEndsTheShotWithTheWarning)
{
    calc.result = [](const std::string& op, int step) {
        return op == "PropagateAcoWaveTau" && step == 3 ? RC_UNSTABLE : 0;
    };
    ::testing::internal::CaptureStdout();
    const int rc = calc.Calculate();
    const std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(rc, RC_UNSTABLE);
    EXPECT_NE(out.find("!!!WARNING: The calculation scheme is unstable: further calculations are impossible! "
                       "Please decrease dt.\n"),
              std::string::npos);
    EXPECT_EQ(calc.calls.back().op, "PropagateAcoWaveTau");
    EXPECT_EQ(calc.calls.back().step, 3);
}

// Both half-steps of a step fail: the velocity update runs first and its
// code is the step's result, whatever the stress update returns.
TEST_F(TimeLoop, FirstFailingHalfStepGivesTheResult)
{
    const struct {
        int method;
        const char* u;
        const char* tau;
        int uCode, tauCode, expected;
        const char* message;
    } cases[] = {
        // -150 | -1 would be -1: the instability would read as another fault.
        {METHOD_ACOUSTIC, "PropagateAcoWaveU", "PropagateAcoWaveTau", RC_UNSTABLE, -1, RC_UNSTABLE,
         "!!!WARNING: The calculation scheme is unstable"},
        {METHOD_ELASTIC, "PropagateElaWaveU", "PropagateElaWaveTau", -1, RC_UNSTABLE, -1,
         "Error! Unable to calculate simulation step 3.\n"},
        {METHOD_ORTHORHOMBIC, "PropagateElaWaveU", "PropagateOrtWaveTau", 0, RC_UNSTABLE, RC_UNSTABLE,
         "!!!WARNING: The calculation scheme is unstable"},
        {METHOD_ANISOTROPIC, "PropagateElaWaveU", "PropagateAniWaveTau", 6, 1, 6,
         "Error! Unable to calculate simulation step 3.\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.tau);
        app.m_nMethod = c.method;
        CRecordingCalc3D e(app);
        e.m_nShot = 1;
        e.m_nNx = e.m_nNy = e.m_nNz = 10;
        e.m_dDt = kDt;
        e.m_dTimeStart = -10 * kDt;
        e.m_dTimeEnd = 20 * kDt;
        e.m_Signal.m_pSamples = new float[4]();
        e.m_Signal.m_nSamples = 4;
        const std::string u = c.u, tau = c.tau;
        const int uCode = c.uCode, tauCode = c.tauCode;
        e.result = [=](const std::string& o, int s) {
            if (s != 3)
                return 0;
            return o == u ? uCode : (o == tau ? tauCode : 0);
        };
        g_testStep = -1;
        ::testing::internal::CaptureStdout();
        const int rc = e.Calculate();
        const std::string out = ::testing::internal::GetCapturedStdout();
        EXPECT_EQ(rc, c.expected);
        EXPECT_NE(out.find(c.message), std::string::npos) << out;
        // Both half-steps ran, velocity first.
        const auto& calls = e.calls;
        ASSERT_GE(calls.size(), 2u);
        EXPECT_EQ(calls[calls.size() - 2].op, c.u);
        EXPECT_EQ(calls.back().op, c.tau);
        EXPECT_EQ(calls.back().step, 3);
    }
}

// Failures of the back-end operations end the loop with their own code.
TEST_F(TimeLoop, FailingOperationStopsTheLoop)
{
    const struct {
        const char* op;
        int step;
        int code;
        int method;
        const char* message;
        const char* lastOp;  // both half-steps always run
    } cases[] = {
        {"ApplySignal", 2, 77, METHOD_ACOUSTIC, "Error! Unable to apply signal in 2 simulation step.\n", "ApplySignal"},
        {"PropagateElaWaveU", 4, 5, METHOD_ELASTIC, "Error! Unable to calculate simulation step 4.\n", "PropagateElaWaveTau"},
        {"PropagateTimeField", 5, 9, METHOD_ACOUSTIC,
         "Error! Unable to propagate time field (1) in simulation step 5.\n", "PropagateTimeField"},
        {"RecordSeismogram", 11, 3, METHOD_ACOUSTIC, "Error! Unable to record seismogram on simulation step 11.\n",
         "RecordSeismogram"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.op);
        CRecordingCalc3D e(app);
        app.m_nMethod = c.method;
        e.m_nShot = 1;
        e.m_nNx = e.m_nNy = e.m_nNz = 10;
        e.m_dDt = kDt;
        e.m_dTimeStart = -10 * kDt;
        e.m_dTimeEnd = 20 * kDt;
        e.m_nTimeFieldType = 1;
        e.m_Signal.m_pSamples = new float[4]();
        e.m_Signal.m_nSamples = 4;
        const std::string op = c.op;
        const int step = c.step, code = c.code;
        e.result = [=](const std::string& o, int s) { return o == op && s == step ? code : 0; };
        g_testStep = -1;
        ::testing::internal::CaptureStdout();
        const int rc = e.Calculate();
        const std::string out = ::testing::internal::GetCapturedStdout();
        EXPECT_EQ(rc, c.code);
        EXPECT_NE(out.find(c.message), std::string::npos) << out;
        EXPECT_EQ(e.calls.back().op, c.lastOp);
        EXPECT_EQ(e.calls.back().step, c.step);
    }
}

TEST_F(TimeLoop, PendingTerminateBeforeTheFirstStepComputesNothing)
{
    g_terminateAtStep = 0;
    ::testing::internal::CaptureStdout();
    const int rc = calc.Calculate();
    const std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(rc, RC_URGENT);
    EXPECT_NE(out.find("Error! Received an urgent terminate request by the boss (Node #0).\n"), std::string::npos);
    EXPECT_EQ(calc.calls.size(), 1u);  // LoadModel only
}

TEST_F(TimeLoop, PendingTerminateMidwayStopsBeforeThatStep)
{
    g_terminateAtStep = 7;
    EXPECT_EQ(calc.Calculate(), RC_URGENT);
    EXPECT_TRUE(calc.OpsAtStep(7).empty());
    EXPECT_FALSE(calc.OpsAtStep(6).empty());
}

TEST_F(TimeLoop, FailedLoadModelGivesMinus5)
{
    calc.result = [](const std::string& op, int) { return op == "LoadModel" ? 3 : 0; };
    ::testing::internal::CaptureStdout();
    const int rc = calc.Calculate();
    const std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(rc, RC_LOAD_MODEL);
    EXPECT_NE(out.find("Error! Unable to initialize and/or load model to device memory.\n"), std::string::npos);
    EXPECT_EQ(calc.calls.size(), 1u);
}

// A step count that no int holds is refused before any step runs.
TEST_F(TimeLoop, StepCountBeyondAnIntIsRefused)
{
    calc.m_dDt = 1e-12;
    ::testing::internal::CaptureStdout();
    const int rc = calc.Calculate();
    const std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(rc, RC_BAD_DT);
    EXPECT_NE(out.find("Error! Incorrect time tact dt=1e-12 specified!\n"), std::string::npos) << out;
    EXPECT_TRUE(calc.Calls("ApplySignal").empty());
}

// A group slab never computes alone: without messages it fails at once.
TEST_F(TimeLoop, GroupSlabWithoutCommunicatorFails)
{
    app.m_nGroupSize = 2;
    ::testing::internal::CaptureStdout();
    const int rc = calc.Calculate();
    const std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_NE(rc, 0);
    EXPECT_NE(out.find("Error! Unable to calculate simulation step 0."), std::string::npos);
    EXPECT_TRUE(calc.Calls("PropagateAcoWaveU").empty());
}

TEST_F(TimeLoop, NoProbeInstalledMeansNothingIsPending)
{
    g_pfnUrgentTerminatePending = nullptr;
    EXPECT_FALSE(IsUrgentTerminatePending());
    EXPECT_EQ(calc.Calculate(), 0);
    EXPECT_EQ(calc.Calls("PropagateAcoWaveU").size(), 31u);
}

// SV suppression at f = 20 Hz: 0 until t = 0.05 s, sin^2 ramp, 1 from
// t = 0.2 s; the acoustic method never touches the factor.
TEST_F(TimeLoop, SvSuppressionFactorFollowsTheRamp)
{
    app.m_nMethod = METHOD_ELASTIC;
    calc.m_bSuppressSV = true;
    calc.m_Signal.m_dFrequency = 20;
    calc.m_dTimeStart = 0;
    calc.m_dTimeEnd = 256 * kDt;  // 0.25 s
    ASSERT_EQ(calc.Calculate(), 0);
    for (const auto* c : calc.Calls("PropagateElaWaveTau")) {
        const double t = c->timeNow;
        if (t <= 0.05) {
            EXPECT_EQ(c->svFactor, 0.0f) << t;
        } else if (t >= 0.2) {
            EXPECT_EQ(c->svFactor, 1.0f) << t;
        } else {
            const double s = std::sin(20 * M_PI / 2 * (t - 0.05) / 3);
            EXPECT_NEAR(c->svFactor, s * s, 1e-6) << t;
        }
        if (t == 0.125) {
            EXPECT_NEAR(c->svFactor, 0.5, 1e-6);
        }
    }

    calc.m_bSuppressSV = false;
    calc.calls.clear();
    g_testStep = -1;
    ASSERT_EQ(calc.Calculate(), 0);
    for (const auto* c : calc.Calls("PropagateElaWaveTau"))
        EXPECT_EQ(c->svFactor, 1.0f);
}

// The requested 3D snapshot times that no step reaches (at or below 0,
// after the last step) are named once; a time on the last step is taken.
TEST_F(TimeLoop, SnapshotTimesNoStepReachesAreNamedOnce)
{
    calc.m_dDt = 0.25;
    calc.m_dTimeStart = -1;
    calc.m_dTimeEnd = 2;  // 13 steps, the last ending at 2.25 s
    calc.m_vSnap3DShots = {0};
    calc.m_vSnap3DTimesAsked = {2.25, 2.5, 0, -0.5, 1};
    calc.m_szSnap3DComponents[0] = 0;
    ::testing::internal::CaptureStdout();
    calc.NameSnapshotTimesNotTaken();  // no components: no 3D snapshots
    calc.m_szSnap3DComponents[0] = 'Z';
    calc.NameSnapshotTimesNotTaken();
    calc.NameSnapshotTimesNotTaken();
    EXPECT_EQ(::testing::internal::GetCapturedStdout(),
              "Warning! No 3D snapshot is taken at [3DSnapshot] Times 2.5, 0, -0.5: they lie outside the computed "
              "times (above 0 s, up to 2.25 s).\n");
}

}  // namespace
