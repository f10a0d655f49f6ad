#include "foundation/taskfile.h"

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>
#include <algorithm>

#include "foundation/console.h"

namespace
{
const int kValueSize = 256;

bool begins_with(const char* line, const char* prefix)
{
    return strncmp(line, prefix, strlen(prefix)) == 0;
}

// The one walk all lookups share. Copies the value (at most size-1
// characters, always terminated) and removes the answering line; quiet
// leaves a missing key or section unreported.
int lookup(CTaskLines& lines, const char* section, const char* key, char* out, int size, bool quiet = false)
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
    if (quiet) return sectionSeen ? 1 : 2;
    if (sectionSeen) {
        u_Print("Parameter '%s\\%s' isn't found in the 'runtask.ini' file.\n", section, key);
        return 1;
    }
    u_Print("Section '%s\\%s' isn't found in the 'runtask.ini' file.\n", section, key);
    return 2;
}
}  // namespace

namespace
{
// One whole line of any length, NUL bytes included; false at the end of
// the file.
bool ReadWholeLine(FILE* f, std::string& line)
{
    char* buf = nullptr;
    size_t cap = 0;
    const ssize_t n = getline(&buf, &cap, f);
    if (n > 0) line.assign(buf, static_cast<size_t>(n));
    free(buf);
    return n > 0;
}

void TrimTrailingBlanks(std::string& text)
{
    size_t len = text.size();
    while (len > 0 && static_cast<unsigned char>(text[len - 1]) <= 32) --len;
    text.resize(len);
}
}  // namespace

bool LoadTaskFile(const char* path, CTaskLines& lines)
{
    FILE* f = fopen(path, "r");
    if (!f) return false;
    std::string line;
    bool first = true;
    while (ReadWholeLine(f, line)) {
        // Editors may start the file with a UTF-8 byte-order mark and indent
        // keys; neither belongs to the line.
        size_t start = 0;
        if (first && line.compare(0, 3, "\xEF\xBB\xBF") == 0) start = 3;
        first = false;
        while (start < line.size() && line[start] != 0 && static_cast<unsigned char>(line[start]) <= 32) ++start;
        line.erase(0, start);
        TrimTrailingBlanks(line);
        // The text up to the first ';' and its first NUL (a value of the
        // task is a C string), blanks before a comment not included.
        const size_t comment = line.find_first_of(std::string(";\0", 2));
        if (comment != std::string::npos) line.resize(comment);
        TrimTrailingBlanks(line);
        if (line.empty() || line[0] == '#') continue;
        lines.push_back(CString(line.c_str()));
    }
    fclose(f);
    return true;
}

int get_parameter_text(CTaskLines& lines, const char* section, const char* key, CString& out)
{
    // The longest value a line of the list can hold, whole.
    size_t longest = 0;
    for (const CString& l : lines) longest = std::max(longest, static_cast<size_t>(l.GetLength()));
    std::vector<char> buf(longest + 1, 0);
    const int rc = lookup(lines, section, key, buf.data(), static_cast<int>(buf.size()));
    if (rc == 0) out = buf.data();
    return rc;
}

int get_parameter_string(CTaskLines& lines, const char* section, const char* key,
                         char* buffer, int size)
{
    return lookup(lines, section, key, buffer, size);
}

void mark_parameter_read(CTaskLines& lines, const char* section, const char* key)
{
    char value[1];
    lookup(lines, section, key, value, sizeof(value), true);
}

namespace
{
bool IsBlank(char c)
{
    return c != 0 && static_cast<unsigned char>(c) <= 32;
}

const char* SkipBlanks(const char* p)
{
    while (IsBlank(*p)) ++p;
    return p;
}

// The text is a decimal number: sign, digits with at most one point, and an
// exponent; no hexadecimal, no "inf" or "nan", nothing after it but blanks.
bool IsDecimal(const char* p, bool integer)
{
    p = SkipBlanks(p);
    if (*p == '+' || *p == '-') ++p;
    int digits = 0;
    while (*p >= '0' && *p <= '9') ++p, ++digits;
    if (!integer && *p == '.') {
        ++p;
        while (*p >= '0' && *p <= '9') ++p, ++digits;
    }
    if (digits == 0) return false;
    if (!integer && (*p == 'e' || *p == 'E')) {
        ++p;
        if (*p == '+' || *p == '-') ++p;
        if (!(*p >= '0' && *p <= '9')) return false;
        while (*p >= '0' && *p <= '9') ++p;
    }
    return *SkipBlanks(p) == 0;
}

// Typed lookups: the value text (at most 255 characters) converted, and the
// output written only when the key was found and its value is a number.
template <class T, class Parse>
int lookup_value(CTaskLines& lines, const char* section, const char* key, T* out, Parse parse)
{
    char value[kValueSize];
    const int rc = lookup(lines, section, key, value, kValueSize);
    if (rc != 0) return rc;
    T v{};
    if (!parse(value, &v)) {
        ReportBadTaskValue(lines, section, key, value);
        return TASK_VALUE_NOT_A_NUMBER;
    }
    *out = v;
    return 0;
}
}  // namespace

bool ParseTaskInt(const char* text, int* out)
{
    if (*SkipBlanks(text) == 0) {
        *out = 0;
        return true;
    }
    if (!IsDecimal(text, true)) return false;
    errno = 0;
    const long v = strtol(text, nullptr, 10);
    if (errno == ERANGE || v < INT_MIN || v > INT_MAX) return false;
    *out = static_cast<int>(v);
    return true;
}

bool ParseTaskDouble(const char* text, double* out)
{
    if (*SkipBlanks(text) == 0) {
        *out = 0;
        return true;
    }
    if (!IsDecimal(text, false)) return false;
    const double v = strtod(text, nullptr);
    if (!std::isfinite(v)) return false;
    *out = v;
    return true;
}

void ReportBadTaskValue(CTaskLines& lines, const char* section, const char* key, const char* text)
{
    u_Error("Error! Parameter '%s\\%s' in the 'runtask.ini' file is not a number: '%s'.\n", section, key,
            text);
    ++lines.m_nBadValues;
}

int get_parameter_int(CTaskLines& lines, const char* section, const char* key, int* out)
{
    return lookup_value(lines, section, key, out, ParseTaskInt);
}

int get_parameter_bool(CTaskLines& lines, const char* section, const char* key, bool* out)
{
    return lookup_value(lines, section, key, out, [](const char* v, bool* b) {
        int i = 0;
        if (!ParseTaskInt(v, &i)) return false;
        *b = i != 0;
        return true;
    });
}

int get_parameter_double(CTaskLines& lines, const char* section, const char* key, double* out)
{
    return lookup_value(lines, section, key, out, ParseTaskDouble);
}

int get_parameter_float(CTaskLines& lines, const char* section, const char* key, float* out)
{
    return lookup_value(lines, section, key, out, [](const char* v, float* f) {
        double d = 0;
        if (!ParseTaskDouble(v, &d)) return false;
        *f = static_cast<float>(d);
        return std::isfinite(*f);
    });
}

int get_required_double(CTaskLines& lines, const char* section, const char* key, double* out)
{
    const int rc = get_parameter_double(lines, section, key, out);
    if (rc == 1 || rc == 2)
        u_Error("Error! Required parameter '%s\\%s' is missing in the 'runtask.ini' file.\n", section, key);
    return rc;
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
