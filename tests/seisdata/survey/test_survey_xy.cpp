// Receiver extent and grid estimate of a trace file: the belonging rule
// of a trace to a source point, the fall-back to all traces, spacing.

#include <string>
#include <vector>

#include "seisdata/SdsPC.h"
#include "survey_sgy_fixture.h"
#include "survey_test_util.h"

namespace {

const double U = UNDEF_VALUE;

class SurveyXY : public SurveyTest
{
protected:
    // Writes the traces (source and receiver x, y) and opens the file.
    void Open(CSdsPC& sds, const std::vector<std::vector<double>>& geom)
    {
        std::vector<SurveySgyTrace> traces;
        for (const auto& g : geom)
            traces.push_back(SurveySgyTrace{g[0], g[1], 0, g[2], g[3], 0, 1, 0, 0, 0, 0});
        const std::string path = m_dir + "/geom.sgy";
        ASSERT_TRUE(WriteSurveySgy(path, traces));
        ::testing::internal::CaptureStdout();
        const bool ok = sds.OnOpen(path.c_str(), 0, 0, 0, 0);
        m_out = ::testing::internal::GetCapturedStdout();
        ASSERT_TRUE(ok) << m_out;
    }
};

TEST_F(SurveyXY, RectBelongingTable)
{
    CSdsPC sds;
    Open(sds, {
                  {0, 0, 10, -5},
                  {0.999, 1, 20, 5},     // 0.999 off in x, exactly 1 in y: belongs to (0, 0)
                  {1, 0, 30, 7},         // exactly 1 off in x: does not
                  {0, 1.001, 40, 9},     // more than 1 off in y: does not
                  {-0.5, -1, 15, -6},    // belongs (the negative side)
                  {500, 500, -100, 50},
              });
    struct Case
    {
        double px, py;
        int flag;
        double x0, y0, x1, y1;
    };
    const Case cases[] = {
        {U, U, 1, -100, -6, 40, 50},    // all receivers
        {U, U, 0, -100, -6, 500, 500},  // and all sources
        {U, 0, 1, -100, -6, 40, 50},    // one undefined coordinate: all traces
        {0, 0, 1, 10, -6, 20, 5},
        {0, 0, 0, -0.5, -6, 20, 5},
        {500, 500, 0, -100, 50, 500, 500},
        {1000, 1000, 1, -100, -6, 40, 50},  // no source near: all traces
        {1000, 1000, 0, -100, -6, 500, 500},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.px << "," << c.py << " flag " << c.flag);
        const CRectR r = sds.GetXYRect(c.flag, CPointR(c.px, c.py));
        EXPECT_FLOAT_EQ(float(r.x0), float(c.x0));
        EXPECT_FLOAT_EQ(float(r.y0), float(c.y0));
        EXPECT_FLOAT_EQ(float(r.x1), float(c.x1));
        EXPECT_FLOAT_EQ(float(r.y1), float(c.y1));
    }
}

TEST_F(SurveyXY, NoTracesGiveUndefinedRect)
{
    CSdsPC sds;  // never opened
    for (const CPointR& p : {CPointR(U, U), CPointR(3, 4)})
    {
        const CRectR r = sds.GetXYRect(0, p);
        EXPECT_EQ(r.x0, U);
        EXPECT_EQ(r.y0, U);
        EXPECT_EQ(r.x1, U);
        EXPECT_EQ(r.y1, U);
        const CSizeN n = sds.GetXYSize(p);
        EXPECT_EQ(n.nx, 1);
        EXPECT_EQ(n.ny, 1);
    }
}

TEST_F(SurveyXY, SizeTable)
{
    struct Case
    {
        const char* what;
        std::vector<std::vector<double>> geom;
        double px, py;
        int nx, ny;
    };
    std::vector<Case> cases;
    {
        Case c{"line spaced 10, last trace of the file among them", {}, 0, 0, 11, 1};
        for (int k = 0; k <= 10; ++k)
            c.geom.push_back({0, 0, 10.0 * k, 0});
        cases.push_back(c);
        c.px = c.py = U;
        cases.push_back(c);
    }
    {
        Case c{"spacing 0.5 is ignored: count from the traces", {}, 0, 0, 10, 1};
        for (int k = 0; k <= 10; ++k)
            c.geom.push_back({0, 0, 0.5 * k, 0});
        cases.push_back(c);
    }
    {
        Case c{"3 x 4 grid spaced 25 by 50", {}, 7, 7, 3, 4};
        for (int j = 0; j < 4; ++j)
            for (int i = 0; i < 3; ++i)
                c.geom.push_back({7, 7, 25.0 * i, 50.0 * j});
        cases.push_back(c);
    }
    {
        // Source B has two traces only: the estimate of the whole file.
        Case c{"fewer than 4 traces of the point", {}, 1000, 0, 11, 1};
        for (int k = 0; k <= 10; ++k)
            c.geom.push_back({0, 0, 10.0 * k, 0});
        c.geom.push_back({1000, 0, 0, 0});
        c.geom.push_back({1000, 0, 0, 50});
        cases.push_back(c);
    }
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        CSdsPC sds;
        Open(sds, c.geom);
        const CSizeN n = sds.GetXYSize(CPointR(c.px, c.py));
        EXPECT_EQ(n.nx, c.nx);
        EXPECT_EQ(n.ny, c.ny);
        EXPECT_EQ(n.nxy, c.nx * c.ny);
    }
}

}  // namespace
