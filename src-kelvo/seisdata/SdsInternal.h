#pragma once
// Helpers shared by the trace-file sources (not part of the public API).

#include <cmath>
#include <cstdint>
#include <string>

#include "seisdata/SdsTypes.h"

namespace sds_internal
{
// A double as an int: the integer part when it fits, else fallback (also for NaN).
inline int ToIntOr(double v, int fallback)
{
    if (!(v > -2147483649.0 && v < 2147483648.0)) return fallback;
    return (int)v;
}

// A 64-bit count as an int: the value when it fits, else fallback.
inline int ToIntOr(int64_t v, int fallback)
{
    return (v >= INT32_MIN && v <= INT32_MAX) ? (int)v : fallback;
}

// A coordinate or elevation as written into a trace header: a scaler s > 1
// divides, s < -1 multiplies (in single precision), then the value is
// rounded half up.
inline int32_t ScaleCoordinate(float v, int s)
{
    float r = s > 1 ? v / (float)s : (s < -1 ? v * (float)-s : v);
    double d = std::floor((double)r + 0.5);
    if (!(d >= -2147483648.0)) return INT32_MIN;
    if (!(d <= 2147483647.0)) return INT32_MAX;
    return (int32_t)d;
}

// The factor a header's coordinate or elevation scaler s gives a value when
// read: s > 1 multiplies, s < -1 divides by -s, anything else leaves it.
inline double ScalerFactor(double s)
{
    return s > 1 ? s : (s < -1 ? 1.0 / -s : 1.0);
}

// Companion file name: the trace file's path cut to 4090 characters plus ext.
inline std::string CompanionName(const char* path, const char* ext)
{
    std::string s(path ? path : "");
    if (s.size() > 4090) s.resize(4090);
    return s + ext;
}

// Refuses a trace file whose traces, as their headers give them, do not end
// at the end of the file: end is where the last trace scanned ends,
// traceBytes the size of such a trace with its header. The length promised
// is end when the file stops inside that trace, else the next whole number
// of such traces. Always returns false.
bool RefuseNotWholeTraces(const char* path, int64_t fileSize, int64_t end, int64_t traceBytes);

// QVG part header fields.
inline int QvgN(const QVG_FILEHEADER& h, int axis) { return sds_bytes::i32(h.b + 196 + 4 * axis); }
inline int QvgComponents(const QVG_FILEHEADER& h) { return sds_bytes::i32(h.b + 244); }
inline float QvgAxis(const QVG_FILEHEADER& h, int axis, int item) { return sds_bytes::f32(h.b + 132 + 16 * axis + 4 * item); }

// A part header is usable when its four counts are positive and its
// component count fits the 8 letter slots; bytes receives the size of its
// data (4 x c x N1 x N2 x N3 x N4), false also when that exceeds 2^62 bytes
// (no file is that large, and file positions plus it stay within 64 bits).
inline bool QvgPartDataBytes(const QVG_FILEHEADER& h, int64_t& bytes)
{
    int c = QvgComponents(h);
    if (c < 1 || c > 8) return false;
    int64_t total = 4 * (int64_t)c;
    for (int a = 0; a < 4; a++)
    {
        int n = QvgN(h, a);
        if (n <= 0) return false;
        if (__builtin_mul_overflow(total, (int64_t)n, &total)) return false;
    }
    if (total > ((int64_t)1 << 62)) return false;
    bytes = total;
    return true;
}
}  // namespace sds_internal

// The message an open keeps: a failing step replaces it; "shown" steps also
// print it at once with the prefix "--". Text from files never becomes a
// format: the kept text is always printed through "%s".
struct OpenMessage
{
    std::string text;

    void Set(const char* format, ...) __attribute__((format(printf, 2, 3)));
    void SetShown(const char* format, ...) __attribute__((format(printf, 2, 3)));
    void Show() const;
    // Prints the kept text once more (at the end of a failed open).
    void PrintFinal() const;
};
