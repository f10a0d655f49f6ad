// QVG files of several parts and the ".cr2" header cache.

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "TraceFixtures.h"
#include "seisdata/SdsPC.h"

using namespace fixtures;

namespace
{
// Three parts of 10, 20 and 5 traces, 3 time samples each; the value of
// trace t, sample k of part p is 1000 p + 10 t + k.
std::vector<QvgPart> ThreeParts()
{
    std::vector<QvgPart> parts;
    // The parts differ in trace count, so a wrong part boundary moves the records that follow it.
    // The running starts are 0, 10 and 30.
    const int n1s[3] = {10, 20, 5};
    for (int p = 0; p < 3; p++)
    {
        QvgPart q;
        q.n1 = n1s[p];
        q.n2 = 3;
        q.parts = 3;
        q.x0 = 100.0f * p;
        q.dx = 10;
        // The last position is inclusive: part 0 covers 0 to 90, part 1 covers 100 to 290 and part
        // 2 covers 200 to 240. Part 1 therefore holds the largest position although it is not the
        // last part.
        q.x1 = q.x0 + 10.0f * (q.n1 - 1);
        q.srcX = 5.0f + p;
        q.srcZ = 2.0f;
        q.t0 = 0;
        q.dt = 0.002f;
        // The times are in seconds: 0, 0.002 and 0.004 give the three samples that n2 states.
        q.t1 = 0.004f;
        // Samples run in the outer loop and traces in the inner one, so the values of one trace
        // lie n1 apart in the data.
        for (int k = 0; k < q.n2; k++)
            for (int t = 0; t < q.n1; t++) q.data.push_back(1000.0f * p + 10.0f * t + k);
        parts.push_back(q);
    }
    return parts;
}
// Sets a file's last write time (seconds since the epoch).
void SetWriteTime(const std::string& path, time_t t)
{
    struct timespec times[2];
    // Both the access and the write time are set, with zero nanoseconds, so the time is a whole
    // second and compares exactly with the one stored in the cache.
    times[0].tv_sec = times[1].tv_sec = t;
    times[0].tv_nsec = times[1].tv_nsec = 0;
    // A failed ASSERT in a void helper leaves the helper alone; the calling test is marked as
    // failed but goes on.
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

// Returns the 64-bit time at bytes 12 to 19 of the cache, or 0 when the file is shorter than 20
// bytes. It is copied out with memcpy because byte 12 need not be aligned for an int64_t.
int64_t StoredWriteTime(const std::string& cachePath)
{
    const std::vector<unsigned char> c = ReadBytes(cachePath);
    int64_t t = 0;
    if (c.size() >= 20) memcpy(&t, &c[12], 8);
    return t;
}

// A fixed time makes the numbers in the expected messages predictable: a file written 60 seconds
// later must be reported as 1600000060.
const time_t kWritten = 1600000000;
}  // namespace

TEST(QvgOpen, ThreePartsGiveEveryRecord)
{
    TempDir dir;
    std::string path = dir.File("g.qvg");
    WriteBytes(path, QvgBytes(ThreeParts()));
    CSdsPC f;
    ASSERT_TRUE(f.OnOpen(path.c_str()));
    // 10 + 20 + 5 traces. This is an ASSERT because the loop below indexes m_pSR up to 34.
    ASSERT_EQ(f.m_nTraceCount, 35);
    EXPECT_EQ(f.m_nParts, 3);
    EXPECT_EQ(f.m_nTraceLen, 3);
    EXPECT_EQ(f.m_Unit, UNIT_MSEC);
    // The file holds 0.004 and 0.002 seconds as floats and the reader gives milliseconds, hence 4
    // and 2 with a small tolerance.
    EXPECT_NEAR(f.m_traseParam[1], 4, 1e-5);
    EXPECT_NEAR(f.m_traseParam[2], 2, 1e-5);
    EXPECT_EQ(f.m_traseXY[0], 0);
    EXPECT_EQ(f.m_traseXY[1], 290);
    EXPECT_EQ(f.m_cComponent, 'Z');
    // A part takes a header of 296 bytes plus 4 bytes per value: 416, 536 and 356 bytes. Part 1
    // thus starts at 416 and part 2 at 416 + 536 = 952.
    const int64_t partBytes[3] = {296 + 4 * 30, 296 + 4 * 60, 296 + 4 * 15};
    // i counts through the whole file while t restarts in each part: trace 0 of part 2 is record
    // 30.
    int i = 0;
    for (int p = 0; p < 3; p++)
    {
        int n1 = p == 0 ? 10 : (p == 1 ? 20 : 5);
        int64_t offset = p == 0 ? 0 : (p == 1 ? partBytes[0] : partBytes[0] + partBytes[1]);
        for (int t = 0; t < n1; t++, i++)
        {
            const SDS_TRACEINFO& r = f.m_pSR[i];
            EXPECT_EQ(r.Part, p);
            EXPECT_EQ(r.FileId, p);
            EXPECT_EQ(r.TraceId, t);
            // Records of one part share the offset of that part's start; TraceId tells them apart.
            EXPECT_EQ((int64_t)r.Offset, offset);  // a copy: the record is packed
            EXPECT_EQ(r.SrcX, 5.0f + p);
            EXPECT_EQ(r.SrcZ, 2.0f);
            EXPECT_EQ(r.RecX, 100.0f * p + 10.0f * t);
            float v[4];
            // One value more than the trace holds is requested, to show that the last sample is
            // repeated into v[3].
            ASSERT_TRUE(f.GetTrace(i, v, 4));
            for (int k = 0; k < 3; k++) EXPECT_EQ(v[k], 1000.0f * p + 10.0f * t + k);
            EXPECT_EQ(v[3], v[2]);
        }
    }
}

// A later part of longer traces gives the trace axis (shorter traces repeat
// their last value); the horizontal axis spans every part at the finest step.
TEST(QvgOpen, LongestPartGivesTheTraceAxis)
{
    TempDir dir;
    std::string path = dir.File("l.qvg");
    std::vector<QvgPart> parts = ThreeParts();
    QvgPart& longer = parts[1];
    longer.n2 = 5;
    longer.t1 = 0.008f;
    // The new sample count needs 20 * 5 = 100 values, so the 60 made by ThreeParts are replaced.
    longer.data.clear();
    for (int k = 0; k < longer.n2; k++)
        for (int t = 0; t < longer.n1; t++) longer.data.push_back(1000.0f + 10.0f * t + k);
    QvgPart& finer = parts[2];
    finer.x0 = -50;
    finer.dx = 5;
    // Five traces at step 5 from -50 end at -30, which keeps x0, dx, x1 and n1 of this part
    // consistent.
    finer.x1 = -30;
    WriteBytes(path, QvgBytes(parts));
    CSdsPC f;
    ASSERT_TRUE(f.OnOpen(path.c_str()));
    ASSERT_EQ(f.m_nTraceCount, 35);
    EXPECT_EQ(f.m_nTraceLen, 5);
    EXPECT_NEAR(f.m_traseParam[0], 0, 1e-5);
    EXPECT_NEAR(f.m_traseParam[1], 8, 1e-5);
    EXPECT_NEAR(f.m_traseParam[2], 2, 1e-5);
    // The start comes from part 2, the stop from part 1 and the step from part 2, so no single
    // part supplies the whole axis.
    EXPECT_EQ(f.m_traseXY[0], -50);
    EXPECT_EQ(f.m_traseXY[1], 290);
    EXPECT_EQ(f.m_traseXY[2], 5);
    float v[5];
    ASSERT_TRUE(f.GetTrace(13, v, 5));  // part 1, trace 3
    for (int k = 0; k < 5; k++) EXPECT_EQ(v[k], 1030.0f + k);
    // Trace 0 belongs to part 0 and has the samples 0, 1, 2; the 2 fills the two places up to the
    // length of the longest part.
    ASSERT_TRUE(f.GetTrace(0, v, 5));
    const float shortTrace[5] = {0, 1, 2, 2, 2};
    for (int k = 0; k < 5; k++) EXPECT_EQ(v[k], shortTrace[k]);
}

TEST(QvgOpen, ComponentChoiceReadsItsSlot)
{
    TempDir dir;
    std::string path = dir.File("c.qvg");
    QvgPart q;
    q.n1 = 2;
    q.n2 = 2;
    q.components = 2;
    q.letters = "XZ";
    q.dt = 0.001f;
    q.t1 = 0.001f;
    // component fastest, then trace, then sample
    q.data = {1, 2, 3, 4, 5, 6, 7, 8};
    WriteBytes(path, QvgBytes({q}));
    CSdsPC f;
    ASSERT_TRUE(f.OnOpen(path.c_str()));
    // With both letters present and no choice made, the first letter of the file is taken.
    EXPECT_EQ(f.m_cComponent, 'X');
    float v[2];
    ASSERT_TRUE(f.GetTrace(1, v, 2));
    // Component c of trace t, sample k stands at c + 2 * (t + 2 * k). For trace 1 and 'X' that is
    // index 2 and 6, with the values 3 and 7; 'Z' is one place further, with 4 and 8.
    EXPECT_EQ(v[0], 3);
    EXPECT_EQ(v[1], 7);
    // The member is consulted when a trace is read, so changing it takes effect without opening
    // the file again.
    f.m_cComponent = 'Z';
    ASSERT_TRUE(f.GetTrace(1, v, 2));
    EXPECT_EQ(v[0], 4);
    EXPECT_EQ(v[1], 8);
}

TEST(HeaderCache, RoundTripGivesIdenticalRecords)
{
    TempDir dir;
    std::string path = dir.File("g.qvg");
    WriteBytes(path, QvgBytes(ThreeParts()));
    CSdsPC parsed;
    ASSERT_TRUE(parsed.OnOpen(path.c_str()));
    // No cache exists yet, so these records come from the file itself and serve as the reference.
    EXPECT_EQ(parsed.m_bCacheFile, 0);
    // With 1 as the second argument the call writes the records in memory to the cache beside the
    // file.
    ASSERT_TRUE(parsed.SetInfoHeaderFromFile(path.c_str(), 1));
    // 293 bytes besides the records plus 44 bytes per record: 293 + 1540 = 1833.
    EXPECT_EQ((int64_t)ReadBytes(path + ".cr2").size(), 293 + 44 * 35);

    CSdsPC cached;
    ASSERT_TRUE(cached.OnOpen(path.c_str()));
    EXPECT_EQ(cached.m_bCacheFile, 1);
    ASSERT_EQ(cached.m_nTraceCount, parsed.m_nTraceCount);
    // The comparison is bitwise, so even a float that changed in its last digit on the way through
    // the cache is noticed.
    EXPECT_EQ(0, memcmp(cached.m_pSR, parsed.m_pSR, 35 * sizeof(SDS_TRACEINFO)));
    for (int k = 0; k < 3; k++)
    {
        EXPECT_EQ(cached.m_traseParam[k], parsed.m_traseParam[k]);
        EXPECT_EQ(cached.m_traseXY[k], parsed.m_traseXY[k]);
    }
    EXPECT_EQ(cached.m_nParts, 3);
    EXPECT_EQ(cached.m_Unit, parsed.m_Unit);
    EXPECT_EQ(cached.m_cComponent, 'Z');
    float a[3], b[3];
    // Trace 17 is trace 7 of part 1, so reading it depends on the part, trace number and offset
    // taken from the cache.
    ASSERT_TRUE(cached.GetTrace(17, a, 3));
    ASSERT_TRUE(parsed.GetTrace(17, b, 3));
    EXPECT_EQ(0, memcmp(a, b, sizeof(a)));
}

TEST(HeaderCache, StaleOrDamagedCachesAreRefused)
{
    TempDir dir;
    std::string path = dir.File("g.qvg");
    std::vector<unsigned char> file = QvgBytes(ThreeParts());
    WriteBytes(path, file);
    // The time must be set before the cache is written, since the cache stores it and the cases
    // below compare against it.
    SetWriteTime(path, kWritten);
    CSdsPC f;
    ASSERT_TRUE(f.OnOpen(path.c_str()));
    ASSERT_TRUE(f.SetInfoHeaderFromFile(path.c_str(), 1));
    std::vector<unsigned char> cache = ReadBytes(path + ".cr2");
    EXPECT_EQ(StoredWriteTime(path + ".cr2"), (int64_t)kWritten);  // the file's time, not the cache's

    // Edit the cache's trace axis: only a cache that is read shows it.
    auto markAxis = [](std::vector<unsigned char> c) {
        // The double at byte 36 comes back as m_traseParam[1]. The file itself gives 4 there, so
        // 123456 can come from nowhere but the cache.
        double stop = 123456;
        memcpy(&c[36], &stop, 8);
        return c;
    };
    struct Case
    {
        const char* name;
        std::vector<unsigned char> cache;
        bool grownFile;
        // True when the marked axis must show up in the opened object, which means the cache was
        // used.
        bool used;
        const char* message;
        // The defaults let most rows end after the message; rows about a later write time or a
        // rebuilt cache fill them in.
        time_t fileTime = kWritten;
        bool rebuilt = false;  // a fresh cache of the file is left
    };
    // All variants start from the marked cache, so a wrongly accepted one would show through the
    // axis value.
    std::vector<unsigned char> huge = markAxis(cache), two = markAxis(cache), version = markAxis(cache),
                               shortOld = markAxis(cache), sizeZero = markAxis(cache);
    int32_t count = 1000000000;
    // The trace count is a 32-bit number at byte 20. A billion records of 44 bytes would need 44
    // GB, far more than the cache holds.
    memcpy(&huge[20], &count, 4);
    count = 2;
    memcpy(&two[20], &count, 4);
    int32_t v = 1;
    memcpy(&version[0], &v, 4);
    // This leaves 232 + 1540 = 1772 bytes, 61 fewer than a cache written now. The component
    // letters are in the part cut off.
    shortOld.resize(232 + 44 * 35);  // ends right after the value scale
    int64_t zero = 0;
    // The file's size stands at byte 4. With 0 there the size is not compared, which is why this
    // case is accepted even with a grown file.
    memcpy(&sizeZero[4], &zero, 8);
    const Case cases[] = {
        {"valid", markAxis(cache), false, true, ""},
        {"file grew", markAxis(cache), true, false, "", kWritten, true},
        {"same size, written later", markAxis(cache), false, false,
         "is not used, it was written for an earlier state of the file (time 1600000000, now 1600000060); it is "
         "rebuilt",
         kWritten + 60, true},
        {"size 0 accepted", sizeZero, true, true, ""},
        {"absurd count", huge, false, false, ""},
        {"two traces", two, false, false, "is not used, TraceCount=2"},
        {"old version", version, false, false, "(version control), data=1 version, realSrc=2 version"},
        {"old short cache", shortOld, false, true, ""},
    };
    for (const Case& c : cases)
    {
        std::vector<unsigned char> bytes = file;
        // The 240 added bytes are fewer than a part header of 296, so the file still has 35 traces
        // while its size no longer matches the cache.
        if (c.grownFile) bytes.resize(bytes.size() + 240, 0);
        WriteBytes(path, bytes);
        // Writing the file sets its time to now, so the time is put back afterwards in every case.
        SetWriteTime(path, c.fileTime);
        WriteBytes(path + ".cr2", c.cache);
        testing::internal::CaptureStdout();
        CSdsPC g;
        bool ok = g.OnOpen(path.c_str());
        // The capture ends before the first ASSERT, since an early return would leave stdout
        // redirected for later tests.
        std::string out = testing::internal::GetCapturedStdout();
        ASSERT_TRUE(ok) << c.name;
        EXPECT_EQ(g.m_nTraceCount, 35) << c.name;
        EXPECT_EQ(g.m_traseParam[1] == 123456, c.used) << c.name;
        if (*c.message)
            EXPECT_NE(out.find(c.message), std::string::npos) << c.name << ": " << out;
        else  // accepted, or refused quietly
            EXPECT_EQ(out.find("is not used"), std::string::npos) << c.name << ": " << out;
        if (c.rebuilt)
        {
            EXPECT_EQ(StoredWriteTime(path + ".cr2"), (int64_t)c.fileTime) << c.name;
            // A second open must accept the rebuilt cache without a message, and its axis must be
            // the one parsed from the file, not the mark.
            CSdsPC again;
            testing::internal::CaptureStdout();
            ASSERT_TRUE(again.OnOpen(path.c_str())) << c.name;
            EXPECT_EQ(testing::internal::GetCapturedStdout().find("is not used"), std::string::npos) << c.name;
            EXPECT_EQ(again.m_bCacheFile, 1) << c.name;
            EXPECT_EQ(again.m_nTraceCount, 35) << c.name;
            EXPECT_EQ(again.m_traseParam[1], g.m_traseParam[1]) << c.name;
        }
        if (std::string(c.name) == "old short cache")
        {
            // No letters in the cache: they are read from the file and the
            // cache is rewritten with them.
            EXPECT_EQ(g.m_cComponent, 'Z');
            EXPECT_EQ((int64_t)ReadBytes(path + ".cr2").size(), 293 + 44 * 35);
        }
    }
}

// A damaged cache that still reads whole (random bytes, or positions and
// bounds the file cannot have) is checked against its file, refused with a
// message and rebuilt; the file opens as if there were no cache.
TEST(HeaderCache, DamagedCacheIsCheckedAgainstTheFile)
{
    TempDir dir;
    std::string path = dir.File("d.rec");
    std::vector<SdsTrace> traces;
    for (int t = 0; t < 6; t++)
    {
        SdsTrace tr;
        tr.srcX = 100;
        tr.recX = 100 + 10 * t;
        tr.start = 0;
        // The end is exclusive: the samples at 0, 2, 4 and 6 make 4 values of 4 bytes, the 16
        // bytes of data below.
        tr.end = 8;
        tr.step = 2;
        tr.data = std::vector<unsigned char>(16, 0);
        traces.push_back(tr);
    }
    WriteBytes(path, SdsBytes(traces));
    SetWriteTime(path, kWritten);
    // Opened before any cache exists, this object holds the records and bounds that every damaged
    // case must reproduce.
    CSdsPC clean;
    ASSERT_TRUE(clean.OnOpen(path.c_str()));
    ASSERT_EQ(clean.m_nTraceCount, 6);
    ASSERT_TRUE(clean.SetInfoHeaderFromFile(path.c_str(), 1));
    const std::vector<unsigned char> good = ReadBytes(path + ".cr2");

    auto withRecord = [&](int i, size_t field, float v) {
        std::vector<unsigned char> c = good;
        // Records start at byte 220 and take 44 bytes each; field is a byte offset within the
        // record. Field 4 of record 2 is thus at 220 + 88 + 4 = 312.
        memcpy(&c[220 + 44 * i + field], &v, 4);
        return c;
    };
    auto withOffset = [&](int i, int64_t v) {
        std::vector<unsigned char> c = good;
        // The trace position is a 64-bit number at byte 28 of the record. The file has 6 * (80 +
        // 16) = 576 bytes, so 1 << 20 lies far beyond its end, and 0 puts trace 4 back at the
        // start.
        memcpy(&c[220 + 44 * i + 28], &v, 8);
        return c;
    };
    auto withCount = [&](int32_t n) {
        std::vector<unsigned char> c = good;
        memcpy(&c[20], &n, 4);
        // Without the extra zero bytes the cache would be too short for its count and would be
        // refused before the check against the file.
        c.resize(c.size() + 44 * 200, 0);  // room for the records it claims
        return c;
    };
    // The fixed seed gives the same noise in every run, so a failure can be repeated.
    std::mt19937 random(7);
    std::vector<unsigned char> noise(400);
    for (auto& b : noise) b = (unsigned char)random();
    // A valid head (version, size and time of the file) before the noise.
    std::vector<unsigned char> noisyTail(good.begin(), good.begin() + 28);
    // The head also carries the true count of 6. Six records would end at byte 220 + 264 = 484,
    // but there are just 428 bytes.
    noisyTail.insert(noisyTail.end(), noise.begin(), noise.end());
    const struct
    {
        const char* name;
        std::vector<unsigned char> cache;
        const char* message;  // null: refused as the cache reader refuses it
    } cases[] = {
        {"400 random bytes", noise, nullptr},
        {"random bytes after a valid head", noisyTail, nullptr},
        {"trace beyond the end", withOffset(3, 1 << 20), "(trace position)"},
        {"traces out of order", withOffset(4, 0), "(trace order)"},
        {"receiver outside the bounds", withRecord(2, 4, 1e9f), "(coordinates)"},
        {"coordinate not a number", withRecord(1, 8, NAN), "(coordinates)"},
        {"more traces than the file holds", withCount(200), "(trace count)"},
    };
    for (const auto& c : cases)
    {
        WriteBytes(path + ".cr2", c.cache);
        testing::internal::CaptureStdout();
        CSdsPC f;
        const bool ok = f.OnOpen(path.c_str());
        const std::string out = testing::internal::GetCapturedStdout();
        ASSERT_TRUE(ok) << c.name << ": " << out;
        ASSERT_EQ(f.m_nTraceCount, 6) << c.name;
        EXPECT_EQ(0, memcmp(f.m_pSR, clean.m_pSR, 6 * sizeof(SDS_TRACEINFO))) << c.name;
        for (int k = 0; k < 3; k++)
        {
            EXPECT_EQ(f.m_traseXY[k], clean.m_traseXY[k]) << c.name;
            EXPECT_EQ(f.m_traseParam[k], clean.m_traseParam[k]) << c.name;
        }
        if (c.message)
        {
            EXPECT_NE(out.find(path + ".cr2 is not used, it does not fit the file " + c.message + "; it is rebuilt"),
                      std::string::npos)
                << c.name << ": " << out;
            // The rebuilt cache equals the first one byte for byte, which works because it stores
            // the file's write time and not its own.
            EXPECT_EQ(ReadBytes(path + ".cr2"), good) << c.name;
        }
    }
}

TEST(HeaderCache, FailedWriteLeavesNoCache)
{
    TempDir dir;
    std::string path = dir.File("g.qvg");
    WriteBytes(path, QvgBytes(ThreeParts()));
    CSdsPC f;
    ASSERT_TRUE(f.OnOpen(path.c_str()));
    std::string cache = path + ".cr2";
    // Every write to /dev/full fails for lack of space, so the cache can be opened but not
    // completed.
    ASSERT_EQ(symlink("/dev/full", cache.c_str()), 0);
    testing::internal::CaptureStdout();
    EXPECT_FALSE(f.SetInfoHeaderFromFile(path.c_str(), 1));
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("Write " + cache + " error"), std::string::npos) << out;
    // access follows links and /dev/full exists, so a failure here shows that the link itself was
    // removed.
    EXPECT_NE(access(cache.c_str(), F_OK), 0);

    // An object that never opened a file has no records to write and must refuse.
    CSdsPC none;
    testing::internal::CaptureStdout();
    EXPECT_FALSE(none.SetInfoHeaderFromFile(path.c_str(), 1));
    EXPECT_NE(testing::internal::GetCapturedStdout().find("Coordinates buffer error"), std::string::npos);
}
