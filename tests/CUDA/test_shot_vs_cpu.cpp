// A small shot run twice: by the CPU back-end object and by the emulated
// device module loaded from the same engine arrays. Source injection,
// recording, time fields, sections and snapshot cubes are compared.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

#include "CUDA/kelvo_cuda.h"
#include "CUDA/kelvo_cuda_state.h"
#include "backend_fixture.h"

namespace {

// Relative to the largest CPU value and about 84 times float's epsilon of 1.19e-7, so it absorbs a
// different order of float operations while larger departures fail.
constexpr double kBound = 1e-5;

// Largest |a - b| relative to the largest |b|.
double RelDiff(const float* a, const float* b, int64_t n) {
    // Scaling by the largest |b| rather than cell by cell keeps cells near zero from dominating: b
    // = {0, 2} and a = {0.001, 2} give 0.001 / 2 = 0.0005.
    double d = 0.0, s = 0.0;
    for (int64_t i = 0; i < n; ++i) {
        const double e = std::fabs((double)a[i] - (double)b[i]);
        // std::max(d, NaN) would return d and hide the NaN, so it becomes infinity, which stays
        // the maximum and fails the bound.
        d = std::isnan(e) ? INFINITY : std::max(d, e);
        s = std::max(s, std::fabs((double)b[i]));
    }
    // An all-zero reference gives nothing to scale by, so the absolute difference is returned.
    return s > 0 ? d / s : d;
}

// Shows that a compared field is not all zeros, since two silent fields would agree trivially. A
// NaN is passed over here; RelDiff is what catches it.
double MaxAbs(const float* a, int64_t n) {
    double s = 0.0;
    for (int64_t i = 0; i < n; ++i)
        s = std::max(s, std::fabs((double)a[i]));
    return s;
}

// The engine's per-cell moment tensors go to the device unchanged.
static_assert(sizeof(CShotTauK) == sizeof(TTauK), "tensor records differ");

struct ShotCase {
    int method;
    int L;
};

// gtest finds this by argument-dependent lookup, so it must stay in the namespace of ShotCase.
void PrintTo(const ShotCase& c, std::ostream* os) { *os << c.method << " L=" << c.L; }

// A CPU back-end object and the device module holding the same shot.
class TwinShot : public ::testing::Test {
protected:
    // Builds the CPU object first, because the device is loaded from its arrays. The return type
    // must stay void for the fatal ASSERT checks to compile.
    void Start(int method, int L, int nrec, int traceLen, int timeFields) {
        BackendSetup s;
        s.method = method;
        s.viscoL = L;
        s.nrec = nrec;
        s.traceLen = traceLen;
        s.timeFields = timeFields;
        method_ = method;
        fx.reset(new BackendFixture(s));
        // The tilted method's stencil reaches three cells.
        half = s.method == METHOD_ANISOTROPIC ? 3 : 2;
        // Set before Allocate, and used again by Run to keep the box far enough from the edges for
        // the stencil.
        fx->calc->m_nHalf = half;
        ASSERT_EQ(fx->Allocate(), 0);
        CCalc3D_OMP& c = *fx->calc;
        c.m_nSourceType = SOURCE_OMNI;
        if (s.method >= METHOD_ORTHORHOMBIC)
            FillIsotropicStiffness(c);
        LoadDevice(c, s.method);
    }
    // The module's calls take no handle, so its state is shared by the whole process and is
    // released before the next test loads another shot.
    void TearDown() override { CUDA_3DFD_FreeMemory(true, true, true, true, true); }

    // The stiffness of the fixture's isotropic medium.
    static void FillIsotropicStiffness(CCalc3D_OMP& c) {
        const int64_t n = (int64_t)c.m_nNx * c.m_nNy * c.m_nNz;
        float* all[21] = {c.m_pC11, c.m_pC12, c.m_pC13, c.m_pC14, c.m_pC15, c.m_pC16, c.m_pC22,
                          c.m_pC23, c.m_pC24, c.m_pC25, c.m_pC26, c.m_pC33, c.m_pC34, c.m_pC35,
                          c.m_pC36, c.m_pC44, c.m_pC45, c.m_pC46, c.m_pC55, c.m_pC56, c.m_pC66};
        for (int64_t i = 0; i < n; ++i) {
            // The two arrays are used as moduli, M for compression and mu for shear. The terms
            // coupling two normal directions are M - 2 mu: M = 0.3 and mu = 0.1 give C12 = 0.1.
            const float M = c.m_pVp[i], mu = c.m_pVs[i];
            // Same order as all[], the upper triangle row by row: six entries for row 1, five for
            // row 2, down to C66 alone. The two lists must change together.
            const float v[21] = {M, M - 2 * mu, M - 2 * mu, 0, 0, 0, M, M - 2 * mu, 0, 0, 0,
                                 M, 0, 0, 0, mu, 0, 0, mu, 0, mu};
            // Null coefficient arrays are skipped, so one list serves both stiffness methods.
            for (int k = 0; k < 21; ++k)
                if (all[k])
                    all[k][i] = v[k];
        }
    }

    // Loads in a fixed order: storage, seismogram buffers, stiffness, then LoadData and the time
    // fields. Inject calls it again after editing the CPU object, which is why it starts by
    // freeing everything.
    void LoadDevice(CCalc3D_OMP& c, int method) {
        const int L = c.m_nViscoL;
        CUDA_3DFD_FreeMemory(true, true, true, true, true);
        // The grid is loaded whole, so its global depth starts at 0 and spans m_nNz planes. The
        // last flag asks for the quality factor only when a Q array exists and there are no
        // relaxation mechanisms.
        ASSERT_EQ(CUDA_3DFD_AllocateMemory(method, c.m_nBorder, c.m_nNx, c.m_nNy, c.m_nNz, 0,
                                           c.m_nNz, L, true, c.m_pQ && L == 0),
                  0);
        ASSERT_EQ(CUDA_3DFD_AllocateMemorySeismogram((int)c.m_vSourceCells.size(),
                                                     c.m_vReceiverCells.size(), c.m_nTraceLen),
                  0);
        // Nine coefficients here, the full 21 for the tilted method below; acoustic and elastic
        // shots take neither branch and rely on LoadData alone.
        if (method == METHOD_ORTHORHOMBIC) {
            ASSERT_EQ(CUDA_3DFD_LoadOrthorombicModel(c.m_pC11, c.m_pC12, c.m_pC13, c.m_pC22,
                                                     c.m_pC23, c.m_pC33, c.m_pC44, c.m_pC55,
                                                     c.m_pC66),
                      0);
        }
        if (method == METHOD_ANISOTROPIC) {
            ASSERT_EQ(CUDA_3DFD_LoadAnisotropicModel(
                          c.m_pC11, c.m_pC12, c.m_pC13, c.m_pC14, c.m_pC15, c.m_pC16, c.m_pC22,
                          c.m_pC23, c.m_pC24, c.m_pC25, c.m_pC26, c.m_pC33, c.m_pC34, c.m_pC35,
                          c.m_pC36, c.m_pC44, c.m_pC45, c.m_pC46, c.m_pC55, c.m_pC56, c.m_pC66),
                      0);
        }
        // An empty tensor list is passed as an explicit null, because data() of an empty vector
        // may return a non-null pointer.
        ASSERT_EQ(CUDA_3DFD_LoadData(c.m_pVp, c.m_pVs, c.m_pDensity, c.m_pQ, c.m_pVisco,
                                     c.m_nSourceType, (float)c.m_dStep, (float)c.m_dDt, c.m_fK11,
                                     c.m_fK22, c.m_fK33, c.m_fK12, c.m_fK13, c.m_fK23,
                                     (int)c.m_vSourceCells.size(), c.m_vSourceCells.data(),
                                     c.m_vReceiverCells.data(), c.m_Signal.m_pSamples,
                                     c.m_fSponge,
                                     c.m_vFaultTensors.empty() ? nullptr
                                                               : c.m_vFaultTensors.data()),
                  0);
        ASSERT_EQ(CUDA_3DFD_TimeFieldInit(c.m_nTimeFieldType, c.m_nTfSize[0], c.m_nTfSize[1],
                                          c.m_nTfSize[2], (float)c.m_dTfStep[0],
                                          (float)c.m_dTfStep[1], (float)c.m_dTfStep[2]),
                  0);
    }

    // Both sides run the whole trace; time fields every fifth step.
    void Run() {
        CCalc3D_OMP& c = *fx->calc;
        const int nx = c.m_nNx, ny = c.m_nNy, nz = c.m_nNz;
        const bool aco = method_ == METHOD_ACOUSTIC;
        // The inclusive box stops h cells short of each edge so that the stencil stays inside: nz
        // = 20 with h = 2 gives z from 2 to 17, and 17 + 2 = 19 is the last plane.
        const int h = half, z1 = nz - 1 - h, y1 = ny - 1 - h, x1 = nx - 1 - h;
        for (int it = 0; it < (int)c.m_nTraceLen; ++it) {
            // The wavelet may be shorter than the trace; later steps only propagate. Both sides
            // inject before their half-steps, and must keep to the same order for the gathers to
            // line up.
            if (it < c.m_Signal.m_nSamples) {
                ASSERT_EQ(c.ApplySignal(it), 0);
                ASSERT_EQ(CUDA_3DFD_ApplySignal(it), 0);
            }
            // Velocity goes first, so the stress half-step works from the new velocities. The
            // three solid methods share the velocity update and differ only in the stress update.
            switch (method_) {
            case METHOD_ACOUSTIC:
                ASSERT_EQ(c.PropagateAcoWaveU(h, h, h, z1, y1, x1), 0);
                ASSERT_EQ(c.PropagateAcoWaveTau(h, h, h, z1, y1, x1), 0);
                break;
            case METHOD_ELASTIC:
                ASSERT_EQ(c.PropagateElaWaveU(h, h, h, z1, y1, x1), 0);
                ASSERT_EQ(c.PropagateElaWaveTau(h, h, h, z1, y1, x1), 0);
                break;
            case METHOD_ORTHORHOMBIC:
                ASSERT_EQ(c.PropagateElaWaveU(h, h, h, z1, y1, x1), 0);
                ASSERT_EQ(c.PropagateOrtWaveTau(h, h, h, z1, y1, x1), 0);
                break;
            default:
                ASSERT_EQ(c.PropagateElaWaveU(h, h, h, z1, y1, x1), 0);
                ASSERT_EQ(c.PropagateAniWaveTau(h, h, h, z1, y1, x1), 0);
                break;
            }
            // The clock moves on before the time fields read it, so on both sides an arrival
            // carries the time at the end of its step.
            c.m_dTimeNow += c.m_dDt;
            ASSERT_EQ(c.RecordSeismogram(), 0);
            // The first argument picks the half-step: true for velocity, false for stress.
            // Acoustic shots pass a neutral shear factor of 1.
            ASSERT_EQ(CUDA_3DFD_ModelStep(true, c.m_bSuppressSV, h, h, h, z1, y1, x1,
                                          aco ? 1.0f : c.m_fSvFactor),
                      0);
            ASSERT_EQ(CUDA_3DFD_ModelStep(false, c.m_bSuppressSV, h, h, h, z1, y1, x1,
                                          aco ? 1.0f : c.m_fSvFactor),
                      0);
            ASSERT_EQ(CUDA_3DFD_RecordSeismogram((uint64_t)it), 0);
            // Holds at steps 4, 9, 14 and so on. With the 30 samples SetUp asks for that makes six
            // updates, the last one after the final step.
            if (it % 5 == 4) {
                ASSERT_EQ(c.PropagateTimeField(), 0);
                ASSERT_EQ(CUDA_3DFD_TimeFieldPropagate(c.m_nTfZ0, (float)c.m_dTimeNow), 0);
            }
        }
    }

    std::unique_ptr<BackendFixture> fx;
    int method_ = 0;
    int half = 2;
};

class ShotVsCpu : public TwinShot, public ::testing::WithParamInterface<ShotCase> {
protected:
    void SetUp() override { Start(GetParam().method, GetParam().L, 7, 30, 3); }
};

TEST_P(ShotVsCpu, GathersTimeFieldsAndSnapshotsAgree) {
    Run();
    CCalc3D_OMP& c = *fx->calc;
    const int64_t nTrace = (int64_t)c.m_vReceiverCells.size() * c.m_nTraceLen;
    std::vector<float> dev((size_t)nTrace);
    for (char comp : {'X', 'Y', 'Z', 'C'}) {
        const float* cpu = c.GrabShotgather(comp);
        ASSERT_NE(cpu, nullptr);
        ASSERT_EQ(CUDA_3DFD_GrabShotgather(dev.data(), comp), 0) << comp;
        EXPECT_LE(RelDiff(dev.data(), cpu, nTrace), kBound) << "gather " << comp;
    }
    EXPECT_GT(MaxAbs(c.GrabShotgather('C'), nTrace), 0.0) << "the wave reached the receivers";

    const int64_t tcells = (int64_t)c.m_nTfSize[0] * c.m_nTfSize[1] * c.m_nTfSize[2];
    std::vector<float> tdev((size_t)tcells), mdev((size_t)tcells);
    for (int kind = 0; kind < 2; ++kind) {
        ASSERT_EQ(CUDA_3DFD_TimeFieldGrabCube(tdev.data(), kind), 0);
        // Compared exactly, because these are clock values and not computed amplitudes: any
        // difference means the maximum was taken at another step.
        EXPECT_EQ(tdev, std::vector<float>(c.GrabTimeField(kind), c.GrabTimeField(kind) + tcells))
            << "time of the maximum, kind " << kind;
        // The maxima are copied straight out of the module's own state, while the call above
        // delivers the times. They get the relative bound, being amplitudes subject to rounding.
        ASSERT_EQ(kcu::CopyToHost(mdev.data(), kelvo_cuda::a3TimeAr[kind].pMax,
                                  (size_t)tcells * sizeof(float)),
                  0);
        EXPECT_LE(RelDiff(mdev.data(), c.m_pTfMax[kind], tcells), kBound) << "kind " << kind;
        EXPECT_GT(MaxAbs(c.m_pTfMax[kind], tcells), 0.0);
    }

    // One buffer serves both planes, so it takes the wider one. With nx = 20, ny = 18 and nz = 17
    // it holds 340 values, of which plane Y fills 18 * 17 = 306.
    const int64_t section = (int64_t)std::max(c.m_nNx, c.m_nNy) * c.m_nNz;
    std::vector<float> sdev((size_t)section);
    for (char plane : {'X', 'Y'})
        for (char comp : {'X', 'Z', 'C'}) {
            const float* cpu = c.Grab2DSnapshot(plane, comp);
            ASSERT_NE(cpu, nullptr);
            ASSERT_EQ(CUDA_3DFD_Grab2DSnapshot(sdev.data(), plane, comp, 0), 0);
            const int64_t w = plane == 'Y' ? c.m_nNy : c.m_nNx;
            EXPECT_LE(RelDiff(sdev.data(), cpu, w * c.m_nNz), kBound) << plane << comp;
        }

    // Snapshot nodes every second cell along x and 1.5 cells apart in depth,
    // from the whole lattice's second level.
    c.m_dSnap3DStep[0] = 2 * c.m_dStep;
    c.m_dSnap3DStep[1] = c.m_dStep;
    // The CPU takes node spacings as lengths in x, y, z order; the device call below takes them in
    // cells in z, y, x order, hence 1.5, 1.0, 2.0. Every second depth node falls between two
    // levels, so both sides must resolve fractions alike.
    c.m_dSnap3DStep[2] = 1.5 * c.m_dStep;
    c.m_nSnap3DZ0 = 1;
    CCubeN box(1, 2, 3, c.m_nNz - 2, c.m_nNy - 3, c.m_nNx - 4);
    C3DSizeN size(9, 8, 7);
    const int64_t ncube = (int64_t)size.nx * size.ny * size.nz;
    std::vector<float> cdev((size_t)ncube);
    for (char comp : {'X', 'Z', 'C', '0', '5'}) {
        const int rc = CUDA_3DFD_Grab3DSnapshot(cdev.data(), box.z0, box.y0, box.x0, size.nz, size.ny,
                                                size.nx, 1.5, 1.0, 2.0, 1, comp);
        // Here the refusal itself is the expected result, and the buffer is not compared.
        if (GetParam().method == METHOD_ACOUSTIC && comp == '5') {
            EXPECT_EQ(rc, -11) << "an acoustic run has no Tyz";
            continue;
        }
        ASSERT_EQ(rc, 0) << comp;
        // The cube is a new array owned by the caller, unlike the gathers and sections above,
        // which are only borrowed from the CPU object.
        std::unique_ptr<float[]> cpu(c.Grab3DSnapshot(box, size, comp));
        ASSERT_TRUE(cpu) << comp;
        EXPECT_LE(RelDiff(cdev.data(), cpu.get(), ncube), kBound) << comp;
    }
}

// Each method runs once without relaxation, and the elastic one again with two mechanisms.
INSTANTIATE_TEST_SUITE_P(Methods, ShotVsCpu,
                         ::testing::Values(ShotCase{METHOD_ACOUSTIC, 0}, ShotCase{METHOD_ELASTIC, 0},
                                           ShotCase{METHOD_ELASTIC, 2},
                                           ShotCase{METHOD_ORTHORHOMBIC, 0},
                                           ShotCase{METHOD_ANISOTROPIC, 0}),
                         [](const auto& info) {
                             // gtest allows only letters, digits and underscores in these names
                             // and needs them unique, so the PrintTo text with its space and
                             // equals sign would not do.
                             return "m" + std::to_string(info.param.method) + "L" +
                                    std::to_string(info.param.L);
                         });

}  // namespace

namespace {

// Source injection of one step by both back-ends into the same random
// wavefields. The flag bit of the source cell is set together with empty
// space above the cell (the CPU's test for the elastic explosion).
class SourceVsCpu : public TwinShot {
protected:
    // Per field code: the change at the source cell on the CPU and on the
    // device; every other cell must stay as it was on both.
    struct Deltas {
        // Indexed by field code, with entry 0 unused. Fields the method lacks keep 0 on both sides
        // and so compare equal.
        double cpu[10] = {}, dev[10] = {};
    };

    // Starts a fresh pair of twins on each call, so one test can loop over many cases. The source
    // type, tensors and flag are changed after Start and reach the device through the second
    // LoadDevice.
    Deltas Inject(int method, int type, bool flag) {
        Start(method, 0, 0, 0, 0);
        CCalc3D_OMP& c = *fx->calc;
        c.m_nSourceType = type;
        // Six different values of mixed sign, so a swapped or dropped component changes the
        // result. They are exact in binary and add no rounding of their own.
        c.m_fK11 = 0.5f;
        c.m_fK22 = -0.25f;
        c.m_fK33 = 0.75f;
        c.m_fK12 = 0.125f;
        c.m_fK13 = -0.375f;
        c.m_fK23 = 0.625f;
        C3DShotPoint& p = c.m_vSourceCells[0];
        p.m_nFlags = flag ? 1 : 0;
        const uint64_t nxy = (uint64_t)c.m_nNx * c.m_nNy;
        // One plane of nxy cells back is the cell directly above; zero density marks it as empty.
        // The source must therefore not lie in plane 0, where the unsigned index would wrap.
        if (flag)
            c.m_pDensity[p.m_nCell - nxy] = 0.0f;
        // Differs from the m_fK values in every component, so using the wrong one of the two
        // tensors shows up in the deltas.
        CShotTauK t;
        t.m_fK11 = 0.3f;
        t.m_fK22 = 0.2f;
        t.m_fK33 = -0.1f;
        t.m_fK12 = 0.7f;
        t.m_fK13 = 0.05f;
        t.m_fK23 = -0.6f;
        c.m_vFaultTensors.assign(1, t);
        LoadDevice(c, method);

        float* f[10] = {nullptr, c.m_pVx, c.m_pVy, c.m_pVz, c.m_pTzz,
                        c.m_pTxx, c.m_pTyy, c.m_pTxy, c.m_pTxz, c.m_pTyz};
        const int64_t n = (int64_t)nxy * c.m_nNz;
        std::vector<float> before[10];
        for (int code = 1; code <= 9; ++code) {
            if (!f[code])
                continue;
            // Nonzero background values from 0.25 to 0.35 that differ between neighbours and
            // fields, so an overwrite is told from an addition. Cell 3 of code 2 gets (21 + 26) %
            // 101 = 47, or 0.297.
            for (int64_t i = 0; i < n; ++i)
                f[code][i] = 0.25f + 0.001f * (float)((i * 7 + code * 13) % 101);
            before[code].assign(f[code], f[code] + n);
            EXPECT_EQ(CUDA_3DFD_SetCalcPlane(code, 0, c.m_nNz - 1, f[code]), 0);
        }
        const int step = 17;
        EXPECT_EQ(c.ApplySignal(step), 0);
        EXPECT_EQ(CUDA_3DFD_ApplySignal(step), 0);
        Deltas d;
        std::vector<float> dev((size_t)n);
        for (int code = 1; code <= 9; ++code) {
            if (!f[code])
                continue;
            EXPECT_EQ(CUDA_3DFD_GetCalcPlane(code, 0, c.m_nNz - 1, dev.data()), 0);
            for (int64_t i = 0; i < n; ++i) {
                if (i == (int64_t)p.m_nCell)
                    continue;
                // Exact equality is right here: an untouched cell has only been copied to the
                // device and back.
                EXPECT_EQ(dev[i], before[code][i]) << "device, code " << code << " cell " << i;
                EXPECT_EQ(f[code][i], before[code][i]) << "CPU, code " << code << " cell " << i;
            }
            d.cpu[code] = (double)f[code][p.m_nCell] - before[code][p.m_nCell];
            d.dev[code] = (double)dev[p.m_nCell] - before[code][p.m_nCell];
        }
        return d;
    }
};

// Where the two back-ends follow the same rule the injections agree (to
// the rounding of the fused tensor terms); where their polarity rules
// differ the device's change has the opposite sign: the elastic horizontal
// forces off a free surface and the elastic hard-pressure type, which the
// device injects as the explosion with the flag's sign.
TEST_F(SourceVsCpu, InjectionAgreesOrFollowsTheDevicePolarity) {
    // Every type runs with the flag off and on, for one fluid and one solid method.
    for (int method : {METHOD_ACOUSTIC, METHOD_ELASTIC})
        for (int type = SOURCE_OMNI; type < kSourceTypeCount; ++type)
            for (bool flag : {false, true}) {
                const bool elastic = method == METHOD_ELASTIC;
                // An elastic SOURCE_X expects opposite signs with the flag off and equal signs
                // with it on; SOURCE_HARD_PRESSURE is the other way round. Acoustic cases never
                // flip.
                const bool opposite = elastic && ((!flag && (type == SOURCE_X || type == SOURCE_Y)) ||
                                                  (flag && type == SOURCE_HARD_PRESSURE));
                const Deltas d = Inject(method, type, flag);
                double changed = 0.0;
                for (int code = PLANE_VX; code <= PLANE_TYZ; ++code) {
                    const double want = opposite ? -d.cpu[code] : d.cpu[code];
                    // The bound is absolute because many deltas are zero. Floats near the 0.3
                    // background are 3e-8 apart, so 1e-6 allows about 33 such steps.
                    EXPECT_NEAR(d.dev[code], want, 1e-6)
                        << "method " << method << " type " << type << " flag " << flag
                        << " code " << code;
                    // Without this a type that both sides ignore would pass as agreement.
                    changed = std::max(changed, std::fabs(d.dev[code]));
                }
                EXPECT_GT(changed, 0.0) << "method " << method << " type " << type;
            }
}

}  // namespace
