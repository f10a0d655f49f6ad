#include "media/density.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

struct DensityCase
{
    double v;
    double rho;
};

TEST(DensityByPVel, Table)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const DensityCase cases[] = {
        {0.0, 1000.0},
        {-250.0, 1000.0},
        {nan, 1000.0},
        {300.0, 1000.0},
        {900.0, 1000.0 + 970.0 * 0.5},        // half way between rows 0 and 1
        {1500.0, 1970.0},
        {1750.0, 1990.0},
        {2500.0, 2200.0},
        {2750.0, 2200.0},                     // flat stretch
        {3000.0, 2200.0},
        {3500.0, 2275.0},
        {6250.0, 2730.0},
        {8750.0, 3450.0},
        {9000.0, 3500.0},
        {9000.5, 0.38 * 9000.5},              // above the table: proportional
        {9500.0, 0.38 * 9500.0},              // no interpolation towards 10000
        {10000.0, 3800.0},
        {18000.0, 0.38 * 18000.0},
    };
    for (const auto& c : cases)
        EXPECT_NEAR(GetDensityByPVel(c.v), c.rho, 1e-9 * c.rho) << "v = " << c.v;
}

TEST(DensityByPVel, NodesExactAndContinuous)
{
    ASSERT_EQ(nCorSize, 15);
    for (int i = 0; i < nCorSize - 1; ++i)
    {
        const double v = pCorPVel[i];
        EXPECT_EQ(GetDensityByPVel(v), pCorDens[i]) << "row " << i;
        // continuous across every node inside the table, and from below
        // into the last one (9000 m/s)
        if (i > 0)
        {
            EXPECT_NEAR(GetDensityByPVel(v - 1e-6), pCorDens[i], 1e-6) << "row " << i;
        }
        if (i > 0 && i < nCorSize - 2)
        {
            EXPECT_NEAR(GetDensityByPVel(v + 1e-6), pCorDens[i], 1e-6) << "row " << i;
        }
    }
    // the one jump: 3500 at 9000 m/s, 0.38 v just above
    EXPECT_NEAR(GetDensityByPVel(9000.0 + 1e-6) - 3500.0, 0.38 * 9000.0 - 3500.0, 1e-5);
}

} // namespace
