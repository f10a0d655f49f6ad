#pragma once
// The instability test of the wavefields and of everything written from
// them. A float32 sample with all exponent bits set is a NaN or an
// infinity; a value that overflowed the float range is an infinity. Either
// shows the scheme has become unstable. The bits are tested, so that no
// compiler option on finite arithmetic can drop the test.
#include <cstdint>
#include <cstring>

inline bool IsNonFiniteSample(float v)
{
    uint32_t u;
    std::memcpy(&u, &v, 4);
    return (u & 0x7f800000u) == 0x7f800000u;
}

// True when none of the n samples from p on is a NaN or an infinity.
inline bool AllSamplesFinite(const float* p, uint64_t n)
{
    for (uint64_t i = 0; i < n; ++i)
        if (IsNonFiniteSample(p[i]))
            return false;
    return true;
}
