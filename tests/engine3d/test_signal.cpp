// The source wavelet: the Ricker pulse and wavelets read from a file.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "recording_calc3d.h"
#include "segy_fixture.h"

namespace {

class Wavelet : public ::testing::Test {
protected:
    CKelvoAppSettings app;
    CRecordingCalc3D calc{app};
    std::string out;

    void SetUp() override
    {
        calc.m_dStep = 10;
        calc.m_dDt = 0.001;
    }
    int Generate()
    {
        ::testing::internal::CaptureStdout();
        const int rc = calc.GenerateSignal();
        out = ::testing::internal::GetCapturedStdout();
        return rc;
    }
    std::string Path(const char* name) const { return ::testing::TempDir() + name; }
};

// Ricker: (1 - 2w) e^-w with w = (pi f t)^2, from t = -2/f, scaled by
// 1e9 dt / dx^3.
TEST_F(Wavelet, RickerAgainstItsAnalyticForm)
{
    const struct {
        double f, dt, dx;
        int samples;
    } cases[] = {
        {20, 0.001, 10, 201},
        {25, 0.0015, 10, 107},  // 4/(f dt) + 1 lies just below 108
        {10, 0.0005, 5, 801},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.f);
        calc.m_Signal.m_dFrequency = c.f;
        calc.m_dDt = c.dt;
        calc.m_dStep = c.dx;
        ASSERT_EQ(Generate(), 0);
        ASSERT_EQ(calc.m_Signal.m_nSamples, c.samples);
        EXPECT_DOUBLE_EQ(calc.m_dTimeStart, -2 / c.f);
        const double scale = 1e9 * c.dt / (c.dx * c.dx * c.dx);
        for (int i = 0; i < c.samples; ++i) {
            const double t = -2 / c.f + i * c.dt;
            const double w = (M_PI * c.f * t) * (M_PI * c.f * t);
            EXPECT_NEAR(calc.m_Signal.m_pSamples[i], (1 - 2 * w) * std::exp(-w) * scale, 1e-5 * scale) << i;
        }
    }
}

TEST_F(Wavelet, RickerPeakAndTimeShift)
{
    calc.m_Signal.m_dFrequency = 20;
    ASSERT_EQ(Generate(), 0);
    ASSERT_EQ(calc.m_Signal.m_nSamples, 201);
    const float* s = calc.m_Signal.m_pSamples;
    EXPECT_NEAR(s[100], 1000.0f, 1e-3);
    for (int i = 0; i < 201; ++i)
        EXPECT_LE(s[i], s[100]);
    EXPECT_NEAR(s[0], s[200], 1e-3);  // symmetric about t = 0
    const std::vector<float> unshifted(s, s + 201);

    calc.m_Signal.m_dT0 = 0.05;
    ASSERT_EQ(Generate(), 0);
    EXPECT_DOUBLE_EQ(calc.m_dTimeStart, -0.15);
    EXPECT_EQ(std::vector<float>(calc.m_Signal.m_pSamples, calc.m_Signal.m_pSamples + 201), unshifted);
}

TEST_F(Wavelet, StepsThatAreNotPositiveAreRefused)
{
    calc.m_dDt = 0;
    EXPECT_EQ(Generate(), RC_BAD_DT);
    EXPECT_NE(out.find("Error! Incorrect time tact dt=0 specified!\n"), std::string::npos);
    EXPECT_EQ(calc.m_Signal.m_pSamples, nullptr);
    calc.m_dDt = 0.001;
    calc.m_dStep = -1;
    EXPECT_EQ(Generate(), RC_BAD_DX);
    // A step so small that the sample count overflows is refused too.
    calc.m_dStep = 10;
    calc.m_dDt = 1e-12;
    calc.m_Signal.m_dFrequency = 20;
    EXPECT_EQ(Generate(), RC_BAD_DT);
    EXPECT_NE(out.find("Error! Too many signal samples for the time step dt=1e-12.\n"), std::string::npos) << out;
    EXPECT_EQ(calc.m_Signal.m_pSamples, nullptr);
}

// A trace of the given leading samples, padded with zeros to n samples
// (fixture axes end at 60 ms or later, as short time axes read as seconds).
std::vector<float> Padded(std::vector<float> s, size_t n)
{
    s.resize(n, 0.0f);
    return s;
}

// Three traces at 2 ms; the middle one is the wavelet, read at 1 ms: every
// other sample is the mean of its neighbours.
TEST_F(Wavelet, FileWaveletIsResampledNormalisedAndCentredOnItsPeak)
{
    const std::string path = Path("wavelet3.sgy");
    ASSERT_TRUE(WriteSegyFixture(path,
                                 {{Padded({9, 9, 9, 9, 9, 9}, 31), 0, 0},
                                  {Padded({0, 1, 4, -2, 0.5f, 0}, 31), 10, 0},
                                  {Padded({-9, 9, -9, 9, -9, 9}, 31), 20, 0}},
                                 2000));
    calc.m_Signal.m_strFile = path.c_str();
    calc.m_Signal.m_dFrequency = 0;  // estimated from the file
    ASSERT_EQ(Generate(), 0) << out;
    const std::vector<float> expected = {0, 125, 250, 625, 1000, 250, -500, -187.5f, 125, 62.5f};
    ASSERT_EQ(calc.m_Signal.m_nSamples, (int)expected.size());
    for (size_t i = 0; i < expected.size(); ++i)
        EXPECT_NEAR(calc.m_Signal.m_pSamples[i], expected[i], 1e-3) << i;
    // Peak (sample 4) at t = 0; largest at 4, smallest at 6.
    EXPECT_DOUBLE_EQ(calc.m_dTimeStart, -0.004);
    EXPECT_EQ(calc.m_Signal.m_nSamples, 10);  // zeros of the tail trimmed
    EXPECT_NEAR(calc.m_Signal.m_dFrequency, 1 / (3 * 0.001 * 3), 1e-9);

    // A given frequency is kept; a positive t0 shifts from the file's start.
    calc.m_Signal.m_dFrequency = 30;
    calc.m_Signal.m_dT0 = 0.002;
    ASSERT_EQ(Generate(), 0);
    EXPECT_EQ(calc.m_Signal.m_dFrequency, 30);
    EXPECT_DOUBLE_EQ(calc.m_dTimeStart, -0.002);
}

TEST_F(Wavelet, TwoTraceFileUsesItsSecondTrace)
{
    const std::string path = Path("wavelet2.sgy");
    ASSERT_TRUE(WriteSegyFixture(path, {{Padded({0, 0, 1, 0}, 61), 0, 0}, {Padded({0, -3, 0, 0}, 61), 10, 0}}, 1000));
    calc.m_Signal.m_strFile = path.c_str();
    ASSERT_EQ(Generate(), 0) << out;
    EXPECT_DOUBLE_EQ(calc.m_dTimeStart, -0.001);
    ASSERT_EQ(calc.m_Signal.m_nSamples, 2);
    EXPECT_NEAR(calc.m_Signal.m_pSamples[1], -1000, 1e-3);
}

TEST_F(Wavelet, FileFailures)
{
    const std::string zero = Path("wavelet_zero.sgy");
    ASSERT_TRUE(WriteSegyFixture(zero, {{Padded({1, 2, 3}, 61), 0, 0}, {Padded({}, 61), 10, 0}}, 1000));
    // Three traces whose middle header promises more samples than the file
    // holds: the file is not a whole number of traces and does not open.
    const std::string cut = Path("wavelet_cut.sgy");
    ASSERT_TRUE(WriteSegyFixture(cut,
                                 {{Padded({1, 2, 3}, 61), 0, 0}, {Padded({1, 2, 3}, 61), 10, 0},
                                  {Padded({1, 2, 3}, 61), 20, 0}},
                                 1000));
    {
        FILE* fp = fopen(cut.c_str(), "r+b");
        ASSERT_NE(fp, nullptr);
        const long samplesField = 3600 + (240 + 4 * 61) + 114;  // trace 1, bytes 115-116
        const unsigned char big[2] = {0x03, 0xe8};                // 1000 samples
        ASSERT_EQ(fseek(fp, samplesField, SEEK_SET), 0);
        ASSERT_EQ(fwrite(big, 1, 2, fp), 2u);
        fclose(fp);
    }
    std::vector<float> longTrace(2001, 1.0f);
    const std::string tooLong = Path("wavelet_2s.sgy");
    ASSERT_TRUE(WriteSegyFixture(tooLong, {{longTrace, 0, 0}}, 1000));

    const struct {
        std::string path;
        int rc;
        const char* message;
    } cases[] = {
        {Path("no_such_wavelet.sgy"), RC_FILE_OPEN, "Error! Unable to open file "},
        {tooLong, RC_SIGNAL_SPAN, "Error! Unexpected signal length 0..2.\n"},
        {zero, RC_FILE_OPEN, "Error! The signal shape in file "},
        {cut, RC_FILE_OPEN, "' is 5052 bytes long, but its trace headers promise 8324 bytes"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        calc.m_Signal.m_strFile = c.path.c_str();
        EXPECT_EQ(Generate(), c.rc) << out;
        EXPECT_NE(out.find(c.message), std::string::npos) << out;
        EXPECT_EQ(calc.m_Signal.m_pSamples, nullptr);
    }
}

}  // namespace
