#pragma once
// Clears the sample interval of a SEG-Y file in place: in the binary header
// (bytes 3217-3218) and in every trace header (bytes 117-118), as a file
// that carries no interval has them. Either byte order.
#include <cstdint>
#include <cstdio>
#include <string>

inline bool ClearSegyIntervals(const std::string& path, bool binary, bool traces)
{
    FILE* f = fopen(path.c_str(), "r+b");
    if (!f)
        return false;
    unsigned char h[3600];
    bool ok = fread(h, 1, sizeof(h), f) == sizeof(h);
    const int formatBE = h[3224] << 8 | h[3225];
    const bool be = formatBE >= 1 && formatBE <= 8;
    auto u16 = [be](const unsigned char* p) { return be ? (p[0] << 8 | p[1]) : (p[1] << 8 | p[0]); };
    const int format = u16(h + 3224);
    const int size = format == 3 ? 2 : format == 8 ? 1 : 4;
    const unsigned char zero[2] = {0, 0};
    if (ok && binary)
        ok = fseek(f, 3216, SEEK_SET) == 0 && fwrite(zero, 1, 2, f) == 2;
    for (long pos = 3600; ok && traces;) {
        unsigned char th[240];
        if (fseek(f, pos, SEEK_SET) != 0 || fread(th, 1, sizeof(th), f) != sizeof(th))
            break;
        ok = fseek(f, pos + 116, SEEK_SET) == 0 && fwrite(zero, 1, 2, f) == 2;
        pos += 240 + (long)u16(th + 114) * size;
    }
    return fclose(f) == 0 && ok;
}
