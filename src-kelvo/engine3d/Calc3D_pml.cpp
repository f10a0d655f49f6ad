// Absorbing boundary profiles: CPML coefficients a and b of the six faces
// from the local P velocity, and the sponge taper table.
#include <algorithm>
#include <cmath>
#include <iterator>

#include "engine3d/CCalc3D.h"

namespace {

// Coefficients of one CPML entry for integer and half nodes.
struct CpmlCoef {
    double scale;  // -1.5 ln R / (dx N)
    double N;
    double pif;    // pi f
    double dt;

    // k counts from the outer edge of the layer inwards, so the damping d falls as k grows. With N
    // = 10 the relative depth e runs from 1.1 at k = 0 to 0.2 at k = 9 on integer nodes, and from
    // 1.05 to 0.15 on half nodes, half a cell further in.
    void At(float vp, int k, float& aInt, float& bInt, float& aHalf, float& bHalf) const
    {
        const double d0 = vp * scale;
        One(d0, (N + 1 - k) / N, aInt, bInt);
        One(d0, (N + 0.5 - k) / N, aHalf, bHalf);
    }
    void One(double d0, double e, float& a, float& b) const
    {
        const double d = d0 * e * e;
        const double alpha = pif * (kCpmlShiftEdge - e);
        const double s = alpha + d;
        b = (float)std::exp(-s * dt);
        const float bm1 = b - 1.0f;
        // a is built from the already rounded b, so the stored pair agrees. alpha turns negative
        // where e exceeds kCpmlShiftEdge; if it cancels or outweighs d, s is not positive and a
        // becomes 0 instead of a division by zero.
        a = s > 0 ? (float)(d * bm1 / s) : 0.0f;
    }
};

}  // namespace

int CCalc3D::InitPMLProfile()
{
    for (float* CCalc3D::*profile : kPmlProfiles)
        if (!(this->*profile))
            return 0;  // the back-end made no profiles

    const int N = m_nPml, H = m_nHalf;
    const int nx = m_nNx, ny = m_nNy, nz = m_nNz;
    const int NZ = m_nNzGlobal;
    // Cells H to H + N - 1 and their mirror images are read below, so a narrower grid would be
    // indexed outside the velocity array. z has no such test because its loops clip k to the
    // planes of the slab.
    if (N <= 0 || nx < H + N || ny < H + N)
        return 0;
    const CpmlCoef coef{-1.5 * std::log(kCpmlReflection) / (m_dStep * N), (double)N, M_PI * m_Signal.m_dFrequency, m_dDt};
    const uint64_t NX = (uint64_t)nx, NY = (uint64_t)ny, NN = (uint64_t)N;
    auto vpAt = [&](int iz, int iy, int ix) { return m_pVp[((uint64_t)iz * NY + iy) * NX + ix]; };

    // x faces, [z][y][k]
    for (int iz = 0; iz < nz; ++iz)
        for (int iy = 0; iy < ny; ++iy)
            for (int k = 0; k < N; ++k) {
                const uint64_t i = ((uint64_t)iz * NY + iy) * NN + k;
                coef.At(vpAt(iz, iy, H + k), k, m_pPmlAxLo[i], m_pPmlBxLo[i], m_pPmlAxLoHalf[i], m_pPmlBxLoHalf[i]);
                coef.At(vpAt(iz, iy, nx - H - 1 - k), k, m_pPmlAxHi[i], m_pPmlBxHi[i], m_pPmlAxHiHalf[i],
                        m_pPmlBxHiHalf[i]);
            }
    // y faces, [z][k][x]
    for (int iz = 0; iz < nz; ++iz)
        for (int k = 0; k < N; ++k)
            for (int ix = 0; ix < nx; ++ix) {
                const uint64_t i = ((uint64_t)iz * NN + k) * NX + ix;
                coef.At(vpAt(iz, H + k, ix), k, m_pPmlAyLo[i], m_pPmlByLo[i], m_pPmlAyLoHalf[i], m_pPmlByLoHalf[i]);
                coef.At(vpAt(iz, ny - H - 1 - k, ix), k, m_pPmlAyHi[i], m_pPmlByHi[i], m_pPmlAyHiHalf[i],
                        m_pPmlByHiHalf[i]);
            }
    // z top, [k][y][x], counted in global planes
    if (m_nZ0Global < N) {
        const int kEnd = std::min(N, nz - H);
        for (int k = 0; k < kEnd; ++k)
            for (int iy = 0; iy < ny; ++iy)
                for (int ix = 0; ix < nx; ++ix) {
                    const uint64_t i = ((uint64_t)k * NY + iy) * NX + ix;
                    coef.At(vpAt(H + k, iy, ix), k, m_pPmlAzLo[i], m_pPmlBzLo[i], m_pPmlAzLoHalf[i],
                            m_pPmlBzLoHalf[i]);
                }
    }
    // z bottom
    const int D = NZ - m_nZ1Global;
    if (D <= N) {
        const int kEnd = std::min(N, NZ - 1 - m_nZ0Global - H);
        for (int k = std::max(D - 1, 0); k < kEnd; ++k) {
            // Starting at k = D - 1 puts the first plane at nz - H - 1 for D of 1 or more. With nz
            // = 50, H = 4 and D = 3, k = 2 gives plane 45, and larger k move up into the slab.
            const int iz = nz + D - H - 2 - k;
            if (iz < 0 || iz >= nz)
                continue;
            for (int iy = 0; iy < ny; ++iy)
                for (int ix = 0; ix < nx; ++ix) {
                    const uint64_t i = ((uint64_t)k * NY + iy) * NX + ix;
                    coef.At(vpAt(iz, iy, ix), k, m_pPmlAzHi[i], m_pPmlBzHi[i], m_pPmlAzHiHalf[i],
                            m_pPmlBzHiHalf[i]);
                }
        }
    }
    return 0;
}

void CCalc3D::InitSpongeTable()
{
    const int B = m_nBorder;
    const double dt = (float)m_dDt;
    const int n = std::min(B, (int)std::size(m_fSponge));
    if (n >= 1)
        m_fSponge[0] = 0;
    for (int i = 1; i < n; ++i) {
        // d is the distance from the inner edge of the border: with B = 20, entry 1 has d = 19 and
        // entry 19 has d = 1, so the damping weakens inwards.
        const double d = B - i;
        m_fSponge[i] = (float)std::exp(-kSpongeDecay * d * d * dt);
    }
}
