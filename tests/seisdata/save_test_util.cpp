/*
 * Tests a path with stat and reads four-byte values by memcpy, so offsets need no alignment and
 * the host's byte order applies.
 */
#include "save_test_util.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

bool Exists(const std::string& path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

int32_t LE32(const std::vector<unsigned char>& b, size_t off)
{
    int32_t v;
    memcpy(&v, &b[off], 4);
    return v;
}

float LEf(const std::vector<unsigned char>& b, size_t off)
{
    float v;
    memcpy(&v, &b[off], 4);
    return v;
}
