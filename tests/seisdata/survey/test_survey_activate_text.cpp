// Activating shots of text surveys: ordinal and id numbering, every
// receiver, fault slip and the per-receiver getters.

#include <string>
#include <vector>

#include "survey_test_util.h"

namespace {

// Adds only a suite name. SurveyTest's TearDown puts MIN_DIST back, so a test here may change it
// without affecting the next.
class SurveyActivateText : public SurveyTest
{
};

// Ten shot points at x = 0, 10, ..., 90; shot k has two receivers.
std::string TenShots()
{
    // The columns are source x y z, receiver x y z, inline and crossline. For k = 9, r = 1 the
    // line is "90 0 5 91 1 0 9 1", which is what OrdinalRange checks for shot 10.
    std::string text;
    for (int k = 0; k < 10; ++k)
        for (int r = 0; r < 2; ++r)
            text += std::to_string(10 * k) + " 0 5 " + std::to_string(10 * k + r) + " 1 0 " +
                    std::to_string(k) + " " + std::to_string(r) + "\n";
    return text;
}

// Tries the numbers just outside both ends of 1..10. A refused activation returns 1 and leaves no
// shot active.
TEST_F(SurveyActivateText, OrdinalRange)
{
    CSurvey3D s;
    ASSERT_EQ(Load(s, TenShots()), 0);
    for (int n : {0, 11})
    {
        SCOPED_TRACE(n);
        EXPECT_EQ(Activate(s, n), 1);
        EXPECT_NE(m_out.find("Error! Incorrect shot point #" + std::to_string(n) +
                             " specified. Shot points in range 1..10.\nThe computation is stopped.\n"),
                  std::string::npos);
        EXPECT_EQ(s.m_nActiveShot, -1);
    }
    // Shot numbers count from 1 and the index from 0, so shot 10 has index 9 and its source at x =
    // 90.
    ASSERT_EQ(Activate(s, 10), 0);
    EXPECT_EQ(m_out, "");
    EXPECT_EQ(s.m_nActiveShot, 10);
    EXPECT_EQ(s.m_nActiveShotIndex, 9);
    ExpectPoint(s.GetActiveShotPt(), 90, 0, 5);
    ASSERT_EQ(s.m_vReceivers.size(), 2u);
    ExpectPoint(s.m_vReceivers[1], 91, 1, 0);
    ASSERT_EQ(s.m_vExcitementPoints.size(), 1u);
    ExpectPoint(s.m_vExcitementPoints[0], 90, 0, 5);
    EXPECT_TRUE(s.m_vMomentTensors.empty());
    EXPECT_EQ(s.GetRcvInline(1), 9);
    EXPECT_EQ(s.GetRcvCrossline(1), 1);
}

// With ids in use the number is looked up among them: 102 is the second id, hence index 1. An
// unknown id gives RC_SHOT_UNKNOWN and a warning, unlike the result 1 and the error of an ordinal
// out of range.
TEST_F(SurveyActivateText, UnknownIdIsSkippedAndListedOnce)
{
    CSurvey3D s;
    s.m_bUseShotId = true;
    ASSERT_EQ(Load(s, "0 0 0 5 5 0 1 1 101\n10 0 0 5 5 0 1 1 102\n"), 0);
    ASSERT_EQ(Activate(s, 102), 0);
    EXPECT_EQ(s.m_nActiveShotIndex, 1);

    EXPECT_EQ(Activate(s, 103), RC_SHOT_UNKNOWN);
    const std::string warn = "Warning! Incorrect shot point #103 specified. No such shot point in file '" +
                             m_dir + "/survey.txt'.\n";
    EXPECT_NE(m_out.find(warn), std::string::npos);
    EXPECT_NE(m_out.find("List of registeres shot points: 101, 102\n"), std::string::npos);
    EXPECT_NE(m_out.find("Shot point skipped.\n"), std::string::npos);
    // The previous activation stays.
    EXPECT_EQ(s.m_nActiveShot, 102);
    EXPECT_EQ(s.m_vReceivers.size(), 1u);

    // The same object has already printed its id list for 103, so a second unknown id brings the
    // skip message without it.
    EXPECT_EQ(Activate(s, 5), RC_SHOT_UNKNOWN);
    EXPECT_EQ(m_out.find("List of registeres"), std::string::npos);
    EXPECT_NE(m_out.find("Shot point skipped.\n"), std::string::npos);
}

// The second line brings a new shot point without an id, so loading drops all ids although
// m_bUseShotId was set. Activation then counts by ordinal.
TEST_F(SurveyActivateText, DroppedIdsFallBackToOrdinal)
{
    CSurvey3D s;
    s.m_bUseShotId = true;
    ASSERT_EQ(Load(s, "0 0 0 5 5 0 1 1 101\n10 0 0 6 5 0\n"), 0);
    ASSERT_TRUE(s.m_vShotIds.empty());
    // Two rounds show that the warning comes at each activation, not just the first.
    for (int round = 0; round < 2; ++round)
    {
        ASSERT_EQ(Activate(s, 2), 0);
        EXPECT_NE(m_out.find("Warning! ShotId information is not present in the survey file. "
                             "Use ordinal shot numbers from 1 to 2.\n"),
                  std::string::npos);
        ASSERT_EQ(s.m_vReceivers.size(), 1u);
        ExpectPoint(s.m_vReceivers[0], 6, 5, 0);
    }
    // With the ids gone, 101 is taken as an ordinal and lies outside 1..2.
    EXPECT_EQ(Activate(s, 101), 1);
    EXPECT_NE(m_out.find("Shot points in range 1..2."), std::string::npos);
}

// Shot -2 asks for the receivers of the whole survey. Lines one and two share receiver (5,5,1), so
// 12, 22, 32 and 42 must not appear in the lists.
TEST_F(SurveyActivateText, EveryReceiverOnce)
{
    CSurvey3D s;
    ASSERT_EQ(Load(s, "0 0 0 5 5 1 11 21 -1 0 0 0 0 0 0 31 41\n"
                      "10 0 0 5 5 1 12 22 -1 0 0 0 0 0 0 32 42\n"  // same receiver: first line wins
                      "10 0 0 -5 7 2 13 23 -1 0 0 0 0 0 0 33 43\n"),
              0);
    ASSERT_EQ(Activate(s, -2), 0);
    // Success leaves m_nActiveShot at -1, because no single shot is active; the index and the
    // excitement point are those of the first shot point.
    EXPECT_EQ(s.m_nActiveShot, -1);
    EXPECT_EQ(s.m_nActiveShotIndex, 0);
    ASSERT_EQ(s.m_vReceivers.size(), 2u);
    EXPECT_EQ(s.m_vRcvInline, (std::vector<int32_t>{11, 13}));
    EXPECT_EQ(s.m_vRcvCrossline, (std::vector<int32_t>{21, 23}));
    EXPECT_EQ(s.m_vRcvTraceId, (std::vector<int32_t>{31, 33}));
    EXPECT_EQ(s.m_vRcvFileId, (std::vector<int32_t>{41, 43}));
    ASSERT_EQ(s.m_vExcitementPoints.size(), 1u);
    ExpectPoint(s.m_vExcitementPoints[0], 0, 0, 0);
    // The zone spans the receivers alone: y starts at 5 and z at 1, although the source is at the
    // origin.
    ExpectCube(s.GetObsZone(), -5, 5, 1, 5, 7, 2);
    ExpectPoint(s.GetActiveShotPt(), 0, 0, 0);
}

// Both lines have the same source and receiver and differ in inline. Ordinal numbering keeps both
// entries, while id numbering keeps the first and drops the repeat.
TEST_F(SurveyActivateText, RepeatedReceiverOrdinalVersusId)
{
    const std::string text = "0 0 0 5 5 0 1 1 7\n0 0 0 5 5 0 2 2 7\n";
    {
        CSurvey3D s;
        ASSERT_EQ(Load(s, text), 0);
        ASSERT_EQ(Activate(s, 1), 0);
        EXPECT_EQ(s.m_vReceivers.size(), 2u);
        EXPECT_EQ(s.m_vRcvInline, (std::vector<int32_t>{1, 2}));
    }
    {
        CSurvey3D s;
        s.m_bUseShotId = true;
        ASSERT_EQ(Load(s, text), 0);
        ASSERT_EQ(Activate(s, 7), 0);
        EXPECT_EQ(s.m_vReceivers.size(), 1u);
        EXPECT_EQ(s.m_vRcvInline, (std::vector<int32_t>{1}));
    }
}

// The last two columns are the trace id and the file id. One -1 among the trace ids discards that
// whole list, so even receivers 0 and 2, which had 5 and 6, report -1; the complete file ids stay.
TEST_F(SurveyActivateText, TraceAndFileIdsKeptOnlyWhenComplete)
{
    CSurvey3D s;
    ASSERT_EQ(Load(s, "0 0 0 1 0 0 0 0 -1 0 0 0 0 0 0 5 9\n"
                      "0 0 0 2 0 0 0 0 -1 0 0 0 0 0 0 -1 9\n"
                      "0 0 0 3 0 0 0 0 -1 0 0 0 0 0 0 6 9\n"),
              0);
    ASSERT_EQ(Activate(s, 1), 0);
    EXPECT_TRUE(s.m_vRcvTraceId.empty());
    EXPECT_EQ(s.m_vRcvFileId, (std::vector<int32_t>{9, 9, 9}));
    for (int i = 0; i < 3; ++i)
    {
        EXPECT_EQ(s.GetRcvTraceId(i), -1);
        EXPECT_EQ(s.GetRcvFileId(i), 9);
    }
}

// Shot 1 fills each list with two entries and shot 2 has one receiver. Leftovers from the first
// activation would show as extra entries beside the 3.
TEST_F(SurveyActivateText, NextShotReplacesPerReceiverLists)
{
    CSurvey3D s;
    ASSERT_EQ(Load(s, "0 0 0 1 0 0 1 1 -1 0 0 0 0 0 0 1 1\n"
                      "0 0 0 2 0 0 2 2 -1 0 0 0 0 0 0 2 2\n"
                      "50 0 0 3 0 0 3 3 -1 0 0 0 0 0 0 3 3\n"),
              0);
    ASSERT_EQ(Activate(s, 1), 0);
    ASSERT_EQ(Activate(s, 2), 0);
    for (const auto* v : {&s.m_vRcvInline, &s.m_vRcvCrossline, &s.m_vRcvTraceId, &s.m_vRcvFileId})
        EXPECT_EQ(*v, (std::vector<int32_t>{3}));
    ASSERT_EQ(s.m_vReceivers.size(), 1u);
    ExpectPoint(s.m_vReceivers[0], 3, 0, 0);
}

// With ordinal numbering the source depth of 50 does not stretch the zone: z stays 0 to 0, as for
// the receivers, and x runs from 0 to 1000.
TEST_F(SurveyActivateText, ObservationZone)
{
    CSurvey3D s;
    ASSERT_EQ(Load(s, "100 200 50 0 200 0\n100 200 50 1000 200 0\n100 200 50 400 200 0\n"), 0);
    ASSERT_EQ(Activate(s, 1), 0);
    ExpectCube(s.GetObsZone(), 0, 200, 0, 1000, 200, 0);
    ExpectCube(s.m_cubeObsZone, 0, 200, 0, 1000, 200, 0);
}

TEST_F(SurveyActivateText, ZoneHoldsShotSurfaceAndIdExcitementPoints)
{
    // Has to be set before Load, since coincidence is judged while the lines are read.
    CSurvey3D::MIN_DIST = 1.0;
    CSurvey3D s;
    s.m_bUseShotId = true;
    // Shot 3 fires from two sources (the second only 0.5 away from a third
    // line's source, which therefore adds no point).
    ASSERT_EQ(Load(s, "100 0 50 110 0 10 0 0 3\n"
                      "300 0 80 120 0 10 0 0 3\n"
                      "300.5 0 80 130 0 10 0 0 3\n"
                      "900 0 0 0 0 0 0 0 4\n"),
              0);
    ASSERT_EQ(Activate(s, 3), 0);
    ASSERT_EQ(s.m_vExcitementPoints.size(), 2u);
    ExpectPoint(s.m_vExcitementPoints[0], 100, 0, 50);
    ExpectPoint(s.m_vExcitementPoints[1], 300, 0, 80);
    // The third line adds no excitement point, but its receiver still counts.
    EXPECT_EQ(s.m_vReceivers.size(), 3u);
    // Receivers reach only x 110 to 130 at z 10. The sources widen x to 100..300 and z to 80, and
    // the surface brings z down to 0. The source at 300.5 and shot 4 at 900 leave no trace.
    ExpectCube(s.GetObsZone(), 100, 0, 0, 300, 0, 80);
}

// Each axis is compared on its own and strictly. (0.9, -0.9, 0.9) is about 1.56 away from the
// origin yet matches, because no axis differs by 1 or more; (1, 0, 0) differs by exactly 1 and
// starts a second shot point.
TEST_F(SurveyActivateText, CoordinateMatchWithinMinDist)
{
    CSurvey3D::MIN_DIST = 1.0;
    CSurvey3D s;
    ASSERT_EQ(Load(s, "0 0 0 1 0 0\n0.9 -0.9 0.9 2 0 0\n1 0 0 3 0 0\n"), 0);
    ASSERT_EQ(s.m_vShotPoints.size(), 2u);
    ASSERT_EQ(Activate(s, 1), 0);
    ASSERT_EQ(s.m_vReceivers.size(), 2u);
    ExpectPoint(s.m_vReceivers[1], 2, 0, 0);
}

// Under fault slip each excitement point needs a moment tensor. Shot 5 has four lines but three
// distinct points, all with one; shot 6 has a line without.
TEST_F(SurveyActivateText, FaultSlipWithIds)
{
    CSurvey3D s;
    s.m_bUseShotId = true;
    ASSERT_EQ(Load(s, "0 0 100 0 0 0 0 0 5 1 2 3 4 5 6\n"
                      "10 0 100 1 0 0 0 0 5 7 0 0 0 0 0\n"
                      "0 0 100 2 0 0 0 0 5 9 9 9 9 9 9\n"  // known point: its tensor is not taken
                      "20 0 100 3 0 0 0 0 5 0 0 0 0 0 -1\n"
                      "0 0 100 0 0 0 0 0 6 1 0 0 0 0 0\n"
                      "10 0 100 1 0 0 0 0 6\n"
                      "20 0 100 3 0 0 0 0 6 1 0 0 0 0 0\n",
                   true),
              0);
    ASSERT_EQ(Activate(s, 5), 0);
    ASSERT_EQ(s.m_vExcitementPoints.size(), 3u);
    ASSERT_EQ(s.m_vMomentTensors.size(), 3u);
    const CShotTauK& t0 = s.m_vMomentTensors[0];
    EXPECT_EQ(std::vector<float>({t0.m_fK11, t0.m_fK22, t0.m_fK33, t0.m_fK12, t0.m_fK13, t0.m_fK23}),
              std::vector<float>({1, 2, 3, 4, 5, 6}));
    EXPECT_EQ(s.m_vMomentTensors[1].m_fK11, 7.0f);
    // K11 is 0 here, yet the tensor counts as given because K23 is -1; a single nonzero component
    // is enough.
    EXPECT_EQ(s.m_vMomentTensors[2].m_fK11, 0.0f);
    EXPECT_EQ(s.m_vMomentTensors[2].m_fK23, -1.0f);

    // The line at x = 10 ends after the id, so only 2 of the 3 points have a tensor and the
    // activation fails with 1.
    EXPECT_EQ(Activate(s, 6), 1);
    EXPECT_NE(m_out.find("Error! Moment tensor specified for 2 of 3 excitement points of shot point #6 (0,0,100) in file '" +
                         m_dir + "/survey.txt'.\nThe computation is stopped.\n"),
              std::string::npos);
}

// The three lines at (0,0,100) form one excitement point. The first has no tensor, so the point
// takes K11 = 4 from the second, and the 5 on the third is ignored.
TEST_F(SurveyActivateText, FaultSlipOrdinal)
{
    CSurvey3D s;
    ASSERT_EQ(Load(s, "0 0 100 0 0 0\n"
                      "0 0 100 1 0 0 0 0 -1 4 0 0 0 0 0\n"
                      "0 0 100 2 0 0 0 0 -1 5 0 0 0 0 0\n"
                      "50 0 100 2 0 0\n",
                   true),
              0);
    ASSERT_EQ(Activate(s, 1), 0);
    ASSERT_EQ(s.m_vMomentTensors.size(), 1u);
    EXPECT_EQ(s.m_vMomentTensors[0].m_fK11, 4.0f);  // first line that carries one
    EXPECT_EQ(s.m_vReceivers.size(), 3u);

    EXPECT_EQ(Activate(s, 2), 1);
    EXPECT_NE(m_out.find("Error! Moment tensor specified for 0 of 1 excitement points of shot point #2 (50,0,100)"),
              std::string::npos);
    // Asking for every receiver fails under fault slip even though two lines carry tensors: the
    // message counts none for its one excitement point.
    EXPECT_EQ(Activate(s, -2), 1);
    EXPECT_NE(m_out.find("Error! Moment tensor specified for 0 of 1 excitement points of shot point #-2 (0,0,0)"),
              std::string::npos);
}

// Outside the list, inline and crossline give 0 while trace and file ids give -1.
TEST_F(SurveyActivateText, GetterIndicesOutOfRange)
{
    CSurvey3D s;
    ASSERT_EQ(Load(s, "0 0 0 1 0 0 4 5 -1 0 0 0 0 0 0 6 7\n"), 0);
    ASSERT_EQ(Activate(s, 1), 0);
    struct Case
    {
        int i, inl, xl, tid, fid;
    };
    // The index 1 << 30 times four bytes is 2^32, which would wrap to offset 0 in 32-bit
    // arithmetic and return the first receiver's values.
    const Case cases[] = {{-1, 0, 0, -1, -1}, {0, 4, 5, 6, 7}, {1, 0, 0, -1, -1}, {1 << 30, 0, 0, -1, -1}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.i);
        EXPECT_EQ(s.GetRcvInline(c.i), c.inl);
        EXPECT_EQ(s.GetRcvCrossline(c.i), c.xl);
        EXPECT_EQ(s.GetRcvTraceId(c.i), c.tid);
        EXPECT_EQ(s.GetRcvFileId(c.i), c.fid);
    }
}

// Loading keeps the shot points but not the receivers, so activation opens the file again and
// fails once it is removed.
TEST_F(SurveyActivateText, FileGoneAtActivation)
{
    CSurvey3D s;
    ASSERT_EQ(Load(s, "0 0 0 1 0 0\n"), 0);
    ASSERT_EQ(remove((m_dir + "/survey.txt").c_str()), 0);
    EXPECT_EQ(Activate(s, 1), 1);
    EXPECT_NE(m_out.find("Error! Unable to read the survey acquisition geometry file " + m_dir + "/survey.txt."),
              std::string::npos);
}

// Shot 2 is still within the range found at loading, so the number is accepted; the failure comes
// later, when the rewritten file has no line for its source.
TEST_F(SurveyActivateText, NoReceiverForShot)
{
    CSurvey3D s;
    ASSERT_EQ(Load(s, "0 0 0 1 0 0\n7 8 9 1 0 0\n"), 0);
    WriteFile("survey.txt", "0 0 0 1 0 0\n");  // the file changed since loading
    EXPECT_EQ(Activate(s, 2), 1);
    EXPECT_NE(m_out.find("Error! No receivers corresponds to source point #2 (7,8,9).\nThe computation is stopped.\n"),
              std::string::npos);
}

// A survey with no shot points (never loaded, or a failed load): every
// activation gives its documented result code, never an exception.
TEST_F(SurveyActivateText, EmptySurveyActivations)
{
    struct Case
    {
        const char* what;
        bool useIds;
        int shot;
        int rc;
        const char* message;
    };
    // No shot points makes the ordinal range read 1..0. The request for every receiver is not held
    // to that range and fails on opening the file instead.
    const Case cases[] = {
        {"ordinal", false, 1, 1, "Error! Incorrect shot point #1 specified. Shot points in range 1..0.\n"},
        {"id numbering", true, 5, RC_SHOT_UNKNOWN, "Shot point skipped.\n"},
        {"every receiver", false, -2, 1, "Error! Unable to read the survey acquisition geometry file"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        CSurvey3D s;
        s.m_bUseShotId = c.useIds;
        ::testing::internal::CaptureStdout();
        // This load is meant to fail. Its message is captured and dropped, so m_out below holds
        // only what the activation prints.
        EXPECT_EQ(s.LoadSurvey("", false), 1);
        ::testing::internal::GetCapturedStdout();
        EXPECT_EQ(Activate(s, c.shot), c.rc);
        EXPECT_NE(m_out.find(c.message), std::string::npos) << m_out;
        EXPECT_TRUE(s.m_vReceivers.empty());
        // A survey without an active shot has no position, which UNDEF_VALUE marks; the getters
        // fall back to the same defaults as for an index out of range.
        EXPECT_EQ(s.GetActiveShotPt().x, UNDEF_VALUE);
        EXPECT_EQ(s.GetRcvInline(0), 0);
        EXPECT_EQ(s.GetRcvFileId(0), -1);
    }
}

}  // namespace
