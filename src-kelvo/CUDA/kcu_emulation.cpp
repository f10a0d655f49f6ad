// Host emulation of the runtime calls the device module makes.
#include <cstdlib>
#include <cstring>
#include <map>

#include "CUDA/kcu_runtime.h"

thread_local KcuIndex blockIdx, threadIdx;

namespace kcu {

namespace {

int g_pending = 0;
std::map<const void*, size_t> g_blocks;  // live allocations and their sizes
int g_failAfter = -1;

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
    if (g_failAfter == 0) {
        g_failAfter = -1;
        return Fail(kErrMemoryAllocation);
    }
    if (g_failAfter > 0)
        --g_failAfter;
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
    if (!InDevice(dst, bytes) || (!src && bytes))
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

}  // namespace kcu
