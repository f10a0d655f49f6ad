// The result files of one shot: gathers, time fields, 2D and 3D snapshots,
// and the recovery check that reads the gathers back.
#include <cstring>

#include "driver_fixture.h"
#include "engine3d/CCalc3D.h"
#include "seisdata/SdsPC.h"

namespace {

// Fixture for tests that save the results of one small shot and read the files back. SetUp fills
// the calculator's fields directly with a grid, three receivers and an active shot; each test then
// sets what its own output needs, calls a save method and checks the files through CSdsPC, the
// console text or the file sizes.
class ShotOutput : public DriverDir {
protected:
    CKelvoApp app;
    CTestCalc3D* calc = nullptr;

    void SetUp() override
    {
        DriverDir::SetUp();
        app.m_strModelP = "vp.sgy";
        app.m_nMethod = METHOD_ACOUSTIC;
        app.m_dTraceT0 = 0;
        app.m_dTraceT1 = 0.02;
        app.m_dTraceDt = 0.004;  // 6 samples
        calc = new CTestCalc3D(app);
        app.m_pCalc3D = calc;
        // A grid of 11 x 7 x 9 cells, 10 m, border of 2 cells.
        calc->m_dStep = 10;
        calc->m_nBorder = 2;
        // The counts must agree with the cube below: 100 / 10 + 1 = 11, 60 / 10 + 1 = 7 and 80 /
        // 10 + 1 = 9.
        calc->m_nNx = 11;
        calc->m_nNy = 7;
        calc->m_nNz = 9;
        calc->m_cubeGrid = CCubeR(0, 0, 0, 100, 60, 80);
        calc->m_nShot = 4;
        calc->m_ptShot = C3DPointR(50, 30, 20);
        // Taken from app, so the three trace times above must be set first.
        calc->m_nTraceLen = (uint64_t)app.GetSeismogramTraceLen();
        for (int t = 0; t < 3; ++t) {
            calc->m_vReceivers.push_back(C3DPointR(20.0 + 10 * t, 30, 20));
            calc->m_vReceiverCells.push_back((uint64_t)t);
            // Only the middle receiver gets non-zero numbers, so values written to the wrong trace
            // show up.
            calc->m_vRcvInline.push_back(t == 1 ? 5 : 0);
            calc->m_vRcvCrossline.push_back(t == 1 ? 7 : 0);
            calc->m_vRcvTraceId.push_back(100 + t);
            calc->m_vRcvFileId.push_back(-1);
        }
        app.m_Survey.m_nActiveShot = 4;
    }
};

// Takes the byte position as SEG-Y counts it, from 1, hence the - 1. It copies four bytes as they
// stand, so it suits only four-byte fields already in the machine's byte order.
int32_t HeaderInt(CSdsPC& f, int trace, int byte)
{
    SGY_TRACEHEADER h;
    EXPECT_TRUE(f.GetTraceHeader(trace, h, 1));
    int32_t v = 0;
    memcpy(&v, h.b + byte - 1, 4);
    return v;
}

TEST_F(ShotOutput, GathersAndTimeFields)
{
    calc->m_nTimeFieldType = 3;
    calc->m_nTfSize[0] = 4;
    calc->m_nTfSize[1] = 2;
    calc->m_nTfSize[2] = 3;
    calc->m_dTfStep[0] = calc->m_dTfStep[1] = calc->m_dTfStep[2] = 20;
    testing::internal::CaptureStdout();
    // The message is evaluated only on failure, when the test returns at once, so the capture is
    // ended exactly once on either path.
    ASSERT_EQ(calc->SaveResults(), 0) << testing::internal::GetCapturedStdout();
    testing::internal::GetCapturedStdout();

    for (char c : {'Z', 'X', 'Y', 'C'}) {
        SCOPED_TRACE(c);
        CSdsPC f;
        ASSERT_TRUE(f.OnOpen(calc->GetFileName(0, c, false, false, 0), 0, 0, 0, 0));
        ASSERT_EQ(f.m_nTraceCount, 3);
        EXPECT_EQ(f.m_nTraceLen, 6);
        std::vector<float> buf(6);
        ASSERT_TRUE(f.GetTrace(2, buf.data(), 6));
        // Sample 5 of trace 2 among three receivers has index 5 * 3 + 2 = 17, so 'Z' (90) gives
        // 98.5. The character code tells the components apart.
        EXPECT_NEAR(buf[5], (float)c + (5 * 3 + 2) * 0.5f, 1e-3);  // sample-major layout
        EXPECT_FLOAT_EQ(f.m_pSR[1].RecX, 30.0f);
        EXPECT_EQ(HeaderInt(f, 0, 13), 100);  // trace id
        EXPECT_EQ(HeaderInt(f, 2, 17), 4);    // shot id: the active shot's number
        EXPECT_EQ(HeaderInt(f, 1, 189), 5);   // inline and crossline of every trace
        EXPECT_EQ(HeaderInt(f, 1, 193), 7);
        EXPECT_EQ(HeaderInt(f, 0, 189), 0);
    }
    for (int k = 0; k < 2; ++k) {
        CSdsPC f;
        ASSERT_TRUE(f.OnOpen(calc->GetFileName(2, ' ', false, false, k), 0, 0, 0, 0)) << k;
        // One trace per x, y node, 4 * 2 = 8, with the 3 depths as samples. Trace 5 is then ix 1,
        // iy 1, since 5 = 1 * 4 + 1.
        ASSERT_EQ(f.m_nTraceCount, 8);
        EXPECT_EQ(f.m_nTraceLen, 3);
        EXPECT_FLOAT_EQ(f.m_pSR[5].RecX, 20.0f + 20.0f);  // ix 1, x0 two cells in
        EXPECT_FLOAT_EQ(f.m_pSR[5].RecY, 40.0f);
        std::vector<float> buf(3);
        ASSERT_TRUE(f.GetTrace(0, buf.data(), 3));
        EXPECT_NEAR(buf[1], (k + 1) * 0.01f * 9, 1e-4);  // x fastest, then y, then z
    }
}

TEST_F(ShotOutput, FailedZGatherWritesNothingElse)
{
    calc->failGather = true;
    testing::internal::CaptureStdout();
    EXPECT_EQ(calc->SaveResults(), -1);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("Error! Unable to acquire a seismogram from compute device!"), std::string::npos);
    for (char c : {'Z', 'X', 'Y', 'C'})
        EXPECT_FALSE(FileExists((const char*)calc->GetFileName(0, c, false, false, 0)));
}

TEST_F(ShotOutput, TimeFieldFailureFailsTheSave)
{
    calc->m_nTimeFieldType = 1;  // the plane is empty: nothing can be written
    testing::internal::CaptureStdout();
    EXPECT_NE(calc->SaveResults(), 0);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("Invalid Trace Count in CCalc2D::SaveTimeField"), std::string::npos);
}

TEST_F(ShotOutput, SnapshotFramesAreAppended)
{
    const CString name = calc->GetFileName(1, ' ', false, false, 0);
    testing::internal::CaptureStdout();
    calc->m_dSnapNext = 0.1;
    ASSERT_EQ(calc->AppendQvg2DSnapshot(name, 'X', "ZXYC", 10, false), 0);
    // Subtracting this size leaves only what the second call added, 560 bytes at 4 per value, so a
    // file header written again would fail the check.
    const long one = FileSize((const char*)name);
    calc->m_dSnapNext = 0.2;
    ASSERT_EQ(calc->AppendQvg2DSnapshot(name, 'X', "ZXYC", 10, false), 0);
    testing::internal::GetCapturedStdout();
    // User area 20..80 x 20..60: frames of 7 columns and 5 rows, four
    // components; the second snapshot adds its frames to the same file.
    EXPECT_EQ(FileSize((const char*)name) - one, 4L * 7 * 5 * 4);
    CSdsPC f;
    ASSERT_TRUE(f.OnOpen(name, 0, 0, 0, 0));
    EXPECT_GE(f.m_nTraceCount, 7);
}

TEST_F(ShotOutput, ThreeDSnapshotsAtTheirTimes)
{
    calc->m_vSnap3DShots = {0};
    // Deliberately out of order: 0.2 must still be saved at time 0.25 and 0.5 at 0.6. The files
    // are looked up by the requested times, not by the times of saving.
    calc->m_vSnap3DTimes = {0.5, 0.2};
    strcpy(calc->m_szSnap3DComponents, "ZC");
    calc->m_dSnap3DStep[0] = calc->m_dSnap3DStep[1] = calc->m_dSnap3DStep[2] = 5;  // raised to the grid step
    ASSERT_EQ(calc->Init3DSnapshots(), 0);
    ASSERT_TRUE(calc->m_bSnap3DOn);
    // Depths 20..60 at the raised step of 10 give 40 / 10 + 1 = 5; the requested step of 5 would
    // give 9.
    EXPECT_EQ(calc->m_nSnap3DNz, 5);
    testing::internal::CaptureStdout();
    calc->m_dTimeNow = 0.1;
    EXPECT_EQ(calc->Save3DSnapshots(), 0);  // nothing due
    calc->m_dTimeNow = 0.25;
    EXPECT_EQ(calc->Save3DSnapshots(), 0);
    calc->m_dTimeNow = 0.6;
    EXPECT_EQ(calc->Save3DSnapshots(), 0);
    testing::internal::GetCapturedStdout();
    for (double t : {0.2, 0.5}) {
        for (char c : {'Z', 'C'}) {
            CSdsPC f;
            ASSERT_TRUE(f.OnOpen(calc->GetFileName(3, c, false, false, t), 0, 1, 0, 0)) << t << c;
            ASSERT_EQ(f.m_nTraceCount, 7 * 3);
            ASSERT_EQ(f.m_nTraceLen, 5);
            std::vector<float> buf(5);
            ASSERT_TRUE(f.GetTrace(8, buf.data(), 5));  // ix 1, iy 1
            // Trace 8 is 1 * 7 + 1, and each depth holds 7 * 3 = 21 values, so sample 2 has index
            // 50 and 'Z' gives 90050. Neighbouring values differ by at least 1, so a tolerance of
            // 0.5 still catches a wrong index.
            EXPECT_NEAR(buf[2], c * 1000.0f + 2 * 21 + 8, 0.5f);
        }
    }
}

TEST_F(ShotOutput, RecoveryNeedsFourCompleteGathers)
{
    app.m_bRecovery = true;
    testing::internal::CaptureStdout();
    ASSERT_EQ(calc->SaveResults(), 0);
    EXPECT_FALSE(calc->IsCalcNeeded(4));
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("Shot Point #4 is already calculated - skipped."), std::string::npos);

    // A C gather cut short, at a trace boundary or inside a trace.
    const std::string c = (const char*)calc->GetFileName(0, 'C', false, false, 0);
    const long whole = FileSize(c);
    // One trace takes a 240-byte header and six 4-byte samples, so the first length drops exactly
    // the last trace. The lengths apply to the same file in turn: the second extends it again with
    // zeros to 3 bytes short of whole, and the last leaves it empty.
    for (long cut : {whole - (240 + 4 * 6), whole - 3, 0L}) {
        SCOPED_TRACE(cut);
        ASSERT_EQ(truncate(c.c_str(), cut), 0);
        EXPECT_TRUE(calc->IsCalcNeeded(4));
    }
    // A missing file must count as incomplete too, just like the empty one.
    remove(c.c_str());
    EXPECT_TRUE(calc->IsCalcNeeded(4));

    app.m_bRecovery = false;
    EXPECT_TRUE(calc->IsCalcNeeded(4));
}

}  // namespace
