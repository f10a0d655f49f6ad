// The GPU back-end object over the emulated device module: memory reports
// and figures, what it allocates, the upload of the source cell, recording,
// read-backs, plane buffers and the error box.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <string>

#include "CUDA/Calc3D_CUDA.h"
#include "CUDA/kcu_runtime.h"
#include "CUDA/kelvo_cuda_state.h"
#include "foundation/os_utils.h"

namespace {

class GpuBackend : public ::testing::Test {
protected:
    void SetUp() override
    {
        app.m_nMethod = METHOD_ACOUSTIC;
        calc.reset(new CCalc3D_CUDA(app));
        calc->m_nNx = 12;
        calc->m_nNy = 10;
        calc->m_nNz = 9;
        calc->m_nNzGlobal = 9;
        calc->m_nBorder = 3;
        calc->m_nPml = 2;
        calc->m_bPML = false;
        calc->m_dStep = 10;
        calc->m_dDt = 0.001;
        calc->m_cubeGrid = CCubeR(0, 0, 0, 110, 90, 80);
        calc->m_ptShot = C3DPointR(55, 45, 0);
    }
    void TearDown() override { calc.reset(); }

    // AllocateMemory with its console text.
    int Allocate(bool estimate, bool quiet = false)
    {
        testing::internal::CaptureStdout();
        const int rc = calc->AllocateMemory(estimate, quiet);
        out = testing::internal::GetCapturedStdout();
        return rc;
    }
    void Receivers(int n, uint64_t samples)
    {
        calc->m_vReceiverCells.clear();
        for (int i = 0; i < n; ++i)
            calc->m_vReceiverCells.push_back((uint64_t)(4 * 120 + 5 * 12 + 2 + i));
        calc->m_nTraceLen = samples;
    }
    bool Has(const std::string& text) const { return out.find(text) != std::string::npos; }

    CKelvoAppSettings app;
    std::unique_ptr<CCalc3D_CUDA> calc;
    std::string out;
};

TEST_F(GpuBackend, EstimateOnlyReportsAndStoresTheGpuFigures)
{
    app.m_nGpuMemoryGB = 4;
    ASSERT_EQ(Allocate(true), 0);
    EXPECT_TRUE(Has(" Memory on Host ")) << out;
    EXPECT_TRUE(Has(" Memory on GPU ")) << out;
    EXPECT_TRUE(Has("Available = 4096 MB (Configured)\n")) << out;
    EXPECT_EQ(app.m_dMemAvailMB, 4096);
    EXPECT_DOUBLE_EQ(app.m_dMemNeededMB, calc->EstimateMemory().gpuTotal);
    EXPECT_EQ(calc->m_pVp, nullptr);
    EXPECT_EQ(calc->m_pScratch, nullptr);
}

// Without GpuMemoryGB and without a census figure the GPU total stands
// alone and the estimate stores 0 as available; the host figure is the
// machine's, not marked as configured.
TEST_F(GpuBackend, NoGpuMemoryFigure)
{
    app.m_nDevice = 7;  // no census entry
    ASSERT_EQ(Allocate(true), 0);
    const GpuMemoryEstimate e = calc->EstimateMemory();
    char line[128];
    snprintf(line, sizeof(line), "Total Required = %1.0f MB\n", e.gpuTotal);
    EXPECT_TRUE(Has(line)) << out;
    EXPECT_EQ(app.m_dMemAvailMB, 0);
    EXPECT_FALSE(Has("(Configured)")) << out;
}

// The driver census figure of the process's device is its memory.
TEST_F(GpuBackend, CensusFigureOfTheDevice)
{
    os::m_arCUDA_Memory = {2048, 3072};
    app.m_nDevice = 1;
    ASSERT_EQ(Allocate(true), 0);
    os::m_arCUDA_Memory.clear();
    EXPECT_EQ(app.m_dMemAvailMB, 3072);
    EXPECT_TRUE(Has("Available = 3072 MB\n")) << out;
}

TEST_F(GpuBackend, ViscoElasticLinesAndFigures)
{
    app.m_nMethod = METHOD_ELASTIC;
    calc->m_nViscoL = 2;
    ASSERT_EQ(Allocate(true), 0);
    const GpuMemoryEstimate e = calc->EstimateMemory();
    char host[128], gpu[128];
    snprintf(host, sizeof(host), "Visco-elastic model, L=2, 6x%1.2f MB", e.cellMB);
    snprintf(gpu, sizeof(gpu), "Visco-elastic components, L=2, 18x%1.2f MB", e.cellMB);
    EXPECT_TRUE(Has(host)) << out;
    EXPECT_TRUE(Has(gpu)) << out;
    // Model grids: Vp, density, Vs, less one for the relaxation records.
    EXPECT_EQ(e.nModel, 2);
    EXPECT_DOUBLE_EQ(e.gpuTotal, e.model + 9 * e.cellMB + 18 * e.cellMB);
}

TEST_F(GpuBackend, AcousticAllocatesOnlyItsFourHostArrays)
{
    Receivers(3, 20);
    ASSERT_EQ(Allocate(false, true), 0);
    EXPECT_NE(calc->m_pVp, nullptr);
    EXPECT_NE(calc->m_pDensity, nullptr);
    EXPECT_NE(calc->m_pScratch, nullptr);
    EXPECT_NE(calc->m_pSeisHost, nullptr);
    for (const void* p : {(const void*)calc->m_pVs, (const void*)calc->m_pQ, (const void*)calc->m_pVisco,
                          (const void*)calc->m_pTimeFieldHost, (const void*)calc->m_pPmlAxLo,
                          (const void*)calc->m_pC11})
        EXPECT_EQ(p, nullptr);
}

TEST_F(GpuBackend, HostChecksRefuseBeforeAllocating)
{
    app.m_nGpuMemoryGB = 1;
    calc->m_nNx = calc->m_nNy = calc->m_nNz = 600;  // far beyond 1 GB on the GPU
    ASSERT_EQ(Allocate(false, true), 1);
    EXPECT_TRUE(Has("Error! Not enough memory on the GPU card. Requested ")) << out;
    EXPECT_EQ(calc->m_pVp, nullptr);
}

// A shot without source cells uploads the shot point's column one plane
// below the halo, kept inside the grid when the point lies outside it.
TEST_F(GpuBackend, SourceCellFromTheShotPoint)
{
    const struct {
        double x, y;
        int ix, iy;
    } cases[] = {{55, 45, 6, 5}, {-300, 45, 0, 5}, {55, 900, 6, 9}, {1e30, -1e30, 11, 0}};
    for (const auto& c : cases) {
        calc->m_ptShot = C3DPointR(c.x, c.y, 0);
        ASSERT_EQ(Allocate(false, true), 0);
        ASSERT_EQ(calc->AllocateMemorySeismogram(), 0);
        ASSERT_EQ(calc->LoadModel(), 0);
        const uint64_t expected = (uint64_t)12 * 10 * (calc->m_nHalf + 1) + 12 * c.iy + c.ix;
        EXPECT_EQ(kelvo_cuda::a3cfg.src.m_nCell, expected) << c.x << ", " << c.y;
        EXPECT_EQ(kelvo_cuda::a3cfg.src.m_nFlags, 0);
    }
}

// A shot without receivers and with several source cells after a shot
// with receivers: the device takes the new counts and the upload succeeds.
TEST_F(GpuBackend, ShotWithoutReceiversAfterOneWithThem)
{
    Receivers(3, 4);
    ASSERT_EQ(Allocate(false, true), 0);
    ASSERT_EQ(calc->AllocateMemorySeismogram(), 0);
    ASSERT_EQ(calc->LoadModel(), 0);
    Receivers(0, 4);
    calc->m_vSourceCells = {C3DShotPoint(500, 0), C3DShotPoint(501, 1)};
    ASSERT_EQ(Allocate(false, true), 0);
    ASSERT_EQ(calc->AllocateMemorySeismogram(), 0);
    testing::internal::CaptureStdout();
    EXPECT_EQ(calc->LoadModel(), 0);
    out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out, "");
}

TEST_F(GpuBackend, RecordingStopsAtTheTraceLength)
{
    Receivers(2, 3);
    ASSERT_EQ(Allocate(false, true), 0);
    ASSERT_EQ(calc->AllocateMemorySeismogram(), 0);
    ASSERT_EQ(calc->LoadModel(), 0);
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(calc->RecordSeismogram(), 0);
    EXPECT_EQ(calc->m_nRecorded, 3u);
    Receivers(0, 3);
    calc->m_nRecorded = 0;
    EXPECT_EQ(calc->RecordSeismogram(), 0);
    EXPECT_EQ(calc->m_nRecorded, 0u);
}

// A NaN or an infinity (an overflowed value) in a recorded component gives
// the instability warning only.
TEST_F(GpuBackend, NaNInAGatherIsTheInstabilityWarning)
{
    for (float bad : {NAN, INFINITY, -INFINITY}) {
        SCOPED_TRACE(bad);
        SetUp();  // a fresh back-end
        Receivers(2, 2);
        ASSERT_EQ(Allocate(false, true), 0);
        ASSERT_EQ(calc->AllocateMemorySeismogram(), 0);
        ASSERT_EQ(calc->LoadModel(), 0);
        float* plane = nullptr;
        ASSERT_EQ(calc->GetCalcPlane(3, 4, 4, &plane, false), 0);
        plane[5 * 12 + 2] = bad;
        ASSERT_EQ(calc->SetCalcPlane(3, 4, 4, plane), 0);
        ASSERT_EQ(calc->RecordSeismogram(), 0);
        testing::internal::CaptureStdout();
        EXPECT_EQ(calc->GrabShotgather('Z'), nullptr);
        out = testing::internal::GetCapturedStdout();
        EXPECT_TRUE(Has("The calculation scheme is unstable")) << out;
        EXPECT_FALSE(Has("DETAILS")) << out;
        EXPECT_TRUE(calc->m_bUnstableReadBack) << "the shot must end as an unstable one";
        testing::internal::CaptureStdout();
        EXPECT_EQ(calc->GrabShotgather('X'), calc->m_pSeisHost);
        out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(out, "");
        calc->FreeCalcPlane(&plane);
        ASSERT_EQ(Allocate(false, true), 0);
        EXPECT_FALSE(calc->m_bUnstableReadBack) << "the next shot starts stable";
    }
}

TEST_F(GpuBackend, PlaneBuffers)
{
    ASSERT_EQ(Allocate(false, true), 0);
    ASSERT_EQ(calc->AllocateMemorySeismogram(), 0);
    ASSERT_EQ(calc->LoadModel(), 0);
    const size_t plane = 12 * 10;
    // Receive-only: allocated and zeroed without the device.
    float* buf = nullptr;
    ASSERT_EQ(calc->GetCalcPlane(1, 0, 1, &buf, true), 0);
    ASSERT_NE(buf, nullptr);
    for (size_t i = 0; i < 2 * plane; ++i)
        ASSERT_EQ(buf[i], 0.0f);
    // Reused while large enough; a larger range gets a larger buffer.
    float* first = buf;
    buf[0] = 7;
    ASSERT_EQ(calc->SetCalcPlane(5, 2, 3, buf), 0);
    ASSERT_EQ(calc->GetCalcPlane(5, 2, 2, &buf, false), 0);
    EXPECT_EQ(buf, first);
    EXPECT_EQ(buf[0], 7.0f);
    ASSERT_EQ(calc->GetCalcPlane(5, 0, 8, &buf, false), 0);
    EXPECT_EQ(buf[2 * plane], 7.0f);  // plane 2 of the whole grid
    buf[9 * plane - 1] = 1;           // the whole larger buffer is ours
    // Ranges outside the grid, unknown codes and foreign buffers are refused.
    for (auto r : {std::make_pair(-1, 0), std::make_pair(3, 9), std::make_pair(4, 3)})
        EXPECT_EQ(calc->GetCalcPlane(1, r.first, r.second, &buf, false), -1);
    EXPECT_EQ(calc->GetCalcPlane(10, 0, 0, &buf, false), -1);
    float foreign[4];
    float* other = foreign;
    EXPECT_EQ(calc->GetCalcPlane(1, 0, 0, &other, false), -1);
    EXPECT_EQ(calc->FreeCalcPlane(&buf), 0);
    EXPECT_EQ(buf, nullptr);
}

TEST_F(GpuBackend, FreeingWavesAndSeismogramsKeepsTheHostArrays)
{
    Receivers(2, 4);
    ASSERT_EQ(Allocate(false, true), 0);
    ASSERT_EQ(calc->AllocateMemorySeismogram(), 0);
    calc->FreeMemory(false, true, true, false, false);
    EXPECT_NE(calc->m_pVp, nullptr);
    EXPECT_NE(calc->m_pSeisHost, nullptr);
    EXPECT_NE(calc->m_pScratch, nullptr);
    EXPECT_EQ(kelvo_cuda::seis_h.pZ, nullptr);
    calc->FreeMemory(true, true, true, true, true);
    EXPECT_EQ(calc->m_pVp, nullptr);
    EXPECT_EQ(calc->m_pSeisHost, nullptr);
    calc->FreeMemory(true, true, true, true, true);  // twice is harmless
}

// A failing device call ends in the error box with the operation's line
// and the explanation of the module's code.
TEST_F(GpuBackend, ErrorBox)
{
    Receivers(1, 2);
    ASSERT_EQ(Allocate(false, true), 0);
    ASSERT_EQ(calc->AllocateMemorySeismogram(), 0);
    ASSERT_EQ(calc->LoadModel(), 0);
    testing::internal::CaptureStdout();
    const int rc = calc->ApplySignal(-4);
    out = testing::internal::GetCapturedStdout();
    EXPECT_NE(rc, 0);
    EXPECT_TRUE(Has("Error! CUDA: Unable to apply signal on step -4.\n")) << out;
    EXPECT_TRUE(Has("DETAILS: Error " + std::to_string(rc))) << out;
    EXPECT_TRUE(Has(std::string(71, '-'))) << out;
}

// Read-backs before their buffers exist fail with their messages.
TEST_F(GpuBackend, ReadBacksWithoutBuffers)
{
    const struct {
        std::function<float*()> grab;
        const char* message;
    } cases[] = {
        {[&] { return calc->GrabShotgather('X'); }, "Error! CUDA: Unable to copy seismogram (X) from DEVICE to HOST.\n"},
        {[&] { return calc->Grab2DSnapshot('X', 'C'); },
         "Error! CUDA: Unable to copy 2D snapshot (C) from DEVICE to HOST.\n"},
        {[&] { return calc->GrabTimeField(0); }, "Error! CUDA: Unable to copy Time Field from DEVICE to HOST.\n"},
    };
    for (const auto& c : cases) {
        testing::internal::CaptureStdout();
        EXPECT_EQ(c.grab(), nullptr);
        out = testing::internal::GetCapturedStdout();
        EXPECT_TRUE(Has(c.message)) << out;
        EXPECT_TRUE(Has("DETAILS: Error -1: kelvoErrorMissingInput:\n")) << out;
    }
}

// The module's own code 4 (relaxation arrays missing at the upload) has its
// own explanation; the runtime's code 4 after it is the runtime's.
TEST_F(GpuBackend, OwnCodeAndRuntimeCodeOfOneNumber)
{
    app.m_nMethod = METHOD_ELASTIC;
    calc->m_nViscoL = 1;
    Receivers(1, 2);
    ASSERT_EQ(Allocate(false, true), 0);
    ASSERT_EQ(calc->AllocateMemorySeismogram(), 0);
    ASSERT_EQ(kcu::Free(kelvo_cuda::pVisM), 0);
    kelvo_cuda::pVisM = nullptr;
    testing::internal::CaptureStdout();
    EXPECT_EQ(calc->LoadModel(), 4);
    out = testing::internal::GetCapturedStdout();
    EXPECT_TRUE(Has("Error! CUDA: Unable to copy model from HOST to DEVICE memory!\n")) << out;
    EXPECT_TRUE(Has("DETAILS: Error 4: kelvoErrorNoRelaxationArrays:\nRelaxation mechanisms")) << out;
    EXPECT_FALSE(Has("cuda")) << out;

    kcu::FailCallAfter(kcu::Fault::Launch, 0);
    testing::internal::CaptureStdout();
    EXPECT_EQ(calc->PropagateElaWaveU(0, 0, 0, 8, 9, 11), 4);
    out = testing::internal::GetCapturedStdout();
    EXPECT_TRUE(Has("Error! CUDA: Unable to run simulation step (U).\n")) << out;
    EXPECT_TRUE(Has("DETAILS: Error 4: cudaErrorLaunchFailure:\n")) << out;
    EXPECT_FALSE(Has("kelvoError")) << out;
}

TEST_F(GpuBackend, SnapshotCubeChecksItsBoxFirst)
{
    ASSERT_EQ(Allocate(false, true), 0);
    ASSERT_EQ(calc->AllocateMemorySeismogram(), 0);
    ASSERT_EQ(calc->LoadModel(), 0);
    CCubeN inside(0, 0, 0, 8, 9, 11), outside(0, 0, 0, 9, 9, 11);
    C3DSizeN size(3, 2, 2), empty(0, 2, 2);
    testing::internal::CaptureStdout();
    float* cube = calc->Grab3DSnapshot(inside, size, 'C');
    EXPECT_EQ(calc->Grab3DSnapshot(outside, size, 'C'), nullptr);
    EXPECT_EQ(calc->Grab3DSnapshot(inside, empty, 'C'), nullptr);
    testing::internal::GetCapturedStdout();
    ASSERT_NE(cube, nullptr);
    delete[] cube;
}

}  // namespace
