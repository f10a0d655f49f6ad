#include "media/density.h"

const int nCorSize = 15;

const double pCorPVel[15] = {300,  1500, 2000, 2500, 3000, 4000, 5000, 6000,
                             6500, 7000, 7500, 8000, 8500, 9000, 10000};

const double pCorDens[15] = {1000, 1970, 2010, 2200, 2200, 2350, 2500, 2650,
                             2810, 2970, 3130, 3300, 3400, 3500, 3800};

double GetDensityByPVel(double v)
{
    const int n = nCorSize;
    if (n < 1)
        return 0.0;
    if (n == 1)
        return pCorDens[0];

    // First node whose velocity is not below v; the last node is never
    // reached by the scan, it only supplies the ratio above the table.
    int i = 0;
    while (i < n - 1 && v > pCorPVel[i])
        ++i;

    if (i == 0) // also NaN: it never compares greater
        return pCorDens[0];
    if (i == n - 1)
        return (pCorDens[n - 1] / pCorPVel[n - 1]) * v;
    if (v >= pCorPVel[i])
        return pCorDens[i];
    if (pCorPVel[i] == pCorPVel[i - 1])
        return pCorDens[i];
    const double t = (v - pCorPVel[i - 1]) / (pCorPVel[i] - pCorPVel[i - 1]);
    return pCorDens[i] * t + (1.0 - t) * pCorDens[i - 1];
}
