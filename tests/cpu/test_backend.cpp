// The CPU back-end object: memory, sources, recording, snapshots, planes.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "backend_fixture.h"
#include "cpu/huge_pages.h"
#include "foundation/os_utils.h"
#include "scratch_dir.h"

// Bytes obtained through array new while counting is on: an independent
// measure of what an allocation really takes.
static std::atomic<bool> g_count{false};
static std::atomic<uint64_t> g_bytes{0};
// A request of exactly this many bytes fails (0: none), to reach the
// out-of-memory paths.
static std::atomic<size_t> g_failSize{0};

// Counts a request of n bytes; false when it is the one to fail.
static bool Grant(size_t n) {
    if (g_count)
        g_bytes += n;
    return !(g_failSize && n == g_failSize);
}

void* operator new[](size_t n, const std::nothrow_t&) noexcept {
    return Grant(n) ? std::malloc(n ? n : 1) : nullptr;
}
void* operator new[](size_t n) {
    void* p = operator new[](n, std::nothrow);
    if (!p)
        throw std::bad_alloc();
    return p;
}
void* operator new[](size_t n, std::align_val_t a, const std::nothrow_t&) noexcept {
    if (!Grant(n))
        return nullptr;
    const size_t al = static_cast<size_t>(a);
    return std::aligned_alloc(al, (n + al - 1) / al * al);
}
void* operator new[](size_t n, std::align_val_t a) {
    void* p = operator new[](n, a, std::nothrow);
    if (!p)
        throw std::bad_alloc();
    return p;
}
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete[](void* p, size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, size_t, std::align_val_t) noexcept { std::free(p); }

namespace {

uint64_t CountedAllocation(BackendFixture& f) {
    g_bytes = 0;
    g_count = true;
    f.calc->AllocateMemory(false, true);
    f.calc->AllocateMemorySeismogram();
    g_count = false;
    return g_bytes;
}

}  // namespace

// LoadModel clears everything the time loop accumulates (wavefields,
// relaxation memory, CPML memory, seismograms) but not the model or the
// time fields: a shot run twice gives the same gathers.
TEST(CpuBackendMemory, LoadModelRestartsTheShot) {
    BackendSetup s;
    s.method = METHOD_ELASTIC;
    s.pml = true;
    s.viscoL = 1;
    s.timeFields = 1;
    s.nrec = 4;
    s.traceLen = 50;  // past the wavelet peak at step 40
    BackendFixture f(s);
    ASSERT_EQ(f.Allocate(), 0);
    CCalc3D_OMP& c = *f.calc;
    c.GrabTimeField(0)[0] = 0.75f;
    const float vp = c.m_pVp[0];
    // Profiles that make the CPML memory grow (the engine would fill them).
    float* const a[12] = {c.m_pPmlAxLo, c.m_pPmlAxHi, c.m_pPmlAxLoHalf, c.m_pPmlAxHiHalf,
                          c.m_pPmlAyLo, c.m_pPmlAyHi, c.m_pPmlAyLoHalf, c.m_pPmlAyHiHalf,
                          c.m_pPmlAzLo, c.m_pPmlAzHi, c.m_pPmlAzLoHalf, c.m_pPmlAzHiHalf};
    float* const b[12] = {c.m_pPmlBxLo, c.m_pPmlBxHi, c.m_pPmlBxLoHalf, c.m_pPmlBxHiHalf,
                          c.m_pPmlByLo, c.m_pPmlByHi, c.m_pPmlByLoHalf, c.m_pPmlByHiHalf,
                          c.m_pPmlBzLo, c.m_pPmlBzHi, c.m_pPmlBzLoHalf, c.m_pPmlBzHiHalf};
    const uint64_t face[3] = {c.m_nPmlCellsX, c.m_nPmlCellsY, c.m_nPmlCellsZ};
    for (int i = 0; i < 12; ++i)
        for (uint64_t j = 0; j < face[i / 4]; ++j) {
            a[i][j] = -0.2f;
            b[i][j] = 0.8f;
        }
    std::vector<float> runs[2];
    for (auto& run : runs) {
        ASSERT_EQ(c.LoadModel(), 0);
        c.m_nRecorded = 0;
        for (int it = 0; it < s.traceLen; ++it)
            ASSERT_EQ(f.Step(it), 0);
        for (char comp : {'Z', 'X', 'C'}) {
            const float* g = c.GrabShotgather(comp);
            run.insert(run.end(), g, g + s.nrec * s.traceLen);
        }
    }
    EXPECT_EQ(runs[0], runs[1]);
    float peak = 0;
    for (float v : runs[0])
        peak = std::max(peak, std::fabs(v));
    EXPECT_GT(peak, 0.0f);
    EXPECT_EQ(c.m_pVp[0], vp);
    EXPECT_EQ(c.GrabTimeField(0)[0], 0.75f);
}

// Each shot's model preparation refills the relaxation records: LoadModel
// reads them as they then stand, so a shot after one with other records
// gives what a fresh back-end gives for its own.
TEST(CpuBackendMemory, LoadModelTakesTheShotsOwnRecords) {
    BackendSetup s;
    s.method = METHOD_ELASTIC;
    s.viscoL = 2;
    s.nrec = 3;
    s.traceLen = 45;
    // Records of a shot: bands of planes of one record set each, tauSigma
    // scaled by f (1 for every plane of the first band: no relaxation there).
    const auto fill = [&](CCalc3D_OMP& c, float f) {
        const uint64_t plane = (uint64_t)s.nx * s.ny;
        for (uint64_t i = 0; i < plane * s.nz * s.viscoL; ++i) {
            const int z = (int)(i / s.viscoL / plane);
            TViscoM& r = c.m_pVisco[i];
            r = {0.02f + 0.01f * (z / 5), 0.03f, z < 5 ? 1.0f : 0.01f * f};
        }
    };
    const auto shot = [&](BackendFixture& f) {
        CCalc3D_OMP& c = *f.calc;
        EXPECT_EQ(c.LoadModel(), 0);
        c.m_nRecorded = 0;
        c.m_dTimeNow = 0;
        for (int it = 0; it < s.traceLen; ++it)
            EXPECT_EQ(f.Step(it), 0);
        const float* g = c.GrabShotgather('Z');
        return std::vector<float>(g, g + s.nrec * s.traceLen);
    };
    BackendFixture twice(s), fresh(s);
    ASSERT_EQ(twice.Allocate(), 0);
    ASSERT_EQ(fresh.Allocate(), 0);
    fill(*twice.calc, 1.0f);
    const std::vector<float> first = shot(twice);
    fill(*twice.calc, 3.0f);
    fill(*fresh.calc, 3.0f);
    const std::vector<float> second = shot(twice);
    EXPECT_EQ(second, shot(fresh));
    EXPECT_NE(second, first);
}

// A failed allocation ends AllocateMemory with its message and result 1;
// what was allocated before stays owned and is released later.
TEST(CpuBackendMemory, FailedAllocationGivesResultOne) {
    BackendSetup s;  // 24 x 20 x 16: the 24 x 16 scratch plane has a size of its own
    BackendFixture f(s);
    g_failSize = (size_t)s.nx * s.nz * sizeof(float);
    testing::internal::CaptureStdout();
    const int rc = f.calc->AllocateMemory(false, true);
    const std::string out = testing::internal::GetCapturedStdout();
    g_failSize = 0;
    EXPECT_EQ(rc, 1);
    EXPECT_NE(out.find("Error! Not enough memory. Please, try to increase spatial steps.\n"), std::string::npos) << out;
    EXPECT_NE(f.calc->m_pVp, nullptr);
    EXPECT_EQ(f.calc->m_pScratch, nullptr);
    EXPECT_EQ(f.calc->m_pVx, nullptr);
}

// Each test runs in its own temporary directory (log file, big-seismogram
// files).
class CpuBackendFiles : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(scratch.Made());
        ASSERT_TRUE(cwd.Enter(scratch.path()));
    }
    void TearDown() override {
        if (!cwd.Leave())
            scratch.Keep();
    }
    kelvo_test::ScratchDir scratch{"kelvo-cpu-"};
    kelvo_test::WorkingDir cwd;
};

// The estimate counts every array that is then allocated, for every method.
TEST(CpuBackendMemory, EstimateMatchesWhatIsAllocated) {
    struct Case {
        const char* name;
        int method;
        bool pml;
        int L;
        int tf;
        bool q;
        int anisFiles;
    };
    const Case cases[] = {
        {"acoustic", METHOD_ACOUSTIC, false, 0, 0, false, 0},
        {"acoustic pml+time", METHOD_ACOUSTIC, true, 0, 3, true, 0},
        {"elastic visco pml", METHOD_ELASTIC, true, 2, 1, true, 0},
        {"orthorhombic", METHOD_ORTHORHOMBIC, true, 0, 2, false, 2},
        {"tilted", METHOD_ANISOTROPIC, true, 1, 0, false, 5},
    };
    for (const Case& c : cases) {
        BackendSetup s;
        s.method = c.method;
        s.pml = c.pml;
        s.viscoL = c.L;
        s.timeFields = c.tf;
        s.nrec = 7;
        s.traceLen = 11;
        BackendFixture f(s);
        if (c.q)
            f.app.m_strModelQ = "q.sgy";
        CString* anis[5] = {&f.app.m_strAnisEpsilon, &f.app.m_strAnisDelta, &f.app.m_strAnisGamma,
                            &f.app.m_strAnisAzimuth, &f.app.m_strAnisPhi};
        for (int i = 0; i < c.anisFiles; ++i)
            *anis[i] = "a.sgy";
        const uint64_t bytes = CountedAllocation(f);
        const CpuMemoryEstimate e = f.calc->EstimateMemory();
        EXPECT_NEAR(e.total * 1048576.0, (double)bytes, 1e-6 * bytes) << c.name;
        EXPECT_NE(f.calc->m_pVx, nullptr) << c.name;
    }
}

// Arrays that a step reads at one cell index start at different offsets
// within a page, on cache-line boundaries, so that their entries of a cell
// do not share one cache set; each array is usable over its whole length,
// and a size that cannot be had gives null.
TEST(CpuBackendMemory, SpreadArraysStartInDifferentCacheSets) {
    const size_t n = 100003;
    std::vector<float*> arrays;
    std::vector<uintptr_t> offsets;
    for (int i = 0; i < 24; ++i) {
        float* p = kcpu::alloc_spread(n);
        ASSERT_NE(p, nullptr);
        std::fill(p, p + n, (float)i);
        arrays.push_back(p);
        offsets.push_back(reinterpret_cast<uintptr_t>(p) % 4096);
    }
    for (size_t i = 0; i < offsets.size(); ++i) {
        EXPECT_EQ(offsets[i] % 64, 0u) << i;
        for (size_t j = 0; j < i; ++j)
            EXPECT_NE(offsets[i], offsets[j]) << i << " and " << j;
    }
    for (size_t i = 0; i < arrays.size(); ++i) {
        EXPECT_EQ(arrays[i][0], (float)i);
        EXPECT_EQ(arrays[i][n - 1], (float)i);
        kcpu::free_spread(arrays[i]);
    }
    EXPECT_EQ(kcpu::alloc_spread(std::numeric_limits<size_t>::max() / 2), nullptr);
    kcpu::free_spread(nullptr);
}

TEST(CpuBackendMemory, AcousticAllocatesOnlyWhatItUses) {
    BackendFixture f(BackendSetup{});
    ASSERT_EQ(f.Allocate(), 0);
    CCalc3D_OMP& c = *f.calc;
    for (const void* p : {(void*)c.m_pVp, (void*)c.m_pDensity, (void*)c.m_pScratch, (void*)c.m_pVx,
                          (void*)c.m_pVy, (void*)c.m_pVz, (void*)c.m_pTxx})
        EXPECT_NE(p, nullptr);
    for (const void* p : {(void*)c.m_pVs, (void*)c.m_pTyy, (void*)c.m_pQ, (void*)c.m_pVisco,
                          (void*)c.m_pViscoMem, (void*)c.m_pPsi[0], (void*)c.m_pPmlAxLo,
                          (void*)c.m_pTfTime[0], (void*)c.m_pC11})
        EXPECT_EQ(p, nullptr);
    const CpuMemoryEstimate e = c.EstimateMemory();
    EXPECT_EQ(e.nModel, 2);
    EXPECT_EQ(e.nParticle, 4);
}

// Memory Limit: the total truncated to whole MB may equal the limit; one MB
// less refuses with 2 before anything is allocated.
TEST(CpuBackendMemory, MemoryLimitRefusesBeforeAllocating) {
    BackendSetup s;
    s.method = METHOD_ELASTIC;
    s.nx = s.ny = s.nz = 64;
    BackendFixture f(s);
    const double total = f.calc->EstimateMemory().total;
    ASSERT_GE(total, 2.0);
    f.app.m_nMemoryLimit = (int)total;
    EXPECT_EQ(f.calc->AllocateMemory(false, true), 0);
    EXPECT_NE(f.calc->m_pVx, nullptr);
    f.app.m_nMemoryLimit = (int)total - 1;
    g_bytes = 0;
    g_count = true;
    EXPECT_EQ(f.calc->AllocateMemory(false, true), 2);
    g_count = false;
    EXPECT_EQ(g_bytes, 0u);
    EXPECT_EQ(f.calc->m_pVx, nullptr);
    EXPECT_EQ(f.calc->m_pVp, nullptr);
}

TEST(CpuBackendMemory, EstimateOnlyKeepsArraysAndStoresFigures) {
    BackendSetup s;
    s.pml = true;
    BackendFixture f(s);
    f.app.m_nHostMemoryGB = 8;
    ASSERT_EQ(f.Allocate(), 0);
    float* vx = f.calc->m_pVx;
    EXPECT_EQ(f.calc->AllocateMemory(true, true), 0);
    EXPECT_EQ(f.calc->m_pVx, vx);
    EXPECT_EQ(f.app.m_dMemAvailMB, 8192.0);
    EXPECT_EQ(f.app.m_dMemNeededMB, f.calc->EstimateMemory().total);
}

TEST(CpuBackendMemory, FreeMemoryReleasesGroups) {
    BackendSetup s;
    s.method = METHOD_ELASTIC;
    s.pml = true;
    s.nrec = 3;
    s.traceLen = 5;
    s.timeFields = 1;
    BackendFixture f(s);
    ASSERT_EQ(f.Allocate(), 0);
    CCalc3D_OMP& c = *f.calc;
    c.FreeMemory(false, false, false, false, true);
    c.FreeMemory(false, false, false, false, true);
    EXPECT_EQ(c.m_pScratch, nullptr);
    EXPECT_NE(c.m_pVp, nullptr);
    c.FreeMemory(true, true, false, false, false);
    EXPECT_EQ(c.m_pVp, nullptr);
    EXPECT_EQ(c.m_pTxy, nullptr);
    EXPECT_EQ(c.m_pPsi[35], nullptr);
    EXPECT_EQ(c.m_pPmlBzHiHalf, nullptr);
    EXPECT_EQ(c.m_nPmlCellsX, 0u);
    EXPECT_NE(c.m_pSeisZ, nullptr);
    EXPECT_NE(c.GrabTimeField(0), nullptr);
    EXPECT_EQ(c.LoadModel(), 0);  // nothing left to clear
}

// The printed memory report, from estimate-only calls so that nothing big is
// allocated. Cell MB of 200^3 is 8e6 * 4 / 2^20 = 30.52, of 100^3 3.81.
TEST_F(CpuBackendFiles, MemoryReportLines) {
    const long pages = sysconf(_SC_PHYS_PAGES), pageSize = sysconf(_SC_PAGE_SIZE);
    char machine[96];
    // The machine's memory, or its memory cgroup's limit when lower.
    double machineMB = (double)pages * pageSize / 1048576.0;
    const unsigned long long limit = os::CgroupMemoryLimit("");
    if (limit > 0 && limit / 1048576.0 < machineMB)
        machineMB = limit / 1048576.0;
    snprintf(machine, sizeof(machine), "Available = %1.0f MB\n", machineMB);
    struct Case {
        const char* name;
        int method, n;
        bool pml;
        int L, tf;
        bool q;
        int anisFiles, nrec, nt;
        bool big;
        int hostGB;
        std::vector<std::string> present, absent;
    };
    const Case cases[] = {
        // 61 + 122 MB, the 0.15 MB scratch plane reported on its own line.
        {"200^3 acoustic", METHOD_ACOUSTIC, 200, false, 0, 0, false, 0, 0, 0, false, 8,
         {"Model grids (x,y,z)=(200x200x200) 2x30.52 MB = 61 MB.\n",
          "Particle components (x,y,z)=(200x200x200) 4x30.52 MB = 122 MB.\n",
          "Additioal Grids 0 MB.\n", "Total Required = 183 MB, Available = 8192 MB (Configured)\n"},
         {"Visco-elastic", "Seismogram", "Time Field", "PML Grids", "Warning!", machine}},
        // Q and Vs beside Vp and buoyancy; L = 2 gives 18 visco components,
        // and the 2-byte record index of every cell (15.26 MB) is among the
        // additional grids;
        // 100 x 1000 samples are 0.38 MB per component; 3 faces of 4 layers
        // with 20 arrays each are 36.6 MB.
        {"200^3 visco-elastic", METHOD_ELASTIC, 200, true, 2, 3, true, 0, 100, 1000, false, 0,
         {"Model grids (x,y,z)=(200x200x200) 4x30.52 MB = 122 MB.\n",
          "Particle components (x,y,z)=(200x200x200) 9x30.52 MB = 275 MB.\n",
          "Visco-elastic components, L=2, 18x30.52 MB = 549 MB.\n", "Additioal Grids 15 MB.\n",
          "Seismogram (n,t)=(100x1000) 4x0.38 MB = 2 MB.\n", "Time Field Grids 0 MB.\n",
          "PML Grids = 37 MB\n", "Total Required = 1000 MB, ", machine},
         {"(Configured)", "Seismogram (n)="}},
        // Big Seismogram keeps one row: 1000 receivers are 0.0038 MB each.
        {"big seismogram", METHOD_ACOUSTIC, 200, false, 0, 0, false, 0, 1000, 2000, true, 8,
         {"Seismogram (n)=(1000) 4x0.00 MB = 0 MB.\n", "Total Required = 183 MB, "},
         {"Seismogram (n,t)"}},
        // Tilted: Vp, buoyancy, Vs, the five angle/anisotropy files and 21
        // stiffness arrays; with PML 8 profiles and 30 memory arrays per face.
        {"100^3 tilted", METHOD_ANISOTROPIC, 100, true, 0, 0, false, 5, 0, 0, false, 8,
         {"Model grids (x,y,z)=(100x100x100) 29x3.81 MB = 111 MB.\n",
          "Particle components (x,y,z)=(100x100x100) 9x3.81 MB = 34 MB.\n", "PML Grids = 17 MB\n"},
         {"Visco-elastic"}},
    };
    for (const Case& c : cases) {
        BackendSetup s;
        s.method = c.method;
        s.nx = s.ny = s.nz = c.n;
        s.pml = c.pml;
        s.viscoL = c.L;
        s.timeFields = c.tf;
        s.nrec = c.nrec;
        s.traceLen = c.nt;
        BackendFixture f(s);
        f.app.m_nHostMemoryGB = c.hostGB;
        f.app.m_bBigSeismogram = c.big;
        if (c.q)
            f.app.m_strModelQ = "q.sgy";
        CString* anis[5] = {&f.app.m_strAnisEpsilon, &f.app.m_strAnisDelta, &f.app.m_strAnisGamma,
                            &f.app.m_strAnisAzimuth, &f.app.m_strAnisPhi};
        for (int i = 0; i < c.anisFiles; ++i)
            *anis[i] = "a.sgy";
        testing::internal::CaptureStdout();
        const int rc = f.calc->AllocateMemory(true, false);
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(rc, 0) << c.name;
        EXPECT_EQ(f.calc->m_pVp, nullptr) << c.name;
        for (const std::string& line : c.present)
            EXPECT_NE(out.find(line), std::string::npos) << c.name << ": no '" << line << "' in\n" << out;
        for (const std::string& line : c.absent)
            EXPECT_EQ(out.find(line), std::string::npos) << c.name << ": '" << line << "' in\n" << out;
        EXPECT_EQ(f.app.m_dMemNeededMB, f.calc->EstimateMemory().total) << c.name;
        if (c.hostGB) {
            EXPECT_EQ(f.app.m_dMemAvailMB, 1024.0 * c.hostGB) << c.name;
        }
    }
}

// A total above the available memory is refused before anything is
// allocated, ahead of the Memory Limit check. An estimate-only call only
// reports the figures.
TEST_F(CpuBackendFiles, MemoryAboveAvailableRefused) {
    BackendSetup s;
    s.method = METHOD_ELASTIC;
    // 12 x 244.14 MB + 0.61 MB scratch + 4 KB slack for each of the ten
    // spread arrays (buoyancy and wavefields) = 2930.34 MB
    s.nx = s.ny = s.nz = 400;
    BackendFixture f(s);
    f.app.m_nHostMemoryGB = 1;
    f.app.m_nMemoryLimit = 1;
    const std::string refusal =
        "Error! Not enough memory the on computer. Requested 2930.34 MB, but only 1024 MB is available.\n";
    testing::internal::CaptureStdout();
    EXPECT_EQ(f.calc->AllocateMemory(true, true), 0);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out.find("Not enough memory"), std::string::npos) << out;
    testing::internal::CaptureStdout();
    EXPECT_EQ(f.calc->AllocateMemory(false, true), 1);
    out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find(refusal), std::string::npos) << out;
    EXPECT_EQ(out.find("Required memory exceeds"), std::string::npos) << out;
    EXPECT_EQ(f.calc->m_pVp, nullptr);
    EXPECT_EQ(f.calc->m_pVx, nullptr);
    EXPECT_EQ(f.calc->m_pScratch, nullptr);
    // Within the available memory: no warning, and the shot is allocated.
    BackendFixture small(BackendSetup{});
    small.app.m_nHostMemoryGB = 1;
    testing::internal::CaptureStdout();
    EXPECT_EQ(small.calc->AllocateMemory(false, true), 0);
    out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out.find("Not enough memory"), std::string::npos) << out;
    EXPECT_NE(small.calc->m_pVx, nullptr);
}

// Source injection by method, type and free-surface flag; every field
// starts at 5 and the sample is s. The moment matrix and the fault tensor
// hold a distinct value per component, so a swapped component shows.
TEST(CpuBackendSource, InjectionTable) {
    struct Case {
        int method, type, flag;
        // per field Vx Vy Vz Txx Tyy Tzz Txy Txz Tyz: + - = (set), K (s times
        // the moment matrix entry), T (s times the fault tensor entry) or .
        const char* expect;
    };
    const Case cases[] = {
        {METHOD_ACOUSTIC, SOURCE_OMNI, 0, "...+....."}, {METHOD_ACOUSTIC, SOURCE_OMNI, 1, "...-....."}, {METHOD_ACOUSTIC, SOURCE_X, 0, "-........"},
        {METHOD_ACOUSTIC, SOURCE_X, 1, "+........"}, {METHOD_ACOUSTIC, SOURCE_Y, 0, ".-......."}, {METHOD_ACOUSTIC, SOURCE_Y, 1, ".+......."},
        {METHOD_ACOUSTIC, SOURCE_Z, 0, "..-......"}, {METHOD_ACOUSTIC, SOURCE_Z, 1, "..-......"}, {METHOD_ACOUSTIC, SOURCE_HARD_PRESSURE, 0, "...=....."},
        {METHOD_ACOUSTIC, SOURCE_HARD_PRESSURE, 1, "...-....."}, {METHOD_ACOUSTIC, SOURCE_ARBITRARY, 0, "...+....."}, {METHOD_ACOUSTIC, SOURCE_ARBITRARY, 1, "...-....."},
        {METHOD_ACOUSTIC, 42, 0, "...+....."}, {METHOD_ACOUSTIC, 42, 1, "...-....."},
        {METHOD_ELASTIC, SOURCE_OMNI, 0, "...+++..."}, {METHOD_ELASTIC, SOURCE_OMNI, 1, "...+++..."}, {METHOD_ELASTIC, SOURCE_X, 0, "+........"},
        {METHOD_ELASTIC, SOURCE_X, 1, "+........"}, {METHOD_ELASTIC, SOURCE_Y, 0, ".+......."}, {METHOD_ELASTIC, SOURCE_Y, 1, ".+......."},
        {METHOD_ELASTIC, SOURCE_Z, 0, "..-......"}, {METHOD_ELASTIC, SOURCE_Z, 1, "..-......"}, {METHOD_ELASTIC, SOURCE_X_DIPOLE, 1, "...+....."},
        {METHOD_ELASTIC, SOURCE_Y_DIPOLE, 1, "....+...."}, {METHOD_ELASTIC, SOURCE_Z_DIPOLE, 1, ".....-..."}, {METHOD_ELASTIC, SOURCE_HARD_PRESSURE, 0, "...+++..."},
        {METHOD_ELASTIC, SOURCE_HARD_PRESSURE, 1, "...+++..."}, {METHOD_ELASTIC, SOURCE_DOUBLE_COUPLE, 0, "......KKK"}, {METHOD_ELASTIC, SOURCE_ARBITRARY, 0, "...KKKKKK"},
        {METHOD_ELASTIC, SOURCE_FAULT_SLIP, 1, "...TTTTTT"}, {METHOD_ELASTIC, 42, 1, "...+++..."}, {METHOD_ORTHORHOMBIC, SOURCE_ARBITRARY, 0, "...KKKKKK"},
        {METHOD_ANISOTROPIC, SOURCE_Z, 1, "..-......"},
    };
    // Txx Tyy Tzz Txy Txz Tyz entries of the moment matrix and the tensor.
    const float K[6] = {2, 3, 4, 5, 6, 7}, T[6] = {8, 9, 10, 11, 12, 13};
    for (const Case& k : cases) {
        BackendSetup s;
        s.method = k.method;
        BackendFixture f(s);
        ASSERT_EQ(f.Allocate(), 0);
        CCalc3D_OMP& c = *f.calc;
        c.m_nSourceType = k.type;
        c.m_fK11 = K[0], c.m_fK22 = K[1], c.m_fK33 = K[2], c.m_fK12 = K[3], c.m_fK13 = K[4], c.m_fK23 = K[5];
        CShotTauK t;
        t.m_fK11 = T[0], t.m_fK22 = T[1], t.m_fK33 = T[2], t.m_fK12 = T[3], t.m_fK13 = T[4], t.m_fK23 = T[5];
        c.m_vFaultTensors.assign(1, t);
        c.m_vSourceCells[0].m_nFlags = k.flag;
        float* fields[9] = {c.m_pVx, c.m_pVy, c.m_pVz, c.m_pTxx, c.m_pTyy, c.m_pTzz, c.m_pTxy, c.m_pTxz, c.m_pTyz};
        const uint64_t cell = c.m_vSourceCells[0].m_nCell;
        for (float* p : fields)
            if (p)
                p[cell] = 5.0f;
        const int step = 20;
        const float smp = c.m_Signal.m_pSamples[step];
        ASSERT_NE(smp, 0.0f);
        ASSERT_EQ(c.ApplySignal(step), 0);
        for (int i = 0; i < 9; ++i) {
            const char e = k.expect[i];
            if (!fields[i]) {
                EXPECT_EQ(e, '.') << k.method << " type " << k.type << " field " << i << " absent";
                continue;
            }
            const float want = e == '+' ? 5 + smp
                             : e == '-' ? 5 - smp
                             : e == '=' ? smp
                             : e == 'K' ? 5 + smp * K[i - 3]
                             : e == 'T' ? 5 + smp * T[i - 3]
                                        : 5.0f;
            EXPECT_FLOAT_EQ(fields[i][cell], want)
                << k.method << " type " << k.type << " flag " << k.flag << " field " << i;
        }
    }
}

// The elastic omnidirectional source looks at the buoyancy one plane above;
// on the first plane there is none, and nothing before the array is read.
TEST(CpuBackendSource, OmnidirectionalElasticSourceNearTheTop) {
    struct Case {
        int z;
        bool airAbove;
        float sign;
    };
    const Case cases[] = {{5, false, 1.0f}, {5, true, -1.0f}, {0, false, 1.0f}};
    for (const Case& k : cases) {
        BackendSetup s;
        s.method = METHOD_ELASTIC;
        BackendFixture f(s);
        ASSERT_EQ(f.Allocate(), 0);
        CCalc3D_OMP& c = *f.calc;
        const uint64_t cell = f.Cell(7, 6, k.z);
        c.m_vSourceCells.assign(1, C3DShotPoint(cell, 0));
        if (k.airAbove)
            c.m_pDensity[f.Cell(7, 6, k.z - 1)] = 0.0f;
        c.ApplySignal(20);
        const float smp = c.m_Signal.m_pSamples[20];
        EXPECT_EQ(c.m_pTzz[cell], k.sign * smp) << k.z;
        EXPECT_EQ(c.m_pTxx[cell], k.sign * smp) << k.z;
    }
}

namespace {

std::string ReadAll(const char* name) {
    std::string b;
    if (FILE* fp = fopen(name, "rb")) {
        char buf[4096];
        size_t n;
        while ((n = fread(buf, 1, sizeof(buf), fp)) > 0)
            b.append(buf, n);
        fclose(fp);
    }
    return b;
}

void WriteAll(const char* name, const std::string& b) {
    FILE* fp = fopen(name, "wb");
    ASSERT_NE(fp, nullptr);
    fwrite(b.data(), 1, b.size(), fp);
    fclose(fp);
}

// A complete big-seismogram file altered one way at a time is refused with
// its message and a null gather; the intact file still reads back.
void CheckDamagedBigSeismogram(BackendFixture& f, const char* name) {
    const std::string good = ReadAll(name);
    ASSERT_GT(good.size(), 16u);
    auto patched = [&](size_t at, int32_t v) {
        std::string b = good;
        memcpy(&b[at], &v, sizeof(v));
        return b;
    };
    const int32_t nrec = (int32_t)f.calc->m_vReceiverCells.size();
    struct Case {
        const char* what;
        std::string bytes;
        std::string message;
    };
    const Case cases[] = {
        {"other rank", patched(4, 1),
         "Error! Unexpected format of file 'BigSeis-0(3).bin' : 821222!=821222 or 1!=0 or "},
        {"other receiver count", patched(8, nrec + 1), " or " + std::to_string(nrec + 1) + "!=" + std::to_string(nrec) + "."},
        {"bad magic", patched(0, 7), "Unexpected format of file 'BigSeis-0(3).bin' : 7!=821222"},
        {"short header", good.substr(0, 12), "Error! Unable to read file 'BigSeis-0(3).bin'."},
        {"missing record", good.substr(0, good.size() - 4), "Error! Unexpected end of file 'BigSeis-0(3).bin'"},
    };
    for (const Case& k : cases) {
        WriteAll(name, k.bytes);
        testing::internal::CaptureStdout();
        const float* g = f.calc->GrabShotgather('Z');
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(g, nullptr) << k.what;
        EXPECT_NE(out.find(k.message), std::string::npos) << k.what << ": " << out;
    }
    WriteAll(name, good);
    EXPECT_NE(f.calc->GrabShotgather('Z'), nullptr);
    // The read-back buffer cannot be had: a message and null, no exception.
    const size_t readBack = f.calc->m_vReceiverCells.size() * f.calc->m_nTraceLen * sizeof(float);
    f.calc->FreeMemory(false, false, true, false, false);
    g_failSize = readBack;
    testing::internal::CaptureStdout();
    const float* g = f.calc->GrabShotgather('X');
    const std::string out = testing::internal::GetCapturedStdout();
    g_failSize = 0;
    EXPECT_EQ(g, nullptr);
    EXPECT_NE(out.find("Error! Not enough memory for seismogram."), std::string::npos) << out;
}

}  // namespace

// Gathers recorded through the big-seismogram file equal those kept in
// memory, and the file has exactly its header and nt records.
TEST_F(CpuBackendFiles, BigSeismogramGivesIdenticalGathers) {
    std::vector<float> gathers[2];
    const int nrec = 5, nt = 30;
    for (int mode = 0; mode < 2; ++mode) {
        BackendSetup s;
        s.method = METHOD_ELASTIC;
        s.nrec = nrec;
        s.traceLen = nt;
        BackendFixture f(s);
        f.app.m_bBigSeismogram = mode == 1;
        f.app.m_nCurrentShot = 3;
        ASSERT_EQ(f.Allocate(), 0);
        ASSERT_EQ(f.calc->LoadModel(), 0);
        for (int it = 0; it < nt + 4; ++it)
            ASSERT_EQ(f.Step(it), 0);
        EXPECT_EQ(f.calc->m_nRecorded, (uint64_t)nt);
        if (mode == 1) {
            FILE* fp = fopen("BigSeis-0(3).bin", "rb");
            ASSERT_NE(fp, nullptr);
            f.calc->m_fpBigSeis.reset();
            fseek(fp, 0, SEEK_END);
            EXPECT_EQ(ftell(fp), 16 + 16L * nrec * nt);
            fclose(fp);
        }
        for (char comp : {'Z', 'X', 'Y', 'C'}) {
            const float* g = f.calc->GrabShotgather(comp);
            ASSERT_NE(g, nullptr);
            gathers[mode].insert(gathers[mode].end(), g, g + nrec * nt);
        }
        if (mode == 1)
            CheckDamagedBigSeismogram(f, "BigSeis-0(3).bin");
    }
    EXPECT_EQ(gathers[0], gathers[1]);
    float peak = 0;
    for (float v : gathers[0])
        peak = std::max(peak, std::fabs(v));
    EXPECT_GT(peak, 0.0f);
}

// Recording: row t of every buffer holds sample t of each receiver; C is the
// pressure-like stress (acoustic) or the mean normal stress. After nt
// samples nothing more is recorded.
TEST(CpuBackendRecording, ComponentsBySampleRows) {
    for (int method : {METHOD_ACOUSTIC, METHOD_ELASTIC}) {
        BackendSetup s;
        s.method = method;
        s.nrec = 3;
        s.traceLen = 2;
        BackendFixture f(s);
        ASSERT_EQ(f.Allocate(), 0);
        CCalc3D_OMP& c = *f.calc;
        auto value = [](int t, int r, int comp) { return 0.25f * (1 + comp) + t + 10.0f * r; };
        float* fields[6] = {c.m_pVx, c.m_pVy, c.m_pVz, c.m_pTxx, c.m_pTyy, c.m_pTzz};
        for (int t = 0; t < 3; ++t) {
            for (int r = 0; r < s.nrec; ++r)
                for (int comp = 0; comp < 6; ++comp)
                    if (fields[comp])
                        fields[comp][c.m_vReceiverCells[r]] = value(t, r, comp);
            EXPECT_EQ(c.RecordSeismogram(), 0);
        }
        EXPECT_EQ(c.m_nRecorded, 2u);
        const float* gathers[4] = {c.GrabShotgather('X'), c.GrabShotgather('Y'), c.GrabShotgather('Z'),
                                   c.GrabShotgather('C')};
        for (int t = 0; t < 2; ++t)
            for (int r = 0; r < s.nrec; ++r) {
                const int p = t * s.nrec + r;
                for (int comp = 0; comp < 3; ++comp)
                    EXPECT_EQ(gathers[comp][p], value(t, r, comp) * 15000.0f) << method << " " << comp;
                const float mean = ((value(t, r, 3) + value(t, r, 4)) + value(t, r, 5)) / 3.0f;
                EXPECT_EQ(gathers[3][p], method == METHOD_ACOUSTIC ? value(t, r, 3) : mean) << method;
            }
    }
}

// A shot without receivers has no buffers and no file, and recording leaves
// the counter at 0.
TEST_F(CpuBackendFiles, ShotWithoutReceiversRecordsNothing) {
    BackendSetup s;
    s.traceLen = 10;
    BackendFixture f(s);
    f.app.m_bBigSeismogram = true;
    ASSERT_EQ(f.Allocate(), 0);
    for (float* p : {f.calc->m_pSeisX, f.calc->m_pSeisY, f.calc->m_pSeisZ, f.calc->m_pSeisC})
        EXPECT_EQ(p, nullptr);
    EXPECT_EQ(f.calc->RecordSeismogram(), 0);
    EXPECT_EQ(f.calc->m_nRecorded, 0u);
    EXPECT_EQ(access("BigSeis-0(0).bin", F_OK), -1);
}

// A big-seismogram file that cannot be created switches the run to memory
// recording with one error, and the shot still records.
TEST_F(CpuBackendFiles, BigSeismogramFileNotCreatedFallsBackToMemory) {
    ASSERT_EQ(mkdir("BigSeis-0(0).bin", 0755), 0);  // a directory in the way
    BackendSetup s;
    s.nrec = 2;
    s.traceLen = 4;
    BackendFixture f(s);
    f.app.m_bBigSeismogram = true;
    testing::internal::CaptureStdout();
    const int rc = f.Allocate();
    const std::string out = testing::internal::GetCapturedStdout();
    ASSERT_EQ(rc, 0);
    EXPECT_NE(out.find("Error! Unable to open file BigSeis-0(0).bin for writing. Using normal seismogram mode\n"
                       "The system's reason: Is a directory.\n"),
              std::string::npos)
        << out;
    EXPECT_FALSE(f.app.m_bBigSeismogram);
    EXPECT_FALSE(f.calc->m_fpBigSeis);
    for (int it = 0; it < 4; ++it) {
        f.calc->m_pTxx[f.calc->m_vReceiverCells[1]] = (float)it;
        ASSERT_EQ(f.calc->RecordSeismogram(), 0);
    }
    const float* c = f.calc->GrabShotgather('C');
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c[3 * 2 + 1], 3.0f);
}

// A section moved off the grid by [Snapshot] Y Offset is clipped to the
// grid edge instead of being read out of bounds.
TEST(CpuBackendSnapshot, SectionOffsetOutsideGridIsClipped) {
    struct Case {
        double offset;
        int row;
    };
    BackendSetup s;
    BackendFixture f(s);
    ASSERT_EQ(f.Allocate(), 0);
    CCalc3D_OMP& c = *f.calc;
    for (uint64_t i = 0; i < (uint64_t)s.nx * s.ny * s.nz; ++i)
        c.m_pVz[i] = (float)i;
    const Case cases[] = {{0.0, s.ny / 2}, {1e6, s.ny - 1}, {-1e6, 0}};
    for (const Case& k : cases) {
        c.m_dSnapYOffset = k.offset;
        const float* sec = c.Grab2DSnapshot('X', 'Z');
        ASSERT_NE(sec, nullptr);
        for (int z : {0, s.nz - 1})
            EXPECT_EQ(sec[z * s.nx + 3], c.m_pVz[f.Cell(3, k.row, z)] * 15000.0f) << k.offset;
    }
    c.m_dSnapYOffset = 0;
    const float* p = c.Grab2DSnapshot('Y', 'C');  // acoustic: the pressure itself
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p[0], c.m_pTxx[f.Cell(s.nx / 2, 0, 0)]);
}

// 3D snapshot nodes lie on the snapshot steps from the box's first cell,
// each taking the cell at its position (the next one at a half); in depth
// the lattice runs from the whole grid's level m_nSnap3DZ0, and planes
// beyond the local slab give zeros.
TEST(CpuBackendSnapshot, LatticeSampling) {
    BackendSetup s;
    s.method = METHOD_ELASTIC;
    BackendFixture f(s);
    ASSERT_EQ(f.Allocate(), 0);
    CCalc3D_OMP& c = *f.calc;
    auto v = [](int x, int y, int z) { return (float)(x + 100 * y + 10000 * z); };
    for (int z = 0; z < s.nz; ++z)
        for (int y = 0; y < s.ny; ++y)
            for (int x = 0; x < s.nx; ++x)
                c.m_pVz[f.Cell(x, y, z)] = v(x, y, z);
    struct Case {
        double rx, rz;  // cells per node along x (y: 1) and z
        int k0;         // the whole lattice's level of the first
        CCubeN box;
        C3DSizeN size;
        std::vector<int> xs, zs;  // cell offsets of the nodes from the box's first cell
    };
    const Case cases[] = {
        {1, 1, 0, CCubeN(2, 3, 4, 5, 7, 9), C3DSizeN(6, 5, 4), {0, 1, 2, 3, 4, 5}, {0, 1, 2, 3}},
        {2, 1, 0, CCubeN(1, 0, 0, 2, 1, 6), C3DSizeN(4, 2, 2), {0, 2, 4, 6}, {0, 1}},
        {1.5, 2, 0, CCubeN(1, 0, 3, 3, 1, 8), C3DSizeN(4, 2, 2), {0, 2, 3, 5}, {0, 2}},
        // Levels 1.5 cells apart from level 1 (cell 2): levels 2, 3, 4 at 3, 5, 6.
        {1, 1.5, 1, CCubeN(5, 0, 0, 9, 1, 1), C3DSizeN(2, 2, 4), {0, 1}, {0, 1, 3, 4}},
        {1, 1, 0, CCubeN(12, 0, 0, 19, 1, 1), C3DSizeN(2, 2, 8), {0, 1}, {0, 1, 2, 3, 4, 5, 6, 7}},  // 16..19 below
    };
    for (Case k : cases) {
        ASSERT_EQ((int)k.xs.size(), k.size.nx);
        ASSERT_EQ((int)k.zs.size(), k.size.nz);
        c.m_dSnap3DStep[0] = k.rx * c.m_dStep;
        c.m_dSnap3DStep[1] = c.m_dStep;
        c.m_dSnap3DStep[2] = k.rz * c.m_dStep;
        c.m_nSnap3DZ0 = k.k0;
        std::unique_ptr<float[]> out(c.Grab3DSnapshot(k.box, k.size, 'Z'));
        ASSERT_NE(out, nullptr);
        for (int kz = 0; kz < k.size.nz; ++kz)
            for (int j = 0; j < k.size.ny; ++j)
                for (int i = 0; i < k.size.nx; ++i) {
                    const int x = k.box.x0 + k.xs[i], y = k.box.y0 + j, z = k.box.z0 + k.zs[kz];
                    const float want = z < s.nz ? v(x, y, z) * 15000.0f : 0.0f;
                    EXPECT_EQ(out[((uint64_t)kz * k.size.ny + j) * k.size.nx + i], want)
                        << k.rx << "/" << k.rz << " node " << i << "," << j << "," << kz;
                }
    }
}

// The component letters of both snapshot grabs: 'C' is the mean normal stress
// (times the float nearest 1/3) in elastic runs and the pressure itself in
// acoustic ones; the digits pick one stress unscaled; an absent array gives
// null.
TEST(CpuBackendSnapshot, ComponentLetters) {
    for (int method : {METHOD_ACOUSTIC, METHOD_ELASTIC}) {
        BackendSetup s;
        s.method = method;
        BackendFixture f(s);
        ASSERT_EQ(f.Allocate(), 0);
        CCalc3D_OMP& c = *f.calc;
        const uint64_t cells = (uint64_t)s.nx * s.ny * s.nz;
        float* stresses[6] = {c.m_pTxx, c.m_pTyy, c.m_pTzz, c.m_pTxy, c.m_pTxz, c.m_pTyz};
        for (int a = 0; a < 6; ++a)
            if (stresses[a])
                for (uint64_t i = 0; i < cells; ++i)
                    stresses[a][i] = 0.1f * (a + 1) + 1e-4f * (float)i;
        const int y = s.ny / 2;  // the shot's row
        const float* sec = c.Grab2DSnapshot('X', 'C');
        ASSERT_NE(sec, nullptr);
        CCubeN box(0, y, 0, s.nz - 1, y, s.nx - 1);
        C3DSizeN size(s.nx, 1, s.nz);
        std::unique_ptr<float[]> cube(c.Grab3DSnapshot(box, size, 'C'));
        std::unique_ptr<float[]> shear(c.Grab3DSnapshot(box, size, '5'));
        ASSERT_NE(cube, nullptr);
        EXPECT_EQ(shear == nullptr, method == METHOD_ACOUSTIC);
        for (int z = 0; z < s.nz; ++z)
            for (int x = 0; x < s.nx; ++x) {
                const uint64_t i = f.Cell(x, y, z);
                const float want = method == METHOD_ACOUSTIC
                                       ? c.m_pTxx[i]
                                       : ((c.m_pTxx[i] + c.m_pTyy[i]) + c.m_pTzz[i]) * (1.0f / 3.0f);
                EXPECT_EQ(sec[z * s.nx + x], want) << method;
                EXPECT_EQ(cube[z * s.nx + x], want) << method;
                if (shear) {
                    EXPECT_EQ(shear[z * s.nx + x], c.m_pTyz[i]);
                }
            }
    }
}

// The stress steps report a bad mid-row sample, a NaN or an infinity (an
// overflowed value), with and without relaxation mechanisms; the largest
// finite value is no instability.
TEST(CpuBackendUpdate, UnstableSampleIsReported) {
    struct Case {
        int method, L;
        float bad;
        int expect;
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    const float big = std::numeric_limits<float>::max();
    const Case cases[] = {{METHOD_ACOUSTIC, 0, nan, -150}, {METHOD_ACOUSTIC, 0, inf, -150}, {METHOD_ACOUSTIC, 0, -inf, -150},
                          {METHOD_ACOUSTIC, 0, big, 0},    {METHOD_ELASTIC, 0, nan, -150},  {METHOD_ELASTIC, 0, inf, -150},
                          {METHOD_ELASTIC, 0, 1.0f, 0},    {METHOD_ELASTIC, 2, nan, -150},  {METHOD_ELASTIC, 2, -inf, -150},
                          {METHOD_ELASTIC, 2, 1.0f, 0}};
    for (const Case& k : cases) {
        BackendSetup s;
        s.method = k.method;
        s.viscoL = k.L;
        BackendFixture f(s);
        ASSERT_EQ(f.Allocate(), 0);
        CCalc3D_OMP& c = *f.calc;
        // Row z = 5, y = 6 of the box x 2..21: the tested sample is x = 11.
        c.m_pTxx[f.Cell(11, 6, 5)] = k.bad;
        const int rc = k.method == METHOD_ACOUSTIC ? c.PropagateAcoWaveTau(5, 6, 2, 5, 6, 21)
                                       : c.PropagateElaWaveTau(5, 6, 2, 5, 6, 21);
        EXPECT_EQ(rc, k.expect) << k.method << " L=" << k.L << " " << k.bad;
    }
}

// The anisotropic stress steps run only where their method allocated the
// stiffness arrays: the orthorhombic step from METHOD_ORTHORHOMBIC on, the
// tilted one for METHOD_ANISOTROPIC. A refused call returns -1 and writes nothing.
TEST(CpuBackendUpdate, AnisotropicStepsNeedTheirMethodsArrays) {
    struct Case {
        int method, ort, ani;
    };
    const Case cases[] = {{METHOD_ACOUSTIC, -1, -1},
                          {METHOD_ELASTIC, -1, -1},
                          {METHOD_ORTHORHOMBIC, 0, -1},
                          {METHOD_ANISOTROPIC, 0, 0}};
    for (const Case& k : cases) {
        BackendSetup s;
        s.method = k.method;
        BackendFixture f(s);
        ASSERT_EQ(f.Allocate(), 0);
        CCalc3D_OMP& c = *f.calc;
        // A velocity gradient the steps would turn into stress.
        for (int z = 0; z < s.nz; ++z)
            for (int y = 0; y < s.ny; ++y)
                for (int x = 0; x < s.nx; ++x)
                    c.m_pVx[f.Cell(x, y, z)] = 1e-3f * x;
        if (c.m_pC11)
            for (uint64_t i = 0; i < (uint64_t)s.nx * s.ny * s.nz; ++i)
                c.m_pC11[i] = c.m_pC12[i] = c.m_pC13[i] = 1.0f;
        const uint64_t mid = f.Cell(8, 8, 8);
        EXPECT_EQ(c.PropagateOrtWaveTau(6, 6, 6, 10, 10, 10), k.ort) << k.method;
        EXPECT_EQ(c.m_pTxx[mid] != 0.0f, k.ort == 0) << k.method;
        c.m_pTxx[mid] = 0.0f;
        EXPECT_EQ(c.PropagateAniWaveTau(6, 6, 6, 10, 10, 10), k.ani) << k.method;
        EXPECT_EQ(c.m_pTxx[mid] != 0.0f, k.ani == 0) << k.method;
    }
}

TEST(CpuBackendPlanes, CodesAddressLiveFields) {
    struct Case {
        int method, code;
        bool ok;
    };
    const Case cases[] = {{METHOD_ELASTIC, 0, false}, {METHOD_ELASTIC, 10, false}, {METHOD_ELASTIC, PLANE_TZZ, true},  {METHOD_ELASTIC, PLANE_TXX, true},
                          {METHOD_ACOUSTIC, PLANE_TZZ, false}, {METHOD_ACOUSTIC, PLANE_TYY, false},  {METHOD_ACOUSTIC, PLANE_TYZ, false}, {METHOD_ACOUSTIC, PLANE_TXX, true}};
    for (const Case& k : cases) {
        BackendSetup s;
        s.method = k.method;
        BackendFixture f(s);
        ASSERT_EQ(f.Allocate(), 0);
        CCalc3D_OMP& c = *f.calc;
        float* p = reinterpret_cast<float*>(&c);
        const int rc = c.GetCalcPlane(k.code, 3, 4, &p, false);
        EXPECT_EQ(rc == 0, k.ok) << k.code;
        if (!k.ok) {
            EXPECT_EQ(p, nullptr);
            continue;
        }
        float* base = k.code == 4 ? c.m_pTzz : c.m_pTxx;
        EXPECT_EQ(p, base + 3 * s.nx * s.ny);
    }
}

// Time fields: a node keeps the time at which it saw its largest value.
TEST(CpuBackendTimeField, KeepsTimeOfLargestValue) {
    BackendSetup s;
    s.method = METHOD_ELASTIC;
    s.timeFields = 3;
    BackendFixture f(s);
    ASSERT_EQ(f.Allocate(), 0);
    CCalc3D_OMP& c = *f.calc;
    // Node (1, 0, 0) samples cell (border + 2, border, border).
    const uint64_t cell = f.Cell(c.m_nBorder + 2, c.m_nBorder, c.m_nBorder);
    const float v[3] = {1.0f, 3.0f, 2.0f};
    for (int i = 0; i < 3; ++i) {
        c.m_dTimeNow = 0.1 * (i + 1);
        c.m_pVz[cell] = v[i];
        ASSERT_EQ(c.PropagateTimeField(), 0);
    }
    EXPECT_EQ(c.GrabTimeField(0)[1], 0.2f);
    EXPECT_EQ(c.GrabTimeField(0)[0], 0.0f);
    EXPECT_EQ(c.GrabTimeField(1)[1], 0.2f);
    c.m_nTimeFieldType = 0;
    EXPECT_EQ(c.PropagateTimeField(), 1);
}

// A slab of a depth-partitioned group samples the whole grid's time-field
// levels from m_nTfZ0 on, each on the plane a single process samples for it
// (the border plus the level's lattice offset), here in slab coordinates.
TEST(CpuBackendTimeField, SlabLevelsFollowTheWholeGrid) {
    struct Case {
        int groupSize, groupRank, z0Global, firstLevel;
        double step;  // time-field dz
    };
    const Case cases[] = {{1, 0, 0, 0, 20}, {2, 1, 5, 2, 20}, {2, 1, 3, 1, 15}, {3, 2, 7, 4, 15}};
    for (const Case& k : cases) {
        BackendSetup s;
        s.method = METHOD_ELASTIC;
        s.timeFields = 1;
        BackendFixture f(s);
        f.app.m_nGroupSize = k.groupSize;
        f.app.m_nGroupRank = k.groupRank;
        ASSERT_EQ(f.Allocate(), 0);
        CCalc3D_OMP& c = *f.calc;
        c.m_dTfStep[2] = k.step;
        c.m_nZ0Global = k.z0Global;
        c.m_nTfZ0 = k.firstLevel;
        // Level 1 of the slab: whole level firstLevel + 1, (firstLevel + 1)
        // steps below the whole grid's first level, truncated to a cell.
        const int global = c.m_nBorder + (int)((k.firstLevel + 1) * k.step / c.m_dStep);
        const int local = global - k.z0Global;
        ASSERT_GT(local, 0);
        ASSERT_LT(local + 1, s.nz);
        c.m_pVz[f.Cell(c.m_nBorder, c.m_nBorder, local)] = 1.0f;
        c.m_pVz[f.Cell(c.m_nBorder, c.m_nBorder, local - 1)] = 2.0f;  // not level 1's plane
        c.m_dTimeNow = 0.5;
        ASSERT_EQ(c.PropagateTimeField(), 0);
        const int node = (1 * c.m_nTfSize[1] + 0) * c.m_nTfSize[0] + 0;
        EXPECT_EQ(c.GrabTimeField(0)[node], 0.5f) << k.groupSize << "/" << k.groupRank;
        EXPECT_EQ(c.m_pTfMax[0][node], 1.0f) << k.groupSize << "/" << k.groupRank;
    }
}
