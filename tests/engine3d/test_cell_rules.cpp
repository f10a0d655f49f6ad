// The staggered differences against calculus: the fourth-order operators
// differentiate a cubic exactly, D- at i - 1/2 and D+ at i + 1/2. The
// expected slopes come from the polynomial alone, so a wrong coefficient
// or a wrong offset shows whatever the code's constants are.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "engine3d/cell_rules.h"

namespace {

struct Cubic {
    double c0, c1, c2, c3;
    double at(double u) const { return ((c3 * u + c2) * u + c1) * u + c0; }
    double slope(double u) const { return (3.0 * c3 * u + 2.0 * c2) * u + c1; }
};

struct Case {
    const char* name;
    Cubic p;
    bool minus;  // D- or D+
    int axis;    // 0 x, 1 y, 2 z
};

constexpr int kN = 9;  // cells per axis

// The field p(index along axis) on a kN^3 grid, x fastest.
std::vector<float> sample(const Cubic& p, int axis) {
    std::vector<float> f((size_t)kN * kN * kN);
    for (int z = 0; z < kN; ++z)
        for (int y = 0; y < kN; ++y)
            for (int x = 0; x < kN; ++x) {
                const int at[3] = {x, y, z};
                f[((size_t)z * kN + y) * kN + x] = (float)p.at(at[axis]);
            }
    return f;
}

template <rule::Contraction C>
void check(const Case& c) {
    const std::vector<float> f = sample(c.p, c.axis);
    const int64_t stride[3] = {1, kN, (int64_t)kN * kN};
    double scale = 0.0;
    for (float v : f)
        scale = std::fmax(scale, std::fabs(v));
    // Cells whose stencil (i - 2 .. i + 2) lies in the grid, on a line
    // through the middle of the other two axes.
    for (int i = 2; i <= kN - 3; ++i) {
        int at[3] = {kN / 2, kN / 2, kN / 2};
        at[c.axis] = i;
        const float* q = f.data() + ((int64_t)at[2] * kN + at[1]) * kN + at[0];
        const float d = rule::diff<C>(c.minus, q, stride[c.axis]);
        const double want = c.p.slope(i + (c.minus ? -0.5 : 0.5));
        EXPECT_NEAR(d, want, 2e-6 * scale) << c.name << " at " << i;
    }
}

TEST(CellRules, StaggeredDifferencesAreExactForCubics) {
    const Case cases[] = {
        {"linear D-", {0.5, -1.25, 0.0, 0.0}, true, 0},
        {"linear D+", {0.5, 3.0, 0.0, 0.0}, false, 0},
        {"cubic D- x", {0.5, -1.25, 0.75, 0.125}, true, 0},
        {"cubic D+ x", {0.5, -1.25, 0.75, 0.125}, false, 0},
        {"cubic D- y", {-2.0, 0.25, -0.5, 0.375}, true, 1},
        {"cubic D+ y", {-2.0, 0.25, -0.5, 0.375}, false, 1},
        {"cubic D- z", {1.0, 0.0, 0.0, -0.25}, true, 2},
        {"cubic D+ z", {1.0, 0.0, 0.0, -0.25}, false, 2},
    };
    for (const Case& c : cases) {
        check<rule::kCpu>(c);
        check<rule::kDevice>(c);
    }
}

}  // namespace
