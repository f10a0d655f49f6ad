#pragma once
// Trace-ordering comparators over geometry records, in the convention of the
// standard sort routine (negative, 0, positive). Those without a leading
// underscore sort arrays of pointers to records, those with one arrays of
// records. Keys sort ascending; the first key that differs decides.

#include "seisdata/SdsTypes.h"

// Bin size of the binned keys: bin(v) = floor(v / fBin + 0.5). A bin size of
// 0 or less (the default) bins nothing: the key is v itself.
extern float fBin;

int compareMY(const void* a, const void* b);
int compareSXY(const void* a, const void* b);
int compareM2(const void* a, const void* b);
int compareRY(const void* a, const void* b);
int compareSY(const void* a, const void* b);
int compareM(const void* a, const void* b);
int compareR(const void* a, const void* b);
int compareS(const void* a, const void* b);

int _compareMX(const void* a, const void* b);
int _compareRX(const void* a, const void* b);
int _compareSX(const void* a, const void* b);
int _compareRZ(const void* a, const void* b);
int _compareMY(const void* a, const void* b);
int _compareM2(const void* a, const void* b);
int _compareRY(const void* a, const void* b);
int _compareSY(const void* a, const void* b);
int _compareM(const void* a, const void* b);
int _compareR(const void* a, const void* b);
int _compareS(const void* a, const void* b);
