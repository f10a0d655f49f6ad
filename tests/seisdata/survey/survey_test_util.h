#pragma once
// Small fixtures for the survey tests: a scratch directory, survey files
// written from text, and captured console output.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>

#include "scratch_dir.h"
#include "seisdata/Survey3D.h"

class SurveyTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_scratch.Made());
        m_dir = m_scratch.path();
        m_savedMinDist = CSurvey3D::MIN_DIST;
        bShownList = false;
    }

    void TearDown() override
    {
        CSurvey3D::MIN_DIST = m_savedMinDist;
    }

    // Writes text into a file of the scratch directory and returns its path.
    std::string WriteFile(const std::string& name, const std::string& text)
    {
        const std::string path = m_dir + "/" + name;
        FILE* fp = fopen(path.c_str(), "wb");
        EXPECT_NE(fp, nullptr);
        if (fp)
        {
            fwrite(text.data(), 1, text.size(), fp);
            fclose(fp);
        }
        return path;
    }

    // Loads a text survey and returns LoadSurvey's result; the console output
    // goes to m_out.
    int Load(CSurvey3D& s, const std::string& text, bool bFaultSlip = false,
             const std::string& name = "survey.txt")
    {
        const std::string path = WriteFile(name, text);
        ::testing::internal::CaptureStdout();
        const int rc = s.LoadSurvey(path.c_str(), bFaultSlip);
        m_out = ::testing::internal::GetCapturedStdout();
        return rc;
    }

    // Activates a shot; the console output goes to m_out.
    int Activate(CSurvey3D& s, int nShot)
    {
        ::testing::internal::CaptureStdout();
        const int rc = s.SetActiveShot(nShot);
        m_out = ::testing::internal::GetCapturedStdout();
        return rc;
    }

    kelvo_test::ScratchDir m_scratch{"kelvo_survey_"};
    std::string m_dir;
    std::string m_out;
    double m_savedMinDist = 0.001;
};

// Number of times needle occurs in hay.
inline int CountOf(const std::string& hay, const std::string& needle)
{
    int n = 0;
    for (size_t p = hay.find(needle); p != std::string::npos; p = hay.find(needle, p + needle.size()))
        ++n;
    return n;
}

inline void ExpectPoint(const C3DPointR& p, double x, double y, double z)
{
    EXPECT_DOUBLE_EQ(p.x, x);
    EXPECT_DOUBLE_EQ(p.y, y);
    EXPECT_DOUBLE_EQ(p.z, z);
}

inline void ExpectCube(const CCubeR& c, double x0, double y0, double z0, double x1, double y1, double z1)
{
    EXPECT_DOUBLE_EQ(c.x0, x0);
    EXPECT_DOUBLE_EQ(c.y0, y0);
    EXPECT_DOUBLE_EQ(c.z0, z0);
    EXPECT_DOUBLE_EQ(c.x1, x1);
    EXPECT_DOUBLE_EQ(c.y1, y1);
    EXPECT_DOUBLE_EQ(c.z1, z1);
}
