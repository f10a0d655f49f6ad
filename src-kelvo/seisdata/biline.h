#pragma once
// Bilinear value of a [y][x] float grid with missing values.
#include "foundation/geometry.h"

// x and y are fractional node indices; UNDEF_VALUE outside the grid. Values
// at or below 1e-5 are missing: a pair with a missing value takes the nearer
// of the two instead of blending.
double biline(CSizeN const& size, float const* grid, double x, double y);
