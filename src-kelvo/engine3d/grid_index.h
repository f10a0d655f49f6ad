#pragma once
// Cell index of a coordinate along one grid axis, and counts computed from
// real quotients.
#include <climits>

// int((p - origin)/dx + 0.5), truncated toward zero; a coordinate far
// outside any grid (or not a number) gives INT_MAX or INT_MIN instead of an
// undefined conversion.
inline int AxisCell(double p, double origin, double dx)
{
    const double v = (p - origin) / dx + 0.5;
    if (!(v > -2e9 && v < 2e9))
        return v > 0 ? INT_MAX : INT_MIN;
    return (int)v;
}

// int(v) truncated toward zero into out; false (out untouched) when v is not
// a number or lies outside -2e9..2e9, so a count from a tiny step or a huge
// extent is refused instead of converted with undefined behaviour.
inline bool TruncToInt(double v, int& out)
{
    if (!(v > -2e9 && v < 2e9))
        return false;
    out = (int)v;
    return true;
}
