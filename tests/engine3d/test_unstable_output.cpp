// What an unstable shot leaves behind: no gather, time field, 2D snapshot
// frame or 3D snapshot holding a NaN or an infinity is written under its
// final name, and the shot ends with RC_UNSTABLE and the warning.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "engine3d/finite_samples.h"
#include "group_fixture.h"
#include "recording_calc3d.h"
#include "scratch_dir.h"
#include "seisdata/SdsPC.h"

namespace {

const char* const kWarning =
    "!!!WARNING: The calculation scheme is unstable: further calculations are impossible! Please decrease dt.\n";

bool Exists(const CString& path)
{
    struct stat st;
    return stat((const char*)path, &st) == 0;
}

std::vector<unsigned char> Bytes(const CString& path)
{
    std::vector<unsigned char> b;
    if (FILE* f = fopen((const char*)path, "rb")) {
        int c;
        while ((c = fgetc(f)) != EOF)
            b.push_back((unsigned char)c);
        fclose(f);
    }
    return b;
}

// The samples of a QVG file of one part: the float32 data behind its
// 296-byte header.
std::vector<float> QvgSamples(const CString& path)
{
    const std::vector<unsigned char> b = Bytes(path);
    std::vector<float> v(b.size() > 296 ? (b.size() - 296) / 4 : 0);
    if (!v.empty())
        memcpy(v.data(), b.data() + 296, v.size() * 4);
    return v;
}

// Every sample of every trace of a SEG-Y file as the reader gives it, NaN
// and infinities counted (the reader turns a NaN into 0).
bool SegyAllFinite(const CString& path, int* traces)
{
    CSdsPC f;
    if (!f.OnOpen(path, 0, 0, 0, 0))
        return false;
    *traces = f.m_nTraceCount;
    std::vector<float> t((size_t)f.m_nTraceLen);
    for (int i = 0; i < f.m_nTraceCount; ++i)
        if (!f.GetTrace(i, t.data(), f.m_nTraceLen) || !AllSamplesFinite(t.data(), t.size()))
            return false;
    return f.m_nNonFiniteSamples == 0;
}

// A back-end whose read-backs give finite ramps, except that the buffers of
// the letters in `bad` ('0' + kind for a time field) carry `badValue` in one
// sample, as an unstable scheme leaves them.
class CScriptedCalc3D : public CRecordingCalc3D {
public:
    using CRecordingCalc3D::CRecordingCalc3D;
    std::string bad;
    float badValue = std::numeric_limits<float>::infinity();
    std::vector<float> gather, section, field;

    float* Fill(std::vector<float>& v, size_t n, char letter)
    {
        v.assign(n, 0.0f);
        for (size_t i = 0; i < n; ++i)
            v[i] = (float)letter + 0.25f * (float)i;
        if (n > 0 && bad.find(letter) != std::string::npos)
            v[n / 2] = badValue;
        return v.data();
    }
    float* GrabShotgather(char c) override { return Fill(gather, m_vReceiverCells.size() * m_nTraceLen, c); }
    float* Grab2DSnapshot(char, char c) override { return Fill(section, (size_t)m_nNx * m_nNz, c); }
    float* GrabTimeField(int kind) override
    {
        return Fill(field, (size_t)m_nTfSize[0] * m_nTfSize[1] * m_nTfSize[2], (char)('0' + kind));
    }
    float* Grab3DSnapshot(CCubeN&, C3DSizeN& size, char c) override
    {
        std::vector<float> v;
        Fill(v, (size_t)size.nx * size.ny * size.nz, c);
        float* cube = new float[v.size()];
        memcpy(cube, v.data(), v.size() * sizeof(float));
        return cube;
    }
};

class UnstableOutput : public ::testing::Test {
protected:
    kelvo_test::ScratchDir dir{"kelvo-unstable-"};
    CKelvoAppSettings app;
    CScriptedCalc3D calc{app};
    std::string out;

    void SetUp() override
    {
        ASSERT_TRUE(dir.Made());
        app.m_strOutputDir = (dir.path() + "/").c_str();
        app.m_strModelP = "vp.sgy";
        app.m_nMethod = METHOD_ACOUSTIC;
        app.m_dTraceT0 = 0;
        app.m_dTraceDt = 0.004;
        // 11 x 7 x 9 cells of 10 m, a border of 2: user area 20..80 x 20..40 x 20..60.
        calc.m_dStep = 10;
        calc.m_nBorder = 2;
        calc.m_nNx = 11;
        calc.m_nNy = 7;
        calc.m_nNz = 9;
        calc.m_nNzGlobal = 9;
        calc.m_cubeGrid = CCubeR(0, 0, 0, 100, 60, 80);
        calc.m_nShot = 3;
        calc.m_ptShot = C3DPointR(50, 30, 20);
        calc.m_nTraceLen = 6;
        for (int t = 0; t < 3; ++t) {
            calc.m_vReceivers.push_back(C3DPointR(20.0 + 10 * t, 30, 20));
            calc.m_vReceiverCells.push_back((uint64_t)t);
        }
        calc.m_nTimeFieldType = 3;
        calc.m_nTfSize[0] = 4;
        calc.m_nTfSize[1] = 2;
        calc.m_nTfSize[2] = 3;
        calc.m_dTfStep[0] = calc.m_dTfStep[1] = calc.m_dTfStep[2] = 20;
    }
    template <class F>
    int Quiet(F f)
    {
        testing::internal::CaptureStdout();
        const int rc = f();
        out = testing::internal::GetCapturedStdout();
        return rc;
    }
    CString Gather(char c) const { return calc.GetFileName(FILE_GATHER, c, false, false, 0); }
    CString TimeField(int k) const { return calc.GetFileName(FILE_TIME_FIELD, ' ', false, false, k); }
};

// A bad sample in any gather, a NaN or an infinity of either sign: the
// shot's save ends with the warning and RC_UNSTABLE, and none of its
// gathers and time fields is left, also not those written before the bad
// one. A clean shot writes them all.
TEST_F(UnstableOutput, NoGatherOrTimeFieldOfAnUnstableShot)
{
    const float inf = std::numeric_limits<float>::infinity();
    const struct {
        const char* bad;
        float value;
    } cases[] = {{"Z", inf}, {"X", -inf}, {"C", std::nanf("")}, {"Y", inf}, {"", 0.0f}};
    for (const auto& k : cases) {
        SCOPED_TRACE(std::string("bad ") + k.bad);
        calc.bad = k.bad;
        calc.badValue = k.value;
        const bool clean = !*k.bad;
        EXPECT_EQ(Quiet([&] { return calc.SaveResults(); }), clean ? 0 : RC_UNSTABLE) << out;
        EXPECT_EQ(out.find(kWarning) != std::string::npos, !clean) << out;
        for (char c : {'Z', 'X', 'Y', 'C'}) {
            int traces = 0;
            EXPECT_EQ(Exists(Gather(c)), clean) << c;
            if (clean) {
                EXPECT_TRUE(SegyAllFinite(Gather(c), &traces)) << c;
                EXPECT_EQ(traces, 3);
            }
        }
        for (int kind : {0, 1})
            EXPECT_EQ(Exists(TimeField(kind)), clean) << kind;
        for (char c : {'Z', 'X', 'Y', 'C'})
            remove((const char*)Gather(c));
        for (int kind : {0, 1})
            remove((const char*)TimeField(kind));
    }
}

// A time field holding an infinity is not written; the other kind is.
TEST_F(UnstableOutput, TimeFieldWithABadSampleIsNotWritten)
{
    calc.bad = "1";
    EXPECT_EQ(Quiet([&] { return calc.SaveTimeField(TimeField(1), 1); }), RC_UNSTABLE);
    EXPECT_NE(out.find(kWarning), std::string::npos) << out;
    EXPECT_FALSE(Exists(TimeField(1)));
    EXPECT_EQ(Quiet([&] { return calc.SaveTimeField(TimeField(0), 0); }), 0) << out;
    int traces = 0;
    EXPECT_TRUE(SegyAllFinite(TimeField(0), &traces));
    EXPECT_EQ(traces, 8);
}

// A 2D snapshot whose section holds a bad sample appends no frame: the
// file keeps the frames taken before, all finite.
TEST_F(UnstableOutput, SnapshotFrameOfAnUnstableFieldIsNotAppended)
{
    const CString name = calc.GetFileName(FILE_SNAPSHOT_2D, ' ', false, false, 0);
    calc.m_dSnapNext = 0.1;
    ASSERT_EQ(Quiet([&] { return calc.AppendQvg2DSnapshot(name, 'X', "ZXYC", 10, false); }), 0) << out;
    const std::vector<unsigned char> first = Bytes(name);
    ASSERT_FALSE(first.empty());
    for (float bad : {std::numeric_limits<float>::infinity(), std::nanf("")}) {
        calc.bad = "Y";
        calc.badValue = bad;
        calc.m_dSnapNext += 0.1;
        EXPECT_EQ(Quiet([&] { return calc.AppendQvg2DSnapshot(name, 'X', "ZXYC", 10, false); }), RC_UNSTABLE);
        EXPECT_NE(out.find(kWarning), std::string::npos) << out;
        EXPECT_EQ(Bytes(name), first) << bad;
    }
    const std::vector<float> samples = QvgSamples(name);
    EXPECT_EQ(samples.size(), 7u * 5 * 4);  // one frame of 7 x 5 cells, four components
    EXPECT_TRUE(AllSamplesFinite(samples.data(), samples.size()));
}

// A 3D snapshot component holding a bad sample leaves no file; the other
// components of that time are written.
TEST_F(UnstableOutput, ThreeDSnapshotOfAnUnstableFieldIsNotWritten)
{
    calc.m_vSnap3DShots = {0};
    calc.m_vSnap3DTimes = {0.2};
    strcpy(calc.m_szSnap3DComponents, "ZC");
    calc.m_dSnap3DStep[0] = calc.m_dSnap3DStep[1] = calc.m_dSnap3DStep[2] = 10;
    ASSERT_EQ(calc.Init3DSnapshots(), 0);
    calc.bad = "C";
    calc.badValue = -std::numeric_limits<float>::infinity();
    calc.m_dTimeNow = 0.25;
    EXPECT_EQ(Quiet([&] { return calc.Save3DSnapshots(); }), RC_UNSTABLE);
    EXPECT_NE(out.find(kWarning), std::string::npos) << out;
    EXPECT_FALSE(Exists(calc.GetFileName(FILE_SNAPSHOT_3D, 'C', false, false, 0.2)));
    int traces = 0;
    EXPECT_TRUE(SegyAllFinite(calc.GetFileName(FILE_SNAPSHOT_3D, 'Z', false, false, 0.2), &traces));
    EXPECT_EQ(traces, 7 * 3);
}

// A real shot on the CPU back-end that blows up though its dt of 1 ms lies
// within the limit of its fastest velocity (2870 m/s on 10 m cells: about
// 1.7 ms): every other cell holds 100 times the density, and each update
// reads the modulus of one cell with the buoyancy of its neighbour. With a
// 2D snapshot every step and a 3D snapshot at every step's time, the shot
// ends unstable, and the snapshots it leaves, taken before, hold finite
// samples only.
TEST(UnstableShot, SnapshotsLeftBehindAreFinite)
{
    for (int method : {METHOD_ACOUSTIC, METHOD_ELASTIC, METHOD_ORTHORHOMBIC}) {
        SCOPED_TRACE(method);
        kelvo_test::ScratchDir dir("kelvo-unstable-shot-");
        ASSERT_TRUE(dir.Made());
        GroupShot shot;
        shot.method = method;
        shot.densityRatio = 100;
        shot.steps = 120;
        shot.receivers = {{5, 9, 12}, {14, 9, 20}};
        SlabRun run;
        run.app.m_strOutputDir = (dir.path() + "/").c_str();
        run.app.m_strModelP = "vp.sgy";
        ASSERT_EQ(run.Build(shot, 1, 0), 0);
        CSlabCalc& c = *run.calc;
        c.m_nSnapEvery = 1;
        c.m_dSnapT0 = shot.dt;
        c.m_dSnapDt = shot.dt;
        c.m_vSnap3DShots = {0};
        for (int s = 1; s <= shot.steps; ++s)
            c.m_vSnap3DTimes.push_back(s * shot.dt);
        strcpy(c.m_szSnap3DComponents, "Z");
        c.m_dSnap3DStep[0] = c.m_dSnap3DStep[1] = c.m_dSnap3DStep[2] = 10;
        testing::internal::CaptureStdout();
        const int rc = c.Calculate();
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(rc, RC_UNSTABLE) << out;
        EXPECT_NE(out.find(kWarning), std::string::npos);

        const std::vector<float> frames = QvgSamples(c.GetFileName(FILE_SNAPSHOT_2D, ' ', false, false, 0));
        EXPECT_FALSE(frames.empty()) << "frames before the instability";
        EXPECT_TRUE(AllSamplesFinite(frames.data(), frames.size()));
        int files = 0;
        for (double t : c.m_vSnap3DTimes) {
            const CString name = c.GetFileName(FILE_SNAPSHOT_3D, 'Z', false, false, t);
            if (!Exists(name))
                continue;
            ++files;
            int traces = 0;
            EXPECT_TRUE(SegyAllFinite(name, &traces)) << t;
        }
        EXPECT_GT(files, 0);
        EXPECT_LT(files, shot.steps) << "the shot ran to its end";
    }
}

}  // namespace
