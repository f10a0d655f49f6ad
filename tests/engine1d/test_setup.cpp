// The 1D engine's set-up: task keys, wavelet, survey and column geometry,
// output names.
#include <cmath>
#include <fstream>

#include "../engine3d/segy_fixture.h"
#include "calc1d_fixture.h"
#include "segy_intervals.h"

// Takes the bytes as they are, with no newline translation. A file that can't be opened gives an
// empty string, just like an empty file, so a caller that must tell the two apart needs FileExists
// as well.
std::string ReadBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Tests for existence and not for read permission; a directory passes too.
bool FileExists(const std::string& path)
{
    return access(path.c_str(), F_OK) == 0;
}

namespace {

// Task lines from text, one line each.
CTaskLines Lines(const std::vector<const char*>& text)
{
    CTaskLines lines;
    for (const char* t : text)
        lines.push_back(CString(t));
    return lines;
}

// Parses small task texts and compares the settings they leave. Rows without a PML key expect the
// same border of 26 cells as the row with PML = 1, so leaving the key out must mean PML on; PML =
// 0 widens the border to 38 at the same 20 Hz.
TEST_F(Calc1DTest, TaskKeys)
{
    const struct {
        const char* name;
        std::vector<const char*> lines;
        int rc;
        double dz;
        int border, source, surf;
    } cases[] = {
        {"dx wins over dz", {"[modeling]", "PML = 1", "[Mesh]", "dx = 5", "dz = 7", "dt = 0.001", "[Source]",
                             "Frequency = 20"}, 0, 5, 26, SOURCE_OMNI, SURF_INVISIBLE},
        {"dz without dx", {"[Mesh]", "dz = 7", "dt = 0.001", "[Source]", "Frequency = 20"}, 0, 7, 26, SOURCE_OMNI,
         SURF_INVISIBLE},
        {"sponge, vertical, free", {"[modeling]", "PML = 0", "SurfType = 1", "[Mesh]", "dx = 5", "[Source]",
                                    "Type = 3", "Frequency = 20"}, 0, 5, 38, SOURCE_Z, SURF_FREE},
        {"type 5 is omnidirectional", {"[Mesh]", "dx = 5", "[Source]", "Type = 5", "Frequency = 20"}, 0, 5, 26,
         SOURCE_OMNI, SURF_INVISIBLE},
        {"surface type 2", {"[modeling]", "SurfType = 2", "[Mesh]", "dx = 5"}, 1, 0, 26, SOURCE_OMNI, 2},
        {"no signal", {"[Mesh]", "dx = 5", "[Source]", "Type = 0"}, 1, 5, 26, SOURCE_OMNI, SURF_INVISIBLE},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new calculator per row keeps keys from an earlier row out of this one, so a key the
        // row omits shows its default.
        calc.reset(new CCalc1D(app));
        CTaskLines lines = Lines(c.lines);
        ASSERT_EQ(Quiet([&] { return calc->ReadTask1D(lines); }), c.rc);
        // Compared before the early exit because a refused surface type is still stored: the
        // SurfType = 2 row returns 1 and leaves 2 in the field.
        EXPECT_EQ(calc->m_nSurfType, c.surf);
        // For refused rows the step, border and source columns are not compared; their values
        // there are fillers.
        if (c.rc != 0)
            continue;
        EXPECT_EQ(calc->m_dStep, c.dz);
        EXPECT_EQ(calc->m_nBorder, c.border);
        EXPECT_EQ(calc->m_nSourceType, c.source);
    }
    // The refusals say why.
    CTaskLines bad = Lines({"[modeling]", "SurfType = 2"});
    Quiet([&] { return calc->ReadTask1D(bad); });
    EXPECT_TRUE(Printed("Error! Incorrect surface type specified (2).\n"));
    // dz is left for the redundant-line report when dx is given.
    CTaskLines both = Lines({"[Mesh]", "dx = 5", "dz = 7", "[Source]", "Frequency = 20"});
    Quiet([&] { return calc->ReadTask1D(both); });
    // ReadTask1D removes the lines it uses from the list. Of five lines, dx and Frequency are
    // taken, while the two section headings and dz stay, which puts dz at index 1. The assertion
    // on the size also guards that index.
    ASSERT_EQ(both.size(), 3u);
    EXPECT_STREQ((const char*)both[1], "dz = 7");
}

// 20 Hz at dt 0.001 s and dz 10 m: int(4/(f dt) + 1) = 201 samples from
// -0.1 s, the peak 1e9 dt/dz^3 = 1000 at t = 0.
TEST_F(Calc1DTest, RickerWavelet)
{
    // The second row follows the same formulas: 4 / (25 * 0.0005) + 1 = 321 samples, and 1e9 *
    // 0.0005 / 5^3 = 4000 for the peak. The calculator is shared by the rows, so the second call
    // must replace the first wavelet.
    const struct {
        double f, dt, dz;
        int samples;
        float peak;
    } cases[] = {{20, 0.001, 10, 201, 1000}, {25, 0.0005, 5, 321, 4000}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.samples);
        calc->m_Signal.m_dFrequency = c.f;
        calc->m_dDt = c.dt;
        calc->m_dStep = c.dz;
        ASSERT_EQ(Quiet([&] { return calc->GenerateSignal(); }), 0);
        ASSERT_EQ(calc->m_Signal.m_nSamples, c.samples);
        EXPECT_DOUBLE_EQ(calc->m_dTimeStart, -2 / c.f);
        EXPECT_NEAR(calc->m_Signal.m_pSamples[c.samples / 2], c.peak, 1e-3);
        for (int i = 0; i < c.samples; ++i) {
            // The Ricker shape (1 - 2w) exp(-w) with w = (pi f t)^2, evaluated at the time of
            // sample i. The tolerance is a millionth of the peak, so it grows with the amplitude:
            // 0.001 for the first row, 0.004 for the second.
            const double t = -2 / c.f + i * c.dt, w = (M_PI * c.f * t) * (M_PI * c.f * t);
            EXPECT_NEAR(calc->m_Signal.m_pSamples[i], c.peak * (1 - 2 * w) * std::exp(-w), 1e-6 * c.peak) << i;
        }
    }
    // The frequency is still 25 Hz from the last row, so a delay of 0.05 s moves the start from
    // -0.08 s back to -0.13 s.
    calc->m_Signal.m_dT0 = 0.05;
    ASSERT_EQ(Quiet([&] { return calc->GenerateSignal(); }), 0);
    EXPECT_DOUBLE_EQ(calc->m_dTimeStart, -2 / 25.0 - 0.05);
}

// Missing or zero steps are refused before a sample count or a scale is
// computed from them.
TEST_F(Calc1DTest, StepsCheckedBeforeTheWavelet)
{
    // Each row spoils one step and keeps the other valid, so the return code shows which check
    // fired. The NAN row matters because a plain dt <= 0 comparison is false for NaN and would let
    // it through.
    const struct {
        double dz, dt;
        int rc;
        const char* message;
    } cases[] = {
        {0, 0.001, RC_BAD_DX, "Error! Incorrect spacial step dz=0 specified!\n"},
        {-5, 0.001, RC_BAD_DX, "Error! Incorrect spacial step dz=-5 specified!\n"},
        {10, 0, RC_BAD_DT, "Error! Incorrect time tact dt=0 specified!\n"},
        {10, NAN, RC_BAD_DT, "Error! Incorrect time tact dt=nan specified!\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        calc->m_dStep = c.dz;
        calc->m_dDt = c.dt;
        EXPECT_EQ(Quiet([&] { return calc->GenerateSignal(); }), c.rc);
        EXPECT_TRUE(Printed(c.message)) << out;
        EXPECT_EQ(calc->m_Signal.m_nSamples, 0);
    }
}

TEST_F(Calc1DTest, SignalFiles)
{
    auto trace = [](int n, const std::function<float(int)>& f) {
        SegyFixtureTrace t;
        for (int i = 0; i < n; ++i)
            t.samples.push_back(f(i));
        return t;
    };
    // Three traces, the middle one is the wavelet: a sine period over 50 ms
    // sampled every 1 ms, its largest magnitude 2 at sample 12.
    const std::string good = dir + "good.sgy";
    auto sine = [](int i) { return (float)(2 * std::sin(2 * M_PI * i / 50.0)); };
    ASSERT_TRUE(WriteSegyFixture(good, {trace(51, [](int) { return 0.0f; }), trace(51, sine),
                                        trace(51, [](int) { return 0.0f; })},
                                 1000));
    // With a file name set, GenerateSignal takes the wavelet from the file instead of computing
    // the Ricker pulse.
    calc->m_Signal.m_strFile = good.c_str();
    calc->m_Signal.m_dFrequency = 0;  // derived from the extremes
    ASSERT_EQ(Quiet([&] { return calc->GenerateSignal(); }), 0) << out;
    const float* s = calc->m_Signal.m_pSamples;
    EXPECT_NEAR(s[12], 1000, 0.5);  // normalised, times 1e9 dt/dz^3
    EXPECT_NEAR(s[37], -1000, 0.5);
    // The start time puts the largest sample at t = 0: sample 12 at 1 ms gives -0.012 s.
    EXPECT_DOUBLE_EQ(calc->m_dTimeStart, -0.012);
    // The expected value counts 26 steps between the extremes: 1 / (3 * 0.026 s) = 12.82 Hz. The
    // sine is equally high at samples 12 and 13 and equally low at 37 and 38, so the count depends
    // on which sample of a pair is picked.
    EXPECT_NEAR(calc->m_Signal.m_dFrequency, 1 / (3 * 0.001 * 26), 1e-9);

    // An all-zero trace has no peak to normalise by. The long one has 600 samples at 2 ms, so its
    // last sample lies at 599 * 0.002 = 1.198 s, the end quoted in the message.
    const struct {
        const char* name;
        std::vector<SegyFixtureTrace> traces;
        int intervalUs;
        int rc;
        const char* message;
    } refused[] = {
        {"zeros.sgy", {trace(60, [](int) { return 0.0f; })}, 1000, RC_SIGNAL_SPAN,
         "holds only zero samples"},
        {"long.sgy", {trace(600, sine)}, 2000, RC_SIGNAL_SPAN, "Error! Unexpected signal length 0..1.198.\n"},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(WriteSegyFixture(dir + c.name, c.traces, c.intervalUs));
        calc->m_Signal.m_strFile = (dir + c.name).c_str();
        EXPECT_EQ(Quiet([&] { return calc->GenerateSignal(); }), c.rc);
        EXPECT_TRUE(Printed(c.message)) << out;
        // The calculator still held the good wavelet before this loop, so a refusal must also drop
        // the old samples.
        EXPECT_EQ(calc->m_Signal.m_nSamples, 0);
    }
    calc->m_Signal.m_strFile = (dir + "none.sgy").c_str();
    EXPECT_EQ(Quiet([&] { return calc->GenerateSignal(); }), RC_FILE_OPEN);
    EXPECT_TRUE(Printed("Error! Unable to open file " + dir + "none.sgy containing signal shape.\n"));
}

TEST_F(Calc1DTest, OutputNames)
{
    // The name is the output folder, the model's base name and a suffix with the component in
    // lower case. Both slash kinds end a folder, and just the last extension goes, so m.v.sgy
    // gives m.v. A leading dot is no extension, a dot in the output folder is left alone, and an
    // empty model name becomes Model.
    const struct {
        const char* model;
        const char* outDir;
        char component;
        const char* name;
    } cases[] = {
        {"/data/model.sgy", "out/", 'Z', "out/model+Gath3DISUz.sgy"},
        {"/data/model.sgy", "out/", 'C', "out/model+Gath3DISUc.sgy"},
        {"model", "out.d/", 'Z', "out.d/model+Gath3DISUz.sgy"},
        {"a.b\\m.v.sgy", "", 'Z', "m.v+Gath3DISUz.sgy"},
        {"", "", 'C', "Model+Gath3DISUc.sgy"},
        {"dir/.hidden", "", 'Z', ".hidden+Gath3DISUz.sgy"},
    };
    for (const auto& c : cases) {
        app.m_strModelP = c.model;
        app.m_strOutputDir = c.outDir;
        EXPECT_STREQ((const char*)calc->GetFileName(0, c.component, false, true, 0), c.name);
    }
}

// Model 0..1005 m with dz 10: the column covers 100 whole steps to 1000 m,
// and 2N + 1 more cells.
TEST_F(Calc1DTest, ColumnGeometryAndTables)
{
    // 202 samples at 5 m end at 201 * 5 = 1005 m, deliberately not a multiple of the 10 m step.
    const std::string model = Model("vp.sgy", 3, 3, 202, 10, 0, 5, [](int, int, int) { return 2000.0f; });
    const std::vector<C3DPointR> rcv = {C3DPointR(0, 0, 0), C3DPointR(10, 10, 0), C3DPointR(20, 20, 0),
                                        C3DPointR(10, 10, 0)};
    for (int pml = 1; pml >= 0; --pml) {
        SCOPED_TRACE(pml);
        calc.reset(new CCalc1D(app));
        calc->m_dStep = 10;
        calc->m_dDt = 0.001;
        calc->m_bPML = pml != 0;
        calc->m_nBorder = pml ? 26 : 38;
        ASSERT_EQ(Prepare(model, rcv), 0) << out;
        // 100 steps plus two borders plus one: 100 + 2 * 26 + 1 = 153 with PML, 100 + 2 * 38 + 1 =
        // 177 with the sponge.
        EXPECT_EQ(calc->m_nColumnLen, pml ? 153 : 177);
        EXPECT_EQ(calc->m_cubeSim.z1, 1000);
        EXPECT_EQ(calc->TraceCount(), 3);  // receivers at one position count once
        EXPECT_EQ(calc->m_nTraceLen, 151u);
        EXPECT_EQ(calc->m_nModelNx, 3);
        EXPECT_EQ(calc->m_nModelNz, 202);
    }
    // Padding is part of the match. The simulation's z row is matched together with the time row
    // to prove that they are adjacent; 401 steps are (0.3 + 0.1) / 0.001 + 1.
    for (const char* line : {
             " 1D zero-offset simulation of 3 traces ",
             "Model Cube       (X,Y,Z): {0..20, 0..20, 0..1005}\n",
             "Simulation Cube  (X,Y,Z): {0..20, 0..20, 0..1000}\n",
             "             0 |          1005 |             5 |  z-dimension\n",
             "             0 |          1000 |            10 |  z-dimension\n          -0.1 |           0.3 |         "
             "0.001 |  time (401 steps)\n",
             "Surface Type:                Invisible\n",
         })
        EXPECT_TRUE(Printed(line)) << line << "\n" << out;
}

TEST_F(Calc1DTest, SurveyErrors)
{
    const std::string model = Model("vp.sgy", 3, 3, 11, 10, 0, 10, [](int, int, int) { return 2000.0f; });
    const std::string row = Model("row.sgy", 3, 1, 11, 10, 0, 10, [](int, int, int) { return 2000.0f; });
    // No sample interval in the binary header nor in the trace headers.
    const std::string unsampled = Model("flat.sgy", 3, 3, 11, 10, 0, 10, [](int, int, int) { return 2000.0f; });
    ASSERT_TRUE(ClearSegyIntervals(unsampled, true, true));
    // Kept in a named string because the table stores a bare pointer to its text, which must stay
    // valid until the loop ends.
    const std::string noStep = "Error! Model file '" + unsampled + "' gives no sample interval (0 in its binary "
                               "header and in its trace headers): its depth step is unknown, the model is refused.\n";
    const struct {
        const char* name;
        std::string model;
        double t0, t1, dz;
        std::vector<C3DPointR> rcv;
        int rc;
        const char* message;
    } cases[] = {
        {"record range", model, 0.3, 0.3, 10, {C3DPointR(0, 0, 0)}, RC_RECORD_RANGE,
         "Error! Incorrect shotgather record range (t=0.3..0.3) specified!\n"},
        {"no model", dir + "none.sgy", 0, 0.3, 10, {C3DPointR(0, 0, 0)}, RC_FILE_OPEN,
         "Error! Unable to open model file '"},
        {"outside", model, 0, 0.3, 10, {C3DPointR(500, 500, 0)}, RC_EMPTY_INTERSECTION,
         "Error! Empty intersection between the model cube and the acquisition survey.\n"},
        {"one row", row, 0, 0.3, 10, {C3DPointR(0, 0, 0)}, RC_MODEL_SAMPLES,
         "Error! Model samples along Y dimension is less then 2 (1).\n"},
        {"no sample interval", unsampled, 0, 0.3, 10, {C3DPointR(0, 0, 0)}, RC_FILE_OPEN, noStep.c_str()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        calc.reset(new CCalc1D(app));
        calc->m_dStep = c.dz;
        calc->m_dDt = 0.001;
        calc->m_Signal.m_dFrequency = 20;
        // The record window lives in the settings, which outlast the calculator, so each row sets
        // it again; otherwise the empty 0.3..0.3 window of the first row would carry over.
        app.m_dTraceT0 = c.t0;
        app.m_dTraceT1 = c.t1;
        EXPECT_EQ(Prepare(c.model, c.rcv), c.rc);
        EXPECT_TRUE(Printed(c.message)) << out;
    }
    // The steps are checked again by the survey preparation.
    calc->m_dStep = 0;
    app.m_dTraceT0 = 0;
    // Called directly, without GenerateSignal before it, so the code returned here comes from the
    // preparation's own check.
    EXPECT_EQ(Quiet([&] { return calc->PrepareSurvey(survey, false); }), RC_BAD_DX);
}

// Coordinates and elevations are written in whole units unless the steps
// are finer.
TEST_F(Calc1DTest, SegyScalers)
{
    // A negative SEG-Y scaler is a divisor, so -100 stores hundredths. The grid step decides the
    // coordinate scaler and the record interval the elevation scaler. An interval of 0.5 ms
    // switches to hundredths but 1.1 ms does not, although it is no whole number either: the test
    // is for steps below one unit.
    const struct {
        double dz, recDt;
        int coor, elev;
    } cases[] = {{10, 0.002, 1, 1}, {0.5, 0.002, -100, 1}, {10, 0.0005, 1, -100}, {10, 0.0011, 1, 1}};
    for (const auto& c : cases) {
        calc->m_dStep = c.dz;
        app.m_dTraceDt = c.recDt;
        Quiet([&] { return calc->ValidateCommon(); });
        EXPECT_EQ(CSdsPC::COOR_SCALER, c.coor);
        EXPECT_EQ(CSdsPC::ELEV_SCALER, c.elev);
        EXPECT_EQ(Printed("Output SEG-Y Coord. Scaler:  -100\n"), c.coor != 1);
    }
    // The scalers are static members, so without this reset later tests in the same process would
    // write files with the last row's values.
    CSdsPC::COOR_SCALER = CSdsPC::ELEV_SCALER = 1;
}

// The limit is checked once the volumes are there; they stay allocated.
TEST_F(Calc1DTest, MemoryLimit)
{
    const std::string model = Model("vp.sgy", 3, 3, 11, 10, 0, 10, [](int, int, int) { return 2000.0f; });
    ASSERT_EQ(Prepare(model, {C3DPointR(0, 0, 0), C3DPointR(20, 20, 0)}), 0) << out;
    // Zero turns the limit off: the call succeeds although it needs some memory. The grids have 3
    // * 3 * 11 = 99 floats, 396 bytes each, which prints as 0.00 MB.
    app.m_nMemoryLimit = 0;
    EXPECT_EQ(Quiet([&] { return calc->AllocateMemory(false, false); }), 0);
    EXPECT_TRUE(Printed("Model grids (x,y,z)=(3x3x11) 2x0.00 MB = 0 MB.\n")) << out;
    EXPECT_EQ(calc->m_pQ, nullptr);
    app.m_nHostMemoryGB = 1;
    // Naming a Q model is what makes the next call allocate the Q array, null until then.
    app.m_strModelQ = "q.sgy";
    EXPECT_EQ(Quiet([&] { return calc->AllocateMemory(false, false); }), 0);
    EXPECT_TRUE(Printed("Total Required = 0 MB, Available = 1024 MB\n")) << out;
    EXPECT_NE(calc->m_pQ, nullptr);
    // Set by hand to avoid a huge model file. The 1144.41 MB in the message are 1.2e9 bytes, 40
    // for each of the 30 million cells.
    calc->m_nColumnLen = 30000000;  // 1.1 GB of columns
    EXPECT_EQ(Quiet([&] { return calc->AllocateMemory(false, false); }), 1);
    EXPECT_TRUE(Printed("Error! Not enough memory the on computer. Requested 1144.41 MB, but only 1024 MB is "
                        "available.\n"))
        << out;
    // Running out of host memory returns 1 and leaves no velocity grid, even though the previous
    // call had succeeded.
    EXPECT_EQ(calc->m_pVp, nullptr);
    app.m_nHostMemoryGB = 4;
    // Now 4 GB would hold the request, so the 100 MB limit is what refuses it, with code 2 instead
    // of 1.
    app.m_nMemoryLimit = 100;
    EXPECT_EQ(Quiet([&] { return calc->AllocateMemory(false, false); }), 2);
    EXPECT_TRUE(Printed("Error! Required memory exceeds 100 MB. Compuataion stops.\n")) << out;
    EXPECT_NE(calc->m_pVp, nullptr);
}

}  // namespace
