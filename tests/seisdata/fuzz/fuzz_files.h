#pragma once
// Scratch files of the fuzz targets: one private folder per process, and
// the input bytes written as a file there.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "scratch_dir.h"

inline const std::string& FuzzDir()
{
    static kelvo_test::ScratchDir dir("kelvo-fuzz-");
    if (!dir.Made())
        abort();
    return dir.path();
}

inline void FuzzWrite(const std::string& path, const uint8_t* p, size_t n)
{
    FILE* f = fopen(path.c_str(), "wb");
    if (!f) abort();
    if (n) fwrite(p, 1, n, f);
    fclose(f);
}
