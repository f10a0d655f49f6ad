#pragma once
// The few runtime services the GPU start-up and diagnostics need. Two
// implementations: gpu_query_cuda.cu over the CUDA runtime (the GPU
// deliverables) and gpu_query_emul.cpp over configurable emulated devices
// (tests and the emulated-device build). Results are runtime error codes,
// 0 for success.
#include <cstddef>

namespace gpuq
{
// *count is 0 unless the runtime answers successfully.
int DeviceCount(int* count);
// Versions as the runtime gives them: 1000*major + 10*minor.
int DriverVersion(int* version);
int RuntimeVersion(int* version);
// Name (bounded copy into name[size]) and compute capability of a device.
int DeviceProperties(int device, char* name, size_t size, int* major, int* minor);
int SetDevice(int device);
// Copies host[0..n) to the device, squares every element there with the
// square_array kernel and copies the result back. A failing step leaves
// the host values as they were; the caller checks them.
void SquareOnDevice(float* host, int n);
// The runtime's name and description of an error code; null for a code
// the runtime does not know.
const char* ErrorName(int code);
const char* ErrorString(int code);
}  // namespace gpuq
