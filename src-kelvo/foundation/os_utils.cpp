/*
 * Answers questions about the program and its host, and takes a census of CUDA devices. The
 * version, processor, host name and duration functions keep no state between calls. The census
 * does: its first call opens the driver library, resolves the entry points, asks each device for
 * its memory and name and fills two parallel vectors, while later calls return the stored outcome.
 * Its flags are raised before the work they guard, so a failed attempt is not repeated.
 */
#include "foundation/os_utils.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

namespace
{
const char kVersion[] = "9, 0, 9, 0";  // major, minor, release, build
}

namespace os
{
int GetAppVersionString(CString& text)
{
    int v[4] = {0, 0, 0, 0};
    const char* p = kVersion;
    // atoi skips the blank after a comma and stops at the next one, so "9, 0, 9, 0" yields 9, 0, 9
    // and 0; fields absent from the text stay 0.
    for (int i = 0; i < 4 && p; ++i) {
        v[i] = atoi(p);
        p = strchr(p, ',');
        if (p) ++p;
    }
    const int major = v[0], minor = v[1], release = v[2], build = v[3];
    if (major <= 0 || build < 0) return 1;
    // The build number picks the suffix: 0 adds none, 3 adds "c" and 26 adds " (rev. 26)".
    if (build == 0)
        text.Format("version %d.%d.%d", major, minor, release);
    else if (build <= 25)
        text.Format("version %d.%d.%d%c", major, minor, release, "abcdefghijklmnopqrstuvwxyz"[build - 1]);
    else
        text.Format("version %d.%d.%d (rev. %d)", major, minor, release, build);
    return 1;
}

bool isApp64()
{
    return true;
}

int GetCPUCount()
{
    const long n = sysconf(_SC_NPROCESSORS_ONLN);
    return n > 0 ? static_cast<int>(n) : 1;
}

std::string GetHostName()
{
    char host[256] = {0};
    if (gethostname(host, sizeof(host) - 1) != 0)
        host[0] = 0;
    return host;
}

void SecToString(double seconds, char* buffer)
{
    // For 90061 seconds: sec 1, m 1501, min 1, h 25, hour 1, days 1. Each later snprintf
    // overwrites the shorter form, which leaves "1 days, 1:1:1".
    const long whole = static_cast<long>(seconds);
    const long sec = whole % 60;
    const long m = static_cast<long>(seconds / 60);
    const long min = m % 60;
    const long h = m / 60;
    const long hour = h % 24;
    const long days = h / 24;
    snprintf(buffer, 256, "%02ld:%02ld", min, sec);
    if (hour > 0) snprintf(buffer, 256, "%ld:%ld:%ld", hour, min, sec);
    if (days > 0) snprintf(buffer, 256, "%ld days, %ld:%ld:%ld", days, hour, min, sec);
}
}  // namespace os

// ---- CUDA driver census ---------------------------------------------------
// The driver library is opened at run time, so that the GPU builds start on
// machines without it; only the four entry points below are used.
#include <dlfcn.h>

namespace os
{
std::vector<CString> m_arCUDA_Name;
std::vector<double> m_arCUDA_Memory;
bool bCudaDLLLoaded = false;
bool bCudaFuncLoaded = false;
bool bCudaFuncOk = false;
int nCUDADevCount = 0;
void* hGetCUDAProcIDDLL = nullptr;

typedef int (*cuInit_t)(unsigned int);
typedef int (*cuDeviceTotalMem_t)(size_t*, int);
typedef int (*cuDeviceGetCount_t)(int*);
typedef int (*cuDeviceGetName_t)(char*, int, int);
cuInit_t cuInit = nullptr;
cuDeviceTotalMem_t cuDeviceTotalMem = nullptr;
cuDeviceGetCount_t cuDeviceGetCount = nullptr;
cuDeviceGetName_t cuDeviceGetName = nullptr;

namespace
{
// The address of an entry point, null when the loader cannot resolve it.
void* Entry(const char* name)
{
    // Clears any earlier loader error, so that the check after dlsym reports on this name alone.
    dlerror();
    void* p = dlsym(hGetCUDAProcIDDLL, name);
    return dlerror() ? nullptr : p;
}
}  // namespace

int GetCUDADeviceCount()
{
    if (!bCudaDLLLoaded) {
        bCudaDLLLoaded = true;
        bCudaFuncOk = false;
        // The unversioned name exists only where the development files are
        // installed; a driver installation always has the versioned one.
        hGetCUDAProcIDDLL = dlopen("libcuda.so.1", RTLD_LAZY);
        if (!hGetCUDAProcIDDLL)
            hGetCUDAProcIDDLL = dlopen("libcuda.so", RTLD_LAZY);
        if (!hGetCUDAProcIDDLL) {
            bCudaFuncLoaded = true;
            return 0;
        }
    }
    if (bCudaFuncLoaded)
        return bCudaFuncOk ? nCUDADevCount : 0;

    bCudaFuncLoaded = true;
    bCudaFuncOk = false;
    cuInit = (cuInit_t)Entry("cuInit");
    // The _v2 name is tried first because it reports the size through a size_t; the plain name
    // serves drivers that lack it.
    cuDeviceTotalMem = (cuDeviceTotalMem_t)Entry("cuDeviceTotalMem_v2");
    if (!cuDeviceTotalMem)
        cuDeviceTotalMem = (cuDeviceTotalMem_t)Entry("cuDeviceTotalMem");
    cuDeviceGetCount = (cuDeviceGetCount_t)Entry("cuDeviceGetCount");
    cuDeviceGetName = (cuDeviceGetName_t)Entry("cuDeviceGetName");
    if (!cuInit || !cuDeviceTotalMem || !cuDeviceGetCount || !cuDeviceGetName)
        return 0;

    int count = 0;
    if (cuInit(0) != 0 || cuDeviceGetCount(&count) != 0)
        return 0;
    for (int i = 0; i < count; ++i) {
        size_t bytes = 0;
        char name[256] = {0};
        if (cuDeviceTotalMem(&bytes, i) != 0 || cuDeviceGetName(name, 255, i) != 0)
            return 0;
        name[255] = 0;
        m_arCUDA_Name.push_back(CString(name));
        // The integer division drops a partial MB before the conversion to double.
        m_arCUDA_Memory.push_back((double)(bytes / (1024 * 1024)));
    }
    // Reached only when every device answered; after an early return this stays false and later
    // calls give 0.
    bCudaFuncOk = true;
    nCUDADevCount = count;
    dlclose(hGetCUDAProcIDDLL);
    hGetCUDAProcIDDLL = nullptr;
    return count;
}
}  // namespace os
