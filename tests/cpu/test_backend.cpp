// The CPU back-end object: memory, sources, recording, snapshots, planes.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <new>
#include <string>

#include "backend_fixture.h"

// Bytes obtained through array new while counting is on: an independent
// measure of what an allocation really takes.
static std::atomic<bool> g_count{false};
static std::atomic<uint64_t> g_bytes{0};

void* operator new[](size_t n, const std::nothrow_t&) noexcept {
    if (g_count)
        g_bytes += n;
    return std::malloc(n ? n : 1);
}
void* operator new[](size_t n) {
    if (g_count)
        g_bytes += n;
    void* p = std::malloc(n ? n : 1);
    if (!p)
        throw std::bad_alloc();
    return p;
}
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete[](void* p, size_t) noexcept { std::free(p); }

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

// Source injection by method, type and free-surface flag; every field
// starts at 5 and the sample is s.
TEST(CpuBackendSource, InjectionTable) {
    struct Case {
        int method, type, flag;
        const char* expect;  // per field Vx Vy Vz Txx Tyy Tzz Txy Txz Tyz: + - = (set) or .
    };
    const Case cases[] = {
        {101, 0, 0, "...+....."}, {101, 0, 1, "...-....."}, {101, 1, 0, "-........"},
        {101, 1, 1, "+........"}, {101, 3, 1, "..-......"}, {101, 7, 0, "...=....."},
        {101, 7, 1, "...-....."}, {102, 0, 0, "...+++..."}, {102, 1, 1, "+........"},
        {102, 2, 0, ".+......."}, {102, 3, 0, "..-......"}, {102, 4, 0, "...+....."},
        {102, 5, 0, "....+...."}, {102, 6, 0, ".....-..."}, {102, 7, 0, "...+++..."},
        {102, 8, 0, "......+++"}, {102, 9, 0, "...++++++"}, {102, 10, 0, "...++++++"},
    };
    for (const Case& k : cases) {
        BackendSetup s;
        s.method = k.method;
        BackendFixture f(s);
        ASSERT_EQ(f.Allocate(), 0);
        CCalc3D_OMP& c = *f.calc;
        c.m_nSourceType = k.type;
        c.m_fK11 = c.m_fK22 = c.m_fK33 = c.m_fK12 = c.m_fK13 = c.m_fK23 = 1.0f;
        CShotTauK t;
        t.m_fK11 = t.m_fK22 = t.m_fK33 = t.m_fK12 = t.m_fK13 = t.m_fK23 = 1.0f;
        c.m_vFaultTensors.assign(1, t);
        c.m_vSourceCells[0].m_nFlags = k.flag;
        float* fields[9] = {c.m_pVx, c.m_pVy, c.m_pVz, c.m_pTxx, c.m_pTyy, c.m_pTzz, c.m_pTxy, c.m_pTxz, c.m_pTyz};
        const uint64_t cell = c.m_vSourceCells[0].m_nCell;
        for (float* p : fields)
            if (p)
                p[cell] = 5.0f;
        const int step = 20;
        const float smp = c.m_Signal.m_pSamples[step];
        ASSERT_EQ(c.ApplySignal(step), 0);
        for (int i = 0; i < 9; ++i) {
            if (!fields[i])
                continue;
            const char e = k.expect[i];
            const float want = e == '+' ? 5 + smp : e == '-' ? 5 - smp : e == '=' ? smp : 5.0f;
            EXPECT_EQ(fields[i][cell], want) << k.method << " type " << k.type << " flag " << k.flag << " field " << i;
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

class CpuBackendFiles : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/kelvo-cpu-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
        ASSERT_EQ(getcwd(old, sizeof(old)) != nullptr, true);
        ASSERT_EQ(chdir(dir.c_str()), 0);
    }
    void TearDown() override {
        if (chdir(old) != 0)
            return;
        std::string cmd = "rm -rf '" + dir + "'";
        if (std::system(cmd.c_str()) != 0)
            return;
    }
    std::string dir;
    char old[4096];
};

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
        if (mode == 1) {  // a file of another rank is refused
            f.app.m_nNode = 1;
            EXPECT_EQ(f.calc->GrabShotgather('Z'), nullptr);
        }
    }
    EXPECT_EQ(gathers[0], gathers[1]);
    float peak = 0;
    for (float v : gathers[0])
        peak = std::max(peak, std::fabs(v));
    EXPECT_GT(peak, 0.0f);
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

// The stress steps report a bad mid-row sample: NaN for every method,
// infinity only for the elastic one (the acoustic test keeps its rule).
TEST(CpuBackendUpdate, UnstableSampleIsReported) {
    struct Case {
        int method;
        float bad;
        int expect;
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    const Case cases[] = {{101, nan, -150}, {101, inf, 0}, {102, nan, -150}, {102, inf, -150}, {102, 1.0f, 0}};
    for (const Case& k : cases) {
        BackendSetup s;
        s.method = k.method;
        BackendFixture f(s);
        ASSERT_EQ(f.Allocate(), 0);
        CCalc3D_OMP& c = *f.calc;
        // Row z = 5, y = 6 of the box x 2..21: the tested sample is x = 11.
        c.m_pTxx[f.Cell(11, 6, 5)] = k.bad;
        const int rc = k.method == 101 ? c.PropagateAcoWaveTau(5, 6, 2, 5, 6, 21)
                                       : c.PropagateElaWaveTau(5, 6, 2, 5, 6, 21);
        EXPECT_EQ(rc, k.expect) << k.method << " " << k.bad;
    }
}

TEST(CpuBackendUpdate, AnisotropicStepsNotYetAvailable) {
    BackendSetup s;
    s.method = METHOD_ELASTIC;
    BackendFixture f(s);
    ASSERT_EQ(f.Allocate(), 0);
    EXPECT_NE(f.calc->PropagateOrtWaveTau(2, 2, 2, 5, 5, 5), 0);
    EXPECT_NE(f.calc->PropagateAniWaveTau(2, 2, 2, 5, 5, 5), 0);
}

TEST(CpuBackendPlanes, CodesAddressLiveFields) {
    struct Case {
        int method, code;
        bool ok;
    };
    const Case cases[] = {{102, 0, false}, {102, 10, false}, {102, 4, true},
                          {102, 5, true},  {101, 6, false},  {101, 5, true}};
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
