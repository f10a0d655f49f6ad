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
    for (int i = 0; i < 4 && p; ++i) {
        v[i] = atoi(p);
        p = strchr(p, ',');
        if (p) ++p;
    }
    const int major = v[0], minor = v[1], release = v[2], build = v[3];
    if (major <= 0 || build < 0) return 1;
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

void SecToString(double seconds, char* buffer)
{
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
