// The memory a process may use: the machine's, narrowed by the memory
// cgroup the process runs in (as under a batch scheduler or in a
// container) and by the task's own figure. Read per shot, between the
// shot's allocations: plain buffers, no heap.
#include "foundation/os_utils.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace
{
const size_t kPath = 4096;
// v1 writes "no limit" as a number near 2^63.
const unsigned long long kNoLimit = 1ULL << 62;

// Reads the next line into buf (without its end); a longer line is cut.
// False at the end of the file.
bool NextLine(FILE* f, char* buf, size_t size)
{
    if (!fgets(buf, (int)size, f)) return false;
    const size_t n = strlen(buf);
    if (n > 0 && buf[n - 1] == '\n') {
        buf[n - 1] = 0;
    } else {
        int c;
        while ((c = fgetc(f)) != EOF && c != '\n') {
        }
    }
    return true;
}

// A limit file: a decimal byte count; "max" or anything else is no limit.
unsigned long long ReadLimit(const char* path)
{
    FILE* f = fopen(path, "r");
    if (!f) return 0;
    char text[32] = {0};
    const bool got = NextLine(f, text, sizeof(text));
    fclose(f);
    if (!got) return 0;
    size_t n = strlen(text);
    while (n > 0 && (text[n - 1] == ' ' || text[n - 1] == '\r')) text[--n] = 0;
    if (n == 0 || n > 20) return 0;
    for (size_t i = 0; i < n; ++i)
        if (text[i] < '0' || text[i] > '9') return 0;
    const unsigned long long v = strtoull(text, nullptr, 10);
    return v >= kNoLimit ? 0 : v;
}

// True when the comma-separated list holds token.
bool HasToken(const char* list, size_t len, const char* token)
{
    const size_t t = strlen(token);
    size_t i = 0;
    while (i <= len) {
        size_t j = i;
        while (j < len && list[j] != ',') ++j;
        if (j - i == t && strncmp(list + i, token, t) == 0) return true;
        i = j + 1;
    }
    return false;
}

// Copies a mountinfo field, where blanks and some other characters are
// written as \ooo. False when it does not fit.
bool CopyField(char* out, size_t size, const char* s)
{
    size_t k = 0;
    for (size_t i = 0; s[i]; ++i) {
        char c = s[i];
        if (c == '\\' && s[i + 1] >= '0' && s[i + 1] <= '3' && s[i + 2] >= '0' && s[i + 2] <= '7' &&
            s[i + 3] >= '0' && s[i + 3] <= '7') {
            c = (char)((s[i + 1] - '0') * 64 + (s[i + 2] - '0') * 8 + (s[i + 3] - '0'));
            i += 3;
        }
        if (k + 1 >= size) return false;
        out[k++] = c;
    }
    out[k] = 0;
    return true;
}

// One cgroup hierarchy that can hold a memory limit: where it is mounted,
// which of its cgroups the mount shows as its top, the process's cgroup in
// it, and the name of the limit file.
struct Hierarchy {
    bool found;  // the process belongs to it
    char mount[kPath], top[kPath], path[kPath];
    const char* file;
};

// The lowest limit of the process's cgroup and of every cgroup above it
// that the mount shows.
unsigned long long LowestLimit(const char* root, const Hierarchy& h)
{
    char rel[kPath];
    const size_t top = strlen(h.top);
    const char* p = h.path;
    if (strcmp(h.top, "/") != 0) {
        const bool inside = strncmp(p, h.top, top) == 0 && (p[top] == 0 || p[top] == '/');
        p = inside ? p + top : "";
    }
    snprintf(rel, sizeof(rel), "%s", p);
    unsigned long long lowest = 0;
    for (;;) {
        size_t n = strlen(rel);
        while (n > 0 && rel[n - 1] == '/') rel[--n] = 0;
        char file[3 * kPath];
        const int len = snprintf(file, sizeof(file), "%s%s%s/%s", root, h.mount, rel, h.file);
        if (len > 0 && (size_t)len < sizeof(file)) {
            const unsigned long long v = ReadLimit(file);
            if (v > 0 && (lowest == 0 || v < lowest)) lowest = v;
        }
        if (n == 0) break;
        *strrchr(rel, '/') = 0;
    }
    return lowest;
}

// The process's cgroups from "id:controllers:path" lines; v2 is "0::path".
void ReadOwnCgroups(const char* root, Hierarchy& v2, Hierarchy& v1)
{
    char name[kPath + 32];
    snprintf(name, sizeof(name), "%s/proc/self/cgroup", root);
    FILE* f = fopen(name, "r");
    if (!f) return;
    char line[kPath + 256];
    while (NextLine(f, line, sizeof(line))) {
        char* a = strchr(line, ':');
        char* b = a ? strchr(a + 1, ':') : nullptr;
        if (!b || b[1] != '/') continue;
        Hierarchy* h = nullptr;
        if (a - line == 1 && line[0] == '0' && b == a + 1)
            h = &v2;
        else if (HasToken(a + 1, (size_t)(b - a - 1), "memory"))
            h = &v1;
        if (h && strlen(b + 1) < kPath) {
            h->found = true;
            strcpy(h->path, b + 1);
        }
    }
    fclose(f);
}

// Where the hierarchies are mounted: "id parent dev top mount opts
// [optional...] - type source superopts".
void ReadMounts(const char* root, Hierarchy& v2, Hierarchy& v1)
{
    char name[kPath + 32];
    snprintf(name, sizeof(name), "%s/proc/self/mountinfo", root);
    FILE* f = fopen(name, "r");
    if (!f) return;
    char line[3 * kPath];
    while (NextLine(f, line, sizeof(line))) {
        const char* field[16] = {nullptr};
        int count = 0, dash = -1;
        for (char* save = nullptr, *t = strtok_r(line, " ", &save); t && count < 16;
             t = strtok_r(nullptr, " ", &save)) {
            if (dash < 0 && strcmp(t, "-") == 0) dash = count;
            field[count++] = t;
        }
        if (dash < 5 || dash + 1 >= count) continue;
        const char* type = field[dash + 1];
        const char* super = dash + 3 < count ? field[dash + 3] : "";
        Hierarchy* h = nullptr;
        if (strcmp(type, "cgroup2") == 0)
            h = &v2;
        else if (strcmp(type, "cgroup") == 0 && HasToken(super, strlen(super), "memory"))
            h = &v1;
        if (!h) continue;
        char top[kPath], mount[kPath];
        if (CopyField(top, sizeof(top), field[3]) && CopyField(mount, sizeof(mount), field[4])) {
            strcpy(h->top, top);
            strcpy(h->mount, mount);
        }
    }
    fclose(f);
}
}  // namespace

namespace os
{
unsigned long long CgroupMemoryLimit(const char* root)
{
    if (!root) root = "";
    static thread_local Hierarchy v2, v1;  // large: kept off the stack
    v2 = Hierarchy{false, "/sys/fs/cgroup", "/", "", "memory.max"};
    v1 = Hierarchy{false, "/sys/fs/cgroup/memory", "/", "", "memory.limit_in_bytes"};
    ReadOwnCgroups(root, v2, v1);
    if (!v2.found && !v1.found) return 0;
    ReadMounts(root, v2, v1);
    unsigned long long lowest = 0;
    for (const Hierarchy* h : {&v2, &v1}) {
        if (!h->found) continue;
        const unsigned long long v = LowestLimit(root, *h);
        if (v > 0 && (lowest == 0 || v < lowest)) lowest = v;
    }
    return lowest;
}

double AvailableMemoryMB(int configuredGB)
{
    const double mb = 1048576.0;
    double avail = (double)sysconf(_SC_PHYS_PAGES) * (double)sysconf(_SC_PAGE_SIZE) / mb;
    const unsigned long long limit = CgroupMemoryLimit("");
    if (limit > 0) avail = std::min(avail, (double)limit / mb);
    if (configuredGB > 0) avail = std::min(avail, configuredGB * 1024.0);
    return avail;
}
}  // namespace os
