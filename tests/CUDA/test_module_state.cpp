// The device module's state on the host emulation: what exists after the
// allocation of each method, the memory it takes against the figures the
// back-end reports, failures part-way, and the module's own result codes.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "CUDA/kelvo_cuda.h"
#include "CUDA/kelvo_cuda_state.h"

namespace {

using namespace kelvo_cuda;

// One shot configuration, written so that a test overrides just the fields it is about. The
// defaults give a 13 x 11 x 9 elastic grid of 1287 cells without relaxation, quality factor or
// CPML layers. The three extents differ, so an array sized with two axes exchanged shows up as a
// different byte count.
struct Shape {
    int method = METHOD_ELASTIC;
    int L = 0;
    bool Q = false;
    bool pml = false;
    int timeFlags = 0;
    int nrec = 5, nt = 11, nSrc = 1;
    bool snap = true;
    int nx = 13, ny = 11, nz = 9, border = 4, layers = 3;
};

// Host arrays a shot uploads, sized for a shape.
struct HostShot {
    // The fills are constants because these tests look at which arrays exist, their sizes and the
    // result codes, not at wave values. Sizes come from the shape at construction, so a shape that
    // is enlarged afterwards needs a new HostShot.
    explicit HostShot(const Shape& s) {
        const int64_t n = (int64_t)s.nx * s.ny * s.nz;
        for (auto* v : {&M, &mu, &B, &Q})
            v->assign((size_t)n, 0.5f);
        // One block of n cells stays even for L = 0, because Load passes this pointer whatever the
        // shape.
        visco.assign((size_t)(n * (s.L ? s.L : 1)), TViscoM{0.1f, 0.1f, 0.01f});
        // Cells of a CPML slab normal to x, y and z. For the default shape these are 3*11*9 = 297,
        // 3*13*9 = 351 and 3*13*11 = 429. The 24 profiles come in groups of eight per axis, so i /
        // 8 picks the slab: profile 7 is still an x profile and profile 8 the first y profile.
        const int64_t face[3] = {(int64_t)s.layers * s.ny * s.nz, (int64_t)s.layers * s.nx * s.nz,
                                 (int64_t)s.layers * s.nx * s.ny};
        for (int i = 0; i < 24; ++i)
            prof[i].assign((size_t)face[i / 8], 0.1f);
        for (int i = 0; i < 21; ++i)
            stiff[i].assign((size_t)n, 0.2f);
        // Consecutive cells from the middle of the grid, 643, 644, ... for 1287 cells, so the
        // source cells are distinct and inside the grid.
        for (int i = 0; i < s.nSrc; ++i)
            points.push_back(C3DShotPoint((uint64_t)(n / 2 + i), 0));
        for (int i = 0; i < s.nrec; ++i)
            receivers.push_back((uint64_t)(n / 3 + i));
        signal.assign(50, 1.0f);
    }
    std::vector<float> M, mu, B, Q, prof[24], stiff[21], signal;
    std::vector<TViscoM> visco;
    std::vector<C3DShotPoint> points;
    std::vector<uint64_t> receivers;
    float sponge[38] = {};
};

// The whole set-up of a shot in the order of the back-end; the first
// nonzero result ends it.
int Load(const Shape& s, HostShot& h) {
    int rc;
    // The quality factor array is requested only without relaxation. The chain of || stops at the
    // first nonzero code, so nothing further is allocated after a failure;
    // FailurePartWayKeepsArraysForTheRelease counts on that when it compares the number of live
    // allocations.
    if ((rc = CUDA_3DFD_AllocateMemory(s.method, s.border, s.nx, s.ny, s.nz, 0, s.nz, s.L, s.snap,
                                       s.Q && s.L == 0)) ||
        (rc = CUDA_3DFD_AllocateMemorySeismogram(s.nSrc, s.nrec, s.nt)))
        return rc;
    // The 21 constants are the upper triangle of a symmetric 6 x 6 matrix taken row by row, so its
    // diagonal sits at 0, 6, 11, 15, 18 and 20. The orthorhombic call takes those six plus the
    // off-diagonal entries 1, 2 and 7.
    auto c = [&](int i) { return h.stiff[i].data(); };
    if (s.method == METHOD_ORTHORHOMBIC && (rc = CUDA_3DFD_LoadOrthorombicModel(c(0), c(1), c(2), c(6), c(7),
                                                                 c(11), c(15), c(18), c(20))))
        return rc;
    if (s.method == METHOD_ANISOTROPIC &&
        (rc = CUDA_3DFD_LoadAnisotropicModel(c(0), c(1), c(2), c(3), c(4), c(5), c(6), c(7), c(8),
                                             c(9), c(10), c(11), c(12), c(13), c(14), c(15),
                                             c(16), c(17), c(18), c(19), c(20))))
        return rc;
    auto p = [&](int i) { return h.prof[i].data(); };
    if (s.pml && (rc = CUDA_3DFD_LoadPML(s.method, s.layers, p(0), p(1), p(2), p(3), p(4), p(5),
                                         p(6), p(7), p(8), p(9), p(10), p(11), p(12), p(13),
                                         p(14), p(15), p(16), p(17), p(18), p(19), p(20), p(21),
                                         p(22), p(23))))
        return rc;
    // The host quality factor is passed whenever s.Q is set, even with L > 0, where the allocation
    // above was told not to make room for it. The upload has to accept that combination and still
    // return 0; ArraysOfEachMethod runs it.
    if ((rc = CUDA_3DFD_LoadData(h.M.data(), h.mu.data(), h.B.data(), s.Q ? h.Q.data() : nullptr,
                                 h.visco.data(), 0, 10.0f, 0.001f, 0, 0, 0, 0, 0, 0, s.nSrc,
                                 h.points.data(), h.receivers.data(), h.signal.data(), h.sponge,
                                 nullptr)))
        return rc;
    // The 3 x 2 x 2 nodes are repeated as T in MemoryMatchesTheReportFigures, so the two must
    // change together.
    if (s.timeFlags && (rc = CUDA_3DFD_TimeFieldInit(s.timeFlags, 3, 2, 2, 20.0f, 20.0f, 20.0f)))
        return rc;
    return 0;
}

// The module keeps its state in globals that outlive a test. Each test therefore starts from a
// full release, and the byte count is taken after it, so that arrays left by an earlier test do
// not enter the base. TearDown then demands the same count again.
class ModuleState : public ::testing::Test {
protected:
    void SetUp() override {
        CUDA_3DFD_FreeMemory(true, true, true, true, true);
        base = kcu::BytesInUse();
    }
    void TearDown() override {
        CUDA_3DFD_FreeMemory(true, true, true, true, true);
        EXPECT_EQ(kcu::BytesInUse(), base) << "the release frees everything";
    }
    size_t base = 0;
};

TEST_F(ModuleState, ArraysOfEachMethod) {
    struct Case {
        int method, L;
        bool stress, M, mu, ort, anis, visco;
    };
    const Case cases[] = {
        {METHOD_ACOUSTIC, 0, false, true, false, false, false, false},
        {METHOD_ACOUSTIC, 3, false, true, false, false, false, false},  // no relaxation in acoustic runs
        {METHOD_ELASTIC, 0, true, true, true, false, false, false},
        {METHOD_ELASTIC, 2, true, true, true, false, false, true},
        {METHOD_ORTHORHOMBIC, 2, true, false, false, true, false, true},
        {METHOD_ANISOTROPIC, 0, true, false, false, false, true, false},
    };
    for (const Case& c : cases) {
        Shape s;
        s.method = c.method;
        s.L = c.L;
        // Set for all cases, so whether a.pQ exists depends on L alone. The acoustic case with L =
        // 3 has neither relaxation arrays nor a quality factor, since Load requests the latter
        // only for L = 0.
        s.Q = true;
        s.ny = 17;  // ny > nx: the section buffer spans y
        HostShot h(s);
        ASSERT_EQ(Load(s, h), 0) << c.method;
        EXPECT_TRUE(a.Vx && a.Vy && a.Vz && a.Txx && a.pB);
        for (float* t : {a.Tyy, a.Tzz, a.Txy, a.Txz, a.Tyz})
            EXPECT_EQ(t != nullptr, c.stress) << c.method;
        EXPECT_EQ(a.pM != nullptr, c.M) << c.method;
        EXPECT_EQ(a.pMu != nullptr, c.mu) << c.method;
        EXPECT_EQ(ort_d != nullptr && ort_h.c66 != nullptr, c.ort) << c.method;
        // The 21 stiffness grids share one block with a stride of GridCells() floats, so only c[0]
        // can be the start of an allocation.
        EXPECT_EQ(anis_d != nullptr && anis_h.c[20] == anis_h.c[0] + 20 * GridCells(), c.anis);
        EXPECT_EQ(pVisM != nullptr && pVisG != nullptr, c.visco) << c.method;
        EXPECT_EQ(a3cfg.nViscoL, c.visco ? c.L : 0);
        EXPECT_EQ(a.pQ != nullptr, c.L == 0) << "the quality factor serves only without relaxation";
        // The section buffer holds max(nx, ny) * nz zeros before any section.
        std::vector<float> sec((size_t)s.ny * s.nz, 1.0f);
        // The host buffer was filled with ones, so the zeros checked below can only have come from
        // the device.
        ASSERT_EQ(kcu::CopyToHost(sec.data(), a.p2D, sec.size() * sizeof(float)), 0);
        for (float v : sec)
            ASSERT_EQ(v, 0.0f);
        CUDA_3DFD_FreeMemory(true, true, true, true, true);
        EXPECT_EQ(kcu::BytesInUse(), base);
    }
}

// The device bytes of a shot are the figures of the back-end's memory
// report (model grids, particle components, relaxation components,
// seismogram, CPML grids, time cubes) plus the small records and the
// section, receiver and sponge arrays that the report leaves out.
TEST_F(ModuleState, MemoryMatchesTheReportFigures) {
    auto make = [](int method, int L, bool Q, bool pml, int tf, bool snap) {
        Shape s;
        s.method = method;
        s.L = L;
        s.Q = Q;
        s.pml = pml;
        s.timeFlags = tf;
        s.snap = snap;
        return s;
    };
    const Shape shapes[] = {
        make(METHOD_ACOUSTIC, 0, false, false, 0, false), make(METHOD_ACOUSTIC, 0, true, true, 1, true),
        make(METHOD_ELASTIC, 0, true, false, 3, true),   make(METHOD_ELASTIC, 2, true, true, 2, false),
        make(METHOD_ORTHORHOMBIC, 0, false, true, 0, true),   make(METHOD_ORTHORHOMBIC, 3, true, false, 1, false),
        make(METHOD_ANISOTROPIC, 0, true, true, 3, true),    make(METHOD_ANISOTROPIC, 2, true, true, 0, false),
    };
    for (Shape s : shapes) {
        s.nSrc = 3;
        HostShot h(s);
        ASSERT_EQ(Load(s, h), 0);
        const int64_t cells = (int64_t)s.nx * s.ny * s.nz;
        // Model grids per cell. Elastic with Q and no relaxation gives 2 + 1 + 1 = 4; anisotropic
        // with Q gives 2 + 1 + 1 + 7 + 12 = 23, which is buoyancy, quality factor and 21
        // stiffnesses. The last term takes the quality factor back when L > 0, so it is right only
        // for shapes that also set Q, as those with L > 0 in the table do. The >= comparisons need
        // the method codes to rise from acoustic to anisotropic.
        const int Nm = 2 + (s.Q ? 1 : 0) + (s.method >= METHOD_ELASTIC) + 7 * (s.method >= METHOD_ORTHORHOMBIC) +
                       12 * (s.method == METHOD_ANISOTROPIC) - (s.L > 0 ? 1 : 0);
        // Three velocities plus one pressure in acoustic runs, or plus six stresses otherwise.
        const int Np = s.method == METHOD_ACOUSTIC ? 4 : 9;
        const int f = s.method == METHOD_ACOUSTIC ? 12 : (s.method == METHOD_ANISOTROPIC ? 38 : 20);
        // Cells of one slab per axis: 3 * (99 + 117 + 143) = 1077 for the default shape.
        const int64_t P = (int64_t)s.layers * (s.ny * s.nz + s.nx * s.nz + s.nx * s.ny);
        const int64_t T = 3 * 2 * 2;
        // Number of time-cube kinds requested, one per flag bit. Each kind holds two arrays, pTime
        // and pMax, hence the factor 2 * T * bits below; flags 3 give 2 * 12 * 2 = 48 floats.
        const int bits = (s.timeFlags & 1) + ((s.timeFlags >> 1) & 1);
        const int64_t seisCells = (int64_t)s.nrec * s.nt;
        // The leading 4 is the size of a float. The first shape has 1287 * (2 + 4) + 4 * 55 = 7942
        // floats, or 31768 bytes. The 9 * L term has no exception for acoustic runs, which hold no
        // relaxation arrays, so an acoustic shape in the table must keep L = 0.
        int64_t figures = 4 * (cells * (Nm + Np + 9 * s.L) + 4 * seisCells +
                               (s.pml ? f * P : 0) + 2 * T * bits);
        // Eight bytes per receiver cell index and one float per sponge border cell. No fault-slip
        // tensors are counted, because Load uses source type 0.
        int64_t extras = (int64_t)sizeof(TMesh3DSeis) + 8 * s.nrec + 4 * s.border +
                         s.nSrc * (int64_t)sizeof(C3DShotPoint);
        if (s.snap)
            extras += 4 * (int64_t)std::max(s.nx, s.ny) * s.nz;
        if (s.pml)
            extras += sizeof(TPML3D);
        if (s.method == METHOD_ORTHORHOMBIC)
            extras += sizeof(TMesh3DOrthorombic);
        if (s.method == METHOD_ANISOTROPIC)
            extras += sizeof(TMesh3DAnisotropic);
        EXPECT_EQ((int64_t)(kcu::BytesInUse() - base), figures + extras)
            << "method " << s.method << " L " << s.L << " pml " << s.pml;
        CUDA_3DFD_FreeMemory(true, true, true, true, true);
    }
}

// An allocation that fails part-way returns the runtime's code; every
// array allocated before it stays recorded in the state, so the next
// release frees all of them.
TEST_F(ModuleState, FailurePartWayKeepsArraysForTheRelease) {
    Shape s;
    s.method = METHOD_ANISOTROPIC;
    s.L = 2;
    s.Q = true;
    s.pml = true;
    s.timeFlags = 3;
    s.nSrc = 2;
    HostShot h(s);
    ASSERT_EQ(Load(s, h), 0);
    // A complete load gives the number of allocations, so the loop below fails each of them once
    // without a hard-coded count.
    const size_t total = kcu::AllocationsInUse();
    CUDA_3DFD_FreeMemory(true, true, true, true, true);
    ASSERT_EQ(kcu::AllocationsInUse(), 0u);
    for (int k = 0; k < (int)total; ++k) {
        // Lets k allocations succeed and fails the next one. Exactly k live allocations afterwards
        // mean that the failing call released nothing itself and that nothing was allocated after
        // it.
        kcu::FailAllocationAfter(k);
        EXPECT_EQ(Load(s, h), kcu::kErrMemoryAllocation) << "failing allocation " << k;
        EXPECT_EQ(g_nLastError, kcu::kErrMemoryAllocation);
        EXPECT_EQ(kcu::AllocationsInUse(), (size_t)k) << "failing allocation " << k;
        CUDA_3DFD_FreeMemory(true, true, true, true, true);
        ASSERT_EQ(kcu::AllocationsInUse(), 0u) << "failing allocation " << k;
    }
    // The fault setting belongs to the emulation, not to the fixture, so it is reset here to keep
    // it from reaching later tests.
    kcu::FailAllocationAfter(-1);
}

TEST_F(ModuleState, OwnResultCodes) {
    Shape s;
    HostShot h(s);
    ASSERT_EQ(Load(s, h), 0);
    const C3DShotPoint* none = nullptr;
    EXPECT_EQ(CUDA_3DFD_LoadData(h.M.data(), h.mu.data(), h.B.data(), nullptr, nullptr, 0, 1, 1, 0,
                                 0, 0, 0, 0, 0, 1, none, nullptr, h.signal.data(), h.sponge,
                                 nullptr),
              -1)
        << "no source cells";
    // Time cubes: kind 1 alone; an empty cube keeps the flags and no cube.
    EXPECT_EQ(CUDA_3DFD_TimeFieldInit(2, 3, 2, 2, 1, 1, 1), 0);
    // Flag bit i selects a3TimeAr[i], so flags 2 fill entry 1 and leave entry 0 empty.
    EXPECT_EQ(a3TimeAr[0].pTime, nullptr);
    EXPECT_TRUE(a3TimeAr[1].pTime && a3TimeAr[1].pMax);
    CUDA_3DFD_FreeMemory(false, false, false, true, false);
    // Each extent has to be checked by itself: -2 * -2 * 1 = 4 is a positive product and would
    // pass a test of the cell count alone.
    const int bad[][3] = {{0, 3, 3}, {-2, -2, 1}, {3, 3, -1}};
    for (const auto& b : bad) {
        EXPECT_EQ(CUDA_3DFD_TimeFieldInit(1, b[0], b[1], b[2], 1, 1, 1), -1);
        EXPECT_EQ(a3Time.nFlags, 1);
        EXPECT_EQ(a3TimeAr[0].pTime, nullptr);
    }
    // The flags are still 1 from the refused calls, so propagation has to go by the missing cube
    // and not by the flags.
    EXPECT_EQ(CUDA_3DFD_TimeFieldPropagate(0, 1.0f), 0) << "no cube, no kernel";
    // Stiffness uploads do not check the method: the copy into a missing
    // array is the runtime's error.
    EXPECT_EQ(CUDA_3DFD_LoadOrthorombicModel(h.M.data(), h.M.data(), h.M.data(), h.M.data(),
                                             h.M.data(), h.M.data(), h.M.data(), h.M.data(),
                                             h.M.data()),
              kcu::kErrInvalidValue);
    EXPECT_EQ(g_nLastError, kcu::kErrInvalidValue);
    EXPECT_EQ(CheckError(), 0);
    EXPECT_EQ(g_nLastError, kcu::kErrInvalidValue) << "a success keeps the last code";
}

TEST_F(ModuleState, SourceTypeAndRelaxationRecords) {
    Shape s;
    s.nSrc = 2;
    HostShot h(s);
    ASSERT_EQ(Load(s, h), 0);
    // Fault slip without tensors falls back to the explosion; with them the
    // tensors go to the device.
    auto load = [&](int type, const CShotTauK* tensors) {
        return CUDA_3DFD_LoadData(h.M.data(), h.mu.data(), h.B.data(), nullptr, h.visco.data(),
                                  type, 10, 0.001f, 0, 0, 0, 0, 0, 0, s.nSrc, h.points.data(),
                                  h.receivers.data(), h.signal.data(), h.sponge, tensors);
    };
    EXPECT_EQ(load(SOURCE_FAULT_SLIP, nullptr), 0);
    EXPECT_EQ(a3cfg.nSrcType, SOURCE_OMNI);
    EXPECT_EQ(a3cfg.src.m_nCell, h.points[0].m_nCell);
    // Six floats per source cell for two cells. Value 12 in back[1].yz shows that the second
    // tensor arrived as far as its last component.
    const float tensors[12] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    EXPECT_EQ(load(SOURCE_FAULT_SLIP, reinterpret_cast<const CShotTauK*>(tensors)), 0);
    EXPECT_EQ(a3cfg.nSrcType, SOURCE_FAULT_SLIP);
    TTauK back[2];
    ASSERT_EQ(kcu::CopyToHost(back, pFaultSlipTauK_d, sizeof(back)), 0);
    EXPECT_EQ(back[1].yz, 12.0f);
    // More source cells than the seismogram allocation made room for.
    HostShot more(s);
    // Makes three cells, while Load allocated room for the two of s.nSrc. The upload must refuse
    // the larger count rather than write past the device list.
    more.points.push_back(C3DShotPoint(7, 0));
    EXPECT_EQ(CUDA_3DFD_LoadData(h.M.data(), h.mu.data(), h.B.data(), nullptr, nullptr, 0, 10,
                                 0.001f, 0, 0, 0, 0, 0, 0, 3, more.points.data(),
                                 h.receivers.data(), h.signal.data(), h.sponge, nullptr),
              -1);
    CUDA_3DFD_FreeMemory(true, true, true, true, true);

    // Relaxation mechanisms recorded but their device arrays gone.
    s.L = 2;
    s.nSrc = 1;
    HostShot v(s);
    ASSERT_EQ(Load(s, v), 0);
    CUDA_3DFD_FreeMemory(false, true, false, false, false);
    EXPECT_EQ(pVisG, nullptr);
    // The relaxation count from the allocation is still in force, so the upload has data to store
    // and nowhere to put it. It answers 4, which keeps this case apart from the -1 of a bad source
    // list.
    EXPECT_EQ(CUDA_3DFD_LoadData(v.M.data(), v.mu.data(), v.B.data(), nullptr, v.visco.data(), 0,
                                 10, 0.001f, 0, 0, 0, 0, 0, 0, 1, v.points.data(),
                                 v.receivers.data(), v.signal.data(), v.sponge, nullptr),
              4);
    EXPECT_EQ(CUDA_3DFD_FreeMemory(true, true, true, true, true), 0);
    // The second call works only if the first one also cleared the pointers it released.
    EXPECT_EQ(CUDA_3DFD_FreeMemory(true, true, true, true, true), 0) << "twice is harmless";
}

TEST_F(ModuleState, NoPmlAndNoTraces) {
    Shape s;
    s.nrec = 0;
    HostShot h(s);
    ASSERT_EQ(Load(s, h), 0);
    // With zero layers the null profiles must not be read, and the call still counts as a success.
    EXPECT_EQ(CUDA_3DFD_LoadPML(METHOD_ELASTIC, 0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                nullptr, nullptr, nullptr, nullptr),
              0);
    EXPECT_EQ(a.nPML, 0);
    EXPECT_EQ(pmlD, nullptr);
    for (float* p : pmlH.p)
        EXPECT_EQ(p, nullptr);
    // The seismogram record exists even without receivers; just its arrays are null. Recording a
    // sample is then a successful no-op, whereas reading a gather back is refused with -1.
    EXPECT_TRUE(seis_d != nullptr);
    EXPECT_EQ(seis_h.pRcv, nullptr);
    EXPECT_EQ(seis_h.pX, nullptr);
    EXPECT_EQ(CUDA_3DFD_RecordSeismogram(0), 0);
    std::vector<float> g(4);
    EXPECT_EQ(CUDA_3DFD_GrabShotgather(g.data(), 'Z'), -1) << "no component array";
}

}  // namespace
