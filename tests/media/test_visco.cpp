#include "media/ViscoCalc.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <limits>
#include <vector>

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kF0 = 20.0;

struct Records
{
    std::vector<float> tauP, tauS, tauSigma;
    float vp, vs;
    bool attenuates;
};

Records Init(CViscoCalc& calc, int L, float qp, float qs, bool apparent = false,
             float vp = 3000, float vs = 1500)
{
    Records r{std::vector<float>(L, -9.f), std::vector<float>(L, -9.f),
              std::vector<float>(L, -9.f), vp, vs, false};
    r.attenuates = calc.InitViscoParams(kF0, L, qp, qs, r.tauP.data(), r.tauS.data(),
                                        r.tauSigma.data(), apparent, r.vp, r.vs);
    return r;
}

// Modulus over the relaxed modulus of L standard linear solids at angular
// frequency w: 1 + sum tau_l i w ts_l / (1 + i w ts_l).
std::complex<double> Modulus(const std::vector<float>& tau, const std::vector<float>& ts, double w)
{
    std::complex<double> m = 1.0;
    for (size_t l = 0; l < tau.size(); ++l)
    {
        const std::complex<double> iwt(0.0, w * ts[l]);
        m += double(tau[l]) * iwt / (1.0 + iwt);
    }
    return m;
}

double Quality(const std::complex<double>& m)
{
    return m.real() / m.imag();
}

// Phase velocity at w over the relaxed velocity.
double Dispersion(const std::complex<double>& m)
{
    return 1.0 / (1.0 / std::sqrt(m)).real();
}

TEST(ViscoCalc, NoAttenuationRecords)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float qs[][2] = {{3, 3}, {0, 0}, {2, 3}, {3, -1}, {nan, nan}, {nan, 3}};
    for (int L : {1, 3, 10})
        for (const auto& q : qs)
        {
            CViscoCalc calc;
            const Records r = Init(calc, L, q[0], q[1], true);
            EXPECT_FALSE(r.attenuates);
            for (int l = 0; l < L; ++l)
            {
                EXPECT_EQ(r.tauP[l], 0.0f);
                EXPECT_EQ(r.tauS[l], 0.0f);
                EXPECT_EQ(r.tauSigma[l], 1.0f);
            }
            EXPECT_EQ(r.vp, 3000.0f);
            EXPECT_EQ(r.vs, 1500.0f);
        }
}

TEST(ViscoCalc, LowQualityBesideAttenuatingOneIsTakenAs1000)
{
    for (int L : {1, 3, 5})
        for (float low : {2.0f, 0.0f, std::numeric_limits<float>::quiet_NaN()})
        {
            CViscoCalc a, b;
            const Records r = Init(a, L, low, 50, true);
            const Records ref = Init(b, L, 1000, 50, true);
            EXPECT_TRUE(r.attenuates);
            EXPECT_EQ(r.tauP, ref.tauP) << "L " << L << " Qp " << low;
            EXPECT_EQ(r.tauS, ref.tauS);
            EXPECT_EQ(r.tauSigma, ref.tauSigma);
            EXPECT_EQ(r.vp, ref.vp);
        }
}

TEST(ViscoCalc, QualityOfThreeBesideAttenuatingOneWithApparentVelocity)
{
    // Qp = 3 stays 3 and is fitted; the velocity correction must use the
    // same fit, so that the records it shares the cache with stay finite.
    for (int L : {2, 3, 6})
    {
        CViscoCalc a, b;
        const Records r = Init(a, L, 3, 50, true);
        const Records ref = Init(b, L, 3, 50, false);
        for (int l = 0; l < L; ++l)
        {
            EXPECT_TRUE(std::isfinite(r.tauP[l]) && std::isfinite(r.tauSigma[l])) << "L " << L;
            EXPECT_EQ(r.tauP[l], ref.tauP[l]);
            EXPECT_EQ(r.tauS[l], ref.tauS[l]);
        }
        EXPECT_TRUE(std::isfinite(r.vp) && r.vp > 0.0f && r.vp < 3000.0f);
        EXPECT_TRUE(std::isfinite(r.vs) && r.vs > 0.0f && r.vs < 1500.0f);
    }
}

TEST(ViscoCalc, SingleMechanism)
{
    CViscoCalc calc;
    const Records r = Init(calc, 1, 100, 100);
    ASSERT_TRUE(r.attenuates);
    const double w = 2 * kPi * kF0;
    EXPECT_LT(r.tauSigma[0], 1.0 / w);
    EXPECT_GT(r.tauSigma[0], 0.98 / w);
    EXPECT_NEAR(r.tauP[0], r.tauS[0], 1e-6);
    EXPECT_NEAR(r.tauP[0], 2.0 / 100, 5e-4);
    // one solid reaches the requested Q exactly at the dominant frequency
    EXPECT_NEAR(Quality(Modulus(r.tauP, r.tauSigma, w)), 100.0, 1e-3);
    EXPECT_NEAR(Quality(Modulus(r.tauS, r.tauSigma, w)), 100.0, 1e-3);
}

TEST(ViscoCalc, ThreeMechanisms)
{
    EXPECT_NEAR(CViscoCalc::GetMinQ0(kF0, 50, 3, false), 25 + 60 * 0.75, 1e-9);
    CViscoCalc calc;
    const Records r = Init(calc, 3, 50, 50);
    ASSERT_TRUE(r.attenuates);
    for (int l = 0; l < 3; ++l)
        EXPECT_NEAR(r.tauP[l], r.tauS[l], 1e-6 * r.tauP[l]);
    EXPECT_NEAR(r.tauSigma[0] / r.tauSigma[1], 8.0, 0.5);
    EXPECT_NEAR(r.tauSigma[1] / r.tauSigma[2], 8.0, 0.5);
    EXPECT_EQ(r.tauP[0], r.tauP[2]);
    EXPECT_LT(r.tauP[1], r.tauP[0]);
}

TEST(ViscoCalc, FitCandidates)
{
    struct FitCase
    {
        int L;
        double Q;
        int candidate;
    };
    const FitCase cases[] = {{2, 50, 39}, {3, 50, 60}, {4, 10, 85}};
    for (const auto& c : cases)
    {
        const double want = 0.5 * c.Q + c.candidate * (1.5 * c.Q / 100);
        for (double f0 : {5.0, 20.0, 40.0}) // the fit does not depend on f0
        {
            EXPECT_NEAR(CViscoCalc::GetMinQ0(f0, c.Q, c.L, false), want, 1e-9 * want)
                << "L " << c.L << " Q " << c.Q << " f0 " << f0;
            EXPECT_NEAR(CViscoCalc::GetMinQ0(f0, c.Q, c.L, true), want, 1e-9 * want);
        }
    }
}

TEST(ViscoCalc, FittedQualityIsNearlyConstantAcrossTheBand)
{
    const double w = 2 * kPi * kF0;
    for (int L = 2; L <= 10; ++L)
        for (float Q : {10.0f, 50.0f, 200.0f, 5000.0f})
        {
            CViscoCalc calc;
            const Records r = Init(calc, L, Q, Q);
            ASSERT_TRUE(r.attenuates);
            for (const auto* tau : {&r.tauP, &r.tauS})
            {
                double worst = 0.0, sq = 0.0;
                for (int k = 0; k <= 100; ++k)
                {
                    const double wk = w / 4 + k * (2 * w - w / 4) / 100;
                    const double dev = Quality(Modulus(*tau, r.tauSigma, wk)) / Q - 1.0;
                    worst = std::max(worst, std::fabs(dev));
                    sq += dev * dev;
                }
                EXPECT_LT(worst, 0.2) << "L " << L << " Q " << Q;
                EXPECT_LT(std::sqrt(sq / 101), 0.12) << "L " << L << " Q " << Q;
            }
        }
}

// What a user reads off a run with the model velocities taken as given
// (no apparent-velocity correction): at the dominant frequency the waves
// run faster than the relaxed (zero-frequency) model velocity, and the
// quality factor there is the one asked for.
TEST(ViscoCalc, WavesAtF0RunFasterThanTheRelaxedVelocity)
{
    const double w = 2 * kPi * kF0;
    struct Case
    {
        int L;
        float Q;
        double faster; // phase velocity at f0 over the relaxed one, minus 1
        double qTol;   // relative deviation of Q at f0
    };
    // Three mechanisms: Q 32.1 at f0 for 30 asked, 53.6 for 50; waves 3.5 %
    // and 2.05 % faster. One mechanism meets Q at f0 exactly.
    for (const Case& c : {Case{3, 30, 0.035, 0.08}, Case{3, 50, 0.0205, 0.08}, Case{1, 30, 0.017, 1e-3}})
    {
        CViscoCalc calc;
        const Records r = Init(calc, c.L, c.Q, c.Q);
        const std::complex<double> m = Modulus(r.tauP, r.tauSigma, w);
        EXPECT_NEAR(Dispersion(m) - 1, c.faster, 0.002) << "L " << c.L << " Q " << c.Q;
        EXPECT_NEAR(Quality(m) / c.Q, 1.0, c.qTol) << "L " << c.L << " Q " << c.Q;
    }
}

TEST(ViscoCalc, RelaxedVelocitiesGiveTheApparentOnesAtF0)
{
    const double w = 2 * kPi * kF0;
    for (int L : {1, 2, 3, 4, 7, 10})
        for (float Q : {20.0f, 50.0f, 100.0f})
        {
            CViscoCalc calc;
            const Records r = Init(calc, L, Q, Q, true, 3000, 1500);
            SCOPED_TRACE(::testing::Message() << "L " << L << " Q " << Q);
            // the correction is at least a fraction of a percent, well above the tolerance
            EXPECT_LT(r.vp, 3000.0f * (1 - 0.4 / Q));
            EXPECT_NEAR(r.vs, r.vp / 2, 1e-3);
            EXPECT_NEAR(r.vp * Dispersion(Modulus(r.tauP, r.tauSigma, w)), 3000.0, 3000 * 3e-3);
            EXPECT_NEAR(r.vs * Dispersion(Modulus(r.tauS, r.tauSigma, w)), 1500.0, 1500 * 3e-3);
        }

    struct VelCase
    {
        int L;
        float Q;
        double drop; // expected relative drop
    };
    for (const VelCase& c : {VelCase{1, 100, 0.005}, VelCase{3, 50, 0.021}})
    {
        CViscoCalc calc;
        const Records r = Init(calc, c.L, c.Q, c.Q, true, 3000, 1500);
        EXPECT_NEAR(1 - r.vp / 3000.0, c.drop, 0.001) << "L " << c.L;
        EXPECT_NEAR(1 - r.vs / 1500.0, c.drop, 0.001) << "L " << c.L;
    }
}

TEST(ViscoCalc, ShearVelocityLimitAndFluid)
{
    CViscoCalc a;
    const Records r = Init(a, 3, 50, 50, true, 3000, 2500);
    EXPECT_EQ(r.vs, static_cast<float>(r.vp / std::sqrt(2.0)));
    CViscoCalc b;
    const Records f = Init(b, 3, 50, 50, true, 3000, 0);
    EXPECT_EQ(f.vs, 0.0f);
    EXPECT_LT(f.vp, 3000.0f);
}

TEST(ViscoCalc, CachesReturnWhatAFreshCalculatorComputes)
{
    CViscoCalc calc;
    const Records first = Init(calc, 4, 50, 50, true, 3000, 1500);
    const Records again = Init(calc, 4, 50, 50, true, 3000, 1500);
    EXPECT_EQ(again.vp, first.vp);
    EXPECT_EQ(again.vs, first.vs);
    EXPECT_EQ(again.tauP, first.tauP);
    EXPECT_EQ(again.tauSigma, first.tauSigma);
    // same Q, other velocities: recomputed (the correction is linear in v)
    const Records other = Init(calc, 4, 50, 50, true, 6000, 3000);
    EXPECT_EQ(other.vp, 2 * first.vp);
    EXPECT_EQ(other.vs, 2 * first.vs);
    // another Q in between, then back: the same records as a fresh object
    Init(calc, 4, 80, 80, true);
    const Records back = Init(calc, 4, 50, 50, true, 6000, 3000);
    CViscoCalc fresh;
    const Records ref = Init(fresh, 4, 50, 50, true, 6000, 3000);
    EXPECT_EQ(back.tauP, ref.tauP);
    EXPECT_EQ(back.tauS, ref.tauS);
    EXPECT_EQ(back.vp, ref.vp);
    EXPECT_EQ(back.vs, ref.vs);
}

} // namespace
