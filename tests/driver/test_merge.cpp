// Joining per-shot SEG-Y parts into one file.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <utility>
#include <sys/stat.h>
#include <unistd.h>

#include "driver/shot_name.h"
#include "driver_fixture.h"
#include "engine3d/CCalc3D.h"
#include "seisdata/SdsPC.h"

namespace {

class Merging : public DriverDir {};

// A part of `traces` traces, `samples` samples from 0 s at interval dt (s);
// sample s of trace t holds shot*100 + t + s/1000, but for the last sample
// of the last trace when `last` is given (an unstable shot's infinity).
void WritePart(const std::string& name, int shot, int traces, int samples, double dt, const float* last = nullptr)
{
    std::vector<float> data((size_t)traces * samples);
    for (int s = 0; s < samples; ++s)
        for (int t = 0; t < traces; ++t)
            data[(size_t)s * traces + t] = (float)(shot * 100 + t) + (float)s / 1000.0f;
    if (last)
        data.back() = *last;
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

bool IsFile(const std::string& path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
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

TEST_F(Merging, PartsInShotOrderAndRemovedOnlyAfterAWholeMerge)
{
    ASSERT_EQ(mkdir("a%sb", 0777), 0);  // a directory that would be a format
    for (int shot : {1, 2, 4, 5})
        WritePart("a%sb/p-" + std::to_string(shot) + ".sgy", shot, 3, 11, 0.004);
    WriteText("a%sb/p-3.sgy", "not a trace file");
    WriteText("a%sb/p-1.sgy.cr2", "cache");

    // An unreadable part fails the merge and every part stays.
    CKelvoApp app;
    testing::internal::CaptureStdout();
    EXPECT_EQ(app.MergeResults("a%sb/all.sgy", "a%%sb/p-%d.sgy", 1, 5, true), -1);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("Error! The part 'a%sb/p-3.sgy' of shot 3 cannot be read whole."), std::string::npos) << out;
    EXPECT_FALSE(FileExists("a%sb/all.sgy"));
    for (int shot = 1; shot <= 5; ++shot)
        EXPECT_TRUE(FileExists("a%sb/p-" + std::to_string(shot) + ".sgy")) << shot;

    WritePart("a%sb/p-3.sgy", 3, 3, 11, 0.004);
    testing::internal::CaptureStdout();
    const int rc = app.MergeResults("a%sb/all.sgy", "a%%sb/p-%d.sgy", 1, 5, true);
    out = testing::internal::GetCapturedStdout();
    ASSERT_EQ(rc, 0) << out;
    CSdsPC merged;
    ASSERT_TRUE(merged.OnOpen("a%sb/all.sgy", 0, 0, 0, 0));
    ASSERT_EQ(merged.m_nTraceCount, 15);
    EXPECT_EQ(merged.m_nTraceLen, 11);
    EXPECT_EQ(U16("a%sb/all.sgy", 3212), 15u);  // file header carries the total
    std::vector<float> buf(11);
    for (int i = 0; i < 15; ++i) {
        ASSERT_TRUE(merged.GetTrace(i, buf.data(), 11));
        const int shot = 1 + i / 3;
        EXPECT_NEAR(buf[10], shot * 100 + i % 3 + 0.010f, 1e-3) << i;
        EXPECT_FLOAT_EQ(merged.m_pSR[i].SrcX, (float)(shot * 10));
    }
    for (int shot = 1; shot <= 5; ++shot)
        EXPECT_FALSE(FileExists("a%sb/p-" + std::to_string(shot) + ".sgy")) << shot;
    EXPECT_FALSE(FileExists("a%sb/p-1.sgy.cr2"));
}

// Parts of other time axes are resampled onto the first part's, and one
// warning names the shots padded, cut or resampled.
TEST_F(Merging, DifferentAxesAreResampledOntoTheFirst)
{
    WritePart("p-1.sgy", 1, 2, 11, 0.004);  // 0..40 ms
    WritePart("p-2.sgy", 2, 2, 21, 0.002);  // 0..40 ms, finer
    WritePart("p-3.sgy", 3, 2, 9, 0.004);   // 0..32 ms: padded
    WritePart("p-4.sgy", 4, 2, 13, 0.004);  // 0..48 ms: cut
    WritePart("p-5.sgy", 5, 2, 11, 0.004);
    CKelvoApp app;
    testing::internal::CaptureStdout();
    ASSERT_EQ(app.MergeResults("all.sgy", "p-%d.sgy", 1, 5, false), 0);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("Warning! The traces of 'all.sgy' follow the time axis of shot 1 (0..40 ms, step 4 ms): "
                       "shot(s) 3 padded, 4 cut, 2 resampled.\n"),
              std::string::npos)
        << out;
    EXPECT_EQ(out.find("Warning!"), out.rfind("Warning!")) << out;
    CSdsPC merged;
    ASSERT_TRUE(merged.OnOpen("all.sgy", 0, 0, 0, 0));
    ASSERT_EQ(merged.m_nTraceCount, 10);
    EXPECT_EQ(merged.m_nTraceLen, 11);
    std::vector<float> buf(11);
    ASSERT_TRUE(merged.GetTrace(3, buf.data(), 11));
    // Sample k at 4k ms is sample 2k of the finer part: 201 + 2k/1000.
    EXPECT_NEAR(buf[5], 201 + 0.010f, 1e-3);
    ASSERT_TRUE(merged.GetTrace(4, buf.data(), 11));  // shot 3 ends at 32 ms, then zeros
    EXPECT_NEAR(buf[8], 300 + 0.008f, 1e-3);
    EXPECT_EQ(buf[10], 0.0f);
    ASSERT_TRUE(merged.GetTrace(6, buf.data(), 11));  // shot 4 up to 40 ms
    EXPECT_NEAR(buf[10], 400 + 0.010f, 1e-3);
    // A merge task keeps every part.
    for (int shot = 1; shot <= 5; ++shot)
        EXPECT_TRUE(FileExists("p-" + std::to_string(shot) + ".sgy")) << shot;

    // Parts of one axis: no warning.
    testing::internal::CaptureStdout();
    ASSERT_EQ(app.MergeResults("same.sgy", "p-%d.sgy", 5, 5, false), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout().find("Warning!"), std::string::npos);
}

// The merged file keeps the sample interval its parts hold, for records
// long or short enough that a reader guessing the unit from the numbers
// would take them for microseconds or seconds.
TEST_F(Merging, MergedFileKeepsThePartsSampleInterval)
{
    const struct {
        double dt;
        int samples;
        unsigned interval;  // us
    } cases[] = {
        {0.008, 12626, 8000},  // 101 s
        {0.004, 11, 4000},     // 40 ms
        {0.002, 501, 2000},    // 1 s
        {40.0, 7, 40},         // 0..240 s: too coarse for microseconds (a time field 40 m deep)
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.samples);
        for (const char* f : {"all.sgy", "p-1.sgy", "p-2.sgy", "p-1.sgy.cr2", "p-2.sgy.cr2"})
            remove(f);
        WritePart("p-1.sgy", 1, 2, c.samples, c.dt);
        WritePart("p-2.sgy", 2, 2, c.samples, c.dt);
        ASSERT_EQ(U16("p-1.sgy", 3216), c.interval);
        CKelvoApp app;
        testing::internal::CaptureStdout();
        const int rc = app.MergeResults("all.sgy", "p-%d.sgy", 1, 2, false);
        const std::string out = testing::internal::GetCapturedStdout();
        ASSERT_EQ(rc, 0) << out;
        EXPECT_EQ(out.find("Warning!"), std::string::npos) << out;
        EXPECT_EQ(U16("all.sgy", 3216), c.interval);  // binary header
        EXPECT_EQ(U16("all.sgy", 3218), c.interval);
        EXPECT_EQ(U16("all.sgy", 3220), (unsigned)c.samples);
        const long traceBytes = 240 + 4L * c.samples;
        for (int t = 0; t < 4; ++t) {
            EXPECT_EQ(U16("all.sgy", 3600 + t * traceBytes + 116), c.interval) << t;
            EXPECT_EQ(U16("all.sgy", 3600 + t * traceBytes + 114), (unsigned)c.samples) << t;
        }
        // The samples are the parts' own, and so is the axis the text
        // header states (figures and unit).
        const std::vector<unsigned char> part = Bytes("p-2.sgy"), merged = Bytes("all.sgy");
        ASSERT_EQ(merged.size(), 3600 + 4 * (size_t)traceBytes);
        EXPECT_TRUE(std::equal(part.begin(), part.begin() + 3200, merged.begin()));
        EXPECT_TRUE(std::equal(part.begin() + 3600 + 240, part.begin() + 3600 + traceBytes,
                               merged.begin() + 3600 + 2 * traceBytes + 240));
    }
}

// A merge with parts missing merges the others, names each missing shot,
// keeps every part and fails; the missing shot merged later joins the file
// as any later range does.
TEST_F(Merging, MissingPartsLeaveTheOthersMergedAndEveryPartKept)
{
    for (int shot = 1; shot <= 5; ++shot)
        WritePart("p-" + std::to_string(shot) + ".sgy", shot, 3, 7, 0.004);
    CKelvoApp app;
    testing::internal::CaptureStdout();
    ASSERT_EQ(app.MergeResults("ref.sgy", "p-%d.sgy", 1, 5, false), 0);
    testing::internal::GetCapturedStdout();
    const std::vector<unsigned char> ref = Bytes("ref.sgy"), part3 = Bytes("p-3.sgy");
    ASSERT_EQ(remove("p-3.sgy"), 0);

    for (bool removeParts : {false, true}) {
        SCOPED_TRACE(removeParts);
        remove("all.sgy");
        testing::internal::CaptureStdout();
        EXPECT_EQ(app.MergeResults("all.sgy", "p-%d.sgy", 1, 5, removeParts), -1);
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_NE(out.find("Error! Unable to open the part 'p-3.sgy' of shot 3: No such file or directory."),
                  std::string::npos)
            << out;
        EXPECT_NE(out.find("Error! 'all.sgy' is merged without shot(s) 3: every part is kept."), std::string::npos)
            << out;
        {
            CSdsPC merged;
            ASSERT_TRUE(merged.OnOpen("all.sgy", 0, 0, 0, 0));
            ASSERT_EQ(merged.m_nTraceCount, 12);
            std::vector<float> buf(7);
            for (int i = 0; i < 12; ++i) {
                ASSERT_TRUE(merged.GetTrace(i, buf.data(), 7));
                const int shot = "1245"[i / 3] - '0';
                EXPECT_NEAR(buf[0], shot * 100 + i % 3, 1e-3) << i;
            }
        }
        for (int shot : {1, 2, 4, 5})
            EXPECT_TRUE(FileExists("p-" + std::to_string(shot) + ".sgy")) << shot;
    }

    // Shot 3 computed later: its merge completes the file.
    FILE* f = fopen("p-3.sgy", "wb");
    ASSERT_TRUE(f);
    ASSERT_EQ(fwrite(part3.data(), 1, part3.size(), f), part3.size());
    fclose(f);
    testing::internal::CaptureStdout();
    const int rc = app.MergeResults("all.sgy", "p-%d.sgy", 3, 3, true);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(rc, 0) << out;
    EXPECT_EQ(Bytes("all.sgy"), ref);
    EXPECT_FALSE(FileExists("p-3.sgy"));

    // With no part of the range left but the missing one, nothing is written.
    testing::internal::CaptureStdout();
    EXPECT_EQ(app.MergeResults("all.sgy", "p-%d.sgy", 6, 6, false), -1);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(Bytes("all.sgy"), ref);
}

// A merge into an earlier merged file says which of its shots it keeps.
TEST_F(Merging, KeptEarlierShotsAreNamed)
{
    CKelvoApp app;
    auto merge = [&](int first, int last) {
        for (int shot = first; shot <= last; ++shot)
            WritePart("p-" + std::to_string(shot) + ".sgy", shot, 1, 5, 0.004);
        testing::internal::CaptureStdout();
        EXPECT_EQ(app.MergeResults("all.sgy", "p-%d.sgy", first, last, true), 0);
        return testing::internal::GetCapturedStdout();
    };
    EXPECT_EQ(merge(1, 2).find("kept"), std::string::npos);
    std::string out = merge(4, 5);
    EXPECT_NE(out.find("Warning! 2 shot(s) of the earlier merged file 'all.sgy' are kept: 1..2.\n"),
              std::string::npos)
        << out;
    out = merge(3, 3);
    EXPECT_NE(out.find("Warning! 4 shot(s) of the earlier merged file 'all.sgy' are kept: 1..2, 4..5.\n"),
              std::string::npos)
        << out;
    out = merge(1, 5);  // every shot again from its part
    EXPECT_EQ(out.find("kept"), std::string::npos) << out;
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


// A merge with a part unreadable, cut short or holding an infinity (a shot
// whose scheme became unstable), or that cannot write its file, fails
// naming the cause, and leaves the parts and an earlier merged file as they
// were, with no partial file beside them.
TEST_F(Merging, EarlierMergedFileAndPartsSurviveAFailedMerge)
{
    CKelvoApp app;
    const struct {
        const char* name;
        const char* merged;
        const char* message;
    } cases[] = {
        {"garbage part", "all.sgy", "Error! The part 'p-3.sgy' of shot 3 cannot be read whole."},
        {"truncated part", "all.sgy", "Error! The part 'p-3.sgy' of shot 3 cannot be read whole."},
        {"unstable part", "all.sgy", "Error! The part 'p-3.sgy' of shot 3 holds samples that are not finite numbers."},
        {"full disk", "full.sgy", "Error! Unable to write 'full.sgy.tmp': No space left on device"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string name = c.name;
        for (const char* f : {"all.sgy", "full.sgy", "full.sgy.tmp", "p-1.sgy", "p-2.sgy", "p-3.sgy"})
            remove(f);
        WritePart("p-1.sgy", 1, 2, 5, 0.004);
        testing::internal::CaptureStdout();
        ASSERT_EQ(app.MergeResults("all.sgy", "p-%d.sgy", 1, 1, true), 0);  // shot 1 merged, its part gone
        testing::internal::GetCapturedStdout();
        const std::vector<unsigned char> before = Bytes("all.sgy");
        ASSERT_EQ(before.size(), 3600u + 2 * (240 + 5 * 4));
        WritePart("p-2.sgy", 2, 2, 5, 0.004);
        if (name == "garbage part")
            WriteText("p-3.sgy", "not a trace file");
        if (name == "truncated part" || name == "full disk")
            WritePart("p-3.sgy", 3, 2, 5, 0.004);
        const float inf = -std::numeric_limits<float>::infinity();
        if (name == "unstable part")
            WritePart("p-3.sgy", 3, 2, 5, 0.004, &inf);
        if (name == "truncated part") {
            ASSERT_EQ(truncate("p-3.sgy", FileSize("p-3.sgy") - 7), 0);
        }
        if (name == "full disk") {
            ASSERT_EQ(symlink("all.sgy", "full.sgy"), 0);  // the earlier result, by another name
            ASSERT_EQ(symlink("/dev/full", "full.sgy.tmp"), 0);
        }
        const std::vector<unsigned char> part2 = Bytes("p-2.sgy"), part3 = Bytes("p-3.sgy");
        testing::internal::CaptureStdout();
        EXPECT_EQ(app.MergeResults(c.merged, "p-%d.sgy", 2, 3, true), -1);
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_NE(out.find(c.message), std::string::npos) << out;
        EXPECT_EQ(Bytes("all.sgy"), before);
        EXPECT_EQ(Bytes("p-2.sgy"), part2);
        EXPECT_EQ(Bytes("p-3.sgy"), part3);
        EXPECT_FALSE(FileExists("all.sgy.tmp"));
    }
    // The device stays a device.
    struct stat st;
    ASSERT_EQ(lstat("full.sgy.tmp", &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
}

// Ranges merged one after another into one file give the file that one
// merge of all parts gives, whatever the order of the ranges; a range
// whose parts are all merged already is done.
TEST_F(Merging, LaterRangesMergeIntoTheEarlierFile)
{
    CKelvoApp app;
    auto parts = [](std::initializer_list<int> shots) {
        for (int shot : shots)
            WritePart("p-" + std::to_string(shot) + ".sgy", shot, 1 + shot % 3, 7, 0.004);
    };
    auto merge = [&](int first, int last) {
        testing::internal::CaptureStdout();
        const int rc = app.MergeResults("all.sgy", "p-%d.sgy", first, last, true);
        return std::make_pair(rc, testing::internal::GetCapturedStdout());
    };
    parts({1, 2, 3, 4, 5});
    ASSERT_EQ(merge(1, 5).first, 0);
    const std::vector<unsigned char> once = Bytes("all.sgy");
    ASSERT_EQ(once.size(), 3600u + (2 + 3 + 1 + 2 + 3) * (240 + 7 * 4));

    const std::vector<std::vector<std::pair<int, int>>> orders = {
        {{1, 2}, {3, 5}}, {{4, 5}, {1, 3}}, {{3, 3}, {1, 2}, {5, 5}, {4, 4}}, {{1, 5}, {2, 3}}};
    for (const auto& ranges : orders) {
        remove("all.sgy");
        for (const auto& r : ranges) {
            for (int shot = r.first; shot <= r.second; ++shot)
                parts({shot});
            const auto m = merge(r.first, r.second);
            ASSERT_EQ(m.first, 0) << m.second;
        }
        EXPECT_EQ(Bytes("all.sgy"), once) << ranges.size() << " ranges from " << ranges[0].first;
    }

    // Nothing left to merge: the merged file stands.
    auto m = merge(1, 5);
    EXPECT_EQ(m.first, 0) << m.second;
    EXPECT_NE(m.second.find("'all.sgy' is already merged: no part of shots 1..5 is left."), std::string::npos);
    EXPECT_EQ(Bytes("all.sgy"), once);
    // A shot neither in the file nor among the parts is missing.
    m = merge(1, 6);
    EXPECT_EQ(m.first, -1);
    EXPECT_NE(m.second.find("Unable to open the part 'p-6.sgy' of shot 6"), std::string::npos) << m.second;
    EXPECT_EQ(Bytes("all.sgy"), once);
    // Unless this run skipped it.
    app.m_vMissed.push_back(CKelvoApp::MissedShot{6, "the shot lies outside the model"});
    EXPECT_EQ(merge(1, 6).first, 0);
    app.m_vMissed.clear();
}

// A merged file whose shots cannot be placed among the parts (their keys
// follow neither the shot numbers nor the survey's ids) is kept, and so are
// the parts.
TEST_F(Merging, UnplaceableEarlierShotsFailTheMerge)
{
    CKelvoApp app;
    WritePart("p-1.sgy", 1, 2, 5, 0.004);
    testing::internal::CaptureStdout();
    ASSERT_EQ(app.MergeResults("all.sgy", "p-%d.sgy", 1, 1, true), 0);
    WritePart("p-3.sgy", 7, 2, 5, 0.004);  // carries key 7
    const std::vector<unsigned char> before = Bytes("all.sgy");
    EXPECT_EQ(app.MergeResults("all.sgy", "p-%d.sgy", 3, 3, true), -1);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("Error! 'all.sgy' holds shots that cannot be placed among the parts of shots 3..3."),
              std::string::npos)
        << out;
    EXPECT_EQ(Bytes("all.sgy"), before);
    EXPECT_TRUE(FileExists("p-3.sgy"));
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

    // A range without shot 2 neither reads nor removes its part.
    testing::internal::CaptureStdout();
    EXPECT_EQ(app.MergeResults("snap.qvg", "snap-%d.qvg", 3, 4, true), 0);
    out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("No 2D snapshot frame was recorded"), std::string::npos) << out;
    EXPECT_TRUE(FileExists("snap-2.qvg"));
}

// Snapshot parts of an unstable field, holding a NaN or an infinity, are
// not joined: the join fails and every part stays.
TEST_F(Merging, SnapshotPartsHoldingNonFiniteSamplesAreNotJoined)
{
    for (float bad : {std::numeric_limits<float>::infinity(), std::nanf("")}) {
        SCOPED_TRACE(bad);
        for (int shot = 1; shot <= 2; ++shot) {
            std::vector<float> frame(2 * 2, (float)shot);
            if (shot == 2)
                frame[3] = bad;
            C3DSizeN size(2, 2, 1);
            CCubeR box(0, 0, 0.1, 10, 10, 0.1);
            CPointR src(5, 0);
            char letters[] = "Z";
            const CString name = FormatShotName("snap-%d.qvg", shot);
            remove((const char*)name);
            ASSERT_TRUE(CSdsPC().OnAddToQVG_SNAP(name, size, box, letters, src, frame.data(), nullptr, nullptr,
                                                 nullptr));
        }
        CKelvoApp app;
        testing::internal::CaptureStdout();
        EXPECT_EQ(app.MergeResults("snap.qvg", "snap-%d.qvg", 1, 2, true), 1);
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_NE(out.find("Part file 'snap-2.qvg' holds samples that are not finite numbers."), std::string::npos)
            << out;
        EXPECT_NE(out.find("Error! The 2D snapshots could not be joined into 'snap.qvg'."), std::string::npos);
        EXPECT_FALSE(FileExists("snap.qvg"));
        EXPECT_TRUE(FileExists("snap-1.qvg"));
        EXPECT_TRUE(FileExists("snap-2.qvg"));
    }
}

// A later range of snapshots joins into the earlier merged file, frames in
// shot order; a range whose parts were all joined is done.
TEST_F(Merging, SnapshotRangesJoinIntoTheEarlierFile)
{
    for (int shot = 1; shot <= 3; ++shot) {
        std::vector<float> frame(2 * 2, (float)shot);
        C3DSizeN size(2, 2, 1);
        CCubeR box(0, 0, 0.1, 10, 10, 0.1);
        CPointR src(5, 0);
        char letters[] = "Z";
        ASSERT_TRUE(CSdsPC().OnAddToQVG_SNAP(FormatShotName("snap-%d.qvg", shot), size, box, letters, src,
                                             frame.data(), nullptr, nullptr, nullptr));
    }
    CKelvoApp app;
    testing::internal::CaptureStdout();
    EXPECT_EQ(app.MergeResults("snap.qvg", "snap-%d.qvg", 2, 3, true), 0);
    EXPECT_TRUE(FileExists("snap-1.qvg"));
    EXPECT_EQ(app.MergeResults("snap.qvg", "snap-%d.qvg", 1, 1, true), 0);
    EXPECT_EQ(app.MergeResults("snap.qvg", "snap-%d.qvg", 1, 3, true), 0);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("'snap.qvg' is already merged: no part of shots 1..3 is left."), std::string::npos) << out;
    const std::vector<unsigned char> b = Bytes("snap.qvg");
    const size_t part = 296 + 4 * 4;
    ASSERT_EQ(b.size(), 3 * part);
    for (int shot = 1; shot <= 3; ++shot) {
        const unsigned char* h = b.data() + (shot - 1) * part;
        int32_t count, index;
        float value;
        memcpy(&count, h + 236, 4);
        memcpy(&index, h + 240, 4);
        memcpy(&value, h + 296, 4);
        EXPECT_EQ(count, 3);
        EXPECT_EQ(index, shot - 1);
        EXPECT_EQ(value, (float)shot);
    }
}

// A run of shots 1 and 2 over a task with time fields: the parts of
// every gather component and time field are there.
class MergingRun : public DriverDir {
protected:
    void SetUp() override
    {
        DriverDir::SetUp();
        WriteText("runtask.ini", BasicTask("", "[Time]\nType = 1\nMerge = 1\ndx = 10\ndy = 10\ndz = 10\n"));
        app.m_nSize = 1;
        app.m_nFirstShot = app.m_nStartShot = 1;
        app.m_nLastShot = 2;
        testing::internal::CaptureStdout();
        const int rc = app.ReadTask("runtask.ini");
        testing::internal::GetCapturedStdout();
        ASSERT_EQ(rc, 0);
        mkdir("out", 0777);
        for (int shot = 1; shot <= 2; ++shot) {
            for (const char* c = "XYZC"; *c; ++c)
                WritePart(Part(FILE_GATHER, *c, shot), shot, 2, 5, 0.004);
            WritePart(Part(FILE_TIME_FIELD, ' ', shot), shot, 3, 5, 10.0);
        }
    }
    std::string Merged(int kind, char c) const { return (const char*)app.m_pCalc3D->GetFileName(kind, c, false, true, 0); }
    std::string Part(int kind, char c, int shot) const
    {
        return (const char*)FormatShotName(app.m_pCalc3D->GetFileName(kind, c, true, false, 0), shot);
    }
    // The traces of a merged file, 0 when it cannot be opened.
    static int Traces(const std::string& name)
    {
        CSdsPC f;
        return f.OnOpen(name.c_str(), 0, 0, 0, 0) ? f.m_nTraceCount : 0;
    }
    CKelvoApp app;
};

// A component whose merge fails does not stop the others: every other
// component and the time field are merged, the last lines name each
// component not merged and why, the run fails and every part stays for a
// later run.
TEST_F(MergingRun, EveryComponentIsMergedThoughOneFails)
{
    const struct {
        const char* name;
        std::string why;  // after "Component 'X' is not merged: "
    } cases[] = {
        {"part cut short", "the part '" + Part(FILE_GATHER, 'X', 2) + "' of shot 2 cannot be read whole."},
        {"merged file blocked", "'" + Merged(FILE_GATHER, 'X') + "' cannot be written."},
    };
    const std::vector<unsigned char> cut = Bytes(Part(FILE_GATHER, 'X', 2));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string name = c.name;
        for (const char* k = "XYZC"; *k; ++k)
            remove(Merged(FILE_GATHER, *k).c_str());
        remove(Merged(FILE_TIME_FIELD, ' ').c_str());
        rmdir(Merged(FILE_GATHER, 'X').c_str());
        const size_t size = cut.size() - (name == "part cut short" ? 7 : 0);
        FILE* f = fopen(Part(FILE_GATHER, 'X', 2).c_str(), "wb");
        ASSERT_TRUE(f);
        ASSERT_EQ(fwrite(cut.data(), 1, size, f), size);
        fclose(f);
        if (name == "merged file blocked") {
            ASSERT_EQ(mkdir(Merged(FILE_GATHER, 'X').c_str(), 0777), 0);
        }

        testing::internal::CaptureStdout();
        const int rc = app.MergeAll();
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_NE(rc, 0) << out;
        for (char k : {'Y', 'Z', 'C'})
            EXPECT_EQ(Traces(Merged(FILE_GATHER, k)), 4) << k << "\n" << out;
        EXPECT_EQ(Traces(Merged(FILE_TIME_FIELD, ' ')), 6) << out;
        EXPECT_FALSE(IsFile(Merged(FILE_GATHER, 'X')));
        for (int shot = 1; shot <= 2; ++shot) {
            for (const char* k = "XYZC"; *k; ++k)
                EXPECT_TRUE(FileExists(Part(FILE_GATHER, *k, shot))) << *k << shot;
            EXPECT_TRUE(FileExists(Part(FILE_TIME_FIELD, ' ', shot))) << shot;
        }
        // Named once, after the last merge.
        const std::string line = "Component 'X' is not merged: " + c.why + "\n";
        const size_t at = out.find(line);
        EXPECT_NE(at, std::string::npos) << out;
        EXPECT_GT(at, out.find("Merging Time Field...max energy")) << out;
        EXPECT_EQ(at, out.rfind(line)) << out;
        EXPECT_EQ(out.find("is not merged:", at + line.size()), std::string::npos) << out;
    }
}

// A shot with some of its parts was computed: the one gone before the
// merge is a missing part, so the run fails and keeps every part, while
// the other components hold the shot; no line says the shot was not
// computed.
TEST_F(MergingRun, ShotWithAComponentGoneIsMergedWithoutIt)
{
    ASSERT_EQ(remove(Part(FILE_GATHER, 'Z', 1).c_str()), 0);
    testing::internal::CaptureStdout();
    app.FindMissedShots();
    const int rc = app.MergeAll();
    const bool missed = app.ReportMissedShots();
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(rc, -1) << out;
    EXPECT_FALSE(missed) << out;
    EXPECT_NE(out.find("Error! '" + Merged(FILE_GATHER, 'Z') + "' is merged without shot(s) 1: every part is kept."),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("Component 'Z' is merged without shot(s) 1"), std::string::npos) << out;
    EXPECT_EQ(Traces(Merged(FILE_GATHER, 'Z')), 2);
    for (char k : {'X', 'Y', 'C'})
        EXPECT_EQ(Traces(Merged(FILE_GATHER, k)), 4) << k;
    for (int shot = 1; shot <= 2; ++shot)
        for (const char* k = "XYC"; *k; ++k)
            EXPECT_TRUE(FileExists(Part(FILE_GATHER, *k, shot))) << *k << shot;
    EXPECT_TRUE(FileExists(Part(FILE_GATHER, 'Z', 2)));
}

TEST_F(Merging, MergeTaskWithoutA3DEngine)
{
    CKelvoApp app;  // no engine object, as for a vertical-incidence task
    testing::internal::CaptureStdout();
    EXPECT_NE(app.MergeAll(), 0);
    testing::internal::GetCapturedStdout();
}

}  // namespace
