// Dispatch and read-back of the device module on the host emulation: the
// launch geometry of steps and sources, depth planes, sections, snapshot
// cubes, gathers and time cubes at the edges of their ranges.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "CUDA/kelvo_cuda.h"
#include "CUDA/kelvo_cuda_state.h"

namespace {

using namespace kelvo_cuda;

constexpr int NX = 20, NY = 12, NZ = 10, BORDER = 4;

// An elastic (or acoustic) shot of nSrc source cells and nrec receivers on
// an NX x NY x NZ grid, every field set to a distinct value per cell.
class Dispatch : public ::testing::Test {
protected:
    void Load(int method, int nSrc, int nrec, int nt) {
        CUDA_3DFD_FreeMemory(true, true, true, true, true);
        n = (int64_t)NX * NY * NZ;
        std::fill(sponge, sponge + 38, 0.5f);
        material.assign((size_t)n, 0.5f);
        signal.assign(10, 0.0f);
        for (int i = 0; i < 10; ++i)
            signal[i] = 0.25f * (float)(i + 1);
        points.clear();
        for (int i = 0; i < std::max(nSrc, 1); ++i)
            points.push_back(C3DShotPoint((uint64_t)(3 * i + 1), i % 2));
        receivers.clear();
        for (int i = 0; i < nrec; ++i)
            receivers.push_back((uint64_t)(5 * i + 2));
        ASSERT_EQ(CUDA_3DFD_AllocateMemory(method, BORDER, NX, NY, NZ, 0, NZ, 0, true, false), 0);
        ASSERT_EQ(CUDA_3DFD_AllocateMemorySeismogram(nSrc, nrec, nt), 0);
        ASSERT_EQ(CUDA_3DFD_LoadData(material.data(), material.data(), material.data(), nullptr,
                                     nullptr, 0, 10.0f, 0.001f, 0, 0, 0, 0, 0, 0, nSrc,
                                     points.data(), nrec ? receivers.data() : nullptr,
                                     signal.data(), sponge, nullptr),
                  0);
        for (int code = 1; code <= 9; ++code) {
            std::vector<float> v((size_t)n);
            for (int64_t i = 0; i < n; ++i)
                v[i] = (float)code + 0.001f * (float)(i % 997);
            CUDA_3DFD_SetCalcPlane(code, 0, NZ - 1, v.data());
        }
    }
    void TearDown() override { CUDA_3DFD_FreeMemory(true, true, true, true, true); }

    std::vector<float> Field(int code) {
        std::vector<float> v((size_t)n, NAN);
        EXPECT_EQ(CUDA_3DFD_GetCalcPlane(code, 0, NZ - 1, v.data()), 0);
        return v;
    }

    int64_t n = 0;
    std::vector<float> material, signal;
    std::vector<C3DShotPoint> points;
    std::vector<uint64_t> receivers;
    float sponge[38] = {};
};

TEST_F(Dispatch, DepthPlanesWithinTheGridOnly) {
    Load(METHOD_ACOUSTIC, 1, 0, 0);
    std::vector<float> buf((size_t)n, 0.0f);
    struct Case {
        int code, z0, z1;
    };
    const Case refused[] = {{0, 0, 1},  {10, 0, 1},      {6, 0, 1} /* no Tyy in acoustic runs */,
                            {1, -1, 2}, {1, 3, 2},       {1, 0, NZ},
                            {5, NZ, NZ}, {3, NZ - 1, NZ + 5}};
    for (const Case& c : refused) {
        EXPECT_EQ(CUDA_3DFD_GetCalcPlane(c.code, c.z0, c.z1, buf.data()), -1) << c.code;
        EXPECT_EQ(CUDA_3DFD_SetCalcPlane(c.code, c.z0, c.z1, buf.data()), -1) << c.code;
    }
    // Planes 3..5 of the pressure round-trip; the others stay.
    const std::vector<float> before = Field(5);
    const int64_t plane = (int64_t)NX * NY;
    std::vector<float> three((size_t)(3 * plane), -7.0f);
    ASSERT_EQ(CUDA_3DFD_SetCalcPlane(5, 3, 5, three.data()), 0);
    const std::vector<float> after = Field(5);
    for (int64_t i = 0; i < n; ++i)
        ASSERT_EQ(after[i], i >= 3 * plane && i < 6 * plane ? -7.0f : before[i]) << i;
    std::vector<float> back((size_t)(3 * plane), 0.0f);
    ASSERT_EQ(CUDA_3DFD_GetCalcPlane(5, 3, 5, back.data()), 0);
    EXPECT_EQ(back, three);
}

TEST_F(Dispatch, StepBoxIsClamped) {
    Load(METHOD_ELASTIC, 1, 0, 0);
    ASSERT_EQ(CUDA_3DFD_ModelStep(true, false, 0, -4, 1, NZ - 1, NY + 3, NX, 0.5f), 0);
    EXPECT_EQ(a.z0, 2u);
    EXPECT_EQ(a.y0, 2u);
    EXPECT_EQ(a.x0, 2u);
    EXPECT_EQ(a.z1, NZ - 3);
    EXPECT_EQ(a.y1, NY - 3);
    EXPECT_EQ(a.x1, NX - 3);
    EXPECT_EQ(a.fShear, 0.5f);
    // Threads past x1 (a box of 9 cells on 2 blocks) leave their cells.
    const std::vector<float> before = Field(1);
    ASSERT_EQ(CUDA_3DFD_ModelStep(true, false, 2, 2, 2, 2, 2, 10, 1.0f), 0);
    const std::vector<float> after = Field(1);
    for (int x = 0; x < NX; ++x) {
        const int64_t c = ((int64_t)2 * NY + 2) * NX + x;
        if (x >= 2 && x <= 10)
            EXPECT_NE(after[c], before[c]) << x;
        else
            EXPECT_EQ(after[c], before[c]) << x;
    }
}

// Every source cell of a multi-cell shot receives the sample once, in
// launches of 64-thread blocks; a single cell is injected by one thread.
TEST_F(Dispatch, EverySourceCellInjectedOnce) {
    for (int nSrc : {1, 3, 64, 65}) {
        Load(METHOD_ELASTIC, nSrc, 0, 0);
        const std::vector<float> before = Field(1);
        ASSERT_EQ(CUDA_3DFD_ApplySignal(3), 0);  // type 0: explosion, signs by the flags
        const std::vector<float> vx = Field(1), txx = Field(5);
        EXPECT_EQ(vx, before) << "velocities untouched";
        std::vector<float> expect(before.size());
        for (int64_t i = 0; i < n; ++i)
            expect[i] = 5.0f + 0.001f * (float)(i % 997);
        for (int i = 0; i < nSrc; ++i) {
            const int64_t c = points[i].m_nCell;
            expect[c] = expect[c] + (points[i].m_nFlags ? -signal[3] : signal[3]);
        }
        EXPECT_EQ(txx, expect) << nSrc << " cells";
    }
}

TEST_F(Dispatch, GatherReadBackAndNaNScan) {
    Load(METHOD_ELASTIC, 1, 300, 4);
    for (uint64_t s = 0; s < 4; ++s)
        ASSERT_EQ(CUDA_3DFD_RecordSeismogram(s), 0);
    std::vector<float> g(1200);
    ASSERT_EQ(CUDA_3DFD_GrabShotgather(g.data(), 'X'), 0);
    EXPECT_EQ(g[299], (1.0f + 0.001f * (float)((5 * 299 + 2) % 997)) * 15000.0f);
    // A sample index at the trace length records nothing.
    ASSERT_EQ(CUDA_3DFD_RecordSeismogram(4), 0);
    std::vector<float> again(1200);
    ASSERT_EQ(CUDA_3DFD_GrabShotgather(again.data(), 'X'), 0);
    EXPECT_EQ(again, g);
    // One NaN or infinity (an overflowed value) anywhere: the data are
    // copied and the scan reports it; the largest finite value passes.
    const float inf = std::numeric_limits<float>::infinity(), nan = NAN;
    const float big = -std::numeric_limits<float>::max();
    ASSERT_EQ(kcu::CopyToDevice(seis_h.pZ + 17, &big, 4), 0);
    EXPECT_EQ(CUDA_3DFD_GrabShotgather(g.data(), 'Z'), 0);
    for (float bad : {nan, inf, -inf}) {
        ASSERT_EQ(kcu::CopyToDevice(seis_h.pZ + 1100, &bad, 4), 0);
        g.assign(1200, 0.0f);
        EXPECT_EQ(CUDA_3DFD_GrabShotgather(g.data(), 'Q'), kCudaNaN) << bad << ": any other letter is Z";
        EXPECT_EQ(std::memcmp(&g[1100], &bad, 4), 0) << bad;
        EXPECT_EQ(g[17], big);
        EXPECT_NE(g[1199], 0.0f) << "copied to the end";
    }
}

TEST_F(Dispatch, SectionOutsideTheGridReadsZeros) {
    Load(METHOD_ELASTIC, 1, 0, 0);
    std::vector<float> sec((size_t)NX * NZ, -1.0f);
    ASSERT_EQ(CUDA_3DFD_Grab2DSnapshot(sec.data(), 'X', 'Y', 0), 0);
    const int y = (int)((points[0].m_nCell % (NX * NY)) / NX);
    for (int z = 0; z < NZ; ++z)
        for (int x = 0; x < NX; ++x) {
            const int64_t c = ((int64_t)z * NY + y) * NX + x;
            ASSERT_EQ(sec[x + NX * z], (2.0f + 0.001f * (float)(c % 997)) * 15000.0f);
        }
    for (int offset : {NY, -1 - y, 1000000}) {
        sec.assign(sec.size(), -1.0f);
        ASSERT_EQ(CUDA_3DFD_Grab2DSnapshot(sec.data(), 'X', 'Y', offset), 0) << offset;
        for (float v : sec)
            ASSERT_EQ(v, 0.0f) << offset;
    }
    std::vector<float> yz((size_t)NY * NZ, -1.0f);
    ASSERT_EQ(CUDA_3DFD_Grab2DSnapshot(yz.data(), 'Y', 'C', -100), 0);
    for (float v : yz)
        ASSERT_EQ(v, 0.0f);
    // Without a section buffer.
    CUDA_3DFD_FreeMemory(false, false, false, false, true);
    EXPECT_EQ(CUDA_3DFD_Grab2DSnapshot(sec.data(), 'X', 'Y', 0), -12);
}

TEST_F(Dispatch, SnapshotCubeSamplingAndCodes) {
    Load(METHOD_ACOUSTIC, 1, 0, 0);
    std::vector<float> cube(5 * 2 * 2, -1.0f);
    const size_t allocations = kcu::AllocationsInUse();
    EXPECT_EQ(CUDA_3DFD_Grab3DSnapshot(cube.data(), 0, 0, 0, 2, 2, 0, 1, 1, 2, 0, 'X'), -13);
    EXPECT_EQ(CUDA_3DFD_Grab3DSnapshot(nullptr, 0, 0, 0, 2, 2, 5, 1, 1, 2, 0, 'X'), -10);
    EXPECT_EQ(CUDA_3DFD_Grab3DSnapshot(cube.data(), 0, 0, 0, 2, 2, 5, 1, 1, 2, 0, '3'), -11)
        << "no Txy in acoustic runs";
    EXPECT_EQ(kcu::AllocationsInUse(), allocations);
    // Every second column from x0: columns x0, x0 + 2, ... x0 + 8. In depth
    // 1.5 cells per level from the whole lattice's level kz0: from level 0
    // the offsets are 0 and 2, from level 1 (1.5 -> 2, 3 -> 3) 0 and 1.
    const struct {
        int kz0;
        int dz[2];
    } depth[] = {{0, {0, 2}}, {1, {0, 1}}};
    for (const auto& d : depth) {
        ASSERT_EQ(CUDA_3DFD_Grab3DSnapshot(cube.data(), 1, 2, 4, 2, 2, 5, 1.5, 1, 2, d.kz0, '0'), 0);
        EXPECT_EQ(kcu::AllocationsInUse(), allocations) << "the temporary cube is released";
        for (int l = 0; l < 2; ++l)
            for (int j = 0; j < 2; ++j)
                for (int i = 0; i < 5; ++i) {
                    const int64_t c = ((int64_t)(1 + d.dz[l]) * NY + 2 + j) * NX + 4 + 2 * i;
                    ASSERT_EQ(cube[i + 5 * j + 10 * l], 5.0f + 0.001f * (float)(c % 997)) << d.kz0;
                }
    }
    // Levels below the grid give 0 there.
    ASSERT_EQ(CUDA_3DFD_Grab3DSnapshot(cube.data(), NZ - 1, 0, 0, 2, 2, 5, 2, 1, 1, 0, 'Z'), 0);
    for (int i = 0; i < 10; ++i)
        EXPECT_NE(cube[i], 0.0f);
    for (int i = 10; i < 20; ++i)
        EXPECT_EQ(cube[i], 0.0f);
}

// Time-cube nodes whose cell or forward neighbours lie beyond the local
// grid are left alone; the others keep the largest value and its first
// time.
TEST_F(Dispatch, TimeCubesStayInsideTheGrid) {
    Load(METHOD_ELASTIC, 1, 0, 0);
    // Steps of 3 cells: x nodes at 4, 7, ... 19 (the last ones outside).
    ASSERT_EQ(CUDA_3DFD_TimeFieldInit(3, 6, 3, 3, 30.0f, 30.0f, 30.0f), 0);
    ASSERT_EQ(CUDA_3DFD_TimeFieldPropagate(0, 0.5f), 0);
    ASSERT_EQ(CUDA_3DFD_TimeFieldPropagate(0, 0.75f), 0);  // equal values: first time stays
    std::vector<float> t(6 * 3 * 3);
    for (int kind = 0; kind < 2; ++kind) {
        ASSERT_EQ(CUDA_3DFD_TimeFieldGrabCube(t.data(), kind), 0);
        for (int l = 0; l < 3; ++l)
            for (int j = 0; j < 3; ++j)
                for (int i = 0; i < 6; ++i) {
                    const int x = BORDER + 3 * i, y = BORDER + 3 * j, z = BORDER + 3 * l;
                    const bool inside = x + 1 < NX && y + 1 < NY && z + 1 < NZ;
                    EXPECT_EQ(t[i + 6 * j + 18 * l], inside ? 0.5f : 0.0f)
                        << kind << " " << i << " " << j << " " << l;
                }
    }
    EXPECT_EQ(CUDA_3DFD_TimeFieldGrabCube(t.data(), 2), -1);
    EXPECT_EQ(CUDA_3DFD_TimeFieldGrabCube(t.data(), -1), -1);
}

// Every half-step of every 3D method selects exactly one stencil kernel,
// named by the module's rule: the velocity half-step of the elastic-class
// methods is the isotropic one; relaxation takes the visco kernels of the
// elastic and orthorhombic methods; the free-surface variant (_SW) serves
// the shots without shear-wave suppression, except the acoustic, visco and
// tilted kernels, which take no such variant; CPML layers add _PML.
TEST(StepKernelChoice, FollowsTheNamingRule) {
    for (int method : kMethods3D)
        for (bool u : {false, true})
            for (bool relaxing : {false, true})
                for (bool suppress : {false, true})
                    for (bool pml : {false, true}) {
                        const bool acoustic = method == METHOD_ACOUSTIC;
                        std::string want = acoustic                        ? "CUDA_ACO3D"
                                           : u || method == METHOD_ELASTIC  ? "CUDA_ELA3D"
                                           : method == METHOD_ORTHORHOMBIC ? "CUDA_ORT3D"
                                                                            : "CUDA_ANIS3D";
                        want += u ? "_Kernel_U" : "_Kernel_Tau";
                        const bool visco = !u && relaxing &&
                                           (method == METHOD_ELASTIC || method == METHOD_ORTHORHOMBIC);
                        if (visco)
                            want += "_Visco";
                        const bool tilted = !u && method == METHOD_ANISOTROPIC;
                        if (!suppress && !acoustic && !visco && !tilted)
                            want += "_SW";
                        if (pml)
                            want += "_PML";
                        const char* got = StepKernelName(method, u, relaxing, suppress, pml);
                        ASSERT_NE(got, nullptr) << want;
                        EXPECT_EQ(std::string(got), want)
                            << method << " U " << u << " L " << relaxing << " SV " << suppress;
                    }
    // A code that is no 3D method launches nothing.
    for (int method : {0, (int)METHOD_1D, METHOD_ANISOTROPIC + 1})
        EXPECT_EQ(StepKernelName(method, false, false, true, false), nullptr) << method;
}

}  // namespace
