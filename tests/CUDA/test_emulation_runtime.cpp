// The emulated runtime: launch geometry, launch-configuration errors and the
// pending-error state, and device memory bounds.
#include <gtest/gtest.h>

#include <vector>

#include "CUDA/kcu_runtime.h"

namespace {

// Writes each thread's global x, y, z index into a 3D output.
void Stamp(int* out, int nx, int ny, int nz) {
    // The factors 4, 2 and 3 repeat the block size given at the launch below; with another block
    // size the global indices would overlap or leave gaps.
    const int x = (int)(blockIdx.x * 4 + threadIdx.x);
    const int y = (int)(blockIdx.y * 2 + threadIdx.y);
    const int z = (int)(blockIdx.z * 3 + threadIdx.z);
    // Whole blocks overshoot a grid that is no multiple of the block size: 3 blocks of 4 threads
    // reach x = 11 where nx is 9. Without this return, such a thread would write into the next row
    // or past the end.
    if (x >= nx || y >= ny || z >= nz)
        return;
    // Adding instead of assigning exposes a thread that runs twice, and the leading 1 tells cell
    // (0, 0, 0) from an untouched one. The last cell (8, 4, 6) gets 1 + 8 + 400 + 60000 = 60409.
    out[(z * ny + y) * nx + x] += 1 + x + 100 * y + 10000 * z;
}

TEST(EmulatedLaunch, EveryThreadOfTheGridRunsOnce) {
    const int nx = 9, ny = 5, nz = 7;
    std::vector<int> out(nx * ny * nz, 0);
    // Covering 9, 5 and 7 cells with blocks of 4, 2 and 3 takes 3 blocks along each axis, so each
    // axis has a partly filled last block.
    KCU_LAUNCH(Stamp, kcu::Dim(kcu::Blocks(nx, 4), kcu::Blocks(ny, 2), kcu::Blocks(nz, 3)),
               kcu::Dim(4, 2, 3), out.data(), nx, ny, nz);
    EXPECT_EQ(kcu::LastError(), 0);
    for (int z = 0; z < nz; ++z)
        for (int y = 0; y < ny; ++y)
            for (int x = 0; x < nx; ++x)
                ASSERT_EQ(out[(z * ny + y) * nx + x], 1 + x + 100 * y + 10000 * z);
}

TEST(EmulatedLaunch, BadConfigurationsAreRefusedAndReportedOnce) {
    struct Case {
        kcu::Dim grid, block;
    };
    const Case bad[] = {
        {kcu::Dim(0, 1, 1), kcu::Dim(8, 8, 8)},
        {kcu::Dim(1, 0, 1), kcu::Dim(8, 8, 8)},
        {kcu::Dim((unsigned)-1, 1, 1), kcu::Dim(8, 8, 8)},  // a negative count
        {kcu::Dim(1, 70000, 1), kcu::Dim(1, 1, 1)},
        {kcu::Dim(1, 1, 1), kcu::Dim(1025, 1, 1)},
        {kcu::Dim(1, 1, 1), kcu::Dim(16, 16, 8)},            // 2048 threads
        {kcu::Dim(1, 1, 1), kcu::Dim(1, 1, 65)},
    };
    std::vector<int> out(8, 0);
    for (const Case& c : bad) {
        KCU_LAUNCH(Stamp, c.grid, c.block, out.data(), 2, 2, 2);
        // Synchronize reports the pending error without taking it, so it has to come before
        // LastError, which clears it.
        EXPECT_EQ(kcu::Synchronize(), kcu::kErrInvalidConfiguration);
        EXPECT_EQ(kcu::LastError(), kcu::kErrInvalidConfiguration);
        EXPECT_EQ(kcu::LastError(), 0) << "taking the error clears it";
    }
    for (int v : out)
        EXPECT_EQ(v, 0) << "a refused launch runs nothing";
    // The widest accepted block sits right beside the refused 1025 above, so a limit that is off
    // by one shows on either side.
    EXPECT_TRUE(kcu::LaunchConfigOk(kcu::Dim(1, 1, 1), kcu::Dim(1024, 1, 1)));
    EXPECT_TRUE(kcu::LaunchConfigOk(kcu::Dim(1, 1, 1), kcu::Dim(8, 8, 8)));
}

TEST(EmulatedMemory, CopiesStayInsideTheirAllocation) {
    // Usage is compared with this starting value, not with 0, so memory still held by other code
    // in the process does not matter.
    const size_t before = kcu::BytesInUse();
    void* p = nullptr;
    ASSERT_EQ(kcu::Malloc(&p, 64), 0);
    EXPECT_EQ(kcu::BytesInUse(), before + 64);
    float host[20] = {};
    float* d = static_cast<float*>(p);
    // Eight floats in, 32 bytes are left of the 64, so 8 floats fit exactly and 9 floats (36
    // bytes) run over. The check must count from the inner pointer, not from the start of the
    // allocation.
    EXPECT_EQ(kcu::CopyToDevice(d + 8, host, 8 * sizeof(float)), 0);
    EXPECT_EQ(kcu::CopyToDevice(d + 8, host, 9 * sizeof(float)), kcu::kErrInvalidValue);
    // The host array does hold 20 floats; only the device side, with 64 bytes, is too short for
    // the 80 asked for.
    EXPECT_EQ(kcu::CopyToHost(host, d, 20 * sizeof(float)), kcu::kErrInvalidValue);
    EXPECT_EQ(kcu::CopyToDevice(nullptr, host, 4), kcu::kErrInvalidValue);
    EXPECT_EQ(kcu::CopyToHost(host, host, 4), kcu::kErrInvalidValue) << "host memory is no device memory";
    EXPECT_EQ(kcu::Memset(d, 0, 65), kcu::kErrInvalidValue);
    EXPECT_EQ(kcu::LastError(), kcu::kErrInvalidValue);
    EXPECT_EQ(kcu::Free(p), 0);
    // The first Free ended the allocation, so the same address is no longer known and the repeat
    // is an error.
    EXPECT_EQ(kcu::Free(p), kcu::kErrInvalidDevicePointer);
    EXPECT_EQ(kcu::LastError(), kcu::kErrInvalidDevicePointer);
    EXPECT_EQ(kcu::BytesInUse(), before);
}

TEST(EmulatedMemory, InjectedAllocationFailure) {
    void* p[3] = {};
    // The argument is the number of allocations that still succeed: two pass, the third fails and
    // leaves its pointer null, the fourth passes again.
    kcu::FailAllocationAfter(2);
    EXPECT_EQ(kcu::Malloc(&p[0], 4), 0);
    EXPECT_EQ(kcu::Malloc(&p[1], 4), 0);
    EXPECT_EQ(kcu::Malloc(&p[2], 4), kcu::kErrMemoryAllocation);
    EXPECT_EQ(p[2], nullptr);
    EXPECT_EQ(kcu::LastError(), kcu::kErrMemoryAllocation);
    EXPECT_EQ(kcu::Malloc(&p[2], 4), 0) << "one failure only";
    for (void* q : p)
        EXPECT_EQ(kcu::Free(q), 0);
}

// There is no bounds test here, so a launch must stay within 16 cells: two blocks of 8 or one
// block of 16 both give indices 0 to 15.
void Touch(int* out) { out[blockIdx.x * 8 + threadIdx.x] = 1; }

// Copies and launches fail once, after n successful ones of their kind; a
// launch fault may count only the launches of one block width.
TEST(EmulatedFaults, UploadsAndLaunches) {
    std::vector<int> host(16, 0);
    void* dev = nullptr;
    ASSERT_EQ(kcu::Malloc(&dev, 16 * sizeof(int)), 0);
    kcu::FailCallAfter(kcu::Fault::Upload, 1);
    EXPECT_EQ(kcu::CopyToDevice(dev, host.data(), 16 * sizeof(int)), 0);
    EXPECT_EQ(kcu::CopyToDevice(dev, host.data(), 16 * sizeof(int)), kcu::kErrInvalidValue);
    EXPECT_EQ(kcu::LastError(), kcu::kErrInvalidValue);
    EXPECT_EQ(kcu::CopyToDevice(dev, host.data(), 16 * sizeof(int)), 0) << "one failure only";

    // With one success allowed, width 0 spends it on the launch of 16, so the first launch of 8
    // fails. Width 8 ignores the launch of 16 and fails the second of 8. Width 16 fails the second
    // launch of 16 and leaves both of 8 alone.
    struct Case {
        unsigned width;       // counted block width, 0: every launch
        int launchesBefore;   // launches of width 16 made first
        bool beforeFails;     // the last of those fails
        int failing;          // index of the launch of width 8 that fails, -1: none
    } cases[] = {{0, 1, false, 0}, {8, 1, false, 1}, {16, 2, true, -1}};
    for (const Case& c : cases) {
        kcu::FailCallAfter(kcu::Fault::Launch, 1, c.width);
        for (int i = 0; i < c.launchesBefore; ++i)
            KCU_LAUNCH(Touch, kcu::Dim(1), kcu::Dim(16), static_cast<int*>(dev));
        // This read also clears the error, so the launches of width 8 below start with none
        // pending.
        EXPECT_EQ(kcu::LastError(), c.beforeFails ? kcu::kErrLaunchFailure : 0) << "width " << c.width;
        for (int i = 0; i < 2; ++i) {
            KCU_LAUNCH(Touch, kcu::Dim(2), kcu::Dim(8), static_cast<int*>(dev));
            EXPECT_EQ(kcu::LastError(), i == c.failing ? kcu::kErrLaunchFailure : 0)
                << "width " << c.width << ", launch " << i;
        }
        kcu::FailCallAfter(kcu::Fault::Launch, -1);
    }
    EXPECT_EQ(kcu::Free(dev), 0);
}

}  // namespace
