/*
 * Answers questions about the GPUs and turns error codes into readable text, on top of the gpuq
 * runtime queries. The version, capability and name queries recount the devices before trusting an
 * index, and each recount replaces the stored error code that the count-failure functions report.
 * The target-list functions work on text and figures alone and decide whether a build suits a
 * device.
 */
#include "CUDA/gpu_diagnostics.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "CUDA/gpu_query.h"

// The explanation buffers hold the longest description the runtime gives
// with its prefix and place.
char _g_szErrMessage[1024];
char _g_szErrMessageFull[1280];
char _gCUDA_ERROR_PLACE[100];
char _gCUDA_MSG[320];

namespace
{
int g_nCountError = 0;

// The runtime's device count, 0 when none or on failure.
int RuntimeCount()
{
    int count = 0;
    // Kept even on success, so a good count clears an earlier failure. A count of zero without an
    // error leaves 0 here, and CUDA_GetDeviceCountFailure then returns null.
    g_nCountError = gpuq::DeviceCount(&count);
    return g_nCountError == 0 && count > 0 ? count : 0;
}

bool IsDevice(int device)
{
    const int count = RuntimeCount();
    return count > 0 && device >= 0 && device < count;
}

double FromRuntimeVersion(int v)
{
    return CUDA_VersionFigure(v / 1000, v - 1000 * (v / 1000));
}
}  // namespace

double CUDA_VersionFigure(int major, int minor)
{
    // Divides until the minor part is below one: 20 becomes 2, then 0.2, so 4020 gives 4.2.
    // Trailing zeros vanish, so minors 1 and 10 give the same figure.
    double f = minor;
    while (std::fabs(f) >= 1)
        f /= 10;
    return major + f;
}

int CUDA_GetDeviceCount()
{
    return RuntimeCount();
}

int CUDA_GetDeviceCountError()
{
    return g_nCountError;
}

const char* CUDA_GetDeviceCountFailure()
{
    if (g_nCountError == 0)
        return nullptr;
    const char* text = gpuq::ErrorString(g_nCountError);
    return text ? text : "unknown error";
}

double CUDA_GetDriverVersion(int device)
{
    int v = 0;
    if (!IsDevice(device) || gpuq::DriverVersion(&v) != 0)
        return 0;
    return FromRuntimeVersion(v);
}

double CUDA_GetRuntimeVersion(int device)
{
    int v = 0;
    if (!IsDevice(device) || gpuq::RuntimeVersion(&v) != 0)
        return 0;
    return FromRuntimeVersion(v);
}

double CUDA_GetDeviceCapability(int device)
{
    char name[256];
    int major = 0, minor = 0;
    if (!IsDevice(device) || gpuq::DeviceProperties(device, name, sizeof(name), &major, &minor) != 0)
        return 0;
    return CUDA_VersionFigure(major, minor);
}

const char* CUDA_GetDeviceName(int device)
{
    const int count = RuntimeCount();
    if (count <= 0) {
        snprintf(_gCUDA_MSG, sizeof(_gCUDA_MSG), "No CUDA devices found!");
    } else if (device < 0 || device >= count) {
        snprintf(_gCUDA_MSG, sizeof(_gCUDA_MSG), "Device %d doesn't exists! Devices are in range [%d..%d]!", device,
                 0, count - 1);
    } else {
        int major = 0, minor = 0;
        char name[256];
        if (gpuq::DeviceProperties(device, name, sizeof(name), &major, &minor) != 0)
            snprintf(_gCUDA_MSG, sizeof(_gCUDA_MSG), "Device %d (no properties)", device);
        else
            snprintf(_gCUDA_MSG, sizeof(_gCUDA_MSG), "%s", name);
    }
    return _gCUDA_MSG;
}

int CUDA_SetDevice(int device)
{
    return gpuq::SetDevice(device);
}

int CUDA_IsCalcTestOK()
{
    const int n = 10;
    float a[n];
    for (int i = 0; i < n; ++i)
        a[i] = (float)i;
    gpuq::SquareOnDevice(a, n);
    int result = 0;
    for (int i = 0; i < n; ++i) {
        // A failed device step leaves a[i] at i. 0 and 1 are their own squares, so 2 is the first
        // to show it: |4 - 2| exceeds the tolerance.
        const float diff = std::fabs((float)(i * i) - a[i]);
        if ((double)diff > 0.0001)
            result = 1;
    }
    return result;
}

const char* CUDA_Error_Explain(int code, const char* place)
{
    // Only stores the place; the code is ignored and the returned text is empty.
    if (place) {
        snprintf(_gCUDA_ERROR_PLACE, sizeof(_gCUDA_ERROR_PLACE), "%s", place);
        _g_szErrMessage[0] = 0;
        return _g_szErrMessage;
    }
    const char* name = gpuq::ErrorName(code);
    if (code == 0)
        snprintf(_g_szErrMessage, sizeof(_g_szErrMessage), "cudaSuccess:\nSuccess!\n");
    else if (name)
        snprintf(_g_szErrMessage, sizeof(_g_szErrMessage), "%s:\n%s\n", name, gpuq::ErrorString(code));
    else
        snprintf(_g_szErrMessage, sizeof(_g_szErrMessage), "Unknown CUDA error (%d)!\n", code);
    if (_gCUDA_ERROR_PLACE[0])
        snprintf(_g_szErrMessageFull, sizeof(_g_szErrMessageFull), "Error %d (in %s): %s", code,
                 _gCUDA_ERROR_PLACE, _g_szErrMessage);
    else
        snprintf(_g_szErrMessageFull, sizeof(_g_szErrMessageFull), "Error %d: %s", code, _g_szErrMessage);
    // A place serves one explanation; left set, it would be attached to the next, unrelated error.
    _gCUDA_ERROR_PLACE[0] = 0;
    return _g_szErrMessageFull;
}

namespace
{
// A capability figure in tenths (7.5 gives 75), exact for the figures of
// CUDA_VersionFigure with a one-digit minor.
int Tenths(double capability)
{
    // Rounding matters because a figure such as 8.6 has no exact binary form, and truncation could
    // lose a tenth.
    return (int)std::lround(capability * 10);
}
}  // namespace

double CUDA_LowestTargetCapability(const char* targets)
{
    int lowest = 0;
    for (const char* p = targets ? targets : ""; *p;) {
        if (*p < '0' || *p > '9') {
            ++p;
            continue;
        }
        long v = 0;
        while (*p >= '0' && *p <= '9') {
            // Accumulation stops once v reaches 100000, so a long run of digits cannot overflow.
            // The run is still consumed to its end, then dropped by the range check below.
            if (v < 100000)
                v = v * 10 + (*p - '0');
            ++p;
        }
        if (v > 0 && v < 100000 && (lowest == 0 || v < lowest))
            lowest = (int)v;
    }
    return lowest > 0 ? CUDA_VersionFigure(lowest / 10, lowest % 10) : 0;
}

bool CUDA_TargetsCoverDevice(double capability, const char* targets)
{
    const double lowest = CUDA_LowestTargetCapability(targets);
    // With targets "75,86" the lowest is 75 tenths: capability 8.6 passes as 86, 7.0 fails as 70.
    return lowest == 0 || Tenths(capability) >= Tenths(lowest);
}

const char* CUDA_3D_GetVersion()
{
    return "1.8.0 (2017-09-05)";
}

void CUDA_Reset() {}
