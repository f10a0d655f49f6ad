#pragma once

#include <complex>

// Stiffness coefficients of a transversely isotropic medium from density,
// velocities and the Thomsen parameters, rotated to the orientation of its
// symmetry axis. Pure: no state, safe to call from any thread.

// 6 x 6 stiffness matrix in Voigt notation (0 = xx, 1 = yy, 2 = zz, 3 = yz,
// 4 = xz, 5 = xy), in GPa.
struct matr6
{
    std::complex<float> m[6][6];
    int nRows;
    int nCols;

    matr6() : nRows(6), nCols(6)
    {
        for (auto& row : m)
            for (auto& e : row)
                e = std::complex<float>(0.0f, 0.0f);
    }
};

// Fourth-order stiffness tensor, indices i, j, k, l (l fastest).
using tensor4 = std::complex<float>[3][3][3][3];

// Voigt index of the tensor index pair (i, j), each 0..2 for x, y, z.
int imas(int i, int j);

// Expands a Voigt matrix into the full tensor.
void MatrixToTensor(const matr6& c, tensor4& t);

// Vertical-axis transversely isotropic matrix, in GPa: density in g/cm3,
// velocities in m/s. The two leading parameters are not read. Writes all
// 36 elements.
void FormUprVti(float, float, float fDens, float fVp, float fVs, float fEps,
                float fDelta, float fGamma, matr6& c);

// Rotates the tensor in place: the vertical symmetry axis is carried to the
// direction (cos(azimuth) sin(tilt), sin(azimuth) sin(tilt), cos(tilt)).
// Angles in radians.
void POVTENZ(double dTilt, double dAzimuth, tensor4& t);

// Number of coefficients FormA writes.
constexpr int kStiffnessCount = 21;

// Fills pA with the upper triangle of the rotated 6 x 6 matrix, row by row,
// in Pa: c11 c12 c13 c14 c15 c16 c22 c23 c24 c25 c26 c33 c34 c35 c36 c44
// c45 c46 c55 c56 c66. Density in kg/m3, velocities in m/s, tilt and
// azimuth in degrees. A density not above 0 gives 21 zeros. The leading two
// floats, the int and the four pointers before pA are not read.
void FormA(float, float, float fDens, float fVp, float fVs, float fEps,
           float fDelta, float fGamma, float fTilt, float fAzimuth, int,
           float*, float*, float*, float*, float* pA);
