#pragma once

// Relaxation parameters of L standard linear solids (L = 1..10) that
// approximate a constant quality factor Q around a dominant frequency.
//
// An object keeps caches (the fitted per-mechanism Q0 of the last quality
// factor, the last velocity correction), so each thread owns its own object,
// and one object serves one L and one dominant frequency only.
class CViscoCalc
{
public:
    // A cell attenuates when a quality factor is above this.
    static constexpr float kMinQ = 3.0f;

    CViscoCalc();

    // Writes L relaxation records for quality factors Qp and Qs at dominant
    // frequency f0 (Hz): P and S anelastic coefficients and the stress
    // relaxation time in seconds. All L entries are written; a cell in which
    // neither factor is above 3 gets (0, 0, 1) and false. A factor below 3
    // beside one above 3 is taken as 1000. With bApparent set, fVp and fVs
    // (m/s) are taken as apparent velocities at f0 and replaced by the
    // relaxed velocities of the mechanisms.
    bool InitViscoParams(double f0, int L, float Qp, float Qs, float* pTauP,
                         float* pTauS, float* pTauSigma, bool bApparent,
                         float& fVp, float& fVs);

    // Relaxed velocities whose apparent velocities at f0 are fVp and fVs,
    // for quality factors of 3 or more. The S velocity is kept at most the
    // P velocity over sqrt(2). Always returns 0.
    int GetCorrectedVelocity(double f0, int L, float Qp, float Qs, float fVp,
                             float fVs, float& fVpCorr, float& fVsCorr);

    // Per-mechanism quality factor Q0 for which L >= 2 mechanisms give a
    // combined quality factor closest to Q (least squares) over the band
    // f0/4 .. 2 f0; bS selects the S-wave strain times.
    static double GetMinQ0(double f0, double Q, int L, bool bS);

private:
    double FittedQ0(double f0, int L, float Q, bool bS, bool bFit);

    double m_dVp;       // velocities of the last computed correction
    double m_dVs;
    double m_dVpCorr;   // and its results
    double m_dVsCorr;
    double m_dQp;       // quality factors of the cached fits
    double m_dQs;
    double m_dQ0p;      // cached fits
    double m_dQ0s;
    double m_dQ0pUsed;  // Q0 used by the latest call
    double m_dQ0sUsed;
};
