#pragma once
// Operating-system utilities and the node report.

#include "foundation/CString.h"

namespace os
{
// Fills text with the program's version ("version 9.0.9"); always 1.
int GetAppVersionString(CString& text);
bool isApp64();
// Number of online processors.
int GetCPUCount();
// Duration text: "%02d:%02d", from one hour "%d:%d:%d", from one day
// "%d days, %d:%d:%d". buffer holds at least 256 characters.
void SecToString(double seconds, char* buffer);
}

// Creates a directory path component by component (mode 0777 less umask).
// 0 when the whole path exists as directories afterwards; else -1 with errno.
int make_dir(const char* path);

// Prints the node report (host, memory, load, /proc files, df, free).
void PrintSystemDetails();
