// SEG-Y surveys: shot points and ids from the trace headers, activation by
// exact source, inline and crossline from the headers.

#include <cstdio>
#include <string>
#include <vector>

#include "seisdata/SdsPC.h"
#include "survey_sgy_fixture.h"
#include "survey_test_util.h"

namespace {

SurveySgyTrace Trace(double sx, double sy, double rx, double ry, int32_t id, int32_t inl = 0, int32_t xl = 0,
                     int32_t fileId = 0, int32_t traceId = 0)
{
    return SurveySgyTrace{sx, sy, 5.0, rx, ry, 2.0, id, inl, xl, fileId, traceId};
}

class SurveySgy : public SurveyTest
{
protected:
    int LoadSgy(CSurvey3D& s, const std::vector<SurveySgyTrace>& traces, bool bFaultSlip = false,
                const std::string& name = "survey.sgy")
    {
        const std::string path = m_dir + "/" + name;
        EXPECT_TRUE(WriteSurveySgy(path, traces));
        ::testing::internal::CaptureStdout();
        const int rc = s.LoadSurvey(path.c_str(), bFaultSlip);
        m_out = ::testing::internal::GetCapturedStdout();
        return rc;
    }
};

// Three shots, their traces interleaved; source 2 repeats source 1 but for
// a thousandth in x, which makes it a shot point of its own.
std::vector<SurveySgyTrace> ThreeShots()
{
    return {
        Trace(100, 0, 0, 0, 11, 1, 21, 7, 1),   Trace(100.001, 0, 10, 0, 12, 2, 22, 7, 2),
        Trace(100, 0, 20, 0, 11, 3, 23, 7, 3),  Trace(300, 50, 30, 0, 13, 4, 24, 8, 1),
        Trace(100, 0, 40, 0, 11, 5, 25, 8, 2),  Trace(100.001, 0, 20, 0, 12, 6, 26, 8, 3),
    };
}

TEST_F(SurveySgy, LoadsDistinctSourcesAndIds)
{
    CSurvey3D::MIN_DIST = 1.0;  // not used for SEG-Y: sources compare exactly
    CSurvey3D s;
    s.m_bUseShotId = true;
    ASSERT_EQ(LoadSgy(s, ThreeShots(), true), 0);
    EXPECT_EQ(m_out, "");
    EXPECT_TRUE(s.m_bFromSgy);
    EXPECT_FALSE(s.m_bFaultSlip);
    ASSERT_EQ(s.m_vShotPoints.size(), 3u);
    ExpectPoint(s.m_vShotPoints[0], 100, 0, 5);
    EXPECT_FLOAT_EQ(float(s.m_vShotPoints[1].x), 100.001f);
    ExpectPoint(s.m_vShotPoints[2], 300, 50, 5);
    EXPECT_EQ(s.m_vShotIds, (std::vector<int32_t>{11, 12, 13}));
    EXPECT_EQ(s.GetMinShot(), 11);
    EXPECT_EQ(s.GetMaxShot(), 13);
}

TEST_F(SurveySgy, RepeatedIdDropsIds)
{
    struct Case
    {
        std::vector<int32_t> ids;
    };
    const Case cases[] = {{{3, 3, 4}}, {{1, 2, 3, 1}}};
    for (const Case& c : cases)
    {
        std::vector<SurveySgyTrace> traces;
        for (size_t k = 0; k < c.ids.size(); ++k)
            traces.push_back(Trace(10.0 * double(k), 0, 0, 0, c.ids[k]));
        CSurvey3D s;
        s.m_bUseShotId = true;
        ASSERT_EQ(LoadSgy(s, traces), 0);
        EXPECT_NE(m_out.find("Duplicate shot point number found in survey file " + m_dir +
                             "/survey.sgy. Shot point IDs will be ignored.\n"),
                  std::string::npos);
        EXPECT_EQ(s.m_vShotPoints.size(), c.ids.size());
        EXPECT_TRUE(s.m_vShotIds.empty());
        EXPECT_EQ(s.GetMinShot(), 1);
        EXPECT_EQ(s.GetMaxShot(), int(c.ids.size()));
    }
}

TEST_F(SurveySgy, NegativeIdsRange)
{
    CSurvey3D s;
    s.m_bUseShotId = true;
    ASSERT_EQ(LoadSgy(s, {Trace(0, 0, 0, 0, -5), Trace(10, 0, 0, 0, -2)}), 0);
    EXPECT_EQ(s.m_vShotIds, (std::vector<int32_t>{-5, -2}));
    EXPECT_EQ(s.GetMinShot(), -5);
    EXPECT_EQ(s.GetMaxShot(), 1);
}

TEST_F(SurveySgy, SegyNamesInAnyCase)
{
    for (const char* name : {"a.sgy", "b.SGY", "c.segy", "d.SeGy"})
    {
        SCOPED_TRACE(name);
        CSurvey3D s;
        ASSERT_EQ(LoadSgy(s, ThreeShots(), false, name), 0);
        EXPECT_TRUE(s.m_bFromSgy);
        EXPECT_EQ(s.m_vShotPoints.size(), 3u);
    }
    // A text survey under a SEG-Y name is not read as text.
    CSurvey3D s;
    EXPECT_EQ(Load(s, "0 0 5 100 0 0\n", false, "text.SEGY"), 1);
    EXPECT_NE(m_out.find("Error! Unable to read the survey acquisition geometry file " + m_dir + "/text.SEGY."),
              std::string::npos);
}

TEST_F(SurveySgy, ActivateOneShotByExactSource)
{
    CSurvey3D::MIN_DIST = 1.0;
    CSurvey3D s;
    ASSERT_EQ(LoadSgy(s, ThreeShots()), 0);
    ASSERT_EQ(Activate(s, 1), 0);
    ASSERT_EQ(s.m_vReceivers.size(), 3u);  // not the traces of the source 0.001 away
    ExpectPoint(s.m_vReceivers[0], 0, 0, 2);
    ExpectPoint(s.m_vReceivers[2], 40, 0, 2);
    EXPECT_EQ(s.m_vRcvInline, (std::vector<int32_t>{1, 3, 5}));
    EXPECT_EQ(s.m_vRcvCrossline, (std::vector<int32_t>{21, 23, 25}));
    EXPECT_EQ(s.m_vRcvFileId, (std::vector<int32_t>{7, 7, 8}));
    EXPECT_EQ(s.m_vRcvTraceId, (std::vector<int32_t>{1, 3, 2}));
    ASSERT_EQ(s.m_vExcitementPoints.size(), 1u);
    ExpectPoint(s.m_vExcitementPoints[0], 100, 0, 5);
    ExpectCube(s.GetObsZone(), 0, 0, 0, 100, 0, 2);
}

TEST_F(SurveySgy, ActivateByIdAndEveryReceiver)
{
    CSurvey3D s;
    s.m_bUseShotId = true;
    ASSERT_EQ(LoadSgy(s, ThreeShots()), 0);
    ASSERT_EQ(Activate(s, 12), 0);
    EXPECT_EQ(s.m_nActiveShotIndex, 1);
    EXPECT_EQ(s.m_vRcvInline, (std::vector<int32_t>{2, 6}));
    EXPECT_EQ(Activate(s, 14), RC_SHOT_UNKNOWN);
    EXPECT_NE(m_out.find("List of registeres shot points: 11, 12, 13\n"), std::string::npos);

    ASSERT_EQ(Activate(s, -1), 0);
    EXPECT_EQ(s.m_nActiveShot, -1);
    ASSERT_EQ(s.m_vReceivers.size(), 5u);  // receiver x 20 appears twice
    EXPECT_EQ(s.m_vRcvInline, std::vector<int32_t>(5, 0));
    EXPECT_EQ(s.m_vRcvCrossline, std::vector<int32_t>(5, 0));
    EXPECT_EQ(s.m_vRcvTraceId, (std::vector<int32_t>{1, 2, 3, 1, 2}));
    ExpectCube(s.GetObsZone(), 0, 0, 2, 40, 0, 2);
}

// Source depths given only in the standard source-depth bytes 49-52 are not
// read (depths come from the elevation bytes): the load says so once, naming
// the bytes, unless a header map takes a depth from them.
TEST_F(SurveySgy, UnreadSourceDepthBytesAreReported)
{
    struct Case
    {
        const char* name;
        double elevationDepth;  // source and receiver depth from bytes 41-48
        double sourceDepth;     // bytes 49-52
        const char* inf;        // header map companion, or null
        bool warned;
    };
    const Case cases[] = {
        {"depths only in bytes 49-52", 0, 25, nullptr, true},
        {"elevations and bytes 49-52", 5, 25, nullptr, true},
        {"no source depths", 5, 0, nullptr, false},
        {"bytes 49-52 mapped", 0, 25, "ShotZ=long,49\n", false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        std::vector<SurveySgyTrace> traces;
        for (int k = 0; k < 4; ++k)
        {
            SurveySgyTrace t = Trace(100.0 * (k / 2), 0, 10.0 * k, 0, 1 + k / 2);
            t.srcZ = t.rcvZ = c.elevationDepth;
            t.srcDepth = c.sourceDepth;
            traces.push_back(t);
        }
        const std::string path = m_dir + "/depths.sgy";
        std::remove((path + ".inf").c_str());
        std::remove((path + ".cr2").c_str());
        if (c.inf)
            WriteFile("depths.sgy.inf", c.inf);
        CSurvey3D s;
        ASSERT_EQ(LoadSgy(s, traces, false, "depths.sgy"), 0);
        ASSERT_EQ(s.m_vShotPoints.size(), 2u);
        const std::string warning = "Warning! Survey file " + path +
                                    " gives source depths in trace-header bytes 49-52 (25 m in trace #1)";
        const size_t at = m_out.find(warning);
        if (!c.warned)
        {
            EXPECT_EQ(m_out.find("49-52"), std::string::npos) << m_out;
            continue;
        }
        EXPECT_NE(at, std::string::npos) << m_out;
        EXPECT_EQ(m_out.find("49-52", at + warning.size()), std::string::npos) << "warned more than once: " << m_out;
        // The depths stay those of the elevation bytes.
        ExpectPoint(s.m_vShotPoints[1], 100, 0, c.elevationDepth);
    }
}

TEST_F(SurveySgy, OpenFailure)
{
    CSurvey3D s;
    const std::string path = WriteFile("broken.sgy", "not a SEG-Y file");
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(s.LoadSurvey(path.c_str(), false), 1);
    const std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("Error! Unable to read the survey acquisition geometry file " + path), std::string::npos);
    EXPECT_TRUE(s.m_vShotPoints.empty());
    EXPECT_EQ(std::string(s.m_strPath), "");
}

// A header cache that places traces beyond the end of the file is refused
// and rebuilt when the survey is opened: every trace header is read from
// its true place, so shot ids, inline and crossline numbers are the file's.
TEST_F(SurveySgy, CacheBeyondTheFileIsRebuilt)
{
    const std::string path = m_dir + "/survey.sgy";
    ASSERT_TRUE(WriteSurveySgy(path, {Trace(0, 0, 1, 0, 11, 5, 6), Trace(0, 0, 2, 0, 11, 7, 8),
                                      Trace(10, 0, 3, 0, 12, 9, 10), Trace(20, 0, 4, 0, 13, 1, 2)}));
    {
        CSdsPC sds;
        ::testing::internal::CaptureStdout();
        ASSERT_TRUE(sds.OnOpen(path.c_str(), 0, 0, 0, 0));
        sds.m_pSR[1].Offset = int64_t(1) << 40;
        sds.m_pSR[2].Offset = int64_t(1) << 40;
        ASSERT_TRUE(sds.SetInfoHeaderFromFile(path.c_str(), 1));
        ::testing::internal::GetCapturedStdout();
    }

    CSurvey3D s;
    s.m_bUseShotId = true;
    ::testing::internal::CaptureStdout();
    ASSERT_EQ(s.LoadSurvey(path.c_str(), false), 0);
    m_out = ::testing::internal::GetCapturedStdout();
    EXPECT_NE(m_out.find(path + ".cr2 is not used, it does not fit the file (trace position); it is rebuilt\n"),
              std::string::npos)
        << m_out;
    EXPECT_EQ(m_out.find("Unable to read the trace header"), std::string::npos) << m_out;
    EXPECT_EQ(s.m_vShotPoints.size(), 3u);
    EXPECT_EQ(s.m_vShotIds, (std::vector<int32_t>{11, 12, 13}));

    ASSERT_EQ(Activate(s, 11), 0);
    EXPECT_EQ(s.m_vRcvInline, (std::vector<int32_t>{5, 7}));
    EXPECT_EQ(s.m_vRcvCrossline, (std::vector<int32_t>{6, 8}));

    // The rebuilt cache is taken by the next open, with the true positions.
    CSdsPC again;
    ::testing::internal::CaptureStdout();
    ASSERT_TRUE(again.OnOpen(path.c_str(), 0, 0, 0, 0));
    EXPECT_EQ(::testing::internal::GetCapturedStdout().find("is not used"), std::string::npos);
    EXPECT_EQ(again.m_bCacheFile, 1);
    EXPECT_EQ((int64_t)again.m_pSR[1].Offset, 3600 + (int64_t)(240 + 4 * again.m_nTraceLen));
}

}  // namespace
