#include "foundation/taskfile.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "foundation/console.h"

namespace
{
const int kValueSize = 256;

bool begins_with(const char* line, const char* prefix)
{
    return strncmp(line, prefix, strlen(prefix)) == 0;
}

// The one walk all lookups share. Copies the value (at most size-1
// characters, always terminated) and removes the answering line.
int lookup(CTaskLines& lines, const char* section, const char* key, char* out, int size)
{
    bool sectionSeen = false;
    const size_t keyLen = strlen(key);
    for (auto it = lines.begin(); it != lines.end(); ++it) {
        const char* line = *it;
        if (begins_with(line, section)) {
            sectionSeen = true;
            continue;
        }
        if (!sectionSeen) continue;
        if (line[0] == '[') break;
        if (strncmp(line, key, keyLen) != 0) continue;
        const char* eq = strchr(line + keyLen, '=');
        if (!eq) continue;
        const char* value = eq + 1;
        while (*value >= 1 && static_cast<unsigned char>(*value) <= 32) ++value;
        if (size > 0) {
            const int len = static_cast<int>(strlen(value));
            const int n = len < size - 1 ? len : size - 1;
            if (n > 0) memcpy(out, value, static_cast<size_t>(n));
            out[n > 0 ? n : 0] = 0;
        }
        lines.erase(it);
        return 0;
    }
    if (sectionSeen) {
        u_Print("Parameter '%s\\%s' isn't found in the 'runtask.ini' file.\n", section, key);
        return 1;
    }
    u_Print("Section '%s\\%s' isn't found in the 'runtask.ini' file.\n", section, key);
    return 2;
}
}  // namespace

bool LoadTaskFile(const char* path, CTaskLines& lines)
{
    FILE* f = fopen(path, "r");
    if (!f) return false;
    char buf[256];
    while (fgets(buf, sizeof(buf), f)) {
        size_t len = strlen(buf);
        while (len > 0 && static_cast<unsigned char>(buf[len - 1]) <= 32) buf[--len] = 0;
        if (char* comment = strchr(buf, ';')) *comment = 0;
        if (buf[0] == 0 || buf[0] == '#') continue;
        lines.push_back(CString(buf));
    }
    fclose(f);
    return true;
}

int get_parameter_string(CTaskLines& lines, const char* section, const char* key,
                         char* buffer, int size)
{
    return lookup(lines, section, key, buffer, size);
}

namespace
{
// Typed lookups: the value text (at most 255 characters) converted, and the
// output written only when the key was found.
template <class T, class Convert>
int lookup_value(CTaskLines& lines, const char* section, const char* key, T* out, Convert convert)
{
    char value[kValueSize];
    const int rc = lookup(lines, section, key, value, kValueSize);
    if (rc == 0) *out = convert(value);
    return rc;
}
}  // namespace

int get_parameter_int(CTaskLines& lines, const char* section, const char* key, int* out)
{
    return lookup_value(lines, section, key, out, [](const char* v) { return atoi(v); });
}

int get_parameter_bool(CTaskLines& lines, const char* section, const char* key, bool* out)
{
    return lookup_value(lines, section, key, out, [](const char* v) { return atoi(v) != 0; });
}

int get_parameter_double(CTaskLines& lines, const char* section, const char* key, double* out)
{
    return lookup_value(lines, section, key, out, [](const char* v) { return atof(v); });
}

int get_parameter_float(CTaskLines& lines, const char* section, const char* key, float* out)
{
    return lookup_value(lines, section, key, out,
                        [](const char* v) { return static_cast<float>(atof(v)); });
}

int ReportRedundantLines(const CTaskLines& lines, bool paranoid)
{
    CString section;
    for (const CString& line : lines) {
        if (line.GetLength() > 0 && line.GetAt(0) == '[') {
            section = line;
            continue;
        }
        if (paranoid) {
            u_Error("Error! Redundant variable: %s, %s\n", static_cast<const char*>(section),
                    static_cast<const char*>(line));
            return -1;
        }
        u_Warning("Warning! Redundant variable: %s, %s\n", static_cast<const char*>(section),
                  static_cast<const char*>(line));
    }
    return 0;
}
