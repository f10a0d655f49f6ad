// Console stand-in for the fuzz build: messages are formatted (so format and
// argument mismatches still surface) but neither shown nor logged.

#include <cstdarg>
#include <cstdio>

int u_Print(const char* format, ...)
{
    char buf[4096];
    va_list ap;
    va_start(ap, format);
    int n = vsnprintf(buf, sizeof(buf), format, ap);
    va_end(ap);
    return n;
}
