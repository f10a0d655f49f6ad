#pragma once
// The thin runtime layer of the device module. Under nvcc it forwards to the
// CUDA runtime; in the emulation build (KELVO_CUDA_EMULATION) "device"
// memory is host memory, a launch runs every block and thread of the grid on
// the host, and errors wait in a pending state until LastError takes them,
// as the runtime does. The kernels are written so that their threads may run
// one after another (no shared memory, no atomics, no thread reads what
// another writes), so both builds compute the same values.
#include <cmath>
#include <cstddef>
#include <cstdint>

#ifndef KELVO_CUDA_EMULATION

#include <cuda_runtime.h>

#define KCU_HD __host__ __device__ __forceinline__
#define KCU_LAUNCH(kernel, grid, block, ...) kernel<<<(grid), (block)>>>(__VA_ARGS__)

namespace kcu {

using Dim = dim3;

inline int Malloc(void** p, size_t bytes) { return (int)cudaMalloc(p, bytes); }
inline int Free(void* p) { return (int)cudaFree(p); }
inline int Memset(void* p, int value, size_t bytes) { return (int)cudaMemset(p, value, bytes); }
inline int CopyToDevice(void* dst, const void* src, size_t bytes) {
    return (int)cudaMemcpy(dst, src, bytes, cudaMemcpyHostToDevice);
}
inline int CopyToHost(void* dst, const void* src, size_t bytes) {
    return (int)cudaMemcpy(dst, src, bytes, cudaMemcpyDeviceToHost);
}
inline int Synchronize() { return (int)cudaDeviceSynchronize(); }
inline int LastError() { return (int)cudaGetLastError(); }

}  // namespace kcu

#else  // host emulation

#define __global__
#define __device__
#define __host__
#define __launch_bounds__(n)
#define KCU_HD inline

// Block and thread coordinates of the emulated thread being run.
struct KcuIndex {
    unsigned x, y, z;
};
extern thread_local KcuIndex blockIdx, threadIdx;

namespace kcu {

struct Dim {
    unsigned x, y, z;
    Dim(unsigned x_ = 1, unsigned y_ = 1, unsigned z_ = 1) : x(x_), y(y_), z(z_) {}
};

// Error codes the emulation reports (the numbers of the 4.0 runtime).
enum : int {
    kErrMemoryAllocation = 2,
    kErrLaunchFailure = 4,
    kErrInvalidConfiguration = 9,
    kErrInvalidValue = 11,
    kErrInvalidDevicePointer = 17,
};

int Malloc(void** p, size_t bytes);
int Free(void* p);
int Memset(void* p, int value, size_t bytes);
int CopyToDevice(void* dst, const void* src, size_t bytes);
int CopyToHost(void* dst, const void* src, size_t bytes);
int Synchronize();
int LastError();

// Records a failure to be taken by the next LastError (a call's own result
// is returned directly as well; a launch has none).
void SetPending(int code);

// The runtime's limits: a grid of at least one block per axis (x below
// 2^31, y and z at most 65535), a block of at most 1024 threads (z at most
// 64).
bool LaunchConfigOk(const Dim& grid, const Dim& block);

// Runs kernel(args...) for every thread of the grid; blocks are shared by
// an OpenMP team, the threads of a block run one after another.
bool LaunchFaultDue(const Dim& block);

template <class Kernel, class... Args>
void Launch(const Dim& grid, const Dim& block, Kernel kernel, Args... args) {
    if (LaunchFaultDue(block)) {
        SetPending(kErrLaunchFailure);
        return;
    }
    if (!LaunchConfigOk(grid, block)) {
        SetPending(kErrInvalidConfiguration);
        return;
    }
    const int64_t gx = grid.x, gy = grid.y, blocks = gx * gy * (int64_t)grid.z;
#pragma omp parallel for schedule(static)
    for (int64_t b = 0; b < blocks; ++b) {
        blockIdx = KcuIndex{(unsigned)(b % gx), (unsigned)((b / gx) % gy), (unsigned)(b / (gx * gy))};
        for (unsigned tz = 0; tz < block.z; ++tz)
            for (unsigned ty = 0; ty < block.y; ++ty)
                for (unsigned tx = 0; tx < block.x; ++tx) {
                    threadIdx = KcuIndex{tx, ty, tz};
                    kernel(args...);
                }
    }
}

// Test hooks of the emulation: bytes held in live allocations, number of
// live allocations, and a failure of the allocation after the next n
// successful ones (n < 0: never).
size_t BytesInUse();
size_t AllocationsInUse();
void FailAllocationAfter(int n);

// Failure injection by kind of call: the call after the next n successful
// ones of the kind fails (n < 0: none), an allocation with code 2, a copy
// to the device with 11, a kernel launch with 4 (a launch failure);
// launches may be counted only where the block has blockX threads along x
// (0: every launch). The programs take one fault from KELVO_EMULATED_FAULT
// ("alloc:n", "upload:n", "launch:n" or "launch:n:blockX") and then report
// at exit the allocations left.
enum class Fault { Allocation, Upload, Launch };
void FailCallAfter(Fault kind, int n, unsigned blockX = 0);
// Whether the launch about to be made fails (counts it).
bool LaunchFaultDue(const Dim& block);

}  // namespace kcu

#define KCU_LAUNCH(kernel, grid, block, ...) kcu::Launch((grid), (block), kernel, __VA_ARGS__)

#endif

#define KCU_THREAD() \
    kcu::Thread { blockIdx.x, blockIdx.y, blockIdx.z, threadIdx.x, threadIdx.y, threadIdx.z }

namespace kcu {

// Block and thread coordinates of a kernel thread, handed by the kernel
// wrappers to the per-cell bodies, which run on host and device alike.
struct Thread {
    unsigned bx, by, bz, tx, ty, tz;
};

// One fused multiply-add a*b + c, rounded once, in both builds.
KCU_HD float fma(float a, float b, float c) {
#ifdef __CUDA_ARCH__
    return __fmaf_rn(a, b, c);
#else
    return std::fmaf(a, b, c);
#endif
}

// Blocks of b threads that cover c items: c/b rounded up.
inline unsigned Blocks(int64_t c, int64_t b) { return (unsigned)(c / b + (c % b != 0 ? 1 : 0)); }

}  // namespace kcu
