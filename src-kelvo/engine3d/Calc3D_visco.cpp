// Visco-elastic preparation: relaxation records of every cell from its
// quality factor, and optionally the relaxed velocities.
#include <algorithm>
#include <cmath>

#include "engine3d/CCalc3D.h"
#include "engine3d/cell_rules.h"
#include "engine3d/group_tags.h"
#include "engine3d/work_comm.h"
#include "foundation/console.h"
#include "media/ViscoCalc.h"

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
                if (!(Q >= 3 && Q <= 10000)) {
                    for (int l = 0; l < L; ++l)
                        rec[l] = TViscoM{0, 0, 1};
                    continue;
                }
                float vs0 = 0;
                float& vp = m_pVp[c];
                float& vs = m_pVs ? m_pVs[c] : vs0;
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

double CCalc3D::LargestStableDt(double velocity, double dx)
{
    // The grid's fastest mode, the Nyquist one along the diagonal, turns
    // once in two steps at the limit: v dt / dx = 1 / (sqrt(3) (b1 - b2)),
    // 6 / (7 sqrt(3)) = 0.4949 for the coefficients 9/8 and -1/24.
    const double courant = 1.0 / (std::sqrt(3.0) * ((double)rule::fd4_beta1 - (double)rule::fd4_beta2));
    return courant * dx / velocity;
}

double CCalc3D::FastestRelaxedVelocity() const
{
    // A relaxing cell's stress step applies the unrelaxed moduli at once,
    // lambda (1 + sum tauP) + 2 mu (1 + sum tauS); the memory variables add
    // nothing to the mode that changes sign every step, so these moduli set
    // the limit exactly.
    const int L = m_nViscoL;
    const uint64_t cells = (uint64_t)m_nNx * m_nNy * std::max(m_nNz, 0);
    double fastest2 = 0;
#pragma omp parallel for schedule(static) reduction(max : fastest2)
    for (uint64_t c = 0; c < cells; ++c) {
        const double vp = m_pVp[c];
        if (!(vp > 0) || !(m_pDensity[c] > 0))
            continue;
        const double vs = m_pVs ? std::max((double)m_pVs[c], 0.0) : 0.0;
        const TViscoM* rec = m_pVisco + c * (uint64_t)L;
        double sumP = 0, sumS = 0;
        if (rule::relaxes(rec[0].tauSigma))
            for (int l = 0; l < L; ++l) {
                sumP += rec[l].tauP;
                sumS += rec[l].tauS;
            }
        const double v2 = (vp * vp - 2 * vs * vs) * (1 + sumP) + 2 * vs * vs * (1 + sumS);
        fastest2 = std::max(fastest2, v2);
    }
    return std::sqrt(fastest2);
}

namespace {

// The largest of the group's values on every slab: the members send theirs
// to the leader, which sends back the largest.
int GroupLargest(IWorkComm& comm, int G, int g, int node, double& value)
{
    if (g > 0)
        return comm.Send(&value, 1, CommType::Double, node - g, TAG_RELAXED_SPEED) != 0 ||
                       RecvExact(comm, &value, 1, CommType::Double, node - g, TAG_RELAXED_SPEED + 1) != 0
                   ? RC_FAILED
                   : 0;
    int rc = 0;
    for (int k = 1; k < G; ++k) {
        double theirs = 0;
        if (RecvExact(comm, &theirs, 1, CommType::Double, node + k, TAG_RELAXED_SPEED) != 0)
            rc = RC_FAILED;
        value = std::max(value, theirs);
    }
    for (int k = 1; k < G; ++k)
        if (comm.Send(&value, 1, CommType::Double, node + k, TAG_RELAXED_SPEED + 1) != 0)
            rc = RC_FAILED;
    return rc;
}

// x rounded down to its first four significant digits, so that a step
// printed with them stays within the limit.
double FloorToFourDigits(double x)
{
    const double unit = std::pow(10.0, std::floor(std::log10(x)) - 3);
    return std::floor(x / unit) * unit;
}

}  // namespace

int CCalc3D::CheckRelaxedStability()
{
    if (m_nViscoL < 1 || !m_pVisco || !m_pVp || !m_pDensity)
        return 0;
    double fastest = FastestRelaxedVelocity();
    const CKelvoAppSettings& app = *m_pApp;
    if (app.m_nGroupSize >= 2) {
        IWorkComm* comm = Comm();
        if (!comm || GroupLargest(*comm, app.m_nGroupSize, app.m_nGroupRank, app.m_nNode, fastest) != 0) {
            u_Error("Error! The fastest velocity of the relaxed scheme is not known to every slab of the group.\n");
            return RC_FAILED;
        }
    }
    if (!(fastest > 0))
        return 0;
    const double limit = LargestStableDt(fastest, m_dStep);
    if (m_dDt <= limit)
        return 0;
    u_Error("Error! With the relaxation mechanisms ([ViscoElastic] L = %d) the fastest P velocity is %g m/s, too "
            "fast for [Mesh] dt = %g s with dx = %g m: dt must be at most %g s.\n",
            m_nViscoL, fastest, m_dDt, m_dStep, FloorToFourDigits(limit));
    return RC_UNSTABLE;
}
