/*
 * Copies the pattern in one pass from left to right: "a%d%%" with shot 7 gives "a7%".
 */
#include "driver/shot_name.h"

#include <cstdio>

CString FormatShotName(const char* pattern, int shot)
{
    CString out;
    for (const char* p = pattern; *p; ++p) {
        // At the last character p[1] is the terminating zero, still readable.
        if (p[0] == '%' && p[1] == 'd') {
            char number[16];
            snprintf(number, sizeof(number), "%d", shot);
            out += number;
            ++p;
        } else if (p[0] == '%' && p[1] == '%') {
            out += '%';
            ++p;
        } else {
            out += *p;
        }
    }
    return out;
}
