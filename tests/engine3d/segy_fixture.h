#pragma once
// Writes a small big-endian SEG-Y file of IEEE float traces, byte by byte:
// wavelet and model fixtures of the engine tests.

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

struct SegyFixtureTrace {
    std::vector<float> samples;  // all traces have the same length
    double x = 0, y = 0;         // source and receiver position
};

namespace segy_fixture_detail {

inline void PutBE16(unsigned char* p, int byte1, int v)
{
    unsigned char* q = p + byte1 - 1;
    const uint16_t u = (uint16_t)(int16_t)v;
    q[0] = (unsigned char)(u >> 8);
    q[1] = (unsigned char)u;
}

inline void PutBE32(unsigned char* p, int byte1, int32_t v)
{
    unsigned char* q = p + byte1 - 1;
    const uint32_t u = (uint32_t)v;
    q[0] = (unsigned char)(u >> 24);
    q[1] = (unsigned char)(u >> 16);
    q[2] = (unsigned char)(u >> 8);
    q[3] = (unsigned char)u;
}

}  // namespace segy_fixture_detail

// intervalUs: sample interval in microseconds; delayMs: time of the first
// sample (trace header bytes 109-110). truncateLast: bytes cut off the end.
inline bool WriteSegyFixture(const std::string& path, const std::vector<SegyFixtureTrace>& traces, int intervalUs,
                             int delayMs = 0, size_t truncateLast = 0)
{
    using namespace segy_fixture_detail;
    const int n = traces.empty() ? 0 : (int)traces[0].samples.size();
    std::vector<unsigned char> bytes(3600, 0);
    memset(bytes.data(), 0x40, 3200);
    PutBE16(bytes.data(), 3217, intervalUs);
    PutBE16(bytes.data(), 3221, n);
    PutBE16(bytes.data(), 3225, 5);  // IEEE big-endian samples
    PutBE16(bytes.data(), 3255, 1);  // metres
    int seq = 1;
    for (const auto& t : traces) {
        unsigned char h[240];
        memset(h, 0, sizeof(h));
        PutBE32(h, 1, seq);
        PutBE32(h, 9, 1);
        PutBE32(h, 13, seq);
        PutBE32(h, 17, 1);
        PutBE16(h, 29, 1);
        PutBE16(h, 69, 1);
        PutBE16(h, 71, 1);
        PutBE32(h, 73, (int32_t)t.x);
        PutBE32(h, 77, (int32_t)t.y);
        PutBE32(h, 81, (int32_t)t.x);
        PutBE32(h, 85, (int32_t)t.y);
        PutBE16(h, 109, delayMs);
        PutBE16(h, 115, n);
        PutBE16(h, 117, intervalUs);
        bytes.insert(bytes.end(), h, h + sizeof(h));
        for (float f : t.samples) {
            uint32_t u;
            memcpy(&u, &f, 4);
            const unsigned char b[4] = {(unsigned char)(u >> 24), (unsigned char)(u >> 16),
                                        (unsigned char)(u >> 8), (unsigned char)u};
            bytes.insert(bytes.end(), b, b + 4);
        }
        ++seq;
    }
    bytes.resize(bytes.size() - std::min(truncateLast, bytes.size()));
    FILE* fp = fopen(path.c_str(), "wb");
    if (!fp)
        return false;
    const bool ok = fwrite(bytes.data(), 1, bytes.size(), fp) == bytes.size();
    return fclose(fp) == 0 && ok;
}
