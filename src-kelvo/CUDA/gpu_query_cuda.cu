// The runtime queries over the CUDA runtime linked with the program.
#include "CUDA/gpu_query.h"

#include <cuda_runtime.h>

#include <cstring>

namespace
{
// Replaces a[i] by its square; one thread per element.
__global__ void square_array_kernel(float* a, int N)
{
    const int idx = blockIdx.x * blockDim.x + threadIdx.x;
    if (idx < N)
        a[idx] = a[idx] * a[idx];
}
}  // namespace

// The self-test's launch: blocks of 4 threads, enough blocks to cover N.
void square_array(float* a, int N)
{
    const int block = 4;
    const int blocks = N / block + (N % block == 0 ? 0 : 1);
    if (blocks < 1)
        return;
    square_array_kernel<<<blocks, block>>>(a, N);
}

namespace gpuq
{
int DeviceCount(int* count)
{
    int n = 0;
    const cudaError_t e = cudaGetDeviceCount(&n);
    *count = (e == cudaSuccess && n > 0) ? n : 0;
    return (int)e;
}

int DriverVersion(int* version)
{
    *version = 0;
    return (int)cudaDriverGetVersion(version);
}

int RuntimeVersion(int* version)
{
    *version = 0;
    return (int)cudaRuntimeGetVersion(version);
}

int DeviceProperties(int device, char* name, size_t size, int* major, int* minor)
{
    cudaDeviceProp prop;
    memset(&prop, 0, sizeof(prop));
    const cudaError_t e = cudaGetDeviceProperties(&prop, device);
    if (e != cudaSuccess) {
        if (size > 0)
            name[0] = 0;
        *major = *minor = 0;
        return (int)e;
    }
    if (size > 0) {
        strncpy(name, prop.name, size - 1);
        name[size - 1] = 0;
    }
    *major = prop.major;
    *minor = prop.minor;
    return 0;
}

int SetDevice(int device)
{
    return (int)cudaSetDevice(device);
}

void SquareOnDevice(float* host, int n)
{
    float* dev = nullptr;
    if (n <= 0 || cudaMalloc((void**)&dev, sizeof(float) * (size_t)n) != cudaSuccess)
        return;
    if (cudaMemcpy(dev, host, sizeof(float) * (size_t)n, cudaMemcpyHostToDevice) == cudaSuccess) {
        square_array(dev, n);
        cudaDeviceSynchronize();
        cudaMemcpy(host, dev, sizeof(float) * (size_t)n, cudaMemcpyDeviceToHost);
    }
    cudaGetLastError();  // a failed launch must not stay pending for the module
    cudaFree(dev);
}

// The runtime answers every code; codes it does not know share one text.
const char* ErrorName(int code)
{
    if (code < 0)
        return nullptr;
    const char* unknown = cudaGetErrorName((cudaError_t)0x7fffffff);
    const char* name = cudaGetErrorName((cudaError_t)code);
    return (name && strcmp(name, unknown) != 0) ? name : nullptr;
}

const char* ErrorString(int code)
{
    return ErrorName(code) ? cudaGetErrorString((cudaError_t)code) : nullptr;
}
}  // namespace gpuq
