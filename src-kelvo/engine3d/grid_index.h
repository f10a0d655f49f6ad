#pragma once
// Cell index of a coordinate along one grid axis.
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
