#pragma once
// Operating-system utilities and the node report.

#include "foundation/CString.h"

#include <string>
#include <vector>

namespace os
{
// Fills text with the program's version ("version 9.0.9"); always 1.
int GetAppVersionString(CString& text);
bool isApp64();
// Number of online processors.
int GetCPUCount();
// This host's name, empty when it cannot be read.
std::string GetHostName();
// Duration text: "%02d:%02d", from one hour "%d:%d:%d", from one day
// "%d days, %d:%d:%d". buffer holds at least 256 characters.
void SecToString(double seconds, char* buffer);

// Memory this process may use, in MB (2^20 bytes): the least of the
// physical memory, the limit of its memory cgroup and configuredGB (when
// above 0).
double AvailableMemoryMB(int configuredGB);
// The memory limit in bytes of the process's own cgroup and of every
// cgroup above it (v2 memory.max, v1 memory.limit_in_bytes), read below
// root ("" for the real file system); 0 when none is set or none can be
// read.
unsigned long long CgroupMemoryLimit(const char* root);

// The CUDA driver library's census of the node's devices, taken once per
// process: names and total memory in MB, in the driver's device order.
// The result is the device count, 0 when the library, one of its entry
// points or a driver call fails (names and figures read so far stay).
int GetCUDADeviceCount();
extern std::vector<CString> m_arCUDA_Name;
extern std::vector<double> m_arCUDA_Memory;

extern bool bCudaDLLLoaded;   // the library load was attempted
extern bool bCudaFuncLoaded;  // entry points looked up, or the load failed
extern bool bCudaFuncOk;      // the census completed
extern int nCUDADevCount;
extern void* hGetCUDAProcIDDLL;
}

// Creates a directory path component by component (mode 0777 less umask).
// 0 when the whole path exists as directories afterwards; else -1 with errno.
int make_dir(const char* path);

// Prints the node report (host, memory, load, /proc files, df, free).
void PrintSystemDetails();
