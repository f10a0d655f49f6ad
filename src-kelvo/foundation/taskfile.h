#pragma once
// The task file "runtask.ini": loaded once into a list of lines, then
// searched by key. A lookup removes the line that answered it, so the lines
// left at the end are the settings nobody asked for.

#include <vector>
#include "foundation/CString.h"

// The lines, and the number of values met so far that were not wholly a
// number: the task is refused when any was.
class CTaskLines : public std::vector<CString>
{
public:
    using std::vector<CString>::vector;
    int m_nBadValues = 0;
};

// Reads a task file into lines of any length: a UTF-8 byte-order mark at
// the start and blanks (characters of code <= 32) at the start of a line
// are skipped, text from the first ';' on is cut and the blanks before it
// and at the end of the line removed; empty lines and lines beginning with
// '#' are dropped. Returns false when the file cannot be opened.
bool LoadTaskFile(const char* path, CTaskLines& lines);

// Lookups: 0 found (the line is removed), 1 key missing in the section's
// first block, 2 section missing, 3 (typed lookups) the value is not wholly a
// number: an error names the section, the key and the text, the line is
// removed and the list counts it. On 1, 2 and 3 the output is not written.
// An empty value reads as 0.
int get_parameter_string(CTaskLines& lines, const char* section, const char* key,
                         char* buffer, int size);
int get_parameter_int(CTaskLines& lines, const char* section, const char* key, int* out);
int get_parameter_bool(CTaskLines& lines, const char* section, const char* key, bool* out);
int get_parameter_double(CTaskLines& lines, const char* section, const char* key, double* out);
int get_parameter_float(CTaskLines& lines, const char* section, const char* key, float* out);

const int TASK_VALUE_NOT_A_NUMBER = 3;

// A text value however long it is (file paths), as the string lookup.
int get_parameter_text(CTaskLines& lines, const char* section, const char* key, CString& out);

// A key that is read elsewhere (before the task is loaded): the line that
// would answer it counts as read and is removed; a missing key is not
// reported.
void mark_parameter_read(CTaskLines& lines, const char* section, const char* key);

// A key the run cannot do without: when it or its section is missing, an
// error line names it besides the ordinary note. Returns the lookup's result.
int get_required_double(CTaskLines& lines, const char* section, const char* key, double* out);

// Number texts of the task file: the whole text (blanks around it allowed)
// is one decimal number, finite and, for integers, within int range. An
// empty text is 0.
bool ParseTaskInt(const char* text, int* out);
bool ParseTaskDouble(const char* text, double* out);

// Reports a value that is not wholly a number and counts it in the list.
void ReportBadTaskValue(CTaskLines& lines, const char* section, const char* key, const char* text);

// Reports every line left after all lookups. Without paranoid each is a
// warning and the result is 0; with paranoid the first one is an error and
// the result is -1.
int ReportRedundantLines(const CTaskLines& lines, bool paranoid);
