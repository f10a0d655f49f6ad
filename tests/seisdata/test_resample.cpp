// Reading a trace resampled onto another axis.

#include <gtest/gtest.h>

#include "TraceFixtures.h"
#include "seisdata/SdsPC.h"

using namespace fixtures;

namespace
{
// One SDS trace on 0..1000 ms, step 100: v[k] = 10 (k + 1).
struct ResampleFile
{
    TempDir dir;
    std::string path = dir.File("r.rec");
    // Declared after dir, so it is destroyed first and the file is no longer held when the
    // directory goes.
    CSdsPC f;
    ResampleFile()
    {
        SdsTrace t;
        t.start = 0;
        t.step = 100;
        // The end is exclusive: 11 samples from 0 at step 100 stop at 1000.
        t.end = 1100;
        std::vector<uint32_t> bits;
        for (int k = 0; k < 11; k++) bits.push_back(FloatBits(10.0f * (k + 1)));
        t.data = Le32(bits);
        WriteBytes(path, SdsBytes({t}));
        // EXPECT is used because an ASSERT returns from its function, which a constructor does not
        // allow.
        EXPECT_TRUE(f.OnOpen(path.c_str()));
    }
};
}  // namespace

TEST(Resample, OntoOtherAxes)
{
    ResampleFile r;
    ASSERT_EQ(r.f.m_traseParam[1], 1000);
    struct Case
    {
        const char* name;
        double axis[3];
        float threshold;
        std::vector<float> expect;
    };
    // Between samples the result is a linear blend: 50 lies midway between 10 and 20 and gives 15.
    // At threshold 100 the blends 35, 45 and 55 become 0, while exact hits such as 30 stay. Before
    // the start the result is 0 even at -50, but 1050 still gives the last sample; from 1100 on it
    // is 0.
    const Case cases[] = {
        {"same axis", {0, 1000, 100}, 0, {10, 20, 30, 40, 50, 60, 70, 80, 90, 100, 110}},
        {"every other sample", {0, 1000, 200}, 0, {10, 30, 50, 70, 90, 110}},
        {"half a step shifted", {50, 450, 100}, 0, {15, 25, 35, 45, 55}},
        {"threshold drops a blend", {250, 450, 100}, 100, {0, 0, 0}},
        {"threshold keeps exact samples", {200, 400, 200}, 100, {30, 50}},
        {"beyond both ends", {-200, 1200, 100}, 0, {0, 0, 10, 20, 30, 40, 50, 60, 70, 80, 90, 100, 110, 0, 0}},
        {"half a step before the start", {-50, 150, 100}, 0, {0, 15, 25}},
        {"last sample and past it", {1000, 1050, 50}, 0, {110, 110}},
        {"step 0", {300, 300, 0}, 0, {40}},
    };
    for (const Case& c : cases)
    {
        // The extra last element is a guard that must keep its -7.
        std::vector<float> out(c.expect.size() + 1, -7.0f);
        double axis[3] = {c.axis[0], c.axis[1], c.axis[2]};
        ASSERT_TRUE(r.f.GetTrace(0, out.data(), axis, nullptr, c.threshold)) << c.name;
        for (size_t k = 0; k < c.expect.size(); k++) EXPECT_FLOAT_EQ(out[k], c.expect[k]) << c.name << " #" << k;
        EXPECT_EQ(out[c.expect.size()], -7.0f) << c.name << ": wrote past the output count";
    }
    // The work buffer needs room for the whole source trace of 11 samples, not for the 6 results.
    std::vector<float> work(11), out(6);
    double axis[3] = {0, 1000, 200};
    ASSERT_TRUE(r.f.GetTrace(0, out.data(), axis, work.data(), 0));
    EXPECT_EQ(out[5], 110);
    EXPECT_EQ(work[10], 110);
}

TEST(Resample, RefusesEmptyAxes)
{
    ResampleFile r;
    float out[4];
    double reversed[3] = {100, 0, 10};
    testing::internal::CaptureStdout();
    EXPECT_FALSE(r.f.GetTrace(0, out, reversed, nullptr, 0));
    EXPECT_NE(testing::internal::GetCapturedStdout().find("GetTrace failed: tracelenR="), std::string::npos);
    double axis[3] = {0, 300, 100};
    testing::internal::CaptureStdout();
    // The file has one trace, so index 5 is out of range.
    EXPECT_FALSE(r.f.GetTrace(5, out, axis, nullptr, 0));
    EXPECT_NE(testing::internal::GetCapturedStdout().find("isError"), std::string::npos);
}
