#pragma once
// The name of one shot's part file from a pattern that holds "%d" for the
// shot number. The pattern comes partly from the task file, so it is never
// handed to printf: "%d" becomes the number, "%%" one '%', and any other '%'
// stays as it is.

#include "foundation/CString.h"

CString FormatShotName(const char* pattern, int shot);
