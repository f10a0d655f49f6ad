#pragma once
// The task file "runtask.ini": loaded once into a list of lines, then
// searched by key. A lookup removes the line that answered it, so the lines
// left at the end are the settings nobody asked for.

#include <vector>
#include "foundation/CString.h"

using CTaskLines = std::vector<CString>;

// Reads a task file into lines: at most 255 characters per line (a longer
// line arrives in pieces), trailing characters of code <= 32 removed, text
// from the first ';' on cut; empty lines and lines beginning with '#' are
// dropped. Returns false when the file cannot be opened.
bool LoadTaskFile(const char* path, CTaskLines& lines);

// Lookups: 0 found (the line is removed), 1 key missing in the section's
// first block, 2 section missing. On 1 and 2 the output is not written.
int get_parameter_string(CTaskLines& lines, const char* section, const char* key,
                         char* buffer, int size);
int get_parameter_int(CTaskLines& lines, const char* section, const char* key, int* out);
int get_parameter_bool(CTaskLines& lines, const char* section, const char* key, bool* out);
int get_parameter_double(CTaskLines& lines, const char* section, const char* key, double* out);
int get_parameter_float(CTaskLines& lines, const char* section, const char* key, float* out);

// Reports every line left after all lookups. Without paranoid each is a
// warning and the result is 0; with paranoid the first one is an error and
// the result is -1.
int ReportRedundantLines(const CTaskLines& lines, bool paranoid);
