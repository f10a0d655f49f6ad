// Writes small big-endian SEG-Y survey fixtures.

#include "survey_sgy_fixture.h"

#include <cmath>
#include <cstdio>
#include <cstring>

namespace {

// Builds a file as one 3600-byte header block followed by a 256-byte record per trace, in input
// order. Coordinates become scaled integers first, then are stored high byte first at their header
// positions.
const int kSamples = 4;
const int16_t kInterval = 20000;
const int16_t kScalar = -1000;

void PutBE16(unsigned char* p, int byte1, int16_t v)
{
    // Positions count from 1, as in SEG-Y header tables, so 3217 lands at offset 3216.
    unsigned char* q = p + byte1 - 1;
    q[0] = uint8_t(uint16_t(v) >> 8);
    q[1] = uint8_t(uint16_t(v));
}

void PutBE32(unsigned char* p, int byte1, int32_t v)
{
    unsigned char* q = p + byte1 - 1;
    const uint32_t u = uint32_t(v);
    q[0] = uint8_t(u >> 24);
    q[1] = uint8_t(u >> 16);
    q[2] = uint8_t(u >> 8);
    q[3] = uint8_t(u);
}

int32_t Scaled(double v)
{
    // Negating the scalar gives the multiplier 1000: 12.5 becomes 12500, and halves round up.
    // Inputs beyond about 2.1 million overflow int32_t.
    return int32_t(std::floor(v * -kScalar + 0.5));
}

}  // namespace

bool WriteSurveySgy(const std::string& path, const std::vector<SurveySgyTrace>& traces)
{
    FILE* fp = fopen(path.c_str(), "wb");
    if (fp == nullptr)
        return false;

    unsigned char file[3600];
    memset(file, 0x40, 3200);  // EBCDIC blanks
    memset(file + 3200, 0, 400);
    // Sample interval, microseconds: the axis (0..60 ms) ends beyond the
    // reader's seconds guess.
    PutBE16(file, 3217, kInterval);
    PutBE16(file, 3221, kSamples);   // samples per trace
    PutBE16(file, 3225, 5);          // IEEE big-endian samples
    PutBE16(file, 3255, 1);          // metres
    bool ok = fwrite(file, sizeof(file), 1, fp) == 1;

    for (const SurveySgyTrace& t : traces)
    {
        unsigned char h[240 + 4 * kSamples];
        // Clears the 16 sample bytes too, so the traces hold zeros.
        memset(h, 0, sizeof(h));
        PutBE32(h, 9, t.fileId);
        PutBE32(h, 13, t.traceId);
        PutBE32(h, 17, t.shotId);
        PutBE16(h, 29, 1);
        // Elevation is positive up, so depth changes sign: 10 is stored as -10000.
        PutBE32(h, 41, Scaled(-t.rcvZ));
        PutBE32(h, 45, Scaled(-t.srcZ));
        PutBE32(h, 49, Scaled(t.srcDepth));
        PutBE16(h, 69, kScalar);
        PutBE16(h, 71, kScalar);
        PutBE32(h, 73, Scaled(t.srcX));
        PutBE32(h, 77, Scaled(t.srcY));
        PutBE32(h, 81, Scaled(t.rcvX));
        PutBE32(h, 85, Scaled(t.rcvY));
        PutBE16(h, 115, kSamples);
        PutBE16(h, 117, kInterval);
        PutBE32(h, 189, t.inlineNo);
        PutBE32(h, 193, t.crosslineNo);
        ok = ok && fwrite(h, sizeof(h), 1, fp) == 1;
    }
    // Closing comes first so that it happens even after a failed write.
    return fclose(fp) == 0 && ok;
}
