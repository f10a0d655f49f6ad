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

// Cell offset of level k of a 3D snapshot lattice of r cells per level, from
// the lattice's first cell: the cell at the level's position, the nearer one
// (half a cell rounding up) when the position falls between cells.
inline int SnapLatticeCell(int k, double r)
{
    return (int)(k * r + 0.5);
}

// Cell offset of level k of a time-field lattice of r cells per level: the
// product in single precision, truncated, as both back-ends form it.
inline int TimeLatticeCell(int k, float r)
{
    return (int)((float)k * r);
}

// Cells per level of a lattice step: the step over the grid step, at least 1.
inline double LatticeCells(double step, double dx)
{
    return step > dx ? step / dx : 1.0;
}
