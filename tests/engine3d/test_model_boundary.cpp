// Absorbing profiles (sponge table, CPML coefficients) and model smoothing.
#include <cmath>

#include "model_fixture.h"

namespace {

// Checks the absorbing-boundary tables and the model smoothing against values worked out
// independently in the test. The profile tests set the grid and layer parameters on calc, let it
// build its tables, then compare chosen entries with the closed formula. The smoothing tests share
// a small grid from their own fixture and compare the smoothed arrays with a plain reference pass.
// Set-up order matters: grid and switches first, then Allocate, then the fills, then the call
// under test.
class ModelBoundary : public ModelTest {};

TEST_F(ModelBoundary, SpongeTable)
{
    // With border B, entry 0 is 0 and entry i from 1 to B - 1 is exp(-0.18 (B - i)^2 dt). For B 38
    // and i 1 the distance is 37, so the value is exp(-0.246), about 0.78, and it climbs towards 1
    // at the inner edge.
    const struct {
        int border;
        int i;
        double value;
    } cases[] = {
        {38, 0, 0}, {38, 1, std::exp(-0.18 * 37 * 37 * 0.001)}, {38, 19, std::exp(-0.18 * 19 * 19 * 0.001)},
        {38, 37, std::exp(-0.18 * 0.001)}, {26, 0, 0}, {26, 1, std::exp(-0.18 * 25 * 25 * 0.001)},
        {26, 25, std::exp(-0.18 * 0.001)}, {26, 26, -1}, {26, 37, -1},  // beyond the border: kept
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.border << " " << c.i);
        // Neither 0 nor an exponential can be negative, so an entry that still reads -1 was not
        // written.
        std::fill(calc.m_fSponge, calc.m_fSponge + 38, -1.0f);
        calc.m_nBorder = c.border;
        calc.m_dDt = 0.001;
        calc.InitSpongeTable();
        EXPECT_FLOAT_EQ(calc.m_fSponge[c.i], (float)c.value);
    }
}

// a and b of one entry from the definition.
void Cpml(double vp, int k, bool half, float& a, float& b)
{
    // k counts inwards from the outer edge, so e falls from 22/21 at k 0 to 2/21 at k 20. The
    // half-cell variant lies half a step further in.
    const double N = 21, e = (half ? N + 0.5 - k : N + 1 - k) / N;
    const double d = vp * -1.5 * std::log(2e-4) / (10 * N) * e * e;
    // e is at most 22/21, below 1.1, so alpha stays positive. That keeps the division for a
    // defined when vp is 0 and d vanishes.
    const double alpha = M_PI * 20 * (1.1 - e);
    b = (float)std::exp(-(alpha + d) * 0.001);
    a = (float)(d * (b - 1.0f) / (alpha + d));
}

TEST_F(ModelBoundary, CpmlProfilesFollowTheVelocityOfTheirCell)
{
    // Worked entry: vp 2000, dx 10, N 21, f 20, dt 0.001, k 0.
    float a0, b0;
    // Here e is 22/21, d about 133.5 and alpha about 3.3, so b is exp(-0.1368), about 0.872, and a
    // about -0.125. This checks the helper itself before it serves as the reference.
    Cpml(2000, 0, false, a0, b0);
    EXPECT_NEAR(b0, 0.87, 0.01);
    EXPECT_NEAR(a0, -0.12, 0.01);
    // The damping before the factor e squared; log(5000) is -log(2e-4), which gives about 121.7.
    EXPECT_NEAR(2000 * 1.5 * std::log(5000) / 210, 122, 1);

    calc.m_nPml = 21;
    calc.m_bPML = true;
    Grid(30, 28, 27, 26);
    calc.Allocate();
    // P velocity encodes the cell: 1000 + 10 x + 100 y + 1000 z; x = 5 is air.
    calc.Fill(calc.m_pVp, [](int x, int y, int z) { return x == 5 ? 0.0f : 1000.0f + 10 * x + 100 * y + 1000 * z; });
    // Reads the velocity back from the array, so the air plane yields 0 without a special case.
    auto vp = [&](int x, int y, int z) { return calc.m_pVp[calc.Cell(x, y, z)]; };
    ASSERT_EQ(calc.InitPMLProfile(), 0);
    // The profiles start H planes inside the grid: k 0 lies at x = 2 on the low side and at x = 27
    // on the high side.
    const int H = 2, N = 21, nx = 30, ny = 28, nz = 27;
    struct Entry {
        const char* what;
        float *a, *b, *aH, *bH;
        uint64_t index;
        float v;
        int k;
    };
    // Distinct coordinates make a swapped axis show up. The strips are N cells thick along their
    // own axis and keep the x, y, z nesting: the x entry is (4 * 28 + 6) * 21 + 3 = 2481, the y
    // entry (4 * 21 + 3) * 30 + 7 = 2617 and the z entry (3 * 28 + 6) * 30 + 7 = 2707.
    const int z = 4, y = 6, x = 7, k = 3;
    const Entry entries[] = {
        {"x low", calc.m_pPmlAxLo, calc.m_pPmlBxLo, calc.m_pPmlAxLoHalf, calc.m_pPmlBxLoHalf,
         ((uint64_t)z * ny + y) * N + k, vp(H + k, y, z), k},
        {"x high", calc.m_pPmlAxHi, calc.m_pPmlBxHi, calc.m_pPmlAxHiHalf, calc.m_pPmlBxHiHalf,
         ((uint64_t)z * ny + y) * N + k, vp(nx - H - 1 - k, y, z), k},
        {"y low", calc.m_pPmlAyLo, calc.m_pPmlByLo, calc.m_pPmlAyLoHalf, calc.m_pPmlByLoHalf,
         ((uint64_t)z * N + k) * nx + x, vp(x, H + k, z), k},
        {"y high", calc.m_pPmlAyHi, calc.m_pPmlByHi, calc.m_pPmlAyHiHalf, calc.m_pPmlByHiHalf,
         ((uint64_t)z * N + k) * nx + x, vp(x, ny - H - 1 - k, z), k},
        {"z top", calc.m_pPmlAzLo, calc.m_pPmlBzLo, calc.m_pPmlAzLoHalf, calc.m_pPmlBzLoHalf,
         ((uint64_t)k * ny + y) * nx + x, vp(x, y, H + k), k},
        {"z bottom", calc.m_pPmlAzHi, calc.m_pPmlBzHi, calc.m_pPmlAzHiHalf, calc.m_pPmlBzHiHalf,
         ((uint64_t)k * ny + y) * nx + x, vp(x, y, nz - H - 1 - k), k},
        {"x low in air", calc.m_pPmlAxLo, calc.m_pPmlBxLo, calc.m_pPmlAxLoHalf, calc.m_pPmlBxLoHalf,
         ((uint64_t)z * ny + y) * N + 3, 0, 3},
        {"x low outermost", calc.m_pPmlAxLo, calc.m_pPmlBxLo, calc.m_pPmlAxLoHalf, calc.m_pPmlBxLoHalf,
         ((uint64_t)z * ny + y) * N + 0, vp(H, y, z), 0},
    };
    for (const auto& e : entries) {
        SCOPED_TRACE(e.what);
        float a, b, aH, bH;
        Cpml(e.v, e.k, false, a, b);
        Cpml(e.v, e.k, true, aH, bH);
        EXPECT_FLOAT_EQ(e.a[e.index], a);
        EXPECT_FLOAT_EQ(e.b[e.index], b);
        EXPECT_FLOAT_EQ(e.aH[e.index], aH);
        EXPECT_FLOAT_EQ(e.bH[e.index], bH);
        if (e.v == 0) {
            EXPECT_EQ(a, 0);  // air: no damping term, b keeps the alpha term
            EXPECT_LT(b, 1);
        }
    }
    // Confirms that the plane at k 3 on the low x side, x = 5, really is air, so the entry with
    // velocity 0 matches the model.
    EXPECT_EQ(vp(H + 3, y, z), 0);
}

class ModelSmooth : public ModelTest {
protected:
    void SetUp() override
    {
        Grid(7, 8, 6, 1);
        app.m_nSmoothModel = 1;
        calc.Allocate();
    }
    // One pass that reads only the previous pass's values.
    std::vector<float> Reference(const std::vector<float>& a)
    {
        // Starting from a copy leaves faces, air cells and cells next to air at their old values.
        std::vector<float> r = a;
        const int nx = calc.m_nNx, ny = calc.m_nNy, nz = calc.m_nNz;
        const uint64_t NX = nx, P = (uint64_t)nx * ny;
        // Leaving out the faces keeps all six neighbour offsets inside the array.
        for (int z = 1; z < nz - 1; ++z)
            for (int y = 1; y < ny - 1; ++y)
                for (int x = 1; x < nx - 1; ++x) {
                    const uint64_t c = calc.Cell(x, y, z);
                    if (a[c] == 0)
                        continue;
                    float s = a[c];
                    int n = 1;
                    for (uint64_t o : {c + P, c - P, c + NX, c - NX, c + 1, c - 1})
                        if (a[o] > 0) {
                            s += a[o];
                            ++n;
                        }
                    // n is 7 only when all six neighbours are positive; a single air neighbour
                    // leaves the cell as it was instead of averaging over fewer cells.
                    if (n == 7)
                        r[c] = s / 7;
                }
        return r;
    }
};

TEST_F(ModelSmooth, SpikeInABlock)
{
    calc.Fill(calc.m_pDensity, [](int, int, int) { return 7.0f; });
    calc.m_pDensity[calc.Cell(3, 3, 3)] = 14;
    calc.m_pDensity[calc.Cell(1, 5, 2)] = 0;  // air: it and its neighbours keep their values
    EXPECT_EQ(calc.SmoothModel(), 0);
    // The spike averages to (14 + 6 * 7) / 7 = 8.
    EXPECT_FLOAT_EQ(calc.m_pDensity[calc.Cell(3, 3, 3)], 8);
    // Each direct neighbour sees the spike once, so it also gets 56 / 7 = 8. Both sides agree only
    // if the later cells still read the raw 14 and not the smoothed spike.
    for (auto o : {calc.Cell(4, 3, 3), calc.Cell(2, 3, 3), calc.Cell(3, 4, 3), calc.Cell(3, 2, 3), calc.Cell(3, 3, 4),
                   calc.Cell(3, 3, 2)})
        EXPECT_FLOAT_EQ(calc.m_pDensity[o], 8);
    EXPECT_EQ(calc.m_pDensity[calc.Cell(1, 5, 2)], 0);
    EXPECT_EQ(calc.m_pDensity[calc.Cell(2, 5, 2)], 7);
    EXPECT_EQ(calc.m_pDensity[calc.Cell(1, 4, 2)], 7);
    EXPECT_EQ(calc.m_pDensity[calc.Cell(5, 5, 4)], 7);
}

TEST_F(ModelSmooth, DelayedWriteBackReadsThePreviousPass)
{
    // A rough positive cube: rows 1 .. ny-3 are smoothed from the previous
    // pass only; faces never change; the last row sees its own new values.
    calc.Fill(calc.m_pVp, [](int x, int y, int z) { return 1.0f + ((x * 7 + y * 13 + z * 29) % 17); });
    // The smoothing overwrites its input, so the old values must be saved first.
    std::vector<float> before(calc.m_pVp, calc.m_pVp + calc.Cells());
    const std::vector<float> ref = Reference(before);
    ASSERT_EQ(calc.SmoothModelComponent(calc.m_pVp, 1), 0);
    const int nx = calc.m_nNx, ny = calc.m_nNy, nz = calc.m_nNz;
    for (int z = 0; z < nz; ++z)
        for (int y = 0; y < ny; ++y)
            for (int x = 0; x < nx; ++x) {
                const uint64_t c = calc.Cell(x, y, z);
                const bool face = x == 0 || y == 0 || z == 0 || x == nx - 1 || y == ny - 1 || z == nz - 1;
                if (face || y <= ny - 3) {
                    // Exact comparison works because the fill holds whole numbers from 1 to 17:
                    // seven of them add up without rounding in any order, and only the division
                    // rounds.
                    ASSERT_EQ(calc.m_pVp[c], ref[c]) << x << " " << y << " " << z;
                }
            }
    // In the last row, a cell reads its already smoothed x-1 neighbour.
    const uint64_t c = calc.Cell(2, ny - 2, 2);
    // Plane z - 1 is already finished and counts with its new value. Row y - 1 still counts with
    // its old one, although the array holds the new value by now. Row y + 1 is a face, where old
    // and new agree.
    const float expect = (before[c] + before[c + (uint64_t)nx * ny] + calc.m_pVp[c - (uint64_t)nx * ny] +
                          before[c + nx] + before[c - nx] + before[c + 1] + calc.m_pVp[c - 1]) /
                         7;
    EXPECT_FLOAT_EQ(calc.m_pVp[c], expect);
    // Makes sure this cell really tells the two reading orders apart.
    EXPECT_NE(calc.m_pVp[c], ref[c]);
}

TEST_F(ModelSmooth, NoPassesOrNoScratch)
{
    calc.Fill(calc.m_pVp, [](int x, int, int) { return 1.0f + x; });
    const std::vector<float> before(calc.m_pVp, calc.m_pVp + calc.Cells());
    for (int passes : {0, -2}) {
        app.m_nSmoothModel = passes;
        EXPECT_EQ(calc.SmoothModel(), 0);
    }
    delete[] calc.m_pScratch;
    // The null pointer stands for a missing buffer and keeps the freed one from being used or
    // freed again.
    calc.m_pScratch = nullptr;
    EXPECT_EQ(calc.SmoothModelComponent(calc.m_pVp, 3), -4);
    // One comparison covers the calls with no passes and the failed call: none of them may touch
    // the array.
    EXPECT_EQ(std::vector<float>(calc.m_pVp, calc.m_pVp + calc.Cells()), before);
}

}  // namespace
