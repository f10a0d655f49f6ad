// File-type rule, SDS format sizes, and the sample codecs against the
// values the formats define.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "TraceFixtures.h"
#include "seisdata/SdsPC.h"

TEST(TraceFileType, EndingsAndRefusals)
{
    struct Case { const char* name; bool ok; TYPEFILE type; };
    const Case cases[] = {
        {"model.sgy", true, SGY},   {"MODEL.SGY", true, SGY},  {"a.SeGy", true, SGY},
        {"shot.rec", true, SDS},    {"shot.SEC", true, SDS},   {"snap.qvg", true, QVG},
        {".sgy", false, SGY},       {".segy", false, SGY},     {"a.segy.txt", false, SGY},
        {"x.segy", true, SGY},      {"model.kti", false, SGY}, {"abc", false, SGY},
    };
    for (const Case& c : cases)
    {
        TYPEFILE t = NOFILE;
        EXPECT_EQ(CSdsPC::GetTypeFromFileName(c.name, t), c.ok) << c.name;
        if (c.ok)
        {
            EXPECT_EQ(t, c.type) << c.name;
        }
    }
}

TEST(TraceFileType, SdsFormatSizes)
{
    EXPECT_EQ(CSdsPC::SizeOfFormat("I2  "), 2);
    EXPECT_EQ(CSdsPC::SizeOfFormat("I4  "), 4);
    EXPECT_EQ(CSdsPC::SizeOfFormat("R4  "), 4);
    EXPECT_EQ(CSdsPC::SizeOfFormat("T1  "), 1);
    EXPECT_EQ(CSdsPC::SizeOfFormat("R2  "), 0);
    EXPECT_EQ(CSdsPC::SizeOfFormat("XX"), 0);
}

TEST(SampleCodec, IeeeToIbmMatchesTheFormat)
{
    struct Case { float v; unsigned char ibm[4]; };
    const Case cases[] = {
        {1.0f, {0x41, 0x10, 0, 0}},    {-1.0f, {0xC1, 0x10, 0, 0}}, {0.5f, {0x40, 0x80, 0, 0}},
        {100.0f, {0x42, 0x64, 0, 0}},  {1e-7f, {0, 0, 0, 0}},       {-5e-7f, {0, 0, 0, 0}},
        {0.1f, {0x40, 0x19, 0x99, 0x99}}, {-10.0f, {0xC1, 0xA0, 0, 0}},
    };
    for (const Case& c : cases)
    {
        unsigned char out[4];
        IeeeToIbmFloat(c.v, out);
        EXPECT_EQ(0, memcmp(out, c.ibm, 4)) << c.v;
    }
}

TEST(SampleCodec, IbmDecodeAndRoundTrip)
{
    const unsigned char one[4] = {0x41, 0x10, 0, 0}, minusTen[4] = {0xC1, 0xA0, 0, 0}, zero[4] = {0x42, 0, 0, 0};
    EXPECT_EQ(IbmToIeeeFloat(one), 1.0f);
    EXPECT_EQ(IbmToIeeeFloat(minusTen), -10.0f);
    EXPECT_EQ(IbmToIeeeFloat(zero), 0.0f);
    // Values with at most 21 significant bits survive the truncating encoder.
    for (float v : {3.25f, -1234.5f, 0.015625f, 65536.0f, 7.0e6f})
    {
        unsigned char b[4];
        IeeeToIbmFloat(v, b);
        EXPECT_EQ(IbmToIeeeFloat(b), v);
    }
}

// The IBM range holds every finite float: the largest ones encode without
// overflow and read back finite, so only an infinity or a NaN of the
// samples written can read back as one (an infinity, of the same sign).
TEST(SampleCodec, IbmHoldsEveryFiniteFloatAndKeepsInfinities)
{
    const float big = std::numeric_limits<float>::max(), inf = std::numeric_limits<float>::infinity();
    const struct { float v; float back; } cases[] = {
        {big, big}, {-big, -big}, {inf, inf}, {-inf, -inf}, {std::nanf(""), inf}};
    for (const auto& c : cases)
    {
        unsigned char b[4];
        IeeeToIbmFloat(c.v, b);
        const float back = IbmToIeeeFloat(b);
        if (std::isfinite(c.back))
            EXPECT_NEAR(back, c.back, std::fabs(c.back) * 1e-6f) << c.v;
        else
            EXPECT_EQ(back, c.back) << c.v;
    }
}

TEST(SampleCodec, IeeeBigEndianDecode)
{
    struct Case { unsigned char b[4]; float v; };
    const Case cases[] = {
        {{0x3F, 0x80, 0, 0}, 1.0f}, {{0x40, 0, 0, 0}, 2.0f}, {{0xC0, 0, 0, 0}, -2.0f},
        {{0x7F, 0x80, 0, 0}, 0.0f}, {{0x7F, 0xC0, 0, 0}, 0.0f}, {{0, 0, 0, 1}, std::ldexp(1.0f, -149)},
    };
    for (const Case& c : cases) EXPECT_EQ(IeeeBigEndianToFloat(c.b), c.v);
}

TEST(SampleCodec, DeltaBytes)
{
    const unsigned char a[5] = {10, 2, 3, 0, 0};
    float out[5];
    DecodeDeltaBytes(a, 5, out);
    const float expect[5] = {10, 12, 15, 15, 15};
    for (int k = 0; k < 5; k++) EXPECT_EQ(out[k], expect[k]);
    // The first value's high byte is the trace's last byte; bytes are signed.
    const unsigned char b[4] = {0x2C, 0xFF, 2, 0x01};
    DecodeDeltaBytes(b, 4, out);
    EXPECT_EQ(out[0], 300);
    EXPECT_EQ(out[1], 299);
    EXPECT_EQ(out[2], 301);
    EXPECT_EQ(out[3], 301);
}

TEST(SampleCodec, EbcdicTables)
{
    EXPECT_EQ(g_a2e[(unsigned char)'!'], 0x4F);
    EXPECT_EQ(g_a2e[(unsigned char)'['], 0x4A);
    EXPECT_EQ(g_a2e[(unsigned char)']'], 0x5A);
    EXPECT_EQ(g_a2e[(unsigned char)'|'], 0x6A);
    EXPECT_EQ(g_a2e[(unsigned char)' '], 0x40);
    EXPECT_EQ(g_a2e[(unsigned char)'A'], 0xC1);
    for (int c = 0; c < 256; c++)
        if (g_a2e[c] != 0x59)
        {
            EXPECT_EQ(g_e2a[g_a2e[c]], c) << c;
        }
    EXPECT_EQ(g_e2a[0x59], 'M');
}

// Reads count the samples a trace holds that are not finite numbers (also
// those a format gives back as 0), those that are negative and those that
// are zero, each sample once; the padding of a short read is not counted.
TEST(SampleCodec, ReadsCountNonFiniteAndNegativeSamples)
{
    using namespace fixtures;
    const uint32_t inf = 0x7F800000u, nan = 0x7FC00000u, minus1 = FloatBits(-1), one = FloatBits(1);
    const struct
    {
        const char* name;
        int16_t format;
        bool bigEndian;
        std::vector<unsigned char> data;
        int64_t nonFinite, negative, zero;
    } cases[] = {
        {"IEEE big-endian", 5, true, Be32({inf, nan, minus1, one}), 2, 1, 0},
        {"IEEE little-endian", 6, false, Le32({nan, minus1, minus1, inf}), 2, 2, 0},
        {"IBM", 1, true, Ibm({0x7FFFFFFFu, 0xC1100000u, 0x41100000u, 0}), 1, 1, 1},
        {"finite and not negative", 5, true, Be32({one, 0, one, one}), 0, 0, 1},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        SegyFile s;
        s.format = c.format;
        s.bigEndian = c.bigEndian;
        s.samples = 4;
        SegyTrace t;
        t.data = c.data;
        s.traces = {t, t};
        TempDir dir;
        const std::string path = dir.File("s.sgy");
        WriteBytes(path, s.Bytes());
        CSdsPC f;
        ASSERT_TRUE(f.OnOpen(path.c_str()));
        float buf[6];
        ASSERT_TRUE(f.GetTrace(0, buf, 6));  // two samples of padding
        for (float v : buf) EXPECT_FALSE(std::isnan(v));
        EXPECT_EQ(f.m_nNonFiniteSamples, c.nonFinite);
        EXPECT_EQ(f.m_nNegativeSamples, c.negative);
        EXPECT_EQ(f.m_nZeroSamples, c.zero);
        ASSERT_TRUE(f.GetTrace(1, buf, 4));
        EXPECT_EQ(f.m_nNonFiniteSamples, 2 * c.nonFinite);
        EXPECT_EQ(f.m_nNegativeSamples, 2 * c.negative);
        EXPECT_EQ(f.m_nZeroSamples, 2 * c.zero);
        ASSERT_TRUE(f.OnOpen(path.c_str()));  // a new open starts again
        EXPECT_EQ(f.m_nNonFiniteSamples, 0);
    }
}
