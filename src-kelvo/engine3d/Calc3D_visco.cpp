// Visco-elastic preparation: relaxation records of every cell from its
// quality factor, and optionally the relaxed velocities.
#include <cmath>

#include "engine3d/CCalc3D.h"
#include "foundation/console.h"
#include "media/ViscoCalc.h"

// Fills m_pVisco with L consecutive records per cell, computed from the cell's Q, or does nothing
// when L is not positive. Threads share the cells out by depth plane, each with its own calculator
// and tau arrays, which carry over from cell to cell while Q stays the same. With apparent
// velocities on, m_pVp and m_pVs are updated in place.
int CCalc3D::PrepareViscoElasticModel()
{
    const int L = m_nViscoL;
    if (L <= 0)
        return 0;
    if (!m_pVisco) {
        u_Error("Error! Internal error creating visco-elastic mesh.\n");
        return RC_FAILED;
    }
    if (!m_pQ) {
        u_Error("Error! Insufficient data to generate visco-elastic mesh.\n");
        return RC_FAILED;
    }
    u_Print("Preparing viscoelastic mesh...\n");

    // The tau arrays hold kMaxViscoL entries, but records keep the stride L: with L = 12, records
    // 10 and 11 become {0, 0, 1}.
    const int nL = L > 10 ? 10 : L;
    const double f = m_Signal.m_dFrequency;
    const bool apparent = m_bApparentVelocity;
    const uint64_t nxy = (uint64_t)m_nNx * m_nNy;

#pragma omp parallel
    {
        CViscoCalc calc;
        float tauP[kMaxViscoL], tauS[kMaxViscoL], tauSigma[kMaxViscoL];
        for (int l = 0; l < kMaxViscoL; ++l) {
            tauP[l] = tauS[l] = 0;
            tauSigma[l] = 1;
        }
        double lastQ = UNDEF_VALUE;
#pragma omp for schedule(static)
        for (int iz = 0; iz < m_nNz; ++iz) {
            for (uint64_t c = iz * nxy; c < (iz + 1) * nxy; ++c) {
                const float Q = m_pQ[c];
                TViscoM* rec = m_pVisco + c * (uint64_t)L;
                // Written negated so that a NaN Q lands here too; tauSigma = 1 makes rule::relaxes
                // false.
                if (!(Q >= 3 && Q <= 10000)) {
                    for (int l = 0; l < L; ++l)
                        rec[l] = TViscoM{0, 0, 1};
                    continue;
                }
                float vs0 = 0;
                float& vp = m_pVp[c];
                float& vs = m_pVs ? m_pVs[c] : vs0;
                // lastQ is the Q the arrays were computed for, not the previous cell's: after 50,
                // 50.005 reuses them and 50.012 recomputes.
                if (std::fabs((double)Q - lastQ) > 0.01) {
                    calc.InitViscoParams(f, nL, Q, Q, tauP, tauS, tauSigma, apparent, vp, vs);
                    lastQ = Q;
                } else if (apparent && Q > 3) {
                    calc.GetCorrectedVelocity(f, nL, Q, Q, vp, vs, vp, vs);
                }
                for (int l = 0; l < L; ++l)
                    rec[l] = (l < nL) ? TViscoM{tauP[l], tauS[l], tauSigma[l]} : TViscoM{0, 0, 1};
            }
        }
    }
    return 0;
}
