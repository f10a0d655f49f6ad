// SDS writer: the 80-byte little-endian trace header.

#include <cmath>
#include <cstring>

#include "seisdata/SdsInternal.h"
#include "seisdata/SdsPC.h"

using namespace sds_bytes;
using sds_internal::ToIntOr;

// The record is passed by value, so the conversion from feet below leaves the caller's geometry
// table unchanged.
SDS_TRACEHEADER CSdsPC::CreateSDSHeaderTrace(int* seq, SDS_TRACEINFO rec, double* axis, DATAUNIT unit, int code)
{
    SDS_TRACEHEADER h;
    memset(h.b, 0, sizeof(h.b));
    double start = axis[0], stop = axis[1], step = axis[2];
    if (bFOOT)
    {
        rec.SrcX *= FEET_TO_METRES;
        rec.RecX *= FEET_TO_METRES;
        rec.SrcY *= FEET_TO_METRES;
        rec.RecY *= FEET_TO_METRES;
        if (unit == UNIT_DEPTH)
        {
            start *= (double)FEET_TO_METRES;
            stop *= (double)FEET_TO_METRES;
            step *= (double)FEET_TO_METRES;
        }
    }
    // Axis scale that keeps small steps in the integer fields.
    double k = step >= 1 ? 1 : (step * 1000 >= 1 ? 1000 : 1000000);
    // For start 0, stop 1 and step 0.25, k is 1000: the step field is 250 and the end field 1250,
    // one step past the stop. A value that does not fit an int becomes 0.
    int32_t s = ToIntOr(start * k + 0.5, 0);
    int32_t stepField = ToIntOr(step * k + 0.5, 0);
    int32_t endField = (int32_t)((int64_t)stepField + ToIntOr(stop * k + 0.5, 0));
    // The start field plus the number of steps, 4 in that example. A step of 0 makes the quotient
    // infinite or NaN, which counts as 0 steps.
    int64_t last = (int64_t)s + ToIntOr((stop - start) / step + 0.5, 0);
    // The scaler is stored in the header too, so a reader can undo it: with 10, 1234 is stored as
    // 123 and reads back as 1230.
    int32_t srcX = sds_internal::ScaleCoordinate(rec.SrcX, COOR_SCALER);
    int32_t recX = sds_internal::ScaleCoordinate(rec.RecX, COOR_SCALER);

    put_i32(h.b + 0, seq[0]);
    put_i32(h.b + 4, seq[1]);
    put_i32(h.b + 8, seq[0]);
    put_i32(h.b + 12, COOR_SCALER);
    put_i32(h.b + 16, seq[0]);
    put_i32(h.b + 20, srcX);
    // The sum is taken in 64 bits because two large coordinates can exceed an int before the
    // halving.
    put_i32(h.b + 24, (int32_t)(((int64_t)srcX + recX) / 2));
    put_i32(h.b + 28, recX);
    put_f32(h.b + 32, 0.0f);
    memcpy(h.b + 36, code == 0 ? "R4  " : (code == 1 ? "I2  " : "T1  "), 4);
    put_i32(h.b + 40, s);
    put_i32(h.b + 44, endField);
    put_i32(h.b + 48, s);
    put_i32(h.b + 52, (int32_t)(last < endField ? last : endField));
    put_i32(h.b + 56, stepField);
    put_i32(h.b + 60, 100);
    memcpy(h.b + 64, "SP01", 4);
    memcpy(h.b + 68, "    ", 4);
    put_i32(h.b + 72, sds_internal::ScaleCoordinate(rec.SrcY, COOR_SCALER));
    put_i32(h.b + 76, sds_internal::ScaleCoordinate(rec.RecY, COOR_SCALER));
    return h;
}
