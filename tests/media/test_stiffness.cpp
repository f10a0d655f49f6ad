/*
 * Checks the 21 elastic coefficients that FormA writes for a medium given by density, two
 * velocities, three Thomsen parameters and the direction of its symmetry axis. Form makes the call
 * and Full unfolds the result into a symmetric matrix, from which other helpers derive quantities
 * with known physics. Rotated results are judged against the unrotated matrix of the same medium,
 * not against stored numbers. The last test turns a full tensor directly and looks at its
 * symmetries.
 */
#include "media/stiffness.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>

namespace {

using Coef = std::array<float, 21>;
using Mat6 = std::array<std::array<double, 6>, 6>;

struct Medium
{
    // The tests fill these by position, so their order must stay.
    float rho, vp, vs, eps, del, gam;
};

// Both angles are in degrees; tilt is measured from the z axis and azimuth from x towards y.
Coef Form(const Medium& m, float tilt, float azimuth)
{
    Coef a;
    a.fill(7.0f); // every entry must be written
    FormA(0, 0, m.rho, m.vp, m.vs, m.eps, m.del, m.gam, tilt, azimuth, 0,
          nullptr, nullptr, nullptr, nullptr, a.data());
    return a;
}

// Full symmetric 6 x 6 matrix from the upper triangle.
Mat6 Full(const Coef& a)
{
    Mat6 c{};
    // Runs row by row through 6 + 5 + 4 + 3 + 2 + 1 = 21 entries: index 0 is c11, 6 is c22, 11 is
    // c33 and 20 is c66.
    int n = 0;
    for (int i = 0; i < 6; ++i)
        for (int j = i; j < 6; ++j)
            c[i][j] = c[j][i] = a[n++];
    return c;
}

// Voigt index of the tensor pair (i, j): 11 22 33 23 13 12.
int Voigt(int i, int j)
{
    // Zero-based unequal pairs sum to 3, 2 or 1, so (1,2) gives 3, (0,2) gives 4 and (0,1) gives
    // 5, in either order.
    return i == j ? i : 6 - i - j;
}

// Christoffel matrix of propagation direction n.
std::array<std::array<double, 3>, 3> Christoffel(const Mat6& c, const double n[3])
{
    // Sums c_ijkl n_j n_l, starting from zeros. For a unit vector n the eigenvalues are density
    // times squared wave speed, and the eigenvectors are the polarisations.
    std::array<std::array<double, 3>, 3> g{};
    for (int i = 0; i < 3; ++i)
        for (int k = 0; k < 3; ++k)
            for (int j = 0; j < 3; ++j)
                for (int l = 0; l < 3; ++l)
                    g[i][k] += c[Voigt(i, j)][Voigt(k, l)] * n[j] * n[l];
    return g;
}

// Attempts a Cholesky factorisation, which completes just when a symmetric matrix is positive
// definite. The factor overwrites the lower triangle, so the matrix is taken by value.
bool PositiveDefinite(Mat6 c)
{
    for (int k = 0; k < 6; ++k)
    {
        double d = c[k][k];
        for (int p = 0; p < k; ++p)
            d -= c[k][p] * c[k][p];
        // Written as a negation so that a NaN pivot fails too; d <= 0.0 would be false for NaN and
        // let it pass.
        if (!(d > 0.0))
            return false;
        c[k][k] = std::sqrt(d);
        for (int i = k + 1; i < 6; ++i)
        {
            double s = c[i][k];
            for (int p = 0; p < k; ++p)
                s -= c[i][p] * c[k][p];
            c[i][k] = s / c[k][k];
        }
    }
    return true;
}

double Invariant1(const Mat6& c) // C_iijj
{
    return c[0][0] + c[1][1] + c[2][2] + 2 * (c[0][1] + c[0][2] + c[1][2]);
}

double Invariant2(const Mat6& c) // C_ijij
{
    // A shear entry stands for two equal tensor terms, such as c2323 and c3232, hence the factor
    // 2.
    return c[0][0] + c[1][1] + c[2][2] + 2 * (c[3][3] + c[4][4] + c[5][5]);
}

const Medium kIso{2000, 3000, 1500, 0, 0, 0};
const Medium kVti[] = {
    {2400, 3500, 2000, 0.20f, 0.10f, 0.15f},
    {2200, 3000, 1200, 0.05f, -0.05f, 0.02f},
    {2000, 3000, 1500, 0.30f, 0.25f, 0.40f},
};
// Pairs of tilt and azimuth, with right angles, negative values and an azimuth beyond a full turn
// among them.
const float kAngles[][2] = {{0, 30}, {10, 0}, {35, 20}, {60, 135}, {90, 0},
                            {90, 90}, {120, -45}, {180, 270}, {-30, 400}};

TEST(FormA, NonPositiveDensityGivesZeros)
{
    // Negative zero counts as not positive. Form presets the entries to 7, so the zeros must
    // really have been written.
    for (float rho : {0.0f, -0.0f, -1.0f, -2500.0f})
    {
        const Coef a = Form({rho, 3000, 1500, 0.2f, 0.1f, 0.1f}, 30, 40);
        for (int i = 0; i < 21; ++i)
            EXPECT_EQ(a[i], 0.0f) << "rho " << rho << " entry " << i;
    }
}

TEST(FormA, IsotropicUnrotated)
{
    const Mat6 c = Full(Form(kIso, 0, 0));
    // Here lam2mu is 1.8e10 and mu 4.5e9, so the off-diagonal entries of the upper block are
    // 1.8e10 - 9e9 = 9e9.
    const double lam2mu = 2000.0 * 3000 * 3000, mu = 2000.0 * 1500 * 1500;
    for (int i = 0; i < 6; ++i)
        for (int j = 0; j < 6; ++j)
        {
            double want = 0.0;
            if (i == j)
                want = i < 3 ? lam2mu : mu;
            else if (i < 3 && j < 3)
                want = lam2mu - 2 * mu;
            // A relative tolerance shrinks to nothing at 0, so these entries are required to be
            // exactly 0.
            if (want == 0.0)
                EXPECT_EQ(c[i][j], 0.0) << i << "," << j;
            else
                EXPECT_NEAR(c[i][j], want, 1e-6 * want) << i << "," << j;
        }
}

TEST(FormA, VtiMatchesThomsenDefinitions)
{
    for (const Medium& m : kVti)
    {
        const Mat6 c = Full(Form(m, 0, 0));
        // Widening one factor makes the product double, which leaves float rounding to the
        // coefficients under test.
        const double c33 = m.rho * double(m.vp) * m.vp, c44 = m.rho * double(m.vs) * m.vs;
        EXPECT_NEAR(c[2][2], c33, 1e-6 * c33);
        EXPECT_NEAR(c[3][3], c44, 1e-6 * c44);
        EXPECT_EQ(c[3][3], c[4][4]);
        EXPECT_EQ(c[0][0], c[1][1]);
        EXPECT_EQ(c[0][2], c[1][2]);
        // Thomsen's parameters recovered from the coefficients
        EXPECT_NEAR((c[0][0] - c[2][2]) / (2 * c[2][2]), m.eps, 1e-5);
        EXPECT_NEAR((c[5][5] - c[3][3]) / (2 * c[3][3]), m.gam, 1e-5);
        // Delta's defining ratio. It divides by c33 - c44, so vp and vs of a test medium must
        // differ.
        const double dd = (std::pow(c[0][2] + c[3][3], 2) - std::pow(c[2][2] - c[3][3], 2)) /
                          (2 * c[2][2] * (c[2][2] - c[3][3]));
        EXPECT_NEAR(dd, m.del, 1e-5);
        // This relation makes all horizontal directions equivalent.
        EXPECT_NEAR(c[0][1], c[0][0] - 2 * c[5][5], 1e-6 * c[0][0]);
        // hexagonal symmetry leaves no coupling terms
        for (int i = 0; i < 6; ++i)
            for (int j = 3; j < 6; ++j)
            {
                if (i != j)
                {
                    EXPECT_EQ(c[i][j], 0.0) << i << "," << j;
                }
            }
    }
}

TEST(FormA, StronglyNegativeDeltaGivesMinusC44)
{
    // (c33 - c44)^2 + 2 delta c33 (c33 - c44) < 0: the root has no real part
    const Mat6 c = Full(Form({2000, 3000, 1500, 0.2f, -2.0f, 0.1f}, 0, 0));
    // With c33 = 1.8e10 and c44 = 4.5e9 the sum is 1.8225e20 - 9.72e20, which is negative. The
    // root then counts as 0, and c13 = 0 - c44 = -4.5e9. The tolerance is one part in a million.
    EXPECT_NEAR(c[0][2], -4.5e9, 4.5e3);
    EXPECT_NEAR(c[1][2], -4.5e9, 4.5e3);
}

TEST(FormA, RotationKeepsInvariantsAndPositiveDefiniteness)
{
    for (const Medium& m : kVti)
    {
        const Mat6 c0 = Full(Form(m, 0, 0));
        // Makes sure the medium itself is admissible, so that a failure further down points to the
        // rotation.
        ASSERT_TRUE(PositiveDefinite(c0));
        for (const auto& ang : kAngles)
        {
            const Mat6 c = Full(Form(m, ang[0], ang[1]));
            SCOPED_TRACE(::testing::Message() << "tilt " << ang[0] << " azimuth " << ang[1]);
            EXPECT_TRUE(PositiveDefinite(c));
            // Both invariants are full contractions of the tensor, which no rotation can change;
            // the tolerance allows for float rounding.
            EXPECT_NEAR(Invariant1(c), Invariant1(c0), 1e-5 * Invariant1(c0));
            EXPECT_NEAR(Invariant2(c), Invariant2(c0), 1e-5 * Invariant2(c0));
        }
    }
}

TEST(FormA, SymmetryAxisFollowsTiltAndAzimuth)
{
    // Along the symmetry axis the P wave travels with c33 and is polarised
    // along the axis; across it, in the tilt plane, with c11.
    const double d = std::acos(-1.0) / 180.0;
    for (const Medium& m : kVti)
    {
        const Mat6 c0 = Full(Form(m, 0, 0));
        for (const auto& ang : kAngles)
        {
            const double a = ang[0] * d, p = ang[1] * d;
            // The z axis tilted by a towards x and then turned by p about z: tilt 90 with azimuth
            // 0 gives the x axis. The vector across is the same formula at a + 90 degrees, hence
            // the minus sign on its z part.
            const double axis[3] = {std::cos(p) * std::sin(a), std::sin(p) * std::sin(a), std::cos(a)};
            const double across[3] = {std::cos(p) * std::cos(a), std::sin(p) * std::cos(a), -std::sin(a)};
            const Mat6 c = Full(Form(m, ang[0], ang[1]));
            SCOPED_TRACE(::testing::Message() << "tilt " << ang[0] << " azimuth " << ang[1]);
            const double tol = 2e-5 * c0[0][0];
            const auto ga = Christoffel(c, axis);
            const auto gx = Christoffel(c, across);
            for (int i = 0; i < 3; ++i)
            {
                double gai = 0, gxi = 0;
                for (int k = 0; k < 3; ++k)
                {
                    // Multiplying by the direction itself must return that direction times the
                    // eigenvalue, which tests speed and polarisation together.
                    gai += ga[i][k] * axis[k];
                    gxi += gx[i][k] * across[k];
                }
                EXPECT_NEAR(gai, c0[2][2] * axis[i], tol);
                EXPECT_NEAR(gxi, c0[0][0] * across[i], tol);
            }
            // The trace is the sum of the three eigenvalues: c33 for the P wave and c44 for each
            // of the two shear waves.
            EXPECT_NEAR(ga[0][0] + ga[1][1] + ga[2][2], c0[2][2] + 2 * c0[3][3], tol);
        }
    }
}

TEST(FormA, NinetyDegreeTiltSwapsXAndZ)
{
    for (const Medium& m : kVti)
    {
        const Mat6 c0 = Full(Form(m, 0, 0));
        const Mat6 c = Full(Form(m, 90, 0));
        // An absolute tolerance scaled to c11, because many entries should be 0 and may carry
        // rounding residue from the cosine of 90 degrees.
        const double tol = 1e-5 * c0[0][0];
        // rotation about y: x and z exchange roles, y stays
        const int map[6] = {2, 1, 0, 5, 4, 3}; // 11<->33, 23<->12
        for (int i = 0; i < 6; ++i)
            for (int j = 0; j < 6; ++j)
                EXPECT_NEAR(c[i][j], c0[map[i]][map[j]], tol) << i << "," << j;
    }
}

TEST(FormA, RotationAboutTheSymmetryAxisChangesNothing)
{
    // isotropic: any rotation; VTI: azimuth alone (about the vertical axis)
    const Coef iso = Form(kIso, 0, 0);
    for (const auto& ang : kAngles)
    {
        const Coef a = Form(kIso, ang[0], ang[1]);
        for (int i = 0; i < 21; ++i)
            EXPECT_NEAR(a[i], iso[i], 1e-5 * iso[0])
                << "tilt " << ang[0] << " azimuth " << ang[1] << " entry " << i;
    }
    for (const Medium& m : kVti)
    {
        const Coef a0 = Form(m, 0, 0);
        for (float az : {30.0f, 77.0f, -150.0f})
        {
            const Coef a = Form(m, 0, az);
            for (int i = 0; i < 21; ++i)
                EXPECT_NEAR(a[i], a0[i], 1e-5 * a0[0]) << "azimuth " << az << " entry " << i;
        }
    }
}

TEST(POVTENZ, RotatedTensorKeepsItsSymmetries)
{
    matr6 c;
    FormUprVti(0, 0, 2.4f, 3500, 2000, 0.2f, 0.1f, 0.15f, c);
    tensor4 t;
    MatrixToTensor(c, t);
    POVTENZ(0.6, 1.1, t);
    // Scaled to c11 of the unrotated matrix, so small or zero components are not held to a
    // relative error.
    const float tol = 1e-5f * c.m[0][0].real();
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            for (int k = 0; k < 3; ++k)
                for (int l = 0; l < 3; ++l)
                {
                    const float v = t[i][j][k][l].real();
                    // Swapping indices within either pair, or the two pairs, must not matter.
                    // These symmetries are what lets 81 components fold into a symmetric 6 x 6
                    // matrix.
                    EXPECT_NEAR(v, t[j][i][k][l].real(), tol);
                    EXPECT_NEAR(v, t[i][j][l][k].real(), tol);
                    EXPECT_NEAR(v, t[k][l][i][j].real(), tol);
                }
}

} // namespace
