// Console stand-in for the fuzz build: messages are formatted (so format and
// argument mismatches still surface) but neither shown nor logged.

#include <cstdarg>
#include <cstdio>

static int Quiet(const char* format, va_list ap);

int u_Print(const char* format, ...)
{
    va_list ap;
    va_start(ap, format);
    int n = Quiet(format, ap);
    va_end(ap);
    return n;
}

static int Quiet(const char* format, va_list ap)
{
    char buf[4096];
    return vsnprintf(buf, sizeof(buf), format, ap);
}

int u_Error(const char* format, ...)
{
    va_list ap;
    va_start(ap, format);
    int n = Quiet(format, ap);
    va_end(ap);
    return n;
}

int u_Warning(const char* format, ...)
{
    va_list ap;
    va_start(ap, format);
    int n = Quiet(format, ap);
    va_end(ap);
    return n;
}

int u_SystemReason(int err)
{
    char buf[64];
    return snprintf(buf, sizeof(buf), "%d", err);
}
