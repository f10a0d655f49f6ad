// SEG-Y writers: the 3600-byte file header (EBCDIC text cards and the
// big-endian binary header) and the 240-byte trace header.

#include <cmath>
#include <cstdio>
#include <cstring>

#include "seisdata/SdsInternal.h"
#include "seisdata/SdsPC.h"

using namespace sds_bytes;

namespace
{
// The integer part of v stored modulo 2^16 (0 for values beyond any field).
uint16_t Wrap16(double v)
{
    if (!std::isfinite(v) || std::fabs(v) >= 9.2e18) return 0;
    return (uint16_t)(int64_t)v;
}

// The 16-bit sample interval and the unit factor e of the first sample:
// microseconds (time) or thousandths of a length unit, falling back to
// coarser units when the number would exceed 32000.
void EncodeInterval(double step, DATAUNIT unit, double& e, uint16_t& interval)
{
    e = unit != UNIT_SEC ? 1 : 0.001;
    double h = step / e * 1000;
    if (h > 32000)
    {
        e = 1;
        h = step * 1000;
        if (h > 32000)
        {
            e = 1000;
            h = step / 1000 * 1000;
        }
    }
    interval = Wrap16(h + 0.5);
}

// Delay recording time: the start of the trace axis in the unit whose
// thousandths the stored sample interval counts (milliseconds beside an
// interval in microseconds, metres beside thousandths of a metre; the
// coarser pair when the interval had to fall back), rounded, so that
// readers that know only the standard fields see where the traces start
// (the first depth of a cube that starts above depth 0, too); the file
// header's private field keeps it for our reader. Another unit, or a start
// beyond the 16-bit field, gives 0.
int16_t DelayRecordingTime(double start, DATAUNIT unit, double e)
{
    if (unit != UNIT_SEC && unit != UNIT_MSEC && unit != UNIT_DEPTH) return 0;
    const double v = std::floor(start / e + 0.5);
    if (!(v >= INT16_MIN && v <= INT16_MAX)) return 0;
    return (int16_t)v;
}

uint16_t SampleCount(const double* axis)
{
    return Wrap16((axis[1] - axis[0]) / axis[2] + 1.5);
}

const char* UnitName(DATAUNIT unit)
{
    switch (((int)unit % 4 + 4) % 4)
    {
    case UNIT_SEC: return "sec";
    case UNIT_MSEC: return "msec";
    case UNIT_DEPTH: return CSdsPC::bFOOT ? "foot" : "m";
    default: return " ";
    }
}

// A number for the 10-character field of cards 3 to 5.
void AxisNumber(char* out, size_t size, double v)
{
    int n = snprintf(out, size, "%10.2f", v);
    if (n > 10) snprintf(out, size, "%10.3e", v);
    out[10] = 0;
}

// Writes exactly 80 characters of text into card, padding with spaces.
void PutCard(unsigned char* card, const char* text)
{
    size_t n = strlen(text);
    if (n > 80) n = 80;
    memset(card, ' ', 80);
    memcpy(card, text, n);
}
}  // namespace

SGY_FILEHEADER CSdsPC::CreateSGYHeaderFile(int count, double* axis, DATAUNIT unit, int format)
{
    SGY_FILEHEADER fh;
    memset(fh.b, 0, sizeof(fh.b));
    memset(fh.b, ' ', SGY_TEXTHEADER_SIZE);

    static const char* const kFormatNames[3] = {"16 bit IBM floating point", "32 bit IBM short", "byte"};
    const bool depth = unit == UNIT_DEPTH;
    char line[256], num[32];
    snprintf(line, sizeof(line), "C 1 %-76s", "__ Quorvane Technologies Inc. __");
    PutCard(fh.b, line);
    snprintf(line, sizeof(line), "C 2 %-76s", depth ? "__ SEGY in Depth Format __" : "__ SEGY in Time Format __");
    PutCard(fh.b + 80, line);
    AxisNumber(num, sizeof(num), axis[0]);
    snprintf(line, sizeof(line), "C 3 %30s%s%-36s", depth ? "__ Start Depth:" : "__ Start Time:", num, UnitName(unit));
    PutCard(fh.b + 160, line);
    AxisNumber(num, sizeof(num), axis[1]);
    snprintf(line, sizeof(line), "C 4 %30s%s%-36s", depth ? "__ Stop Depth:" : "__ Stop Time:", num, UnitName(unit));
    PutCard(fh.b + 240, line);
    AxisNumber(num, sizeof(num), axis[2]);
    snprintf(line, sizeof(line), "C 5 %30s%s%-36s", "__ Sampling Step:", num, UnitName(unit));
    PutCard(fh.b + 320, line);
    snprintf(line, sizeof(line), "C 6 %-30s%-46s", "__ Format:", kFormatNames[(format % 3 + 3) % 3]);
    PutCard(fh.b + 400, line);
    for (int card = 7; card <= 40; card++)
    {
        snprintf(line, sizeof(line), "C%2d %-76s", card, " ");
        PutCard(fh.b + 80 * (card - 1), line);
    }
    for (int k = 0; k < SGY_TEXTHEADER_SIZE; k++) fh.b[k] = g_a2e[fh.b[k]];

    double e;
    uint16_t interval;
    EncodeInterval(axis[2], unit, e, interval);
    uint16_t ns = SampleCount(axis);
    unsigned char* b = fh.b;
    put_i32be(b + 3200, 1);
    put_i32be(b + 3204, 1);
    put_i32be(b + 3208, 1);
    put_u16be(b + 3212, (uint16_t)(count < 0 ? 0 : (count > 64000 ? 64000 : count)));
    put_u16be(b + 3216, interval);
    put_u16be(b + 3218, interval);
    put_u16be(b + 3220, ns);
    put_u16be(b + 3222, ns);
    put_i16be(b + 3224, format ? 3 : 1);
    put_i16be(b + 3226, 32);
    put_i16be(b + 3254, bFOOT ? 2 : 1);
    put_i16be(b + 3590, COMPONENT_SAVE);
    put_f32be(b + 3592, VALUE_SCALE_SAVE);
    put_i16be(b + 3596, unit == UNIT_MSEC ? 1 : (unit == UNIT_DEPTH ? 2 : 0));
    put_u16be(b + 3598, Wrap16(axis[0] / e));
    return fh;
}

SGY_TRACEHEADER CSdsPC::CreateSGYHeaderTrace(int* seq, SDS_TRACEINFO rec, double* axis, DATAUNIT unit)
{
    SGY_TRACEHEADER th;
    memset(th.b, 0, sizeof(th.b));
    unsigned char* b = th.b - 1;  // 1-based positions below
    const int s1 = seq[0], s2 = seq[1];
    double e;
    uint16_t interval;
    EncodeInterval(axis[2], unit, e, interval);

    put_i32be(b + 1, s1);
    put_i32be(b + 5, s1);
    put_i32be(b + 9, rec.Part);
    put_i32be(b + 13, s2);
    put_i32be(b + 17, rec.Part);
    put_i32be(b + 21, s1);
    put_i32be(b + 25, s1);
    put_i16be(b + 29, 1);
    put_i16be(b + 35, 1);
    double dx = (double)rec.SrcX - rec.RecX, dy = (double)rec.SrcY - rec.RecY;
    put_i32be(b + 37, sds_internal::ToIntOr(std::sqrt(dx * dx + dy * dy) + 0.5, 0));
    put_i32be(b + 41, sds_internal::ScaleCoordinate(-rec.RecZ, ELEV_SCALER));
    put_i32be(b + 45, sds_internal::ScaleCoordinate(-rec.SrcZ, ELEV_SCALER));
    put_i16be(b + 69, (int16_t)ELEV_SCALER);
    put_i16be(b + 71, (int16_t)COOR_SCALER);
    put_i32be(b + 73, sds_internal::ScaleCoordinate(rec.SrcX, COOR_SCALER));
    put_i32be(b + 77, sds_internal::ScaleCoordinate(rec.SrcY, COOR_SCALER));
    put_i32be(b + 81, sds_internal::ScaleCoordinate(rec.RecX, COOR_SCALER));
    put_i32be(b + 85, sds_internal::ScaleCoordinate(rec.RecY, COOR_SCALER));
    put_i16be(b + 89, 1);
    put_i16be(b + 109, DelayRecordingTime(axis[0], unit, e));
    put_u16be(b + 115, SampleCount(axis));
    put_u16be(b + 117, interval);
    put_i32be(b + 181, sds_internal::ToIntOr((double)rec.RecX + 0.5, 0));
    put_i32be(b + 185, sds_internal::ToIntOr((double)rec.RecY + 0.5, 0));
    int inl = s2, xl = s1;
    if (PROMAX)
    {
        if (LINES_ALONG_Y)
        {
            inl = (s2 - 1) * INLINE_STEP + INLINE_START;
            xl = rec.Part * CROSSLINE_STEP + CROSSLINE_START;
        }
        else
        {
            inl = rec.Part * INLINE_STEP + INLINE_START;
            xl = (s2 - 1) * CROSSLINE_STEP + CROSSLINE_START;
        }
    }
    put_i32be(b + 189, inl);
    put_i32be(b + 193, xl);
    return th;
}
