#include "foundation/console.h"

#include <cerrno>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <unistd.h>

#include "foundation/process_globals.h"

int g_IsTerminal = -1;
time_t strt = time(nullptr);
int prev_total = -1;

namespace
{
const int kMessageSize = 4096;
const int kRuleWidth = 71;

// Serialises whole messages (with their colour sequences) and the rewrite of
// the log name: output may come from inside OpenMP loops.
std::recursive_mutex& output_lock()
{
    static std::recursive_mutex m;
    return m;
}

const char* g_lastTitle = nullptr;
std::string g_lastError;

// Formats into a message buffer; texts beyond 4095 characters are cut.
// Returns the full length the formatter reports.
int format_message(char (&text)[kMessageSize], const char* format, va_list args)
{
    const int n = vsnprintf(text, sizeof(text), format, args);
    if (n < 0) text[0] = 0;
    return n;
}

// Shows the text on the console (one process) and appends it to this
// process's log. lead goes in front of the rank prefix on the console and
// in front of the text in the log.
void write_message(const char* lead, const char* text)
{
    std::lock_guard<std::recursive_mutex> guard(output_lock());
    if (g_nSize <= 1) {
        fprintf(stdout, "%s%s", lead, text);
        fflush(stdout);
    } else if (g_nNode == 0) {
        fprintf(stdout, "%s{%d}: %s", lead, g_nNode, text);
        fflush(stdout);
    }
    snprintf(g_szLogFileName, sizeof(g_szLogFileName), "Kelvo-%d.log", g_nNode);
    FILE* log = fopen(g_szLogFileName, "a");
    if (log) {
        fprintf(log, "%s%s", lead, text);
        fclose(log);
    }
}

void write_coloured(int attributes, int foreground, const char* text)
{
    std::lock_guard<std::recursive_mutex> guard(output_lock());
    textcolor(attributes, foreground, -1);
    write_message("", text);
    textcolor(0, -1, -1);
}

int colour_code(int c)
{
    if (c < 0) return -1;
    int code = c & 7;
    if (c > 0 && (c & 0x10)) code += 60;
    return code;
}
}  // namespace

// Formats the caller's variadic arguments into text; n is the full length.
#define FORMAT_ARGUMENTS(text, n) \
    char text[kMessageSize]; \
    int n; \
    do { \
        va_list args_; \
        va_start(args_, format); \
        n = format_message(text, format, args_); \
        va_end(args_); \
    } while (0)

int u_Print(const char* format, ...)
{
    FORMAT_ARGUMENTS(text, n);
    write_message("", text);
    return n;
}

int u_Error(const char* format, ...)
{
    FORMAT_ARGUMENTS(text, n);
    write_coloured(0x20, 1, text);
    std::lock_guard<std::recursive_mutex> guard(output_lock());
    g_lastError = text;
    return n;
}

std::string u_LastError()
{
    std::lock_guard<std::recursive_mutex> guard(output_lock());
    return g_lastError;
}

void u_ForgetLastError()
{
    std::lock_guard<std::recursive_mutex> guard(output_lock());
    g_lastError.clear();
}

int u_Warning(const char* format, ...)
{
    FORMAT_ARGUMENTS(text, n);
    write_coloured(0, 19, text);
    return n;
}

int u_Success(const char* format, ...)
{
    FORMAT_ARGUMENTS(text, n);
    write_coloured(0x40, 2, text);
    return n;
}

int u_Line()
{
    char line[kRuleWidth + 2];
    memset(line, '-', kRuleWidth);
    line[kRuleWidth] = '\n';
    line[kRuleWidth + 1] = 0;
    write_message("", line);
    return 0;
}

int u_SystemReason(int err)
{
    return u_Print("The system's reason: %s.\n", strerror(err != 0 ? err : EIO));
}

int u_LinePrint(const char* format, ...)
{
    FORMAT_ARGUMENTS(text, n);
    if (n >= kRuleWidth - 2) {
        write_message("", text);
        return n;
    }
    char line[kRuleWidth + 2];
    memset(line, '-', kRuleWidth);
    line[kRuleWidth] = '\n';
    line[kRuleWidth + 1] = 0;
    if (n > 0) memcpy(line + (kRuleWidth - n) / 2, text, static_cast<size_t>(n));
    write_message("\n", line);
    return n;
}

int u_CenterPrint(const char* format, ...)
{
    FORMAT_ARGUMENTS(text, n);
    if (n >= kRuleWidth - 2) {
        write_message("", text);
        return n;
    }
    // The indent belongs to the text: with several processes it stands
    // after the rank prefix.
    char line[kRuleWidth + kRuleWidth];
    const int spaces = n > 0 ? (kRuleWidth - n) / 2 : kRuleWidth / 2;
    memset(line, ' ', static_cast<size_t>(spaces));
    memcpy(line + spaces, text, static_cast<size_t>(n > 0 ? n : 0) + 1);
    write_message("", line);
    return n;
}

int u_FaceTitle(const char* title)
{
    std::lock_guard<std::recursive_mutex> guard(output_lock());
    if (!title || title == g_lastTitle || title[0] == 0) return 0;
    strt = time(nullptr);
    prev_total = -1;
    char when[32];
    if (!ctime_r(&strt, when)) strcpy(when, "?\n");
    u_Print("\n\n");
    u_Line();
    textcolor(0x20, -1, -1);
    u_Print("%s started at %s", title, when);
    textcolor(0, -1, -1);
    u_Line();
    g_lastTitle = title;
    return 0;
}

int u_Percent(int percent, int overall, int done, int total)
{
    std::lock_guard<std::recursive_mutex> guard(output_lock());
    if (percent <= 0 || percent == prev_total) return 0;
    if (g_nNode != 0 && percent % 10 != 0) return 0;

    const int s = static_cast<int>(std::lround(difftime(time(nullptr), strt)));
    char line[256];
    int len = 0;
    auto add = [&](const char* fmt, auto... v) {
        const int w = snprintf(line + len, sizeof(line) - static_cast<size_t>(len), fmt, v...);
        if (w > 0) len += w;
        if (len >= static_cast<int>(sizeof(line))) len = sizeof(line) - 1;
    };
    if (percent <= 100)
        add(".. %d%% ", percent);
    else
        add("%s", ".. The end. ");
    if (overall >= 0 && overall <= 100) add("(Overall: %d%%) ", overall);
    if (total > 0) add("- %d of %d. ", done, total);
    add("%3d:%02d:%02d elapsed. \n", s / 3600, s / 60 - 60 * (s / 3600), s % 60);

    write_message("", line);
    prev_total = percent;
    return 0;
}

bool IsUserTerminal(int fd)
{
    // A launcher may hand its processes a pseudo-terminal of its own and
    // copy what they write to wherever its output goes, a file as well as a
    // screen. Only the process's controlling terminal is surely the user's:
    // asking for its foreground group fails on any other descriptor.
    return isatty(fd) && tcgetpgrp(fd) != -1;
}

void textcolor(int attributes, int foreground, int background)
{
    std::lock_guard<std::recursive_mutex> guard(output_lock());
    if (g_nNode != 0) return;
    if (g_IsTerminal == -1) g_IsTerminal = IsUserTerminal(fileno(stdout)) ? 1 : 0;
    if (!g_IsTerminal) return;

    int style = 0;
    if (attributes & 0x20) style = 1;
    if (attributes & 0x40) style |= 4;
    if (attributes & 0x80) style = 7;
    const int fg = colour_code(foreground);
    const int bg = colour_code(background);

    if (fg < 0 && bg < 0) {
        if (attributes == 0)
            fprintf(stdout, "%c[0m", 27);
        else
            fprintf(stdout, "%c[%dm", 27, style);
    } else if (foreground < 0 && background > 0) {
        fprintf(stdout, "%c[%d;%dm", 27, style, bg + 40);
    } else if (foreground > 0 && background < 0) {
        fprintf(stdout, "%c[%d;%dm", 27, style, fg + 30);
    } else {
        fprintf(stdout, "%c[%d;%d;%dm", 27, style, fg + 30, bg + 40);
    }
    fflush(stdout);
}
