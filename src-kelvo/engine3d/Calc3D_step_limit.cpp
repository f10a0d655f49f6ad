// The step limit of a shot: before the time loop the fastest mode of the
// scheme, from the coefficients the loop steps with, is compared with the
// time step, and a step at which that mode grows is refused.
#include <algorithm>
#include <cmath>

#include "engine3d/CCalc3D.h"
#include "engine3d/cell_rules.h"
#include "engine3d/group_tags.h"
#include "engine3d/work_comm.h"
#include "foundation/console.h"

namespace {

// Largest eigenvalue of the symmetric 3 x 3 matrix with diagonal a11, a22,
// a33 and off-diagonal a12, a13, a23 (the trigonometric solution of the
// characteristic cubic).
double LargestEigenvalue(double a11, double a22, double a33, double a12, double a13, double a23)
{
    const double off = a12 * a12 + a13 * a13 + a23 * a23;
    if (off == 0)
        return std::max({a11, a22, a33});
    const double q = (a11 + a22 + a33) / 3;
    const double b11 = a11 - q, b22 = a22 - q, b33 = a33 - q;
    const double p = std::sqrt((b11 * b11 + b22 * b22 + b33 * b33 + 2 * off) / 6);
    const double det = b11 * (b22 * b33 - a23 * a23) - a12 * (a12 * b33 - a23 * a13) + a13 * (a12 * a23 - b22 * a13);
    const double r = std::clamp(det / (2 * p * p * p), -1.0, 1.0);
    return q + 2 * p * std::cos(std::acos(r) / 3);
}

// The square of what one step moves the grid's fastest mode, the one that
// alternates along every axis, in a cell of buoyancy b and coefficients k:
// b times the largest eigenvalue of the Christoffel matrix of k on a grid
// diagonal, in cells per step squared when b and k are the scaled values.
// Every coupling of the tilted stress update outside these nine is a mean
// over two neighbouring cells along two axes and vanishes for this mode,
// and a sign flip of the diagonal only changes signs of the matrix, so one
// diagonal and the nine coefficients serve every method.
double DiagonalModeSquare(const rule::Ort9& k, double b)
{
    return b * LargestEigenvalue((double)k.c11 + k.c55 + k.c66, (double)k.c22 + k.c44 + k.c66,
                                 (double)k.c33 + k.c44 + k.c55, (double)k.c12 + k.c66, (double)k.c13 + k.c55,
                                 (double)k.c23 + k.c44);
}

rule::Ort9 Isotropic(float M, float lambda, float mu)
{
    return {M, lambda, lambda, M, lambda, M, mu, mu, mu};
}

bool Same(const rule::Ort9& a, const rule::Ort9& b)
{
    return a.c11 == b.c11 && a.c12 == b.c12 && a.c13 == b.c13 && a.c22 == b.c22 && a.c23 == b.c23 &&
           a.c33 == b.c33 && a.c44 == b.c44 && a.c55 == b.c55 && a.c66 == b.c66;
}

// The largest of the group's values on every slab: the members send theirs
// to the leader, which sends back the largest.
int GroupLargest(IWorkComm& comm, int G, int g, int node, double& value)
{
    if (g > 0)
        return comm.Send(&value, 1, CommType::Double, node - g, TAG_FASTEST_SPEED) != 0 ||
                       RecvExact(comm, &value, 1, CommType::Double, node - g, TAG_FASTEST_SPEED + 1) != 0
                   ? RC_FAILED
                   : 0;
    int rc = 0;
    for (int k = 1; k < G; ++k) {
        double theirs = 0;
        if (RecvExact(comm, &theirs, 1, CommType::Double, node + k, TAG_FASTEST_SPEED) != 0)
            rc = RC_FAILED;
        value = std::max(value, theirs);
    }
    for (int k = 1; k < G; ++k)
        if (comm.Send(&value, 1, CommType::Double, node + k, TAG_FASTEST_SPEED + 1) != 0)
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

double CCalc3D::LargestStableDt(double velocity, double dx)
{
    // The fastest mode turns once in two steps at the limit, where it moves
    // sqrt(3) v dt / dx (b1 - b2) = 1; 6 / (7 sqrt(3)) = 0.4949 for the
    // coefficients 9/8 and -1/24.
    const double courant = 1.0 / (std::sqrt(3.0) * ((double)rule::fd4_beta1 - (double)rule::fd4_beta2));
    return courant * dx / velocity;
}

bool CCalc3D::StepsRelaxed() const
{
    return m_nViscoL >= 1 && m_pVisco && m_pApp->m_nMethod >= METHOD_ELASTIC;
}

double CCalc3D::FastestVelocity() const
{
    const int method = m_pApp->m_nMethod;
    const bool anisotropic = method >= METHOD_ORTHORHOMBIC;
    if (!m_pDensity || (anisotropic ? !m_pC11 : !m_pVp))
        return 0;
    const int L = StepsRelaxed() ? m_nViscoL : 0;
    // S-wave suppression blends the coefficients linearly from the medium
    // (factor 1) to a fluid (factor 0); the mode's square is convex in
    // them, so the two ends bound every factor between.
    const bool fade = m_bSuppressSV && method >= METHOD_ELASTIC;
    const uint64_t cells = (uint64_t)m_nNx * m_nNy * std::max(m_nNz, 0);
    double fastest2 = 0;
#pragma omp parallel
    {
        rule::Ort9 last{};
        float lastB = 0, lastP = 0, lastS = 0;
        double lastSquare = 0;
#pragma omp for schedule(static) reduction(max : fastest2)
        for (uint64_t c = 0; c < cells; ++c) {
            const float b = m_pDensity[c];
            if (!(b > 0))
                continue;
            rule::Ort9 k;
            if (anisotropic) {
                k = {m_pC11[c], m_pC12[c], m_pC13[c], m_pC22[c], m_pC23[c],
                     m_pC33[c], m_pC44[c], m_pC55[c], m_pC66[c]};
            } else {
                const float M = m_pVp[c];
                const float mu = method >= METHOD_ELASTIC && m_pVs && m_pVs[c] > 0 ? m_pVs[c] : 0.0f;
                k = Isotropic(M, M - 2 * mu, mu);
            }
            // A relaxing cell steps with its unrelaxed coefficients; its
            // memory variables add nothing to the mode that changes sign
            // every step.
            float sumP = 0, sumS = 0;
            const TViscoM* rec = L ? m_pVisco + c * (uint64_t)L : nullptr;
            if (rec && rule::relaxes(rec[0].tauSigma))
                for (int l = 0; l < L; ++l) {
                    sumP += rec[l].tauP;
                    sumS += rec[l].tauS;
                }
            if (!(Same(k, last) && b == lastB && sumP == lastP && sumS == lastS)) {
                const auto relaxed = [&](rule::Ort9 w) {
                    if (sumP != 0 || sumS != 0) {
                        if (anisotropic) {
                            rule::ort_relaxed<rule::kCpu>(w, 1.0f + sumP, 1.0f + sumS);
                        } else {
                            float M = w.c11, lambda = w.c12, mu = w.c44;
                            rule::iso_relaxed_moduli<rule::kCpu>(sumP, sumS, M, lambda, mu);
                            w = Isotropic(M, lambda, mu);
                        }
                    }
                    return DiagonalModeSquare(w, b);
                };
                lastSquare = relaxed(k);
                if (fade) {
                    rule::Ort9 fluid = k;
                    if (anisotropic) {
                        rule::suppress_sv<rule::kCpu>(fluid, 0.0f);
                    } else {
                        fluid = Isotropic(k.c11, k.c11, 0.0f);
                    }
                    lastSquare = std::max(lastSquare, relaxed(fluid));
                }
                last = k;
                lastB = b;
                lastP = sumP;
                lastS = sumS;
            }
            fastest2 = std::max(fastest2, lastSquare);
        }
    }
    // In cells per step along the diagonal, whose length is sqrt(3) cells.
    const double perStep = std::sqrt(fastest2 / 3);
    return perStep * m_dStep / m_dDt;
}

int CCalc3D::CheckStepLimit()
{
    double fastest = FastestVelocity();
    const CKelvoAppSettings& app = *m_pApp;
    if (app.m_nGroupSize >= 2) {
        IWorkComm* comm = Comm();
        if (!comm || GroupLargest(*comm, app.m_nGroupSize, app.m_nGroupRank, app.m_nNode, fastest) != 0) {
            u_Error("Error! The fastest velocity of the model is not known to every slab of the group.\n");
            return RC_FAILED;
        }
    }
    if (!(fastest > 0))
        return 0;
    const double limit = LargestStableDt(fastest, m_dStep);
    if (m_dDt <= limit)
        return 0;
    if (StepsRelaxed())
        u_Error("Error! With the relaxation mechanisms ([ViscoElastic] L = %d) the fastest velocity of the model is "
                "%g m/s, too fast for [Mesh] dt = %g s with dx = %g m: dt must be at most %g s.\n",
                m_nViscoL, fastest, m_dDt, m_dStep, FloorToFourDigits(limit));
    else
        u_Error("Error! The fastest velocity of the model is %g m/s, too fast for [Mesh] dt = %g s with dx = %g m: "
                "dt must be at most %g s.\n",
                fastest, m_dDt, m_dStep, FloorToFourDigits(limit));
    return RC_UNSTABLE;
}
