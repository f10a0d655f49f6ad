// Grid areas, cell lookup and the depth decomposition over a group.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "recording_calc3d.h"

namespace {

const double kDx = 10;

class Areas : public ::testing::Test {
protected:
    CKelvoAppSettings app;
    CRecordingCalc3D calc{app};

    // A grid of nz planes, 10 x 10 cells across, 10 m steps, top at z = 0.
    void Grid(int nz, int border = 26, int half = 2)
    {
        calc.m_nNx = calc.m_nNy = 10;
        calc.m_nNz = nz;
        calc.m_nBorder = border;
        calc.m_nHalf = half;
        calc.m_dStep = kDx;
        calc.m_cubeGrid = CCubeR(0, 0, 0, 9 * kDx, 9 * kDx, (nz - 1) * kDx);
    }
    std::string Decompose(int G, int g, int& rc)
    {
        app.m_nGroupSize = G;
        app.m_nGroupRank = g;
        ::testing::internal::CaptureStdout();
        rc = calc.InitDecomposition();
        return ::testing::internal::GetCapturedStdout();
    }
};

TEST_F(Areas, SingleProcessKeepsTheWholeGridSilently)
{
    for (int G : {0, 1}) {
        Grid(100);
        int rc = -1;
        const std::string out = Decompose(G, 0, rc);
        EXPECT_EQ(rc, 0);
        EXPECT_EQ(out, "");
        EXPECT_EQ(calc.m_nZ0Global, 0);
        EXPECT_EQ(calc.m_nZ1Global, 99);
        EXPECT_EQ(calc.m_nNzGlobal, 100);
        EXPECT_EQ(calc.m_nNz, 100);
        EXPECT_EQ(calc.m_cubeGrid.z0, 0);
        EXPECT_EQ(calc.m_cubeGrid.z1, 990);
    }
}

// Slabs of 100 planes over groups of 2 and 3 with two halo planes.
TEST_F(Areas, SlabTable)
{
    const struct {
        int G, g, z0, z1, nz;
    } cases[] = {
        {2, 0, 0, 51, 52}, {2, 1, 48, 99, 52},
        {3, 0, 0, 35, 36}, {3, 1, 32, 68, 37}, {3, 2, 65, 99, 35},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << "G=" << c.G << " g=" << c.g);
        Grid(100);
        calc.m_bPML = false;
        int rc = -1;
        const std::string out = Decompose(c.G, c.g, rc);
        ASSERT_EQ(rc, 0) << out;
        EXPECT_EQ(calc.m_nZ0Global, c.z0);
        EXPECT_EQ(calc.m_nZ1Global, c.z1);
        EXPECT_EQ(calc.m_nNz, c.nz);
        EXPECT_EQ(calc.m_nNzGlobal, 100);
        // The local grid is rebased on the slab.
        EXPECT_DOUBLE_EQ(calc.m_cubeGrid.z0, c.z0 * kDx);
        EXPECT_DOUBLE_EQ(calc.m_cubeGrid.z1, c.z1 * kDx);
        EXPECT_NE(out.find(" MPI Depth Partitioning "), std::string::npos);
        // Inner seams leave the halo planes out of the user area, outer
        // faces keep the border.
        const CCubeN cells = calc.GetSampleUserArea();
        EXPECT_EQ(cells.z0, c.g > 0 ? 2 : 26);
        EXPECT_EQ(cells.z1, c.g < c.G - 1 ? c.nz - 3 : c.nz - 27);
        EXPECT_EQ(cells.x0, 26);
        EXPECT_EQ(cells.x1, 10 - 27);
        const CCubeR real = calc.GetRealUserArea();
        EXPECT_DOUBLE_EQ(real.z0, calc.m_cubeGrid.z0 + cells.z0 * kDx);
        EXPECT_DOUBLE_EQ(real.z1, calc.m_cubeGrid.z0 + cells.z1 * kDx);
    }
}

TEST_F(Areas, SplitHelperGivesTheFirstSlabsTheRemainder)
{
    int z0 = -1, z1 = -1;
    ASSERT_TRUE(getRange(100, 3, 0, z0, z1));
    EXPECT_EQ(z0, 0);
    EXPECT_EQ(z1, 33);
    ASSERT_TRUE(getRange(100, 3, 1, z0, z1));
    EXPECT_EQ(z0, 34);
    EXPECT_EQ(z1, 66);
    ASSERT_TRUE(getRange(100, 3, 2, z0, z1));
    EXPECT_EQ(z0, 67);
    EXPECT_EQ(z1, 99);
    EXPECT_FALSE(getRange(2, 3, 0, z0, z1));
    EXPECT_FALSE(getRange(100, 3, 3, z0, z1));
    EXPECT_FALSE(getRange(100, 3, -1, z0, z1));
    EXPECT_FALSE(getRange(100, 0, 0, z0, z1));
}

TEST_F(Areas, ThinSlabsWarnAboutThePmlProfile)
{
    Grid(100);
    calc.m_bPML = true;
    calc.m_nPml = 21;
    int rc = -1;
    const std::string out = Decompose(8, 3, rc);
    EXPECT_EQ(rc, 0);
    EXPECT_NE(out.find("Warning! PML grid does not fit node decomposition, to be safe please turn it off by "
                       "setting PML=0 in runtask.ini.\n"),
              std::string::npos);
}

// A split that cannot work is refused on every process of the group.
TEST_F(Areas, ImpossibleSplitsAreRefused)
{
    const struct {
        int N, G, g, half;
        const char* message;
    } cases[] = {
        // 25 slabs of 4 planes with 3 halo planes: 7 planes at the top and
        // bottom, 10 inside, all below 15; the narrowest is reported.
        {100, 25, 0, 3, "Error! The depth partition is too narrow (10 m with minimum of 90 m)"},
        {100, 25, 12, 3, "Error! The depth partition is too narrow (10 m with minimum of 90 m)"},
        // Two slabs of 7 planes with 2 halo planes: 9 < 10.
        {14, 2, 1, 2, "Error! The depth partition is too narrow"},
        {10, 11, 0, 2, "Error! Unable to split 10 depth planes among 11 processes"},
        {100, 3, 3, 2, "Error! Unable to split 100 depth planes among 3 processes (rank 3"},
        {100, 3, -1, 2, "Error! Unable to split"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << "N=" << c.N << " G=" << c.G << " g=" << c.g);
        Grid(c.N, 26, c.half);
        calc.m_bPML = false;
        int rc = 0;
        const std::string out = Decompose(c.G, c.g, rc);
        EXPECT_NE(rc, 0);
        EXPECT_NE(out.find(c.message), std::string::npos) << out;
    }
    // The narrowest workable group passes: 15 planes each with h = 2.
    Grid(30, 26, 2);
    calc.m_bPML = false;
    int rc = -1;
    Decompose(2, 0, rc);
    EXPECT_EQ(rc, 0);
}

TEST_F(Areas, TimeFieldLevelsAreCountedPerSlab)
{
    Grid(100, 10);
    calc.m_bPML = false;
    calc.m_nTimeFieldType = 1;
    calc.m_dTfStep[2] = 100;  // levels at 100, 200, ... 800 m
    calc.m_nTfSize[2] = 8;
    int rc = -1;
    Decompose(2, 0, rc);  // slab user area 100 .. 490 m
    ASSERT_EQ(rc, 0);
    EXPECT_EQ(calc.m_nTfSize[2], 4);
}

// The slabs of a group share out the whole grid's time-field levels: each
// takes those whose plane (the border plus the level's truncated lattice
// offset) lies on its own planes, in order, none twice and none lost, on
// steps of whole cells and of 1.5 cells.
TEST_F(Areas, TimeFieldLevelsFollowTheWholeGrid)
{
    const int N = 100, B = 10, h = 2;
    for (double step : {20.0, 15.0, 30.0}) {
        const int whole = (int)((N - 2 * B - 1) * kDx / step) + 1;
        for (int G : {2, 3}) {
            int next = 0;
            for (int g = 0; g < G; ++g) {
                Grid(N, B, h);
                calc.m_bPML = false;
                calc.m_nTimeFieldType = 2;
                calc.m_dTfStep[2] = step;
                calc.m_nTfSize[2] = whole;
                int rc = -1;
                Decompose(G, g, rc);
                ASSERT_EQ(rc, 0);
                EXPECT_EQ(calc.m_nTfZ0, next) << step << " " << G << "/" << g;
                const CCubeN user = calc.GetSampleUserArea();
                for (int k = 0; k < calc.m_nTfSize[2]; ++k) {
                    const int plane = B + (int)((float)(calc.m_nTfZ0 + k) * ((float)step / (float)kDx));
                    const int local = plane - calc.m_nZ0Global;
                    EXPECT_TRUE(local >= user.z0 && local <= user.z1)
                        << step << " " << G << "/" << g << " level " << calc.m_nTfZ0 + k << " on plane " << plane;
                }
                next = calc.m_nTfZ0 + calc.m_nTfSize[2];
            }
            EXPECT_EQ(next, whole) << step << " " << G;
        }
    }
}

TEST_F(Areas, PointToCell)
{
    Grid(10, 2);
    const double top = calc.m_cubeGrid.z0;
    const struct {
        double x, y, z;
        uint64_t cell;
    } cases[] = {
        {30, 20, top + 0.49 * kDx, (0 * 10 + 2) * 10 + 3},
        {30, 20, top + 0.51 * kDx, (1 * 10 + 2) * 10 + 3},
        {30, 20, top - 0.6 * kDx, (0 * 10 + 2) * 10 + 3},  // -0.1 truncates to 0
        {30, 20, top - 1.6 * kDx, 0},
        {90, 90, 90, 999},
        {90, 90, 100, 0},   // past the last cell
        {100, 0, 0, 10},    // ix = 10 runs on into the next row
        {1e300, 0, 0, 0},
        {0, 0, std::nan(""), 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(calc.GetPtShift(C3DPointR(c.x, c.y, c.z)), c.cell) << c.x << "," << c.y << "," << c.z;
}

// A receiver in the air above a valley moves down to the first cell with
// material and keeps its x and y.
TEST_F(Areas, TracePointInTheAirMovesDown)
{
    Grid(10, 2);
    std::vector<float> vp((size_t)10 * 10 * 10, 2000.0f);
    for (int iz = 0; iz < 5; ++iz)
        vp[(size_t)(iz * 10 + 4) * 10 + 4] = 0.0f;  // air column at (4, 4) down to plane 4
    calc.m_pVp = vp.data();

    C3DPointR p(40, 40, 20);
    EXPECT_EQ(calc.ValidateTracePoint(p), 0);
    EXPECT_DOUBLE_EQ(p.z, 50);
    EXPECT_DOUBLE_EQ(p.x, 40);
    EXPECT_DOUBLE_EQ(p.y, 40);

    C3DPointR solid(30, 30, 20);
    EXPECT_EQ(calc.ValidateTracePoint(solid), 0);
    EXPECT_DOUBLE_EQ(solid.z, 20);

    C3DPointR outside(5, 30, 30);
    EXPECT_EQ(calc.ValidateTracePoint(outside), -1);
    C3DPointR deep(30, 30, 75);
    EXPECT_EQ(calc.ValidateTracePoint(deep), -2);

    // Air down to the bottom of the user area: moved out of it.
    for (int iz = 0; iz < 10; ++iz)
        vp[(size_t)(iz * 10 + 3) * 10 + 3] = 0.0f;
    C3DPointR valley(30, 30, 20);
    EXPECT_EQ(calc.ValidateTracePoint(valley), -2);
    calc.m_pVp = nullptr;
}

}  // namespace
