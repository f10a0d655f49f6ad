// Opening SEG-Y and SDS files and reading their traces: the sample formats,
// byte order, axis and unit rules, geometry, header map and padding.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <type_traits>
#include <unistd.h>

#include "TraceFixtures.h"
#include "seisdata/SdsPC.h"

using namespace fixtures;

namespace
{
// The buffer starts at -1, so a sample that GetTrace leaves unwritten shows up in the comparison.
// n may be more than the trace holds; the rest then shows the padding.
std::vector<float> Read(CSdsPC& f, int i, int n)
{
    std::vector<float> v(n, -1.0f);
    EXPECT_TRUE(f.GetTrace(i, v.data(), n));
    return v;
}

// recX is the raw header value, before the coordinate scaler is applied.
SegyTrace Trace(std::vector<unsigned char> data, int32_t recX = 0)
{
    SegyTrace t;
    t.data = std::move(data);
    t.recX = recX;
    return t;
}

// A SEG-Y file of two identical traces holding the given sample bytes.
SegyFile TwoTraces(int16_t format, int16_t samples, const std::vector<unsigned char>& data, bool be = true)
{
    SegyFile f;
    // The flag sets the byte order of the headers only. The sample bytes are taken as given, so
    // the caller must encode them in the order the reader expects for that format.
    f.bigEndian = be;
    f.format = format;
    f.samples = samples;
    // The receivers differ, 0 and 10, so a test can tell which of the two traces it got.
    f.traces = {Trace(data, 0), Trace(data, 10)};
    return f;
}

// The sample count is given through the axis alone: end lies one step past the last sample. Two
// samples give end = 200, while the opened axis stops at 100.
SdsTrace Sds(const char* code, int samples, std::vector<unsigned char> data)
{
    SdsTrace t;
    t.code[0] = code[0];
    t.code[1] = code[1];
    t.start = 0;
    t.step = 100;
    t.end = 100 * samples;
    t.data = std::move(data);
    return t;
}
}  // namespace

TEST(TraceRead, DecodesEverySampleFormat)
{
    // A quiet NaN. Like the infinity 0x7F800000, it must come back as 0, so that later sums and
    // comparisons meet finite values only.
    const uint32_t nanBits = 0x7FC00000u;
    struct Case
    {
        const char* name;
        std::string file;
        std::vector<unsigned char> bytes;
        std::vector<float> expect;
    };
    // IBM 0x41100000 has exponent 0x41 - 64 = 1 and fraction 1/16, so it is 16 x 1/16 = 1;
    // 0xC1A00000 is -(16 x 10/16) = -10. Format 4 gives 0 whatever the bytes hold, even the IEEE
    // pattern of 1. In T1 the bytes after the first are differences: 10, then 10 + 2 = 12 and 12 +
    // 3 = 15.
    const std::vector<Case> cases = {
        {"ibm", "a.sgy", TwoTraces(1, 3, Ibm({0x41100000u, 0xC1A00000u, 0})).Bytes(), {1, -10, 0}},
        {"int32", "a.sgy", TwoTraces(2, 3, Int32({7, -3, 100000}, true)).Bytes(), {7, -3, 100000}},
        {"int32 le", "a.sgy", TwoTraces(2, 3, Int32({7, -3, 100000}, false), false).Bytes(), {7, -3, 100000}},
        {"int16", "a.sgy", TwoTraces(3, 3, Int16({1, -2, 300}, true)).Bytes(), {1, -2, 300}},
        {"int16 le", "a.sgy", TwoTraces(3, 3, Int16({1, -2, 300}, false), false).Bytes(), {1, -2, 300}},
        {"zero", "a.sgy", TwoTraces(4, 3, Be32({0x3F800000u, 1, 2})).Bytes(), {0, 0, 0}},
        {"ieee be", "a.sgy", TwoTraces(5, 4, Be32({0x3F800000u, 0x40000000u, 0x7F800000u, nanBits})).Bytes(),
         {1, 2, 0, 0}},
        {"ieee le", "a.sgy", TwoTraces(6, 3, Le32({FloatBits(1.5f), nanBits, FloatBits(-2)}), false).Bytes(),
         {1.5f, 0, -2}},
        {"sds R4", "a.rec", SdsBytes({Sds("R4", 3, Le32({FloatBits(1.5f), FloatBits(-2.5f), nanBits}))}),
         {1.5f, -2.5f, 0}},
        {"sds I2", "a.rec", SdsBytes({Sds("I2", 3, Int16({5, -6, 7}, false))}), {5, -6, 7}},
        {"sds I4", "a.rec", SdsBytes({Sds("I4", 3, Int32({70000, -1, 2}, false))}), {70000, -1, 2}},
        {"sds T1", "a.rec", SdsBytes({Sds("T1", 5, {10, 2, 3, 0, 0})}), {10, 12, 15, 15, 15}},
    };
    for (const Case& c : cases)
    {
        TempDir dir;
        std::string path = dir.File(c.file);
        WriteBytes(path, c.bytes);
        CSdsPC f;
        ASSERT_TRUE(f.OnOpen(path.c_str())) << c.name;
        // The SEG-Y cases hold two traces and the SDS cases one, so only the lower bound is common
        // to them.
        EXPECT_GE(f.m_nTraceCount, 1) << c.name;
        std::vector<float> v = Read(f, 0, (int)c.expect.size());
        // Exact comparison is right here: the expected values, 100000 included, are held by a
        // float without rounding.
        for (size_t k = 0; k < c.expect.size(); k++) EXPECT_EQ(v[k], c.expect[k]) << c.name << " sample " << k;
    }
}

TEST(TraceRead, Int32SamplesAreFourBytes)
{
    TempDir dir;
    std::string path = dir.File("i32.sgy");
    WriteBytes(path, TwoTraces(2, 3, Int32({1, 2, 3}, true)).Bytes());
    CSdsPC f;
    ASSERT_TRUE(f.OnOpen(path.c_str()));
    EXPECT_EQ(f.m_nTraceCount, 2);
    // Three samples of 4 bytes. A wrong sample size would also move the start of the second trace,
    // which is why trace 1 is read below and not trace 0.
    EXPECT_EQ(f.m_nTraceBytes, 12);
    EXPECT_EQ(Read(f, 1, 3), (std::vector<float>{1, 2, 3}));
}

TEST(TraceRead, DeltaCodedPartialReadDecodesTheWholeTrace)
{
    TempDir dir;
    std::string path = dir.File("t1.rec");
    // The first sample is split: its low byte comes first and its high byte is the last byte of
    // the trace, 0x012C = 300. The bytes between are differences, giving 301 and 303, and the last
    // sample repeats 303.
    WriteBytes(path, SdsBytes({Sds("T1", 4, {0x2C, 1, 2, 0x01})}));
    CSdsPC f;
    ASSERT_TRUE(f.OnOpen(path.c_str()));
    // Even two samples need the high byte at the end of the trace; a read of just the first two
    // bytes would give 0x2C = 44 instead of 300.
    EXPECT_EQ(Read(f, 0, 2), (std::vector<float>{300, 301}));
    EXPECT_EQ(Read(f, 0, 6), (std::vector<float>{300, 301, 303, 303, 303, 303}));
}

TEST(TraceRead, PaddingScaleAndBadIndex)
{
    TempDir dir;
    std::string path = dir.File("p.rec");
    // This record takes 80 + 4 = 84 bytes and the next one 80 + 12 = 92. The 176 bytes of the file
    // hold 84 twice but 92 only once, hence the order.
    SdsTrace one = Sds("R4", 1, Le32({FloatBits(4)}));
    one.part = 1;
    // The trace count follows from the first trace's size: the short one leads.
    WriteBytes(path, SdsBytes({one, Sds("R4", 3, Le32({FloatBits(1), FloatBits(2), FloatBits(3)}))}));
    CSdsPC f;
    ASSERT_TRUE(f.OnOpen(path.c_str()));
    ASSERT_EQ(f.m_nTraceCount, 2);
    // Samples past the end of the trace repeat its last value.
    EXPECT_EQ(Read(f, 1, 5), (std::vector<float>{1, 2, 3, 3, 3}));
    EXPECT_EQ(Read(f, 1, 2), (std::vector<float>{1, 2}));
    // A trace of a single sample is the exception: it is padded with 0 and not with its own value
    // 4.
    EXPECT_EQ(Read(f, 0, 4), (std::vector<float>{4, 0, 0, 0}));
    f.m_dValueScale = 0.5;
    EXPECT_EQ(Read(f, 1, 3), (std::vector<float>{0.5f, 1, 1.5f}));
    // A scale of 0 counts as no scale. Multiplying by it would wipe out the trace.
    f.m_dValueScale = 0;
    EXPECT_EQ(Read(f, 1, 3), (std::vector<float>{1, 2, 3}));

    // The buffer is filled with 9 beforehand, so the zeros checked below must have been written by
    // the failing calls. A caller that ignores the result then gets a zero trace and not stale
    // data.
    std::vector<float> buf(3, 9.0f);
    testing::internal::CaptureStdout();
    EXPECT_FALSE(f.GetTrace(2, buf.data(), 3));
    EXPECT_FALSE(f.GetTrace(-1, buf.data(), 3));
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("GetTrace error: isError (" + path + "), 2"), std::string::npos) << out;
    EXPECT_EQ(buf, (std::vector<float>{0, 0, 0}));
}

TEST(SegyOpen, BigAndLittleEndianGiveIdenticalResults)
{
    for (int16_t format : {1, 3, 5})
    {
        CSdsPC files[2];
        TempDir dir;
        // be serves both as the index into files and as the byte order: files[0] is little-endian
        // and files[1] big-endian.
        for (int be = 0; be < 2; be++)
        {
            SegyFile s;
            s.bigEndian = be;
            // Without the marker, firstSample and component would be ignored, and the checks for
            // the start of 100 and for 'Z' would fail.
            s.marker = true;
            s.format = format;
            s.samples = 4;
            s.interval = 2000;
            s.firstSample = 100;
            s.component = 4;
            for (int t = 0; t < 3; t++)
            {
                SegyTrace tr;
                tr.srcX = 1000 + t;
                tr.srcY = -2000;
                tr.recX = 150 * t;
                tr.recY = 77;
                tr.recElev = -30 * t;
                tr.srcElev = 5;
                // A negative scaler divides and a positive one multiplies: 150 with -10 becomes
                // 15, and an elevation of -60 with 2 becomes -120, stored as a depth of 120.
                tr.coordScaler = -10;
                tr.elevScaler = 2;
                tr.fieldRecord = 9;
                tr.traceNumber = t + 1;
                tr.sourcePoint = 40 + t;
                std::vector<unsigned char> data;
                // Only the 16-bit samples follow the byte order of the headers. Formats 1 and 5
                // are written big-endian in both files, and must be read that way even where the
                // headers are little-endian.
                if (format == 3)
                    data = Int16({(int16_t)t, 2, -3, 4}, be);
                else if (format == 1)
                    data = Ibm({0x41100000u, 0xC1A00000u, 0x42640000u, 0});
                else
                    data = Be32({FloatBits(0.25f * t), FloatBits(-1), FloatBits(8), 0});
                tr.data = data;
                s.traces.push_back(tr);
            }
            std::string path = dir.File(be ? "be.sgy" : "le.sgy");
            WriteBytes(path, s.Bytes());
            ASSERT_TRUE(files[be].OnOpen(path.c_str())) << format;
        }
        CSdsPC& le = files[0];
        CSdsPC& be = files[1];
        // The swap flag is relative to the machine that runs the test, taken here as
        // little-endian: 1 means that header fields are reversed on reading.
        EXPECT_EQ(le.m_bSwap, 0);
        EXPECT_EQ(be.m_bSwap, 1);
        ASSERT_EQ(le.m_nTraceCount, 3);
        ASSERT_EQ(be.m_nTraceCount, 3);
        EXPECT_EQ(le.m_nTraceLen, be.m_nTraceLen);
        for (int k = 0; k < 3; k++)
        {
            EXPECT_EQ(le.m_traseParam[k], be.m_traseParam[k]);
            EXPECT_EQ(le.m_traseXY[k], be.m_traseXY[k]);
        }
        EXPECT_EQ(be.m_traseParam[0], 100);
        EXPECT_EQ(be.m_cComponent, 'Z');
        // The whole records are compared byte by byte, so fields without a check of their own,
        // such as Offset, have to agree as well.
        EXPECT_EQ(0, memcmp(le.m_pSR, be.m_pSR, 3 * sizeof(SDS_TRACEINFO))) << format;
        EXPECT_FLOAT_EQ(be.m_pSR[1].RecX, 15.0f);   // 150 / 10
        EXPECT_FLOAT_EQ(be.m_pSR[2].RecZ, 120.0f);  // elevation -60 x 2, as depth
        EXPECT_FLOAT_EQ(be.m_pSR[0].SrcZ, -10.0f);
        // Part comes from sourcePoint (40 + 2), FileId from fieldRecord and TraceId from
        // traceNumber (2 + 1).
        EXPECT_EQ(be.m_pSR[2].Part, 42);
        EXPECT_EQ(be.m_pSR[2].FileId, 9);
        EXPECT_EQ(be.m_pSR[2].TraceId, 3);
        for (int t = 0; t < 3; t++) EXPECT_EQ(Read(le, t, 4), Read(be, t, 4));
        SGY_TRACEHEADER hl, hb;
        // The last argument 1 asks for the header in native byte order. That is why headers stored
        // in opposite orders can be compared with memcmp.
        ASSERT_TRUE(le.GetTraceHeader(1, hl, 1));
        ASSERT_TRUE(be.GetTraceHeader(1, hb, 1));
        EXPECT_EQ(0, memcmp(hl.b, hb.b, 240));
        int32_t sp;
        // The source point is the 32-bit field at offset 16, that is bytes 17 to 20. Trace 1 was
        // written with 40 + 1. It is copied out because h.b is a plain byte array.
        memcpy(&sp, hb.b + 16, 4);
        EXPECT_EQ(sp, 41);
    }
}

TEST(SegyOpen, AxisAndUnitRules)
{
    // The first fields describe the file to write and depth is handed to OnOpen. The last four are
    // the axis and unit expected after the open.
    struct Case
    {
        const char* name;
        // Unsigned, since the interval of 60000 does not fit a signed 16-bit field.
        uint16_t interval;
        int16_t samples;
        int depth;
        bool marker;
        int16_t firstSample, axisUnit;
        double start, stop, step;
        DATAUNIT unit;
    };
    // The interval divided by 1000 gives the step, and the stop is (samples - 1) steps. Interval 4
    // gives 0.004 and a stop of 4, below 50, so both are multiplied by 1000. Interval 60000 with
    // 2000 samples gives 60 x 1999 = 119940, above 100000, so both are divided by 1000. A start
    // taken with the marker shifts the axis: 0..200 becomes 50..250.
    const Case cases[] = {
        {"interval 4000", 4000, 1001, 0, false, 0, 0, 0, 4000, 4, UNIT_MSEC},
        {"interval 4 (seconds)", 4, 1001, 0, false, 0, 0, 0, 4000, 4, UNIT_MSEC},
        {"depth file", 10000, 101, 1, false, 0, 0, 0, 1000, 10, UNIT_DEPTH},
        // The stop-below-50 rule holds for every unit, depth included.
        {"depth file stopping below 50", 400, 101, 1, false, 0, 0, 0, 40000, 400, UNIT_DEPTH},
        {"stop above 100000", 60000, 2000, 0, false, 0, 0, 0, 119.94, 0.06, UNIT_MSEC},
        {"start without marker", 2000, 101, 0, false, 50, 0, 0, 200, 2, UNIT_MSEC},
        {"start with marker", 2000, 101, 0, true, 50, 0, 50, 250, 2, UNIT_MSEC},
        {"unit from private field", 10000, 101, 0, true, 0, 2, 0, 1000, 10, UNIT_DEPTH},
        {"private unit ignored without marker", 10000, 101, 0, false, 0, 2, 0, 1000, 10, UNIT_MSEC},
    };
    for (const Case& c : cases)
    {
        TempDir dir;
        std::string path = dir.File("axis.sgy");
        SegyFile s;
        s.samples = c.samples;
        s.interval = c.interval;
        s.marker = c.marker;
        s.firstSample = c.firstSample;
        s.axisUnit = c.axisUnit;
        s.format = 4;  // zero samples keep the fixture small in memory
        // The data still needs 4 bytes a sample, though format 4 reads as zeros: the file must
        // hold whole traces of the declared length to be opened.
        s.traces = {Trace(std::vector<unsigned char>(4 * c.samples))};
        WriteBytes(path, s.Bytes());
        CSdsPC f;
        ASSERT_TRUE(f.OnOpen(path.c_str(), 0, c.depth)) << c.name;
        EXPECT_NEAR(f.m_traseParam[0], c.start, 1e-9) << c.name;
        EXPECT_NEAR(f.m_traseParam[1], c.stop, 1e-9) << c.name;
        EXPECT_NEAR(f.m_traseParam[2], c.step, 1e-9) << c.name;
        EXPECT_EQ(f.m_Unit, c.unit) << c.name;
        EXPECT_EQ(f.m_nTraceLen, c.samples) << c.name;
    }
}

// The unit guess shows every axis it rescales, with the file and the axis
// before and after, and nothing when it keeps the axis.
TEST(SegyOpen, RescaledAxisIsShown)
{
    // The limit is tested from both sides: 41 samples at step 1 stop at 40 and are rescaled, while
    // 51 stop at exactly 50, which is not below 50, and stay as they are.
    const struct
    {
        uint16_t interval;
        int16_t samples;
        int depth;
        const char* line;  // expected, or null for none
    } cases[] = {
        {1000, 41, 1, "(0..40, step 1) is rescaled to 0..40000, step 1000: an axis ending below 50"},
        {1000, 41, 0, "(0..40, step 1) is rescaled to 0..40000, step 1000"},
        {60000, 2000, 0, "(0..119940, step 60) is rescaled to 0..119.94, step 0.06"},
        {1000, 51, 1, nullptr},
        {2000, 1001, 0, nullptr},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.samples);
        TempDir dir;
        const std::string path = dir.File("small.sgy");
        SegyFile s;
        s.samples = c.samples;
        s.interval = c.interval;
        s.format = 4;
        s.traces = {Trace(std::vector<unsigned char>(4 * c.samples))};
        WriteBytes(path, s.Bytes());
        CSdsPC f;
        testing::internal::CaptureStdout();
        // The result is kept and asserted only after the capture has ended, because a failed
        // ASSERT leaves the function at once.
        const bool opened = f.OnOpen(path.c_str(), 0, c.depth);
        const std::string out = testing::internal::GetCapturedStdout();
        ASSERT_TRUE(opened);
        if (c.line)
        {
            EXPECT_NE(out.find("OnOpen: the trace axis of '" + path + "' " + c.line), std::string::npos) << out;
        }
        else
        {
            // The search is for one word and not the full line, so a message in different wording
            // would still be caught as long as it says rescaled.
            EXPECT_EQ(out.find("rescaled"), std::string::npos) << out;
        }
    }
}

// A binary header whose sample interval is 0 or not that of the traces:
// the first trace's interval gives the axis, and one line says so.
TEST(SegyOpen, TraceIntervalWinsOverTheBinaryHeader)
{
    // An interval of 0 in the traces counts as not given: the binary header's 2000 is then used
    // without a warning. In the other cases the traces decide, and a warning is due only if the
    // two differ.
    const struct
    {
        const char* name;
        uint16_t fileInterval, traceInterval;
        int depth;
        double stop, step;
        // A printf format whose single %s takes the path, which is known only once the temporary
        // directory exists.
        const char* warning;  // null: none
    } cases[] = {
        {"binary 0, depth traces 10000", 0, 10000, 1, 300, 10,
         "Warning! The sample interval in the binary header of '%s' (0) is not that of its traces (10000): 10000 is "
         "used.\n"},
        {"binary 4000, traces 2000", 4000, 2000, 0, 60, 2,
         "Warning! The sample interval in the binary header of '%s' (4000) is not that of its traces (2000): 2000 is "
         "used.\n"},
        {"both 2000", 2000, 2000, 0, 60, 2, nullptr},
        {"traces without an interval", 2000, 0, 0, 60, 2, nullptr},
    };
    for (const auto& c : cases)
    {
        TempDir dir;
        std::string path = dir.File("interval.sgy");
        SegyFile s;
        // 31 samples at 2 ms stop at 30 x 2 = 60, clear of the rule for axes that end below 50, so
        // the step shows the chosen interval unscaled.
        s.samples = 31;
        s.interval = c.fileInterval;
        s.format = 4;
        SegyTrace t = Trace(std::vector<unsigned char>(4 * 31));
        t.interval = c.traceInterval;
        s.traces = {t, t};
        WriteBytes(path, s.Bytes());
        testing::internal::CaptureStdout();
        CSdsPC f;
        const bool ok = f.OnOpen(path.c_str(), 0, c.depth);
        const std::string out = testing::internal::GetCapturedStdout();
        ASSERT_TRUE(ok) << c.name;
        EXPECT_NEAR(f.m_traseParam[0], 0, 1e-9) << c.name;
        EXPECT_NEAR(f.m_traseParam[1], c.stop, 1e-9) << c.name;
        EXPECT_NEAR(f.m_traseParam[2], c.step, 1e-9) << c.name;
        if (c.warning)
        {
            char want[512];
            snprintf(want, sizeof(want), c.warning, path.c_str());
            EXPECT_NE(out.find(want), std::string::npos) << c.name << ": " << out;
        }
        else
            EXPECT_EQ(out.find("sample interval"), std::string::npos) << c.name << ": " << out;
    }
}

TEST(SegyOpen, ValueScaleAndZeroTop)
{
    TempDir dir;
    std::string path = dir.File("scale.sgy");
    SegyFile s = TwoTraces(5, 2, Be32({FloatBits(4), FloatBits(-8)}));
    s.marker = true;
    // The stored samples 4 and -8 are multiplied by this on reading and come back as 2 and -4.
    s.valueScale = 0.5f;
    s.firstSample = 300;
    WriteBytes(path, s.Bytes());
    CSdsPC f;
    ASSERT_TRUE(f.OnOpen(path.c_str()));
    EXPECT_EQ(Read(f, 0, 2), (std::vector<float>{2, -4}));
    EXPECT_EQ(f.m_traseParam[0], 300);
    // The switch takes effect during OnOpen: the same file that started at 300 now starts at 0.
    CSdsPC::ZERO_TOP = true;
    ASSERT_TRUE(f.OnOpen(path.c_str()));
    // ZERO_TOP is static and so shared by all CSdsPC objects. Left at true, it would move the
    // start of the axis in the tests that run after this one.
    CSdsPC::ZERO_TOP = false;
    EXPECT_EQ(f.m_traseParam[0], 0);
}

TEST(SegyOpen, FeetAndLift)
{
    TempDir dir;
    std::string path = dir.File("feet.sgy");
    SegyFile s;
    // Measurement system 2 marks the file as feet. Coordinates, elevations and the depth axis are
    // all expected in metres, at 0.3048 each.
    s.measurement = 2;
    s.format = 4;
    s.samples = 11;
    s.interval = 10000;
    SegyTrace t = Trace(std::vector<unsigned char>(44), 1000);
    t.recElev = -250;
    s.traces = {t, t};
    s.traces[1].recX = 2000;
    WriteBytes(path, s.Bytes());

    CSdsPC f;
    ASSERT_TRUE(f.OnOpen(path.c_str(), 0, 1));
    EXPECT_EQ(f.m_bFeet, 1);
    EXPECT_FLOAT_EQ(f.m_pSR[0].RecX, 1000 * 0.3048f);
    EXPECT_FLOAT_EQ(f.m_pSR[0].RecZ, 250 * 0.3048f);
    // The tolerance is wider than for the axis because the coordinates pass through float.
    EXPECT_NEAR(f.m_traseXY[1], 2000 * 0.3048, 1e-3);
    // 11 samples at step 10 stop at 100 feet, that is 30.48 m. The stop is below 50 only after the
    // conversion, and it is not multiplied by 1000, so the rescaling rule has to look at the axis
    // before feet become metres.
    EXPECT_NEAR(f.m_traseParam[1], 100 * 0.3048, 1e-5);

    s.measurement = 1;
    WriteBytes(path, s.Bytes());
    testing::internal::CaptureStdout();
    // The last argument lifts the axis. A value such as 500 is taken as the new start, so 0..100
    // becomes 500..600.
    ASSERT_TRUE(f.OnOpen(path.c_str(), 0, 1, 0, 500));
    EXPECT_EQ(f.m_traseParam[0], 500);
    EXPECT_EQ(f.m_traseParam[1], 600);
    // The value 1 is a special case and not a start of 1: the start is taken from the receiver
    // depth, 250 here, which gives 250..350.
    ASSERT_TRUE(f.OnOpen(path.c_str(), 0, 1, 0, 1));
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(f.m_traseParam[0], 250);
    EXPECT_EQ(f.m_traseParam[1], 350);
    EXPECT_NE(out.find("OnOpen: Lifting model to 500, now [500 .. 600]"), std::string::npos) << out;
    EXPECT_NE(out.find("OnOpen: Lifting model to 250, now [250 .. 350]"), std::string::npos) << out;

    // Only the first trace is changed and the second keeps its elevation of -250. The start of 0
    // expected below shows that the first trace alone decides the lift.
    s.traces[0].recElev = 0;
    WriteBytes(path, s.Bytes());
    ASSERT_TRUE(f.OnOpen(path.c_str(), 0, 1, 0, 1));
    EXPECT_EQ(f.m_traseParam[0], 0);
}

TEST(SegyOpen, DeadTracesAreSkipped)
{
    TempDir dir;
    std::string path = dir.File("dead.sgy");
    SegyFile s = TwoTraces(5, 2, Be32({FloatBits(1), FloatBits(2)}));
    // Passing an element of the vector to its own push_back is allowed, even when the call has to
    // reallocate.
    s.traces.push_back(s.traces[0]);
    s.traces.push_back(s.traces[0]);
    // Trace id 2 marks a dead trace. With the second and fourth dead, both a gap in the middle and
    // one at the end are covered.
    s.traces[1].traceId = 2;
    s.traces[2].recX = 30;
    s.traces[3].traceId = 2;  // the last trace is dead too
    WriteBytes(path, s.Bytes());
    CSdsPC f;
    ASSERT_TRUE(f.OnOpen(path.c_str()));
    ASSERT_EQ(f.m_nTraceCount, 2);
    EXPECT_EQ(f.m_pSR[1].RecX, 30);
    // The table is closed up, so the third trace of the file becomes record 1, but Offset keeps
    // its real place: 3600 + 2 x 248 = 4096. Working out the position from the record number would
    // land on the dead trace.
    EXPECT_EQ((int64_t)f.m_pSR[1].Offset, (int64_t)3600 + 2 * (240 + 8));
}

TEST(SegyOpen, SymbolicLinkOpensTheTarget)
{
    TempDir dir;
    std::string path = dir.File("real.sgy"), link = dir.File("link.sgy");
    SegyFile s = TwoTraces(5, 2, Be32({FloatBits(1), FloatBits(2)}));
    s.traces.push_back(s.traces[0]);
    WriteBytes(path, s.Bytes());
    ASSERT_EQ(symlink(path.c_str(), link.c_str()), 0);
    CSdsPC f;
    ASSERT_TRUE(f.OnOpen(link.c_str()));
    EXPECT_EQ(f.m_nTraceCount, 3);
    // The size must be that of the target, 4344 bytes. The size of the link itself is just the
    // length of the path it holds, and the trace count would not come out with it.
    EXPECT_EQ(f.m_nFileSize, (int64_t)(3600 + 3 * 248));
}

TEST(SegyOpen, HeaderMapFile)
{
    SegyFile s = TwoTraces(5, 2, Be32({FloatBits(1), FloatBits(2)}));
    s.interval = 60000;  // 60 ms: clear of the seconds and microseconds rules
    for (int t = 0; t < 2; t++)
    {
        // 65538 is stored big-endian as 00 01 00 02. The 16-bit field at 81 is therefore 1 in the
        // file, but 2 once the 32-bit field has been turned to little-endian order.
        s.traces[t].recX = 0x00010002;  // 16-bit field at 81 reads 1
        s.traces[t].srcElev = -40;
        s.traces[t].fieldRecord = 70 + t;
        // Both traces share this source point, which is the default source of Part. fieldRecord
        // differs from trace to trace, so the two sources cannot be confused.
        s.traces[t].sourcePoint = 5;
    }
    struct Case
    {
        const char* name;
        // The text of the map file, which lies beside the data file under the same name with .inf
        // added.
        const char* inf;
        float recX, srcZ;
        int part;
        double stop;
    };
    // Each case changes one mapping against the defaults. A factor works on the result: kmCrd=2
    // turns 65538 into 131076 and the depth 40 into 80, and kmTrs=1000 turns the stop of 60 into
    // 60000. Unknown types, factors of 0 or below and fields that reach past byte 240 leave the
    // defaults in force: a 32-bit field at 239 would need bytes 239 to 242.
    const Case cases[] = {
        {"defaults", "", 65538, 40, 5, 60},
        // Fields are read from the header after its conversion to native
        // order: the 16-bit field at 81 is the low half of the 32-bit one.
        {"16-bit receiver X", "RecvX=short,81\n", 2, 40, 5, 60},
        {"unused source Z", "ShotZ=nouse\n", 65538, 0, 5, 60},
        {"part from bytes 9-12", "Part1=long,9\n", 65538, 40, 70, 60},
        {"axis factor", "kmTrs=1000\n", 65538, 40, 5, 60000},
        {"ignored forms", "RecvX=float,81\nkmTrs=-1\nzUnit=0\nCoorScaler=0\n", 65538, 40, 5, 60},
        {"coordinate factor with comment", "kmCrd=2 ; doubled\n", 131076, 80, 5, 60},
        {"field beyond the header", "RecvX=long,239\nShotZ=short,240\nCoorScaler=240\n", 65538, 40, 5, 60},
    };
    for (const Case& c : cases)
    {
        TempDir dir;
        std::string path = dir.File("m.sgy");
        WriteBytes(path, s.Bytes());
        std::string inf(c.inf);
        // For the defaults case no map file is written at all, so it also covers opening without
        // one.
        if (!inf.empty()) WriteBytes(path + ".inf", std::vector<unsigned char>(inf.begin(), inf.end()));
        CSdsPC f;
        testing::internal::CaptureStdout();
        bool ok = f.OnOpen(path.c_str());
        std::string out = testing::internal::GetCapturedStdout();
        ASSERT_TRUE(ok) << c.name;
        EXPECT_EQ(f.m_pSR[0].RecX, c.recX) << c.name;
        EXPECT_EQ(f.m_pSR[0].SrcZ, c.srcZ) << c.name;
        // Part is checked on the second trace, where fieldRecord is 70 + 1. The table holds the
        // value of the first trace, hence 71 for 70; the source point 5 is the same in both.
        EXPECT_EQ(f.m_pSR[1].Part, c.part == 70 ? 71 : c.part) << c.name;
        EXPECT_NEAR(f.m_traseParam[1], c.stop, 1e-9) << c.name;
        if (std::string(c.name) == "field beyond the header")
        {
            EXPECT_NE(out.find("RecvX=long,239' is ignored"), std::string::npos) << out;
        }
    }
}

TEST(SegyOpen, HeaderAndRecordQueriesCheckTheirIndex)
{
    TempDir dir;
    std::string path = dir.File("q.sgy");
    WriteBytes(path, TwoTraces(5, 2, Be32({FloatBits(1), FloatBits(2)})).Bytes());
    CSdsPC f;
    SGY_TRACEHEADER h;
    SDS_TRACEINFO r;
    // With no file open there are no traces, so even index 0 has to be refused rather than looked
    // up in a table that does not exist.
    EXPECT_FALSE(f.GetTraceHeader(0, h, 0));  // nothing open
    EXPECT_FALSE(f.Set_pSR(0, &r));
    ASSERT_TRUE(f.OnOpen(path.c_str()));
    // Two traces make 0 and 1 the valid indexes: 2 is the first one past the end, and the others
    // lie far outside on either side.
    for (int i : {-1, 2, 1000000})
    {
        EXPECT_FALSE(f.GetTraceHeader(i, h, 1)) << i;
        EXPECT_FALSE(f.Set_pSR(i, &r)) << i;
    }
    // Despite its name, the call copies record 1 of the table into r, as the check of RecX shows.
    EXPECT_TRUE(f.Set_pSR(1, &r));
    EXPECT_EQ(r.RecX, 10);
    ASSERT_TRUE(f.GetTraceHeader(1, h, 0));
    // The last argument 0 leaves the header as stored. Receiver X takes offsets 80 to 83, and in
    // big-endian order the 10 sits in the last of these bytes.
    EXPECT_EQ(h.b[83], 10);  // big-endian as stored
    C3DPointR src, rec;
    EXPECT_TRUE(f.GetCoord(1, src, rec));
    EXPECT_EQ(rec.x, 10);
    EXPECT_FALSE(f.GetCoord(2, src, rec));
    EXPECT_EQ(f.GetRec(1).x, 10);
    // GetRec returns the point itself and has no result to report failure with: an index out of
    // range gives x = 0, which a caller cannot tell from a real receiver at 0.
    EXPECT_EQ(f.GetRec(5).x, 0);
}

TEST(SdsOpen, AxisVariantsAndInvisibleTraces)
{
    TempDir dir;
    std::string path = dir.File("v.rec");
    SdsTrace a = Sds("R4", 2, Le32({FloatBits(1), FloatBits(2)}));
    a.srcX = 100;
    a.recX = 300;
    a.part = 7;
    // As in SEG-Y, a negative scaler divides: source X 100 becomes 10 and the receivers 300 and
    // 500 become 30 and 50.
    a.scaler = -10;
    SdsTrace hidden = a;
    // A scaler of 0 marks the trace as invisible. It is left out of the table but still takes up
    // its 88 bytes in the file, so the next visible trace lies at 2 x 88.
    hidden.scaler = 0;
    SdsTrace b = a;
    b.recX = 500;
    WriteBytes(path, SdsBytes({a, hidden, b}));
    CSdsPC f;
    ASSERT_TRUE(f.OnOpen(path.c_str()));
    ASSERT_EQ(f.m_nTraceCount, 2);
    EXPECT_FLOAT_EQ(f.m_pSR[0].SrcX, 10);
    EXPECT_FLOAT_EQ(f.m_pSR[1].RecX, 50);
    EXPECT_EQ(f.m_pSR[1].Part, 7);
    EXPECT_EQ((int64_t)f.m_pSR[1].Offset, (int64_t)2 * 88);
    EXPECT_EQ(f.m_nTraceLen, 2);
    EXPECT_EQ(f.m_DataType, DATA_IEEE_LE);
    EXPECT_EQ(f.m_traseParam[0], 0);
    EXPECT_EQ(f.m_traseParam[1], 100);
    EXPECT_EQ(f.m_traseParam[2], 100);
    // The step in X is 20, the distance between the visible receivers at 30 and 50.
    EXPECT_DOUBLE_EQ(f.m_traseXY[2], 20);
}

// The trace-file object owns an open file and a heap table.
static_assert(!std::is_copy_constructible<CSdsPC>::value && !std::is_copy_assignable<CSdsPC>::value,
              "CSdsPC must not be copied");

TEST(SdsOpen, ForeignHeaderVariants)
{
    // Files of other producers: depths at 48/52 when offset 60 holds -100,
    // and the 'V' and 'Z' layouts selected by the character at 66.
    auto put32 = [](std::vector<unsigned char>& b, size_t off, int32_t v) { memcpy(&b[off], &v, 4); };
    // Values are copied byte by byte in the machine's own order, as the offsets index a plain byte
    // vector and not a typed header.
    auto putf = [](std::vector<unsigned char>& b, size_t off, float v) { memcpy(&b[off], &v, 4); };
    struct Case
    {
        const char* name;
        int32_t at60;
        char at66;
        float srcX, srcY, srcZ, recX, recY, recZ;
    };
    // The planted values name their place: 20, 24, 48 and 52 are integers stored at those offsets,
    // and 32.5, 68.5, 72.5 and 76.5 are floats at 32, 68, 72 and 76. An expected value so tells
    // which field was read. 'V' and 'Z' differ only in the receiver, where offsets 20 and 32
    // change places between X and Z.
    const Case cases[] = {
        {"system's own", 100, '0', 11, 12, 0, 13, 14, 0},
        {"depths at 48 and 52", -100, '0', 11, 12, 48, 13, 14, 52},
        {"V", 100, 'V', 68.5f, 72.5f, 76.5f, 32.5f, 24, 20},
        {"Z", 100, 'Z', 68.5f, 72.5f, 76.5f, 20, 24, 32.5f},
    };
    for (const Case& c : cases)
    {
        SdsTrace t = Sds("R4", 2, Le32({FloatBits(1), FloatBits(2)}));
        t.srcX = 11;
        t.srcY = 12;
        t.recX = 13;
        t.recY = 14;
        std::vector<unsigned char> b = SdsBytes({t, t});
        // Both records are patched, the second starting at 80 + 8 = 88, since the layout is stated
        // in each trace header.
        for (size_t base : {(size_t)0, (size_t)88})
        {
            put32(b, base + 60, c.at60);
            b[base + 66] = (unsigned char)c.at66;
            // The depths are planted in all cases. The first expects 0 for both, which proves that
            // they are ignored while offset 60 holds 100.
            put32(b, base + 48, 48);
            put32(b, base + 52, 52);
            if (c.at66 == 'V' || c.at66 == 'Z')
            {
                put32(b, base + 20, 20);
                put32(b, base + 24, 24);
                putf(b, base + 32, 32.5f);
                putf(b, base + 68, 68.5f);
                putf(b, base + 72, 72.5f);
                putf(b, base + 76, 76.5f);
            }
        }
        TempDir dir;
        std::string path = dir.File("v.rec");
        WriteBytes(path, b);
        CSdsPC f;
        ASSERT_TRUE(f.OnOpen(path.c_str())) << c.name;
        ASSERT_EQ(f.m_nTraceCount, 2) << c.name;
        // The second record is checked, so the layout must have been applied past the first trace
        // too.
        const SDS_TRACEINFO& r = f.m_pSR[1];
        EXPECT_EQ(r.SrcX, c.srcX) << c.name;
        EXPECT_EQ(r.SrcY, c.srcY) << c.name;
        EXPECT_EQ(r.SrcZ, c.srcZ) << c.name;
        EXPECT_EQ(r.RecX, c.recX) << c.name;
        EXPECT_EQ(r.RecY, c.recY) << c.name;
        EXPECT_EQ(r.RecZ, c.recZ) << c.name;
        EXPECT_EQ(r.FileId, 0) << c.name;
        EXPECT_EQ(r.TraceId, 0) << c.name;
    }
}

TEST(SegyOpen, PrivateFieldsNeedTheMarkerAndByteOrderIsDetected)
{
    // Value scale, component, unit and start are taken only with the maker
    // text in the textual header.
    for (bool marker : {false, true})
    {
        TempDir dir;
        std::string path = dir.File("p.sgy");
        SegyFile s = TwoTraces(5, 2, Be32({FloatBits(4), FloatBits(-8)}));
        s.interval = 60000;
        s.marker = marker;
        s.valueScale = 0.25f;
        s.component = 5;
        s.axisUnit = 2;
        s.firstSample = 7;
        WriteBytes(path, s.Bytes());
        CSdsPC f;
        ASSERT_TRUE(f.OnOpen(path.c_str())) << marker;
        // With the marker the scale of 0.25 turns 4 and -8 into 1 and -2; without it the stored
        // values come back.
        EXPECT_EQ(Read(f, 0, 2), marker ? (std::vector<float>{1, -2}) : (std::vector<float>{4, -8})) << marker;
        EXPECT_EQ(f.m_cComponent, marker ? 'X' : 0) << marker;
        EXPECT_EQ(f.m_Unit, marker ? UNIT_DEPTH : UNIT_MSEC) << marker;
        EXPECT_EQ(f.m_traseParam[0], marker ? 7 : 0) << marker;
    }

    // A header that reads as little-endian with a format code of 8 or more,
    // or with a negative sample count, is taken as big-endian.
    struct Case
    {
        const char* name;
        bool bigEndian;
        int16_t format, samples;
        int swap, code;
    };
    // Format 8 in little-endian order is 08 00, which reads as 2048 when taken as big-endian, so
    // the code is 0. The sample count -3 is FD FF, and the other way round it is -513, still
    // negative.
    const Case cases[] = {
        {"big-endian", true, 1, 2, 1, 1},
        {"little-endian", false, 5, 2, 0, 5},
        {"little-endian format 8", false, 8, 2, 1, 0},
        {"little-endian negative samples", false, 5, -3, 1, 0},
    };
    for (const Case& c : cases)
    {
        SGY_FILEHEADER h;
        memset(h.b, 0, sizeof(h.b));
        std::vector<unsigned char> ns = Int16({c.samples}, c.bigEndian), fmt = Int16({c.format}, c.bigEndian);
        // The sample count and the format code are the 16-bit fields at offsets 3220 and 3224,
        // that is 20 and 24 bytes into the binary header that follows the 3200 bytes of text.
        memcpy(h.b + 3220, ns.data(), 2);
        memcpy(h.b + 3224, fmt.data(), 2);
        // Starting at -1, which is neither of the expected values, shows that the call sets swap
        // in each case, also when it returns 0.
        int swap = -1;
        CSdsPC f;
        EXPECT_EQ(f.ProverkaHederaSEGY(&h, swap), c.code) << c.name;
        EXPECT_EQ(swap, c.swap) << c.name;
    }
}
