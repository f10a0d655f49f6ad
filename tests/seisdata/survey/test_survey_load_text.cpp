// Loading text surveys: line scanning, shot point forming, shot numbering
// and the load failures.

#include <string>
#include <vector>

#include "seisdata/SurveyTextFile.h"
#include "survey_test_util.h"

namespace {

struct LineCase
{
    const char* line;
    int rc;
    double sx, rz;
    int nInline, nCrossline, nShotId;
    float k11, k23;
    int nTraceId, nFileId;
};

TEST(SurveyLine, InterpretTable)
{
    const float U = float(UNDEF_VALUE);
    const LineCase cases[] = {
        // The six required fields; everything else keeps its default.
        {"0 0 5 100 0 0", 0, 0, 0, 0, 0, -1, U, 0, -1, -1},
        // All 17 fields.
        {"1 2 3 4 5 6 7 8 9 0.5 0 0 0 0 0.25 10 11", 0, 1, 6, 7, 8, 9, 0.5f, 0.25f, 10, 11},
        // A tensor with only a yz component is a tensor (k11 0).
        {"1 2 3 4 5 6 7 8 9 0 0 0 0 0 0.25", 0, 1, 6, 7, 8, 9, 0.0f, 0.25f, -1, -1},
        // All-zero tensor means no tensor.
        {"1 2 3 4 5 6 7 8 9 0 0 0 0 0 0 3 4", 0, 1, 6, 7, 8, 9, U, 0, 3, 4},
        // Scanning stops at the first field that does not convert.
        {"1 2 3 4 5 6 7 x 9 1 1 1 1 1 1 3 4", 0, 1, 6, 7, 0, -1, U, 0, -1, -1},
        {"1 2 3 4 5 6.5\t 7", 0, 1, 6.5, 7, 0, -1, U, 0, -1, -1},
        // Fewer than six numbers.
        {"1 2 3 4 5", 1, 1, 0, 0, 0, -1, U, 0, -1, -1},
        {"", 1, 0, 0, 0, 0, -1, U, 0, -1, -1},
        {"text 1 2 3 4 5 6", 1, 0, 0, 0, 0, -1, U, 0, -1, -1},
        {"  ; 1 2 3 4 5 6", 1, 0, 0, 0, 0, -1, U, 0, -1, -1},
    };
    for (const LineCase& c : cases)
    {
        SCOPED_TRACE(c.line);
        // Outputs hold leftovers from an earlier line: nothing may carry over.
        double sx = 77, sy = 77, sz = 77, rx = 77, ry = 77, rz = 77;
        int inl = 77, xl = 77, id = 77, tid = 77, fid = 77;
        float k11 = 77, k22 = 77, k33 = 77, k12 = 77, k13 = 77, k23 = 77;
        const int rc = CSurvey3D::InterpretSurveyFileLine(c.line, sx, sy, sz, rx, ry, rz, inl, xl, id,
                                                          k11, k22, k33, k12, k13, k23, tid, fid);
        EXPECT_EQ(rc, c.rc);
        EXPECT_EQ(sx, c.sx);
        EXPECT_EQ(rz, c.rz);
        EXPECT_EQ(inl, c.nInline);
        EXPECT_EQ(xl, c.nCrossline);
        EXPECT_EQ(id, c.nShotId);
        EXPECT_EQ(k11, c.k11);
        EXPECT_EQ(k22, 0.0f);
        EXPECT_EQ(k23, c.k23);
        EXPECT_EQ(tid, c.nTraceId);
        EXPECT_EQ(fid, c.nFileId);
    }
}

class SurveyLoadText : public SurveyTest
{
};

TEST_F(SurveyLoadText, SkipsCommentsSilentlyAndNamesShortLines)
{
    CSurvey3D s;
    ASSERT_EQ(Load(s, "; comment 1 2 3 4 5 6\n"
                      "# comment 1 2 3 4 5 6\n"
                      "   ; 9 9 9 9 9 9\n"
                      "\n"
                      " \t\r\n"
                      "1 2 3 4 5\n"
                      "words only\n"
                      "0 0 5 100 0 0\n"
                      "10 0 5 100 0 0 1 2\n"),
              0);
    // Comments and blank lines are no data; the two lines that are, but
    // do not begin with six numbers, are named in one warning.
    EXPECT_EQ(m_out, "Warning! 2 line(s) of the survey geometry file '" + m_dir +
                         "/survey.txt' do not begin with six numbers and are skipped.\n"
                         "  line 6: 1 2 3 4 5\n"
                         "  line 7: words only\n");
    ASSERT_EQ(s.m_vShotPoints.size(), 2u);
    ExpectPoint(s.m_vShotPoints[0], 0, 0, 5);
    ExpectPoint(s.m_vShotPoints[1], 10, 0, 5);
    EXPECT_TRUE(s.m_vShotIds.empty());
    EXPECT_FALSE(s.m_bFromSgy);
    EXPECT_EQ(std::string(s.m_strPath), m_dir + "/survey.txt");
    EXPECT_EQ(s.GetMinShot(), 1);
    EXPECT_EQ(s.GetMaxShot(), 2);

    // Activation reads the file again without a word about them.
    EXPECT_EQ(Activate(s, 2), 0);
    EXPECT_EQ(m_out, "");
}

// Twelve bad lines: ten named, then a count; text from the file is shown
// as it stands, never taken as a format, and control characters as '?'.
// With Paranoid the same survey is refused.
TEST_F(SurveyLoadText, ManySkippedLinesAndParanoid)
{
    std::string text = "0 0 5 100 0 0\n";
    for (int i = 0; i < 11; ++i)
        text += "120 200 50 60 200\n";
    text += "120 %s%n 50 abc\x01 200 10\n";
    std::string named = "Warning! 12 line(s) of the survey geometry file '" + m_dir +
                        "/survey.txt' do not begin with six numbers and are skipped.\n";
    for (int line = 2; line <= 11; ++line)
        named += "  line " + std::to_string(line) + ": 120 200 50 60 200\n";
    named += "  and 2 more.\n";
    {
        CSurvey3D s;
        ASSERT_EQ(Load(s, text), 0);
        EXPECT_EQ(m_out, named);
        EXPECT_EQ(s.m_vShotPoints.size(), 1u);
    }
    {
        CSurvey3D s;
        ASSERT_EQ(Load(s, "0 0 5 100 0 0\n1 2 %s%n 4 abc\x01 5 6\n"), 0);
        EXPECT_NE(m_out.find("  line 2: 1 2 %s%n 4 abc? 5 6\n"), std::string::npos) << m_out;
    }
    {
        CSurvey3D s;
        s.m_bParanoid = true;
        s.m_bUseShotId = true;
        ASSERT_EQ(Load(s, "0 0 5 100 0 0 0 0 7\n1 2 3\n"), 1);
        EXPECT_EQ(m_out, "Error! 1 line(s) of the survey geometry file '" + m_dir +
                             "/survey.txt' do not begin with six numbers: with [modeling] Paranoid = 1 the survey "
                             "is refused.\n  line 2: 1 2 3\nThe computation is stopped.\n");
        EXPECT_TRUE(s.m_vShotPoints.empty());
        EXPECT_TRUE(s.m_vShotIds.empty());
    }
    {
        // A clean survey loads as before under Paranoid.
        CSurvey3D s;
        s.m_bParanoid = true;
        ASSERT_EQ(Load(s, "; header\n0 0 5 100 0 0\n"), 0);
        EXPECT_EQ(m_out, "");
    }
}

// However many lines are skipped, only the ten the warning names are kept;
// the rest are counted.
TEST_F(SurveyLoadText, SkippedLinesKeepOnlyTheNamedOnes)
{
    const int bad = 100000;
    std::string text;
    for (int i = 0; i < bad; ++i)
        text += "1 2 3\n";
    text += "0 0 5 100 0 0\n";
    FILE* fp = fopen(WriteFile("survey.txt", text).c_str(), "rt");
    ASSERT_NE(fp, nullptr);
    CSurveySkippedLines skipped;
    CSurveyLine line;
    {
        CSurveyLineReader reader(fp, &skipped);
        EXPECT_TRUE(reader.Next(line));
        EXPECT_FALSE(reader.Next(line));
    }
    fclose(fp);
    EXPECT_EQ(skipped.nCount, bad);
    ASSERT_EQ(skipped.named.size(), CSurveySkippedLines::NAMED);
    EXPECT_EQ(skipped.named.front().nLine, 1);
    EXPECT_EQ(skipped.named.back().nLine, 10);

    CSurvey3D s;
    ASSERT_EQ(Load(s, text), 0);
    EXPECT_EQ(m_out.find("Warning! 100000 line(s) of the survey geometry file"), 0u) << m_out.substr(0, 200);
    EXPECT_EQ(CountOf(m_out, ": 1 2 3\n"), 10);
    EXPECT_NE(m_out.find("  line 10: 1 2 3\n  and 99990 more.\n"), std::string::npos);
    EXPECT_EQ(s.m_vShotPoints.size(), 1u);
}

TEST_F(SurveyLoadText, CoincidenceByMinDist)
{
    struct Case
    {
        double minDist;
        const char* text;
        size_t shots;
    };
    const Case cases[] = {
        {1.0, "0 0 0 5 5 0\n0.5 0 0 5 5 0\n", 1},
        {1.0, "0 0 0 5 5 0\n1 0 0 5 5 0\n", 2},
        {1.0, "0 0 0 5 5 0\n0 0 -0.999 5 5 0\n", 1},
        {0.001, "0 0 0 5 5 0\n0.5 0 0 5 5 0\n", 2},
        // A later line matches an earlier shot point, not only the last one.
        {1.0, "0 0 0 5 5 0\n100 0 0 5 5 0\n0.2 0.2 0.2 5 5 0\n200 0 0 5 5 0\n", 3},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.text);
        CSurvey3D::MIN_DIST = c.minDist;
        CSurvey3D s;
        ASSERT_EQ(Load(s, c.text), 0);
        EXPECT_EQ(s.m_vShotPoints.size(), c.shots);
    }
}

TEST_F(SurveyLoadText, ShotPointsByIds)
{
    CSurvey3D::MIN_DIST = 1.0;
    CSurvey3D s;
    s.m_bUseShotId = true;
    // Id 7 on two sources: one shot point at the first; equal sources with
    // ids 7 and 8: two shot points.
    ASSERT_EQ(Load(s, "0 0 0 5 5 0 1 1 7\n"
                      "50 0 0 5 5 0 1 1 7\n"
                      "0 0 0 5 5 0 1 1 8\n"),
              0);
    EXPECT_EQ(m_out, "");
    ASSERT_EQ(s.m_vShotPoints.size(), 2u);
    ExpectPoint(s.m_vShotPoints[0], 0, 0, 0);
    ExpectPoint(s.m_vShotPoints[1], 0, 0, 0);
    EXPECT_EQ(s.m_vShotIds, (std::vector<int32_t>{7, 8}));
    EXPECT_EQ(s.GetMinShot(), 7);
    EXPECT_EQ(s.GetMaxShot(), 8);
    EXPECT_EQ(s.GetShotNumbers(), (std::vector<int>{7, 8}));
}

TEST_F(SurveyLoadText, ShotNumbersAreTheIdsInOrderWithTheirGaps)
{
    CSurvey3D::MIN_DIST = 1.0;
    CSurvey3D s;
    s.m_bUseShotId = true;
    ASSERT_EQ(Load(s, "0 0 0 5 5 0 1 1 12\n10 0 0 5 5 0 1 1 1\n20 0 0 5 5 0 1 1 5\n"), 0);
    EXPECT_EQ(s.GetShotNumbers(), (std::vector<int>{1, 5, 12}));
    s.m_bUseShotId = false;
    EXPECT_EQ(s.GetShotNumbers(), (std::vector<int>{1, 2, 3}));
}

TEST_F(SurveyLoadText, LineWithoutIdBringingNewShotDropsIds)
{
    CSurvey3D s;
    s.m_bUseShotId = true;
    ASSERT_EQ(Load(s, "0 0 0 5 5 0 1 1 7\n"
                      "0 0 0 6 5 0\n"  // coincides: changes nothing
                      "10 0 0 5 5 0 1 1 8\n"
                      "20 0 0 5 5 0\n"  // new shot point without id
                      "30 0 0 5 5 0 1 1 9\n"),
              0);
    EXPECT_NE(m_out.find("Inconsistent shot point id in survey geometry file '" + m_dir +
                         "/survey.txt'. Shot point IDs will be ignored.\n"),
              std::string::npos);
    EXPECT_EQ(s.m_vShotPoints.size(), 4u);
    EXPECT_TRUE(s.m_vShotIds.empty());
    EXPECT_EQ(s.GetMinShot(), 1);
    EXPECT_EQ(s.GetMaxShot(), 4);
}

TEST_F(SurveyLoadText, LineWithoutIdOnKnownShotKeepsIds)
{
    CSurvey3D s;
    s.m_bUseShotId = true;
    ASSERT_EQ(Load(s, "0 0 0 5 5 0 1 1 7\n0 0 0 6 5 0\n10 0 0 5 5 0 1 1 8\n"), 0);
    EXPECT_EQ(m_out, "");
    EXPECT_EQ(s.m_vShotIds, (std::vector<int32_t>{7, 8}));
}

TEST_F(SurveyLoadText, ShotsByCoordsRecordIdsButNumberByOrdinal)
{
    CSurvey3D s;
    s.m_bShotsByCoords = true;
    s.m_bUseShotId = true;  // refused by the driver; ordinal numbering wins here
    ASSERT_EQ(Load(s, "0 0 0 5 5 0 1 1 40\n"
                      "0 0 0 5 5 0 1 1 41\n"  // same source, other id: same shot point
                      "10 0 0 5 5 0 1 1 40\n"),
              0);
    ASSERT_EQ(s.m_vShotPoints.size(), 2u);
    EXPECT_EQ(s.m_vShotIds, (std::vector<int32_t>{40, 40}));
    EXPECT_EQ(s.GetMinShot(), 1);
    EXPECT_EQ(s.GetMaxShot(), 2);
}

// Text padded with blanks to the given length.
std::string Padded(std::string text, size_t length)
{
    text.resize(length, ' ');
    return text;
}

// Every line is read whole, however long: text past any column belongs to
// its line (fields past the seventeenth ignored), never to a line of its own.
TEST_F(SurveyLoadText, LongLinesAreReadWhole)
{
    const std::string second = "10 0 5 100 0 0\n";
    std::string repeated;  // a comment of 1 MB that holds numbers
    while (repeated.size() < (1u << 20))
        repeated += "390 390 60 390 390 60 ";
    struct Case
    {
        const char* name;
        std::string line;  // the first line, without its end
        int nInline;       // of the first line's receiver
    };
    const Case cases[] = {
        // 299 characters: the inline number in the last column.
        {"299", Padded("1 2 3 4 5 6", 298) + "7", 7},
        // 400 characters: a trailing comment whose numbers lie past column
        // 298 and would make a source-receiver pair of their own.
        {"400", Padded("1 2 3 4 5 6 8 ; surveyed again at", 298) + Padded("390 390 60 390 390 60", 102), 8},
        // Fields apart by more blanks than a line once held.
        {"blanks", "1 2 3" + std::string(600, ' ') + "4 5 6" + std::string(600, ' ') + "9", 9},
        {"1 MB", "1 2 3 4 5 6 ; " + repeated, 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        CSurvey3D s;
        ASSERT_EQ(Load(s, c.line + "\n" + second), 0);
        EXPECT_EQ(m_out, "");
        ASSERT_EQ(s.m_vShotPoints.size(), 2u);
        ExpectPoint(s.m_vShotPoints[0], 1, 2, 3);
        ExpectPoint(s.m_vShotPoints[1], 10, 0, 5);

        // Activation reads the same lines.
        ASSERT_EQ(Activate(s, 1), 0);
        ASSERT_EQ(s.m_vReceivers.size(), 1u);
        ExpectPoint(s.m_vReceivers[0], 4, 5, 6);
        EXPECT_EQ(s.GetRcvInline(0), c.nInline);
        ASSERT_EQ(Activate(s, -2), 0);
        EXPECT_EQ(s.m_vReceivers.size(), 2u);
    }
}

// A long line that is not data is one skipped line, named by its start;
// the next line keeps its own number.
TEST_F(SurveyLoadText, LongSkippedLineIsOneLine)
{
    const std::string head = Padded("abc", 298);
    CSurvey3D s;
    ASSERT_EQ(Load(s, "0 0 5 100 0 0\n" + head + std::string(1 << 20, 'x') + "\n1 2 3\n"), 0);
    EXPECT_EQ(m_out, "Warning! 2 line(s) of the survey geometry file '" + m_dir +
                         "/survey.txt' do not begin with six numbers and are skipped.\n"
                         "  line 2: " + head + "...\n"
                         "  line 3: 1 2 3\n");
    EXPECT_EQ(s.m_vShotPoints.size(), 1u);
}

// Editors may start a file with a UTF-8 byte-order mark: it is no part of
// the first line. Elsewhere it is text like any other.
TEST_F(SurveyLoadText, ByteOrderMarkAtTheStart)
{
    const std::string bom = "\xEF\xBB\xBF";
    {
        CSurvey3D s;
        ASSERT_EQ(Load(s, bom + "0 0 5 100 0 0\n10 0 5 200 0 0\n"), 0);
        EXPECT_EQ(m_out, "");
        ASSERT_EQ(s.m_vShotPoints.size(), 2u);
        ExpectPoint(s.m_vShotPoints[0], 0, 0, 5);
        ASSERT_EQ(Activate(s, -2), 0);
        EXPECT_EQ(s.m_vReceivers.size(), 2u);
    }
    {
        CSurvey3D s;
        ASSERT_EQ(Load(s, bom + "; sx sy sz rx ry rz\n0 0 5 100 0 0\n"), 0);
        EXPECT_EQ(m_out, "");
        EXPECT_EQ(s.m_vShotPoints.size(), 1u);
    }
    {
        CSurvey3D s;
        ASSERT_EQ(Load(s, "0 0 5 100 0 0\n" + bom + "10 0 5 200 0 0\n"), 0);
        EXPECT_NE(m_out.find("  line 2: ???10 0 5 200 0 0\n"), std::string::npos) << m_out;
        EXPECT_EQ(s.m_vShotPoints.size(), 1u);
    }
}

TEST_F(SurveyLoadText, ExtensionsOtherThanSegyAreText)
{
    for (const char* name : {"geom.rec", "geom.qvg", "geom.sec", "geometry", "geom.sgy.txt"})
    {
        SCOPED_TRACE(name);
        CSurvey3D s;
        ASSERT_EQ(Load(s, "0 0 5 100 0 0\n", false, name), 0);
        EXPECT_EQ(s.m_vShotPoints.size(), 1u);
        EXPECT_FALSE(s.m_bFromSgy);
    }
}

TEST_F(SurveyLoadText, Failures)
{
    const std::string stopped = "The computation is stopped.\n";
    const std::string missing =
        "Error! Survey acquisition geometry file has not been provided.\n"
        "Please specify survey acquisition geometry file in '[Survey]/Geometry' section in 'runtask.ini'.\n" +
        stopped;
    for (const char* path : {static_cast<const char*>(nullptr), ""})
    {
        CSurvey3D s;
        ::testing::internal::CaptureStdout();
        EXPECT_EQ(s.LoadSurvey(path, true), 1);
        EXPECT_NE(::testing::internal::GetCapturedStdout().find(missing), std::string::npos);
        EXPECT_TRUE(s.m_bFaultSlip);
    }

    {
        CSurvey3D s;
        const std::string path = m_dir + "/absent.txt";
        ::testing::internal::CaptureStdout();
        EXPECT_EQ(s.LoadSurvey(path.c_str(), false), 1);
        const std::string out = ::testing::internal::GetCapturedStdout();
        EXPECT_NE(out.find("Error! Unable to read the survey acquisition geometry file " + path +
                           ".\nPlease make sure the file exists and you have permissions to read it.\n"),
                  std::string::npos);
        EXPECT_NE(out.find(stopped), std::string::npos);
        EXPECT_EQ(std::string(s.m_strPath), "");
    }

    {
        CSurvey3D s;
        s.m_bUseShotId = true;
        EXPECT_EQ(Load(s, "; only comments\n1 2 3 4 5\n", true), 1);
        EXPECT_NE(m_out.find("Error! No source points in the survey acquisition geometry file " + m_dir +
                             "/survey.txt.\nPlease make sure it is properly formatted file.\n"),
                  std::string::npos);
        EXPECT_NE(m_out.find(stopped), std::string::npos);
        EXPECT_TRUE(s.m_vShotPoints.empty());
        EXPECT_TRUE(s.m_bFaultSlip);
        EXPECT_TRUE(s.m_bUseShotId);
        EXPECT_EQ(std::string(s.m_strPath), m_dir + "/survey.txt");
    }
}

TEST_F(SurveyLoadText, SecondLoadStartsEmptyAndKeepsSettings)
{
    CSurvey3D s;
    s.m_bUseShotId = true;
    ASSERT_EQ(Load(s, "0 0 0 5 5 0 1 1 7\n10 0 0 5 5 0 1 1 8\n", true), 0);
    ASSERT_EQ(s.SetActiveShot(8), 1);  // fault slip without tensor
    ASSERT_EQ(Load(s, "3 0 0 5 5 0\n", false), 0);
    EXPECT_TRUE(s.m_bUseShotId);
    EXPECT_FALSE(s.m_bFaultSlip);
    ASSERT_EQ(s.m_vShotPoints.size(), 1u);
    EXPECT_TRUE(s.m_vShotIds.empty());
    EXPECT_TRUE(s.m_vReceivers.empty());
    EXPECT_EQ(s.m_nActiveShot, -1);
    EXPECT_EQ(s.m_nActiveShotIndex, 0);
}

TEST(SurveyObject, ConstructedEmpty)
{
    CSurvey3D s;
    EXPECT_TRUE(s.m_cubeObsZone.IsEmpty());
    EXPECT_EQ(s.m_nActiveShot, -1);
    EXPECT_EQ(s.m_nActiveShotIndex, -1);
    EXPECT_FALSE(s.m_bFaultSlip || s.m_bFromSgy || s.m_bUseShotId || s.m_bShotsByCoords);
    const C3DPointR p = s.GetActiveShotPt();
    EXPECT_EQ(p.x, UNDEF_VALUE);
    EXPECT_EQ(p.z, UNDEF_VALUE);
}

}  // namespace
