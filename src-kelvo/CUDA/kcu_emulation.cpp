// Host emulation of the runtime calls the device module makes.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>

#include "CUDA/kcu_runtime.h"

thread_local KcuIndex blockIdx, threadIdx;

namespace kcu {

namespace {

int g_pending = 0;
std::map<const void*, size_t> g_blocks;  // live allocations and their sizes
int g_failAfter = -1;                    // allocations
int g_uploadFailAfter = -1;
int g_launchFailAfter = -1;
unsigned g_launchBlockX = 0;  // launches counted: all (0) or of this block width

// True when the call counted by n is to fail; counts it down otherwise.
bool Due(int& n) {
    if (n == 0) {
        n = -1;
        return true;
    }
    if (n > 0)
        --n;
    return false;
}

// The fault of KELVO_EMULATED_FAULT ("alloc:n", "upload:n", "launch:n" or
// "launch:n:blockX"),
// and at exit a line with the allocations still held, so that a whole-
// program test sees whether a failure path left device memory behind.
struct EnvironmentFault {
    bool active = false;
    EnvironmentFault() {
        const char* v = getenv("KELVO_EMULATED_FAULT");
        if (!v)
            return;
        active = true;
        const char* colon = strchr(v, ':');
        const int n = colon ? atoi(colon + 1) : 0;
        const size_t len = colon ? (size_t)(colon - v) : strlen(v);
        if (len == 5 && strncmp(v, "alloc", 5) == 0)
            g_failAfter = n;
        else if (len == 6 && strncmp(v, "upload", 6) == 0)
            g_uploadFailAfter = n;
        else if (len == 6 && strncmp(v, "launch", 6) == 0) {
            g_launchFailAfter = n;
            const char* width = strchr(colon ? colon + 1 : v, ':');
            g_launchBlockX = width ? (unsigned)atoi(width + 1) : 0;
        }
    }
    ~EnvironmentFault() {
        if (active)
            fprintf(stderr, "Emulated device: %zu allocations left at exit\n", g_blocks.size());
    }
};
EnvironmentFault g_environmentFault;

// A range [p, p + bytes) inside one live allocation.
bool InDevice(const void* p, size_t bytes) {
    if (!p)
        return false;
    auto it = g_blocks.upper_bound(p);
    if (it == g_blocks.begin())
        return false;
    --it;
    const char* base = static_cast<const char*>(it->first);
    const char* q = static_cast<const char*>(p);
    return q >= base && (size_t)(q - base) <= it->second && bytes <= it->second - (size_t)(q - base);
}

int Fail(int code) {
    g_pending = code;
    return code;
}

}  // namespace

void SetPending(int code) { g_pending = code; }

int Malloc(void** p, size_t bytes) {
    if (!p)
        return Fail(kErrInvalidValue);
    *p = nullptr;
    if (Due(g_failAfter))
        return Fail(kErrMemoryAllocation);
    void* q = std::malloc(bytes ? bytes : 1);
    if (!q)
        return Fail(kErrMemoryAllocation);
    // Fresh device memory holds no meaningful values: fill it with NaN
    // patterns so that a missing zero-fill shows.
    std::memset(q, 0xff, bytes);
    g_blocks[q] = bytes;
    *p = q;
    return 0;
}

int Free(void* p) {
    if (!p)
        return 0;
    auto it = g_blocks.find(p);
    if (it == g_blocks.end())
        return Fail(kErrInvalidDevicePointer);
    g_blocks.erase(it);
    std::free(p);
    return 0;
}

int Memset(void* p, int value, size_t bytes) {
    if (!InDevice(p, bytes))
        return Fail(kErrInvalidValue);
    std::memset(p, value, bytes);
    return 0;
}

int CopyToDevice(void* dst, const void* src, size_t bytes) {
    if (Due(g_uploadFailAfter) || !InDevice(dst, bytes) || (!src && bytes))
        return Fail(kErrInvalidValue);
    if (bytes)
        std::memcpy(dst, src, bytes);
    return 0;
}

int CopyToHost(void* dst, const void* src, size_t bytes) {
    if (!InDevice(src, bytes) || (!dst && bytes))
        return Fail(kErrInvalidValue);
    if (bytes)
        std::memcpy(dst, src, bytes);
    return 0;
}

int Synchronize() { return g_pending; }

int LastError() {
    const int e = g_pending;
    g_pending = 0;
    return e;
}

bool LaunchConfigOk(const Dim& grid, const Dim& block) {
    if (grid.x < 1 || grid.y < 1 || grid.z < 1 || grid.x > 0x7fffffffu || grid.y > 65535 ||
        grid.z > 65535)
        return false;
    if (block.x < 1 || block.y < 1 || block.z < 1 || block.x > 1024 || block.y > 1024 ||
        block.z > 64)
        return false;
    return (uint64_t)block.x * block.y * block.z <= 1024;
}

size_t BytesInUse() {
    size_t s = 0;
    for (const auto& b : g_blocks)
        s += b.second;
    return s;
}

size_t AllocationsInUse() { return g_blocks.size(); }

void FailAllocationAfter(int n) { g_failAfter = n; }

void FailCallAfter(Fault kind, int n, unsigned blockX) {
    (kind == Fault::Allocation ? g_failAfter : kind == Fault::Upload ? g_uploadFailAfter : g_launchFailAfter) = n;
    if (kind == Fault::Launch)
        g_launchBlockX = blockX;
}

bool LaunchFaultDue(const Dim& block) {
    return (g_launchBlockX == 0 || block.x == g_launchBlockX) && Due(g_launchFailAfter);
}

}  // namespace kcu
