// The runtime queries over emulated devices, for machines without a GPU.
#include "CUDA/gpu_query.h"
#include "CUDA/gpu_query_emul.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

namespace
{
// KELVO_EMULATED_GPUS=n gives the whole-program tests a node of n devices,
// KELVO_EMULATED_CAPABILITY=major.minor devices of that capability.
CEmulatedNode NodeOfTheEnvironment()
{
    CEmulatedNode node = DefaultEmulatedNode();
    int major = 7, minor = 5;
    const char* c = getenv("KELVO_EMULATED_CAPABILITY");
    // sscanf can store the major before failing on the minor: "8" sets major to 8 and returns 1.
    // Both are therefore put back to 7.5.
    if (c && sscanf(c, "%d.%d", &major, &minor) != 2)
        major = 7, minor = 5;
    const char* v = getenv("KELVO_EMULATED_GPUS");
    const int n = v ? atoi(v) : 1;
    // Either variable replaces the default device list. With only the capability set, n is 1 and
    // the device keeps its unnumbered name; a count of 0 or one that is not a number leaves the
    // node empty, and more than 16 is cut to 16.
    if (v || c) {
        node.devices.clear();
        for (int i = 0; i < n && i < 16; ++i)
            node.devices.push_back({v ? "Emulated GPU " + std::to_string(i) : "Emulated GPU", major, minor});
    }
    return node;
}

// The environment is read once, during static initialization; later changes to the variables have
// no effect, but EmulatedGpuNode can replace the node.
CEmulatedNode g_node = NodeOfTheEnvironment();
int g_selected = -1;

// The error codes the emulated runtime and device module can give, with
// short descriptions.
struct CodeText {
    int code;
    const char* name;
    const char* text;
};
const CodeText kCodes[] = {
    {2, "cudaErrorMemoryAllocation", "the device memory is exhausted"},
    {4, "cudaErrorLaunchFailure", "an exception occurred on the device while executing a kernel"},
    {9, "cudaErrorInvalidConfiguration", "the launch configuration is not valid"},
    {11, "cudaErrorInvalidValue", "an argument is out of its range"},
    {17, "cudaErrorInvalidDevicePointer", "a device pointer is not valid"},
    {35, "cudaErrorInsufficientDriver", "the installed driver is older than the runtime"},
    {100, "cudaErrorNoDevice", "no device is present"},
    {101, "cudaErrorInvalidDevice", "the device index is not valid"},
    {209, "cudaErrorNoKernelImageForDevice", "no kernel image suits the device"},
    {999, "cudaErrorUnknown", "an unknown failure"},
};

const CodeText* Find(int code)
{
    for (const CodeText& c : kCodes)
        if (c.code == code)
            return &c;
    return nullptr;
}
}  // namespace

CEmulatedNode DefaultEmulatedNode()
{
    CEmulatedNode node;
    node.devices.push_back({"Emulated GPU", 7, 5});
    node.countError = 0;
    node.driverVersion = 13000;
    node.runtimeVersion = 13000;
    node.setDeviceError = 0;
    node.kernelFails = false;
    node.throwOnCount = false;
    return node;
}

void EmulatedGpuNode(const CEmulatedNode& node)
{
    g_node = node;
    // The old selection is an index into the replaced device list, so it must not survive the
    // change.
    g_selected = -1;
}

int EmulatedSelectedDevice()
{
    return g_selected;
}

namespace gpuq
{
int DeviceCount(int* count)
{
    *count = 0;
    // The count is zeroed before this point, so the caller sees 0 whether the query throws or
    // returns an error.
    if (g_node.throwOnCount)
        throw std::runtime_error("emulated runtime failure");
    if (g_node.countError != 0)
        return g_node.countError;
    // An empty node is reported as an error rather than as a successful count of zero, which gives
    // CUDA_GetDeviceCountFailure a description to return.
    if (g_node.devices.empty())
        return 100;
    *count = (int)g_node.devices.size();
    return 0;
}

int DriverVersion(int* version)
{
    *version = g_node.driverVersion;
    return 0;
}

int RuntimeVersion(int* version)
{
    *version = g_node.runtimeVersion;
    return 0;
}

int DeviceProperties(int device, char* name, size_t size, int* major, int* minor)
{
    if (size > 0)
        name[0] = 0;
    *major = *minor = 0;
    if (device < 0 || device >= (int)g_node.devices.size())
        return 101;
    const CEmulatedGpu& d = g_node.devices[(size_t)device];
    if (size > 0) {
        // strncpy adds no terminator when the name fills the space, hence the explicit one below.
        // The size check keeps size - 1 from wrapping around at zero.
        strncpy(name, d.name.c_str(), size - 1);
        name[size - 1] = 0;
    }
    *major = d.major;
    *minor = d.minor;
    return 0;
}

int SetDevice(int device)
{
    // A configured failure takes precedence over the index check. On either error the previous
    // selection stays in place.
    if (g_node.setDeviceError != 0)
        return g_node.setDeviceError;
    if (device < 0 || device >= (int)g_node.devices.size())
        return 101;
    g_selected = device;
    return 0;
}

void SquareOnDevice(float* host, int n)
{
    // Returns with the values unsquared and no error code, so CUDA_IsCalcTestOK notices the
    // failure only by comparing the results.
    if (g_node.kernelFails)
        return;
    for (int i = 0; i < n; ++i)
        host[i] = host[i] * host[i];
}

const char* ErrorName(int code)
{
    const CodeText* c = Find(code);
    return c ? c->name : nullptr;
}

const char* ErrorString(int code)
{
    const CodeText* c = Find(code);
    return c ? c->text : nullptr;
}
}  // namespace gpuq
