// The emulated stencil kernels against the CPU back-end's updates: the
// same grid, material and wavefields, three full steps, every field after
// every half-step. The kernels fuse their multiply-adds, so the two agree
// to rounding: the bound is relative to the largest value of the field.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <sstream>
#include <string>

#include <omp.h>

#include "CUDA/kelvo_cuda.h"
#include "twin_fixture.h"

namespace {


using twin::Twin;

constexpr double kBound = 1e-5;

struct Case {
    const char* name;
    twin::Setup s;
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

twin::Setup Make(int method, bool pml, bool suppress, int L, bool withQ) {
    twin::Setup s;
    s.method = method;
    s.pml = pml;
    s.suppressSV = suppress;
    s.svFactor = suppress ? 0.6f : 1.0f;
    s.L = L;
    s.withQ = withQ;
    return s;
}

// Every method and kind of step, with and without PML, with the free
// surface rule (suppression off) and with suppression on. A quality array
// exists where both back-ends agree on its use (elastic without relaxation
// damps by it, relaxation ignores it).
// A lower depth slab of a partitioned run: its planes 0..16 are global
// planes 5..21 of 22, so it holds the bottom CPML layers and sponge.
twin::Setup Slab(twin::Setup s) {
    s.z0Global = 5;
    s.nzGlobal = s.nz + 5;
    return s;
}

const Case kCases[] = {
    {"Acoustic", Make(METHOD_ACOUSTIC, false, false, 0, false)},
    {"AcousticPml", Make(METHOD_ACOUSTIC, true, false, 0, false)},
    {"Elastic", Make(METHOD_ELASTIC, false, false, 0, false)},
    {"ElasticPml", Make(METHOD_ELASTIC, true, false, 0, false)},
    {"ElasticSuppressed", Make(METHOD_ELASTIC, false, true, 0, false)},
    {"ElasticSuppressedPml", Make(METHOD_ELASTIC, true, true, 0, false)},
    {"ElasticQ", Make(METHOD_ELASTIC, false, false, 0, true)},
    {"ElasticQPmlSuppressed", Make(METHOD_ELASTIC, true, true, 0, true)},
    {"Visco2", Make(METHOD_ELASTIC, false, false, 2, true)},
    {"Visco2Pml", Make(METHOD_ELASTIC, true, false, 2, true)},
    {"Visco3Suppressed", Make(METHOD_ELASTIC, false, true, 3, true)},
    {"Visco3PmlSuppressed", Make(METHOD_ELASTIC, true, true, 3, true)},
    {"Ortho", Make(METHOD_ORTHORHOMBIC, false, false, 0, false)},
    {"OrthoPml", Make(METHOD_ORTHORHOMBIC, true, false, 0, false)},
    {"OrthoSuppressed", Make(METHOD_ORTHORHOMBIC, false, true, 0, false)},
    {"OrthoSuppressedPml", Make(METHOD_ORTHORHOMBIC, true, true, 0, false)},
    {"OrthoVisco2", Make(METHOD_ORTHORHOMBIC, false, false, 2, true)},
    {"OrthoVisco3PmlSuppressed", Make(METHOD_ORTHORHOMBIC, true, true, 3, true)},
    {"ElasticPmlSlab", Slab(Make(METHOD_ELASTIC, true, false, 0, false))},
    {"Visco2Slab", Slab(Make(METHOD_ELASTIC, false, false, 2, true))},
    {"OrthoPmlSlab", Slab(Make(METHOD_ORTHORHOMBIC, true, true, 0, false))},
    {"Tilted", Make(METHOD_ANISOTROPIC, false, false, 0, false)},
    {"TiltedSlab", Slab(Make(METHOD_ANISOTROPIC, false, false, 0, false))},
    {"TiltedSuppressed", Make(METHOD_ANISOTROPIC, false, true, 0, false)},
    {"TiltedVisco2", Make(METHOD_ANISOTROPIC, false, false, 2, true)},
    {"TiltedVisco3Suppressed", Make(METHOD_ANISOTROPIC, false, true, 3, true)},
};

class KernelsVsCpu : public ::testing::TestWithParam<Case> {};

TEST_P(KernelsVsCpu, HalfStepsAgreeToRounding) {
    Twin t(GetParam().s);
    double worst = 0.0;
    for (int step = 0; step < 3; ++step)
        for (int half = 0; half < 2; ++half) {
            ASSERT_EQ(half == 0 ? t.StepU() : t.StepTau(), 0);
            for (int code : t.Codes()) {
                const double d = t.MaxRelDiff(code);
                EXPECT_LE(d, kBound) << "step " << step << (half ? " Tau" : " U") << " code "
                                     << code;
                worst = std::max(worst, d);
            }
        }
    std::ostringstream o;
    o << std::scientific << worst;
    RecordProperty("max_rel_diff", o.str());
}

INSTANTIATE_TEST_SUITE_P(Methods, KernelsVsCpu, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Quality damping without relaxation mechanisms: the device multiplies the
// stresses (the acoustic pressure included) by Q after every stress step;
// the CPU's acoustic, orthorhombic and tilted updates never do.
TEST(KernelsVsCpuDifferences, QualityDampingWithoutRelaxation) {
    for (int method : {METHOD_ACOUSTIC, METHOD_ORTHORHOMBIC, METHOD_ANISOTROPIC}) {
        twin::Setup s = Make(method, false, false, 0, true);
        Twin t(s);
        ASSERT_EQ(t.StepU(), 0);
        ASSERT_EQ(t.StepTau(), 0);
        const int code = twin::kTxx;
        const std::vector<float> dev = t.Device(code);
        const std::vector<float>& cpu = t.Host(code);
        double worst = 0.0, scale = 0.0, changed = 0.0;
        const kcpu::Box& b = t.box;
        for (int z = b.z0; z <= b.z1; ++z)
            for (int y = b.y0; y <= b.y1; ++y)
                for (int x = b.x0; x <= b.x1; ++x) {
                    const size_t i = (size_t)t.Cell(x, y, z);
                    worst = std::max(worst, std::fabs((double)dev[i] - (double)cpu[i] * t.Q[i]));
                    changed = std::max(changed, std::fabs((double)dev[i] - (double)cpu[i]));
                    scale = std::max(scale, std::fabs((double)cpu[i]));
                }
        EXPECT_LE(worst / scale, kBound) << "method " << method << ": device = CPU times Q";
        EXPECT_GT(changed / scale, 1e-3) << "method " << method << ": the damping shows";
    }
}

// The device places the CPML layers two cells from the grid edge for every
// method. For the tilted method (stencil half width 3) the CPU's layers
// begin at cell 3: with the CPU frame moved to 2 the two agree, with the
// method's own frame they differ near the faces only.
TEST(KernelsVsCpuDifferences, TiltedPmlLayersOneCellNearerTheEdge) {
    for (int L : {0, 2}) {
        twin::Setup s = Make(METHOD_ANISOTROPIC, true, false, L, L > 0);
        s.cpuHalf = 2;
        Twin moved(s);
        for (int step = 0; step < 2; ++step) {
            ASSERT_EQ(moved.StepU(), 0);
            ASSERT_EQ(moved.StepTau(), 0);
        }
        for (int code : moved.Codes())
            EXPECT_LE(moved.MaxRelDiff(code), kBound) << "L " << L << " code " << code;
    }

    twin::Setup s = Make(METHOD_ANISOTROPIC, true, false, 0, false);
    s.nx = s.ny = s.nz = 26;
    Twin own(s);
    ASSERT_EQ(own.StepU(), 0);
    ASSERT_EQ(own.StepTau(), 0);
    const std::vector<float> dev = own.Device(twin::kTxx);
    const std::vector<float>& cpu = own.Host(twin::kTxx);
    // Cells whose stencils reach no CPML layer of either side agree; a cell
    // in the last CPU layer (x = nPML + 2) differs.
    const int lim = own.pmlLayers + 1 + 3 + 3;  // layers, the shift, reach of U and Tau
    double inner = 0.0, layer = 0.0, scale = 0.0;
    for (int z = 3; z <= s.nz - 4; ++z)
        for (int y = 3; y <= s.ny - 4; ++y)
            for (int x = 3; x <= s.nx - 4; ++x) {
                const size_t c = (size_t)own.Cell(x, y, z);
                const double d = std::fabs((double)dev[c] - (double)cpu[c]);
                scale = std::max(scale, std::fabs((double)cpu[c]));
                const bool deep = std::min({x, y, z, s.nx - 1 - x, s.ny - 1 - y,
                                            s.nz - 1 - z}) >= lim;
                if (deep)
                    inner = std::max(inner, d);
                if (x == own.pmlLayers + 2 && y == s.ny / 2 && z == s.nz / 2)
                    layer = d;
            }
    EXPECT_LE(inner / scale, kBound);
    EXPECT_GT(layer / scale, 1e-4);
}

// A box that is empty after clamping launches nothing and succeeds.
TEST(KernelsVsCpuDifferences, EmptyBoxIsNoStep) {
    Twin t(Make(METHOD_ELASTIC, false, false, 0, false));
    const std::vector<float> before = t.Device(twin::kVx);
    EXPECT_EQ(CUDA_3DFD_ModelStep(true, false, 5, 5, 9, 5, 5, 8, 1.0f), 0);
    EXPECT_EQ(CUDA_3DFD_ModelStep(true, false, 0, 0, 0, 1, 20, 20, 1.0f), 0)
        << "z 0..1 clamps to 2..1";
    EXPECT_EQ(t.Device(twin::kVx), before);
}

}  // namespace

namespace {

// The emulation shares the blocks of a launch among threads; no thread
// reads what another writes, so one thread and eight give the same bits.
TEST(KernelsEmulation, OneThreadAndEightAgreeBitForBit) {
    std::vector<float> out[2];
    const int threads[2] = {1, 8};
    for (int run = 0; run < 2; ++run) {
        omp_set_num_threads(threads[run]);
        twin::Setup s = Make(METHOD_ANISOTROPIC, true, false, 2, true);
        Twin t(s);
        for (int step = 0; step < 2; ++step) {
            ASSERT_EQ(t.StepU(), 0);
            ASSERT_EQ(t.StepTau(), 0);
        }
        for (int code : t.Codes()) {
            const std::vector<float> f = t.Device(code);
            out[run].insert(out[run].end(), f.begin(), f.end());
        }
    }
    omp_set_num_threads(2);
    ASSERT_EQ(out[0].size(), out[1].size());
    EXPECT_EQ(std::memcmp(out[0].data(), out[1].data(), out[0].size() * sizeof(float)), 0);
}

}  // namespace

namespace {

// A NaN, or an infinity that spreads into the stresses without becoming a
// NaN: the CPU's stress step reports the scheme unstable at once; the
// device's steps never test and the bad value shows when a section is read
// back.
TEST(KernelsVsCpuDifferences, NaNFoundOnlyAtReadBack) {
    for (float bad : {NAN, INFINITY})
    for (int method : {METHOD_ACOUSTIC, METHOD_ELASTIC, METHOD_ORTHORHOMBIC, METHOD_ANISOTROPIC}) {
        SCOPED_TRACE(bad);
        Twin t(Make(method, false, false, 0, false));
        const int x = t.box.x0 + (t.box.x1 - t.box.x0) / 2, y = t.s.ny / 2, z = t.s.nz / 2;
        std::vector<float> vx = t.Host(twin::kVx);
        vx[(size_t)t.Cell(x, y, z)] = bad;
        t.field[twin::kVx] = vx;
        t.w.vx = t.field[twin::kVx].data();
        ASSERT_EQ(CUDA_3DFD_SetCalcPlane(twin::kVx, 0, t.s.nz - 1, vx.data()), 0);
        EXPECT_EQ(t.StepTau(), 0) << "the device step does not look";
        const int cpu = method == METHOD_ACOUSTIC ? kcpu::aco_update_p(t.f, t.w, t.M.data(), t.box)
                        : method == METHOD_ELASTIC ? kcpu::ela_update_tau(t.f, t.w, t.m, t.box)
                        : method == METHOD_ORTHORHOMBIC ? kcpu::ort_update_tau(t.f, t.w, t.m, t.k, t.box)
                                        : kcpu::tti_update_tau(t.f, t.w, t.m, t.k, t.box);
        EXPECT_EQ(cpu, kcpu::kUnstable) << method;
        std::vector<float> sec((size_t)t.s.nx * t.s.nz);
        EXPECT_EQ(CUDA_3DFD_Grab2DSnapshot(sec.data(), 'X', 'C', 0), kCudaNaN) << method;
    }
}

}  // namespace
