/*
 * Computes the 21 stiffness coefficients of one cell from its density, velocities and anisotropy.
 * FormA drives the rest: FormUprVti builds the matrix for a vertical axis, and for a turned axis
 * MatrixToTensor expands it, POVTENZ rotates the tensor and the result is folded back into the
 * matrix. Expansion and folding both go through imas, so they share one index order. Work stays in
 * GPa until the final packing converts to Pa.
 */
#include "media/stiffness.h"

#include <cmath>

namespace {

using cf = std::complex<float>;

const int imag_tab[3][3] = {{0, 5, 4}, {5, 1, 3}, {4, 3, 2}};

// Principal square root in polar form. The half-angle of a negative real
// argument is pi/2, so its real part is the single-precision cosine of
// pi/2 times the modulus, a rounding-level value.
cf PolarSqrt(cf z)
{
    const float re = z.real();
    const float im = z.imag();
    // The squared terms are of fourth order in stiffness, so the GPa scale matters: 40 GPa gives
    // about 2.6e6 here, while 4e10 Pa would give about 2.6e42 and overflow a float.
    const float mod = std::sqrt(std::sqrt(re * re + im * im));
    const float half = std::atan2(im, re) * 0.5f;
    return cf(static_cast<float>(static_cast<double>(mod) * std::cos(static_cast<double>(half))),
              static_cast<float>(static_cast<double>(mod) * std::sin(static_cast<double>(half))));
}

} // namespace

int imas(int i, int j)
{
    return imag_tab[i][j];
}

void MatrixToTensor(const matr6& c, tensor4& t)
{
    // Index pairs map straight to Voigt indices with no factor of 2: t[0][2][1][2] and
    // t[2][0][2][1] are both c.m[4][3].
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            for (int k = 0; k < 3; ++k)
                for (int l = 0; l < 3; ++l)
                    t[i][j][k][l] = c.m[imas(i, j)][imas(k, l)];
}

void FormUprVti(float, float, float fDens, float fVp, float fVs, float fEps,
                float fDelta, float fGamma, matr6& c)
{
    const cf one(1.0f, 0.0f);
    const cf two(2.0f, 0.0f);
    const cf rho(fDens, 0.0f);
    const cf vp = cf(fVp, 0.0f) * cf(0.001f, 0.0f);
    const cf vs = cf(fVs, 0.0f) * cf(0.001f, 0.0f);
    const cf eps(fEps, 0.0f);
    const cf del(fDelta, 0.0f);
    const cf gam(fGamma, 0.0f);

    for (auto& row : c.m)
        for (auto& e : row)
            e = cf(0.0f, 0.0f);

    // Density in g/cm3 times the square of km/s is GPa: 2.5 at 4 km/s gives 40.
    const cf c33 = (rho * vp) * vp;
    const cf c44 = (rho * vs) * vs;
    const cf c11 = ((one + eps) + eps) * c33;
    const cf c66 = ((one + gam) + gam) * c44;
    const cf c12 = c11 - two * c66;
    const cf d = c33 - c44;
    // With delta 0 and c33 above c44 the root is d, so c13 is c33 - 2 c44, the isotropic value. A
    // delta negative enough to make z negative gives an imaginary root, and the real part of c13
    // falls to about -c44.
    const cf z = d * d + ((del + del) * c33) * d;
    const cf c13 = PolarSqrt(z) - c44;

    c.m[0][0] = c11;
    c.m[1][1] = c11;
    c.m[2][2] = c33;
    c.m[3][3] = c44;
    c.m[4][4] = c44;
    c.m[5][5] = c66;
    c.m[0][1] = c.m[1][0] = c12;
    c.m[0][2] = c.m[2][0] = c13;
    c.m[1][2] = c.m[2][1] = c13;
}

void POVTENZ(double dTilt, double dAzimuth, tensor4& t)
{
    const double sa = std::sin(dTilt), ca = std::cos(dTilt);
    const double sp = std::sin(dAzimuth), cp = std::cos(dAzimuth);
    // R = Rz(azimuth) * Ry(tilt)
    const float r[3][3] = {
        {static_cast<float>(cp * ca), static_cast<float>(-sp), static_cast<float>(cp * sa)},
        {static_cast<float>(sp * ca), static_cast<float>(cp), static_cast<float>(sp * sa)},
        {static_cast<float>(-sa), 0.0f, static_cast<float>(ca)}};

    // Every rotated element sums over all 81 elements of t, so results are held here until the
    // last one is done; writing into t directly would mix rotated and unrotated values.
    tensor4 out;
    for (int a = 0; a < 3; ++a)
        for (int b = 0; b < 3; ++b)
            for (int c = 0; c < 3; ++c)
                for (int d = 0; d < 3; ++d)
                {
                    cf sum(0.0f, 0.0f);
                    for (int m = 0; m < 3; ++m)
                        for (int n = 0; n < 3; ++n)
                            for (int o = 0; o < 3; ++o)
                                for (int p = 0; p < 3; ++p)
                                    sum += (((r[a][m] * t[m][n][o][p]) * r[b][n]) * r[c][o]) * r[d][p];
                    out[a][b][c][d] = sum;
                }

    for (int a = 0; a < 3; ++a)
        for (int b = 0; b < 3; ++b)
            for (int c = 0; c < 3; ++c)
                for (int d = 0; d < 3; ++d)
                    t[a][b][c][d] = out[a][b][c][d];
}

void FormA(float, float, float fDens, float fVp, float fVs, float fEps,
           float fDelta, float fGamma, float fTilt, float fAzimuth, int,
           float*, float*, float*, float*, float* pA)
{
    if (fDens <= 0.0f) // a NaN density passes, as the caller screens it
    {
        for (int i = 0; i < kStiffnessCount; ++i)
            pA[i] = 0.0f;
        return;
    }

    matr6 c;
    const float rho = static_cast<float>(static_cast<double>(fDens) * 0.001);
    FormUprVti(0.0f, 0.0f, rho, fVp, fVs, fEps, fDelta, fGamma, c);

    // A vertical axis with zero azimuth skips the rotation, which keeps its zero coefficients
    // exact and free of rounding.
    if (fTilt != 0.0f || fAzimuth != 0.0f)
    {
        const double d = std::acos(-1.0) / 180.0;
        tensor4 t;
        MatrixToTensor(c, t);

        POVTENZ(static_cast<double>(fTilt) * d, static_cast<double>(fAzimuth) * d, t);

        // Later index pairs of the same Voigt element overwrite earlier ones.
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j)
                for (int k = 0; k < 3; ++k)
                    for (int l = 0; l < 3; ++l)
                        c.m[imas(i, j)][imas(k, l)] = t[i][j][k][l];
    }

    // Row i starts at its diagonal, giving 6 + 5 + 4 + 3 + 2 + 1 = 21 values; c33 lands at index
    // 11, after the first two rows. The imaginary parts are dropped.
    int n = 0;
    for (int i = 0; i < 6; ++i)
        for (int j = i; j < 6; ++j)
            pA[n++] = c.m[i][j].real() * 1e9f;
}
