#include "media/ViscoCalc.h"

#include <cmath>
#include <complex>

namespace {

constexpr double kPi = 3.14159265358979323846;

// Mechanism frequency over the reference frequency for the records and the
// fit: {2/7, 3.5} for two mechanisms, log-uniform from 1/8 to 8 for more.
double MechRatio(int L, int l)
{
    if (L == 2)
        return l == 0 ? 2.0 / 7.0 : 3.5;
    if (L >= 3)
        return std::pow(8.0, 2.0 * l / (L - 1) - 1.0);
    return 1.0;
}

// (1 + i x) / (1 + i y) summed into (re, im).
inline void AddRatio(double x, double y, double& re, double& im)
{
    const double den = 1.0 + y * y;
    re += (1.0 + x * y) / den;
    im += (x - y) / den;
}

// Sum of squared deviations of the combined quality factor from Q over the
// fitted band, for L mechanisms all built for Q0.
double FitError(double Q0, double Q, int L, bool bS, const double* pBand,
                int nBand, double w)
{
    const double tau = (std::sqrt(Q0 * Q0 + 1.0) - 1.0) / Q0;
    const double epsNum = bS ? (tau * Q0 + 1.0) / (Q0 - tau) : 1.0 / tau;
    double err = 0.0;
    for (int k = 0; k < nBand; ++k)
    {
        double re = 1.0 - L, im = 0.0;
        for (int l = 0; l < L; ++l)
        {
            const double wl = MechRatio(L, l) * w;
            const double tauSigma = tau / wl;
            const double tauEps = epsNum / wl;
            // (1 - i a)/(1 - i b) is the conjugate of (1 + i a)/(1 + i b)
            AddRatio(pBand[k] * tauEps, pBand[k] * tauSigma, re, im);
        }
        im = -im;
        const double q = -re / im;
        err += (q - Q) * (q - Q);
    }
    return err;
}

} // namespace

CViscoCalc::CViscoCalc()
    : m_dVp(0), m_dVs(0), m_dVpCorr(0), m_dVsCorr(0), m_dQp(0), m_dQs(0),
      m_dQ0p(0), m_dQ0s(0), m_dQ0pUsed(0), m_dQ0sUsed(0)
{
}

double CViscoCalc::GetMinQ0(double f0, double Q, int L, bool bS)
{
    const double w = 2.0 * 3.14159265 * f0;
    const int nBand = 101;
    double band[nBand];
    const double s = (2.0 * w - w / 4.0) / 100.0;
    for (int k = 0; k < nBand; ++k)
        band[k] = w / 4.0 + (k - 1) * s;

    const double step = (Q + Q - 0.5 * Q) / 100.0;
    double bestErr = 1e11;
    double bestQ0 = 0.0;
    int bestI = -1;
    // With four or more mechanisms their peaks overlap so much that the best
    // Q0 lies above 2Q: past the 100 candidates up to 2Q the scan goes on
    // upwards, with the same step, while the error keeps falling.
    const int maxI = 100 * (L + 1);
    for (int i = 0; i < 100 || (bestI == i - 1 && i < maxI); ++i)
    {
        const double q0 = 0.5 * Q + i * step;
        const double err = FitError(q0, Q, L, bS, band, nBand, w);
        if (err < bestErr)
        {
            bestErr = err;
            bestQ0 = q0;
            bestI = i;
        }
    }
    return bestQ0;
}

double CViscoCalc::FittedQ0(double f0, int L, float Q, bool bS, bool bFit)
{
    double& cachedQ = bS ? m_dQs : m_dQp;
    double& cachedQ0 = bS ? m_dQ0s : m_dQ0p;
    double& used = bS ? m_dQ0sUsed : m_dQ0pUsed;
    if (cachedQ != static_cast<double>(Q))
    {
        cachedQ = Q;
        if (L == 1)
            cachedQ0 = Q;
        else
            cachedQ0 = bFit ? GetMinQ0(f0, Q, L, bS) : 0.0;
    }
    used = cachedQ0;
    return used;
}

int CViscoCalc::GetCorrectedVelocity(double f0, int L, float Qp, float Qs,
                                     float fVp, float fVs, float& fVpCorr,
                                     float& fVsCorr)
{
    fVpCorr = fVp;
    if (std::fabs(fVp - m_dVp) <= 0.001 && std::fabs(fVs - m_dVs) <= 0.001 &&
        std::fabs(Qp - m_dQp) <= 0.001 && std::fabs(Qs - m_dQs) <= 0.001)
    {
        fVpCorr = static_cast<float>(m_dVpCorr);
        fVsCorr = static_cast<float>(m_dVsCorr);
        return 0;
    }
    fVsCorr = fVs;
    m_dVp = fVp;
    m_dVs = fVs;

    // A factor of exactly 3 is fitted like any other: the records are built
    // from that fit, and a zero Q0 here would poison the shared cache.
    const double q0p = FittedQ0(f0, L, Qp, false, Qp >= 3.0f);
    const double q0s = FittedQ0(f0, L, Qs, true, Qs >= 3.0f);

    const double w = 2.0 * kPi * f0;
    const double tau = std::sqrt(1.0 / (q0p * q0p) + 1.0) - 1.0 / q0p;
    double reP = 1.0 - L, imP = 0.0, reS = 1.0 - L, imS = 0.0;
    for (int l = 0; l < L; ++l)
    {
        double wl = w;
        if (L >= 2)
            wl = std::exp((double(L - 1 - l) / (L - 1)) * std::log(w / 8.0) +
                          (double(l) / (L - 1)) * std::log(8.0 * w));
        const double tauSigma = tau / wl;
        const double tauEpsP = 1.0 / (wl * tauSigma * wl);
        const double tauEpsS = (q0s * tauSigma * wl + 1.0) / (wl * (q0s - wl * tauSigma));
        AddRatio(w * tauEpsP, w * tauSigma, reP, imP);
        AddRatio(w * tauEpsS, w * tauSigma, reS, imS);
    }

    float vp = fVpCorr;
    float vs = fVsCorr;
    if (Qp > 0.0f)
        vp = vp / static_cast<float>(std::sqrt(std::complex<double>(reP, imP)).real());
    if (Qs > 0.0f)
        vs = vs / static_cast<float>(std::sqrt(std::complex<double>(reS, imS)).real());
    if (static_cast<double>(vs) > static_cast<double>(vp) / std::sqrt(2.0))
        vs = static_cast<float>(static_cast<double>(vp) / std::sqrt(2.0));

    fVpCorr = vp;
    fVsCorr = vs;
    m_dVpCorr = vp;
    m_dVsCorr = vs;
    return 0;
}

bool CViscoCalc::InitViscoParams(double f0, int L, float Qp, float Qs,
                                 float* pTauP, float* pTauS, float* pTauSigma,
                                 bool bApparent, float& fVp, float& fVs)
{
    const bool bAttenuates = Qp > kMinQ || Qs > kMinQ;
    for (int l = 0; l < L; ++l)
    {
        pTauP[l] = 0.0f;
        pTauS[l] = 0.0f;
        pTauSigma[l] = 1.0f;
    }
    if (!bAttenuates)
        return false;

    // A factor below 3 (or NaN) beside an attenuating one barely attenuates.
    if (!(Qp >= 3.0f))
        Qp = 1000.0f;
    if (!(Qs >= 3.0f))
        Qs = 1000.0f;

    if (bApparent)
        GetCorrectedVelocity(f0, L, Qp, Qs, fVp, fVs, fVp, fVs);

    const double w = 6.2831853 * f0;
    if (L == 1)
    {
        const float invQ = 1.0f / Qp;
        const float a = 1.0f / (Qp * Qp) + 1.0f;
        const double tau = std::sqrt(static_cast<double>(a)) - static_cast<double>(invQ);
        const double tauSigma = (1.0 / w) * tau;
        pTauP[0] = static_cast<float>(1.0 / (w * w * tauSigma) / tauSigma) - 1.0f;
        pTauS[0] = static_cast<float>((1.0 + w * tauSigma * Qs) /
                                      (w * Qs - w * w * tauSigma) / tauSigma) - 1.0f;
        pTauSigma[0] = static_cast<float>(tauSigma);
        return true;
    }
    if (L < 2)
        return true;

    const double q0p = FittedQ0(f0, L, Qp, false, true);
    const double q0s = FittedQ0(f0, L, Qs, true, true);
    for (int l = 0; l < L; ++l)
    {
        // Three mechanisms: the middle one is made weaker to flatten Q.
        const double k = (L == 3 && l == 1) ? 1.176 : 1.0;
        const double qp = k * q0p;
        const double qs = k * q0s;
        const double tau = std::sqrt(1.0 / (qp * qp) + 1.0) - 1.0 / qp;
        const double A = qs * tau + 1.0;
        const double B = qs - tau;
        const double wl = MechRatio(L, l) * w;
        const double tauSigma = tau / wl;
        pTauP[l] = static_cast<float>(1.0 / (tau * wl) / tauSigma - 1.0);
        pTauS[l] = static_cast<float>(A / (wl * B) / tauSigma - 1.0);
        pTauSigma[l] = static_cast<float>(tauSigma);
    }
    return true;
}
