// The step limit the engine names, against the kernels that step with it:
// homogeneous cubes of every elastic-class stress update run at 0.99 of
// the named step stay bounded for thousands of steps, and at 1.02 of it
// they grow without end.
#include <gtest/gtest.h>
#include <xmmintrin.h>

#include <cmath>
#include <cstdio>
#include <string>

#include "aniso_fixture.h"

namespace {

// Denormals flushed as the program flushes them, before the thread team
// exists: a decaying field would otherwise crawl through them.
const bool kFlushed = [] {
    _mm_setcsr(_mm_getcsr() | 0x8040);
    return true;
}();

struct LimitCase {
    const char* name;
    int method;
    AnisoMedium med;
    int viscoL;
    bool longRun;  // also run long at the step the refusal names
};

// The engine's limit for the case's material, and the step its refusal of
// a 2 ms step names.
struct Limit {
    double exact = 0, named = 0;
};

// A homogeneous cube of the case's medium and method, n cells a side.
AnisoSetup CaseSetup(const LimitCase& k, int n)
{
    AnisoSetup s;
    s.method = k.method;
    s.med = k.med;
    s.viscoL = k.viscoL;
    s.qualityQ = 5;
    s.n = n;
    return s;
}

Limit EngineLimit(const LimitCase& k)
{
    AnisoSetup s = CaseSetup(k, 12);
    s.dt = 0.002;
    AnisoFixture fx(s);
    EXPECT_EQ(fx.Allocate(), 0);
    Limit l;
    l.exact = CCalc3D::LargestStableDt(fx.calc->FastestVelocity(), s.dx);
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(fx.calc->CheckStepLimit(), RC_UNSTABLE);
    const std::string out = ::testing::internal::GetCapturedStdout();
    const std::string key = "too fast for [Mesh] dt = 0.002 s with dx = 10 m: dt must be at most ";
    const size_t at = out.find(key);
    EXPECT_NE(at, std::string::npos) << out;
    if (at != std::string::npos)
        l.named = std::stod(out.substr(at + key.size()));
    return l;
}

// The largest magnitude of the fields; infinity once any is not finite.
double Peak(const AnisoFixture& fx)
{
    double m = 0;
    for (float* f : fx.Fields())
        for (int64_t i = 0; i < (int64_t)fx.s.n * fx.s.n * fx.s.n; ++i) {
            if (!std::isfinite(f[i]))
                return INFINITY;
            m = std::max(m, (double)std::fabs(f[i]));
        }
    return m;
}

// The largest amplitude in the last tenth of a run of `steps` steps at dt
// over the largest while the source acts; NaN and infinity count as growth.
double Growth(const LimitCase& k, double dt, int steps)
{
    AnisoSetup s = CaseSetup(k, 20);
    s.pml = false;
    s.border = 4;
    s.dt = dt;
    AnisoFixture fx(s);
    EXPECT_EQ(fx.Allocate(), 0);
    const int64_t src = fx.Cell(s.n / 2, s.n / 2, s.n / 2);
    const int sourceSteps = (int)(2.4 / s.freq / dt) + 1;
    double early = 0, late = 0;
    for (int it = 0; it < steps; ++it) {
        fx.Step(it < sourceSteps ? it : sourceSteps, src);
        if (it < sourceSteps) {
            early = std::max(early, Peak(fx));
        } else if (it >= steps - steps / 10) {
            late = std::max(late, Peak(fx));
        }
    }
    return late / early;
}

class StepLimit : public ::testing::TestWithParam<LimitCase> {};

TEST_P(StepLimit, BoundedJustBelowTheNamedStepGrowingJustAbove)
{
    const LimitCase& k = GetParam();
    const Limit limit = EngineLimit(k);
    // The named step is the limit rounded down to four digits.
    EXPECT_LE(limit.named, limit.exact);
    EXPECT_GT(limit.named, 0.999 * limit.exact);
    const double below = Growth(k, 0.99 * limit.named, 2000);
    const double above = Growth(k, 1.02 * limit.named, 600);
    printf("%-30s named %.4g ms, growth at 0.99: %.3g, at 1.02: %.3g\n", k.name, limit.named * 1e3, below, above);
    EXPECT_LT(below, 1.0);
    EXPECT_GT(above, 1e6);
    if (k.longRun) {
        const double at = Growth(k, limit.named, 6000);
        printf("%-30s growth at the named step over 6000 steps: %.3g\n", k.name, at);
        EXPECT_LT(at, 1.0);
    }
}

// vp 3000, vs 1500, density 2000 throughout.
AnisoMedium Medium(float eps, float delta, float tilt, float azimuth = 0, float gamma = 0)
{
    AnisoMedium m;
    m.vp = 3000;
    m.vs = 1500;
    m.rho = 2000;
    m.eps = eps;
    m.delta = delta;
    m.gamma = gamma;
    m.tilt = tilt;
    m.azimuth = azimuth;
    return m;
}

const LimitCase kCases[] = {
    {"elastic", METHOD_ELASTIC, Medium(0, 0, 0), 0, false},
    {"elastic L3 Q5", METHOD_ELASTIC, Medium(0, 0, 0), 3, true},
    {"ortho eps above delta", METHOD_ORTHORHOMBIC, Medium(0.3, 0.1, 0), 0, false},
    {"ortho eps below delta", METHOD_ORTHORHOMBIC, Medium(0.1, 0.3, 0), 0, false},
    {"ortho eps 0.5", METHOD_ORTHORHOMBIC, Medium(0.5, 0.1, 0), 0, false},
    {"ortho eps above delta L3 Q5", METHOD_ORTHORHOMBIC, Medium(0.3, 0.1, 0), 3, false},
    {"tilted tilt 0", METHOD_ANISOTROPIC, Medium(0.3, 0.1, 0), 0, false},
    {"tilted tilt 45", METHOD_ANISOTROPIC, Medium(0.3, 0.1, 45), 0, true},
    {"tilted tilt 90", METHOD_ANISOTROPIC, Medium(0.3, 0.1, 90), 0, false},
    {"tilted eps below delta tilt 45", METHOD_ANISOTROPIC, Medium(0.1, 0.3, 45, 30, 0.2), 0, false},
    {"tilted eps 0.5 tilt 45", METHOD_ANISOTROPIC, Medium(0.5, 0.1, 45), 0, true},
    {"tilted tilt 45 L3 Q5", METHOD_ANISOTROPIC, Medium(0.3, 0.1, 45), 3, false},
    {"tilted tilt 90 L3 Q5", METHOD_ANISOTROPIC, Medium(0.3, 0.1, 90), 3, false},
};

INSTANTIATE_TEST_SUITE_P(Methods, StepLimit, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<LimitCase>& i) {
                             std::string n;
                             for (const char* c = i.param.name; *c; ++c)
                                 n += isalnum((unsigned char)*c) ? *c : '_';
                             return n;
                         });

}  // namespace
