// Joining per-shot SEG-Y parts into one file.
#include <cstdio>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

#include "driver/shot_name.h"
#include "driver_fixture.h"
#include "engine3d/CCalc3D.h"
#include "seisdata/SdsPC.h"

namespace {

class Merging : public DriverDir {};

// A part of `traces` traces, `samples` samples from 0 s at interval dt (s);
// sample s of trace t holds shot*100 + t + s/1000.
void WritePart(const std::string& name, int shot, int traces, int samples, double dt)
{
    std::vector<float> data((size_t)traces * samples);
    for (int s = 0; s < samples; ++s)
        for (int t = 0; t < traces; ++t)
            data[(size_t)s * traces + t] = (float)(shot * 100 + t) + (float)s / 1000.0f;
    std::vector<SDS_TRACEINFO> recs((size_t)traces);
    for (int t = 0; t < traces; ++t) {
        memset(&recs[(size_t)t], 0, sizeof(SDS_TRACEINFO));
        recs[(size_t)t].SrcX = (float)(shot * 10);
        recs[(size_t)t].RecX = (float)(t * 5);
        recs[(size_t)t].Part = shot;
    }
    CSdsPC f;
    ASSERT_TRUE(f.OnSave(name.c_str(), data.data(), CRectR(1, 0, traces, (samples - 1) * dt), CSizeN(traces, samples),
                         0, 0, false, recs.data(), UNIT_SEC));
}

unsigned U16(const std::string& path, long at)
{
    FILE* f = fopen(path.c_str(), "rb");
    unsigned char b[2] = {0, 0};
    if (f) {
        fseek(f, at, SEEK_SET);
        if (fread(b, 1, 2, f) != 2)
            b[0] = b[1] = 0;
        fclose(f);
    }
    return (unsigned)b[0] << 8 | b[1];
}

TEST(ShotName, NeverAFormat)
{
    const struct {
        const char* pattern;
        int shot;
        const char* name;
    } cases[] = {
        {"out/m+Gath3DAPUz-%d.sgy", 7, "out/m+Gath3DAPUz-7.sgy"},
        {"a%%sb/m-%d.sgy", 12, "a%sb/m-12.sgy"},
        {"%s%n%x-%d.sgy", 3, "%s%n%x-3.sgy"},  // stray '%' stay as they are
        {"m-%d.sgy%", -1, "m--1.sgy%"},
    };
    for (const auto& c : cases)
        EXPECT_STREQ((const char*)FormatShotName(c.pattern, c.shot), c.name) << c.pattern;
}

TEST_F(Merging, PartsInShotOrderAndOnlyWholePartsRemoved)
{
    ASSERT_EQ(mkdir("a%sb", 0777), 0);  // a directory that would be a format
    for (int shot : {1, 2, 4, 5})
        WritePart("a%sb/p-" + std::to_string(shot) + ".sgy", shot, 3, 11, 0.004);
    WriteText("a%sb/p-3.sgy", "not a trace file");
    WriteText("a%sb/p-1.sgy.cr2", "cache");

    CKelvoApp app;
    testing::internal::CaptureStdout();
    const int rc = app.MergeResults("a%sb/all.sgy", "a%%sb/p-%d.sgy", 1, 5, true);
    const std::string out = testing::internal::GetCapturedStdout();
    ASSERT_EQ(rc, 0) << out;
    EXPECT_NE(out.find("Unable to open file 'a%sb/p-3.sgy'. Skipped."), std::string::npos) << out;

    CSdsPC merged;
    ASSERT_TRUE(merged.OnOpen("a%sb/all.sgy", 0, 0, 0, 0));
    ASSERT_EQ(merged.m_nTraceCount, 12);
    EXPECT_EQ(merged.m_nTraceLen, 11);
    EXPECT_EQ(U16("a%sb/all.sgy", 3212), 12u);  // file header carries the total
    const int shots[4] = {1, 2, 4, 5};
    std::vector<float> buf(11);
    for (int i = 0; i < 12; ++i) {
        ASSERT_TRUE(merged.GetTrace(i, buf.data(), 11));
        const int shot = shots[i / 3];
        EXPECT_NEAR(buf[10], shot * 100 + i % 3 + 0.010f, 1e-3) << i;
        EXPECT_FLOAT_EQ(merged.m_pSR[i].SrcX, (float)(shot * 10));
    }
    // The skipped part stays; the merged ones and their companions go.
    EXPECT_TRUE(FileExists("a%sb/p-3.sgy"));
    for (int shot : {1, 2, 4, 5})
        EXPECT_FALSE(FileExists("a%sb/p-" + std::to_string(shot) + ".sgy")) << shot;
    EXPECT_FALSE(FileExists("a%sb/p-1.sgy.cr2"));
}

TEST_F(Merging, DifferentAxesAreResampledOntoTheFirst)
{
    WritePart("p-1.sgy", 1, 2, 11, 0.004);  // 0..40 ms
    WritePart("p-2.sgy", 2, 2, 21, 0.002);  // 0..40 ms, finer
    CKelvoApp app;
    testing::internal::CaptureStdout();
    ASSERT_EQ(app.MergeResults("all.sgy", "p-%d.sgy", 1, 2, false), 0);
    testing::internal::GetCapturedStdout();
    CSdsPC merged;
    ASSERT_TRUE(merged.OnOpen("all.sgy", 0, 0, 0, 0));
    ASSERT_EQ(merged.m_nTraceCount, 4);
    EXPECT_EQ(merged.m_nTraceLen, 11);
    std::vector<float> buf(11);
    ASSERT_TRUE(merged.GetTrace(3, buf.data(), 11));
    // Sample k at 4k ms is sample 2k of the finer part: 201 + 2k/1000.
    EXPECT_NEAR(buf[5], 201 + 0.010f, 1e-3);
    // A merge task keeps every part.
    EXPECT_TRUE(FileExists("p-1.sgy"));
    EXPECT_TRUE(FileExists("p-2.sgy"));
}

TEST_F(Merging, Failures)
{
    WritePart("p-1.sgy", 1, 2, 5, 0.004);
    CKelvoApp app;
    testing::internal::CaptureStdout();
    EXPECT_EQ(app.MergeResults(".sgy", "p-%d.sgy", 1, 1, true), -10);
    EXPECT_EQ(app.MergeResults("all.txt", "p-%d.sgy", 1, 1, true), -11);
    EXPECT_EQ(app.MergeResults("missing/all.sgy", "p-%d.sgy", 1, 1, true), -1);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("Unable to open file 'missing/all.sgy' for writing! The results has not been merged!"),
              std::string::npos);
    EXPECT_TRUE(FileExists("p-1.sgy"));  // a failed merge deletes nothing
    EXPECT_FALSE(FileExists("all.txt"));
}

std::vector<unsigned char> Bytes(const std::string& path)
{
    std::vector<unsigned char> b;
    FILE* f = fopen(path.c_str(), "rb");
    if (!f)
        return b;
    int c;
    while ((c = fgetc(f)) != EOF)
        b.push_back((unsigned char)c);
    fclose(f);
    return b;
}

// A merge that has nothing to write, or cannot write all of it, fails and
// leaves an earlier merged file as it was, with no partial file beside it.
TEST_F(Merging, EarlierMergedFileSurvivesAFailedMerge)
{
    WritePart("p-1.sgy", 1, 2, 5, 0.004);
    CKelvoApp app;
    testing::internal::CaptureStdout();
    ASSERT_EQ(app.MergeResults("all.sgy", "p-%d.sgy", 1, 1, false), 0);
    testing::internal::GetCapturedStdout();
    const std::vector<unsigned char> before = Bytes("all.sgy");
    ASSERT_EQ(before.size(), 3600u + 2 * (240 + 5 * 4));

    WriteText("p-3.sgy", "not a trace file");
    ASSERT_EQ(symlink("/dev/full", "full.sgy.tmp"), 0);
    const struct {
        const char* name;
        const char* merged;
        int first, last;
        const char* message;
    } cases[] = {
        {"no part in the range", "all.sgy", 2, 4, "Error! No trace of shots 2..4 could be read for 'all.sgy'"},
        {"no part in a range of its own", "all.sgy", 0, 0, "Error! No trace of shots 0..0 could be read"},
        {"full disk", "full.sgy", 1, 1, "Error! Unable to write 'full.sgy.tmp': No space left on device"},
    };
    for (const auto& c : cases) {
        if (std::string(c.merged) == "full.sgy") {
            ASSERT_EQ(symlink("all.sgy", "full.sgy"), 0);  // the earlier result, by another name
        }
        testing::internal::CaptureStdout();
        EXPECT_EQ(app.MergeResults(c.merged, "p-%d.sgy", c.first, c.last, true), -1) << c.name;
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_NE(out.find(c.message), std::string::npos) << c.name << "\n" << out;
        EXPECT_EQ(Bytes("all.sgy"), before) << c.name;
        EXPECT_FALSE(FileExists("all.sgy.tmp")) << c.name;
    }
    // A failed merge removes no part, and the device stays a device.
    EXPECT_TRUE(FileExists("p-1.sgy"));
    struct stat st;
    ASSERT_EQ(lstat("full.sgy.tmp", &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
}

// 2D snapshot parts: none to join is only noted; a join that fails is an
// error naming the file.
TEST_F(Merging, SnapshotJoin)
{
    CKelvoApp app;
    testing::internal::CaptureStdout();
    EXPECT_EQ(app.MergeResults("snap.qvg", "snap-%d.qvg", 1, 4, true), 0);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("No 2D snapshot frame was recorded: 'snap.qvg' is not written."), std::string::npos) << out;
    EXPECT_FALSE(FileExists("snap.qvg"));

    WriteText("snap-2.qvg", "not a snapshot file");
    testing::internal::CaptureStdout();
    EXPECT_EQ(app.MergeResults("snap.qvg", "snap-%d.qvg", 1, 4, true), 1);
    out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("Error! The 2D snapshots could not be joined into 'snap.qvg'."), std::string::npos) << out;
    EXPECT_TRUE(FileExists("snap-2.qvg"));
    EXPECT_FALSE(FileExists("snap.qvg"));
}

TEST_F(Merging, RunFailsWhenAGatherMergeFailsThoughALaterMergeSucceeds)
{
    WriteText("runtask.ini", BasicTask("", "[Time]\nType = 1\nMerge = 1\ndx = 10\ndy = 10\ndz = 10\n"));
    CKelvoApp app;
    app.m_nSize = 1;
    app.m_nFirstShot = app.m_nStartShot = 1;
    app.m_nLastShot = 1;
    testing::internal::CaptureStdout();
    ASSERT_EQ(app.ReadTask("runtask.ini"), 0);
    ASSERT_EQ(app.m_pCalc3D->m_nTimeFieldType, 1);
    // The merged X gather cannot be written: a directory has its name.
    const CString x = app.m_pCalc3D->GetFileName(0, 'X', false, true, 0);
    ASSERT_EQ(mkdir(x, 0777), 0);
    const int rc = app.MergeAll();
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(rc, 0) << out;
    EXPECT_NE(out.find("Merging Time Field...max energy"), std::string::npos) << out;
    EXPECT_EQ(out.find("Merging component 'Y'"), std::string::npos) << out;
}

TEST_F(Merging, MergeTaskWithoutA3DEngine)
{
    CKelvoApp app;  // no engine object, as for a vertical-incidence task
    testing::internal::CaptureStdout();
    EXPECT_NE(app.MergeAll(), 0);
    testing::internal::GetCapturedStdout();
}

}  // namespace
