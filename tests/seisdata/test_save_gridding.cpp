// Model cube gridding (Get3D_buf) and the bilinear query with missing values.
#include "seisdata/SdsPC.h"
#include "seisdata/biline.h"
#include "save_test_util.h"

#include <gtest/gtest.h>
#include <cmath>

namespace {

struct Tr { float x, y; std::vector<float> v; };

// A depth model file of the given traces on the axis 100, 110, ...
std::string MakeModel(const ScratchDir& dir, const std::vector<Tr>& traces)
{
    const int nx = (int)traces.size(), ny = (int)traces[0].v.size();
    std::vector<float> data((size_t)nx * ny);
    std::vector<SDS_TRACEINFO> recs(nx);
    for (int t = 0; t < nx; t++) {
        memset(&recs[t], 0, sizeof(SDS_TRACEINFO));
        recs[t].SrcX = recs[t].RecX = traces[t].x;
        recs[t].SrcY = recs[t].RecY = traces[t].y;
        for (int s = 0; s < ny; s++) data[(size_t)s * nx + t] = traces[t].v[s];
    }
    const std::string path = dir("model.sgy");
    CSdsPC w;
    if (!w.OnSave(path.c_str(), data.data(), CRectR(0, 100, 1, 100 + 10.0 * (ny - 1)),
                  CSizeN(nx, ny), 0, 0, false, recs.data(), UNIT_DEPTH))
        return "";
    return path;
}

} // namespace

TEST(Gridding, RulesOfTheSplatAndTheFilling)
{
    const std::vector<float> a = {1000, 2000, 3000}, b = {3000, 4000, 5000};
    struct Case {
        const char* what;
        std::vector<Tr> traces;
        C3DSizeN size;
        CCubeR cube;
        float threshold;
        std::vector<float> column;  // every column of the cube, by depth
    } cases[] = {
        {"single trace at a node fills the cube", {{10, 10, a}}, C3DSizeN(3, 3, 3),
         CCubeR(0, 0, 100, 20, 20, 120), 0, a},
        {"trace midway between two nodes", {{5, 0, a}}, C3DSizeN(2, 1, 3),
         CCubeR(0, 0, 100, 10, 0, 120), 0, a},
        {"two traces at one position average", {{10, 0, a}, {10, 0, b}}, C3DSizeN(3, 2, 3),
         CCubeR(0, 0, 100, 20, 10, 120), 0, {2000, 3000, 4000}},
        {"threshold turns invalid cells to 0", {{0, 0, {200, 50, 300}}}, C3DSizeN(2, 2, 3),
         CCubeR(0, 0, 100, 10, 10, 120), 100, {200, 0, 300}},
        {"one depth takes the sample at z0", {{0, 0, a}}, C3DSizeN(2, 2, 1),
         CCubeR(0, 0, 110, 10, 10, 110), 0, {2000}},
        {"a column along y uses dy for both steps", {{0, 20, a}}, C3DSizeN(1, 3, 3),
         CCubeR(0, 0, 100, 0, 40, 120), 0, a},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScratchDir dir;
        const std::string path = MakeModel(dir, c.traces);
        ASSERT_FALSE(path.empty());
        CSdsPC r;
        ASSERT_TRUE(r.OnOpen(path.c_str(), 0, 1));
        const size_t nxy = (size_t)c.size.nx * c.size.ny;
        std::vector<float> out(nxy * c.size.nz, -1);
        ASSERT_TRUE(r.Get3D_buf(c.size, c.cube, out.data(), nullptr, 0, c.threshold));
        for (int z = 0; z < c.size.nz; z++)
            for (size_t i = 0; i < nxy; i++)
                EXPECT_NEAR(out[z * nxy + i], c.column[z], 1e-3) << "column " << i << " depth " << z;
    }
}

TEST(Gridding, WeightedFillFromTwoSides)
{
    // Traces at the ends of one row: the middle columns take the mean
    // weighted by the other side's distance.
    ScratchDir dir;
    const std::string path = MakeModel(dir, {{0, 0, {1000, 1000}}, {30, 0, {4000, 4000}}});
    CSdsPC r;
    ASSERT_TRUE(r.OnOpen(path.c_str(), 0, 1));
    std::vector<float> out(4 * 2);
    ASSERT_TRUE(r.Get3D_buf(C3DSizeN(4, 1, 2), CCubeR(0, 0, 100, 30, 0, 110), out.data(), nullptr,
                            0, 0));
    // Column 1: distances 1 and 2, weights 2/3 and 1/3.
    EXPECT_NEAR(out[1], 2000, 1e-2);
    EXPECT_NEAR(out[2], 3000, 1e-2);
    EXPECT_FLOAT_EQ(out[4 + 1], out[1]);
}

TEST(Gridding, RefusesBadStepsAndGridsNoTraceReaches)
{
    ScratchDir dir;
    const std::string path = MakeModel(dir, {{500, 500, {1000, 2000}}});
    CSdsPC r;
    ASSERT_TRUE(r.OnOpen(path.c_str(), 0, 1));
    std::vector<float> out(18, -1);
    EXPECT_FALSE(r.Get3D_buf(C3DSizeN(1, 1, 2), CCubeR(0, 0, 100, 0, 0, 110), out.data(), nullptr,
                             0, 0));
    // The only trace lies far off this grid: nothing to fill from.
    EXPECT_FALSE(r.Get3D_buf(C3DSizeN(3, 3, 2), CCubeR(0, 0, 100, 20, 20, 110), out.data(),
                             nullptr, 0, 0));
}

TEST(Biline, PairRulesAndBounds)
{
    const float row[3] = {2, 4, 0};
    const CSizeN r3(3, 1);
    struct { double x, y, want; } rowCases[] = {
        {0.5, 0, 3},         // both present: blend
        {1.5, 0, 4},         // tie with a missing value keeps the lower index
        {1.7, 0, 0},         // nearer is the missing one
        {1.2, 0, 4},
        {2.001, 0, UNDEF_VALUE},
        {-0.001, 0, UNDEF_VALUE},
        {0, 0.1, UNDEF_VALUE},
    };
    for (const auto& c : rowCases) EXPECT_DOUBLE_EQ(biline(r3, row, c.x, c.y), c.want) << c.x;

    const float col[3] = {2, 1e-5f, 6};  // 1e-5 counts as missing
    EXPECT_DOUBLE_EQ(biline(CSizeN(1, 3), col, 0, 0.25), 2);
    EXPECT_DOUBLE_EQ(biline(CSizeN(1, 3), col, 0, 1.75), 6);
    EXPECT_DOUBLE_EQ(biline(CSizeN(1, 3), col, 0, 2), 6);

    // 2 x 2: rows blended along x, then the two results along y.
    const float g[4] = {2, 4, 6, 0};
    EXPECT_DOUBLE_EQ(biline(CSizeN(2, 2), g, 0.5, 0.5), (3 + 6) / 2.0);
    EXPECT_DOUBLE_EQ(biline(CSizeN(2, 2), g, 0.25, 0.25), 0.75 * 2.5 + 0.25 * 6);
    const float one = 7;
    EXPECT_DOUBLE_EQ(biline(CSizeN(1, 1), &one, 0, 0), 7);
    EXPECT_DOUBLE_EQ(biline(CSizeN(2, 2), g, NAN, 0), UNDEF_VALUE);
}
