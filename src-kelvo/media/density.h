#pragma once

// Density derived from P-wave velocity by a fixed correction table, for
// models that give no density. Pure: safe to call from any thread.

// Rows of the correction table.
extern const int nCorSize;
// P-wave velocity of each node, m/s, strictly increasing.
extern const double pCorPVel[];
// Density of each node, kg/m3.
extern const double pCorDens[];

// Density in kg/m3 for a P-wave velocity in m/s: 1000 up to 300 m/s,
// interpolated between the nodes up to 9000 m/s, and proportional to the
// velocity above (the last node's density/velocity ratio, 0.38).
double GetDensityByPVel(double dVp);
