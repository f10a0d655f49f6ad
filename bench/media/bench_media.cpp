// Cost of the per-cell media routines: a rotated stiffness matrix, and a
// relaxation fit for each number of mechanisms.
#include "media/ViscoCalc.h"
#include "media/density.h"
#include "media/stiffness.h"

#include <chrono>
#include <cstdio>

namespace {

double Seconds(std::chrono::steady_clock::time_point t0)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

} // namespace

int main()
{
    float a[21];
    // Takes a value from each timed call and is printed at the end, so the compiler cannot drop
    // the calls as unused.
    double sink = 0.0;

    const int nForm = 2000;
    auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < nForm; ++i)
    {
        // The angle grows by 0.001 per call, from 30 to 31.999, so no two calls get the same
        // input.
        FormA(0, 0, 2400, 3500, 2000, 0.2f, 0.1f, 0.15f, 30.0f + i * 1e-3f, 45, 0,
              nullptr, nullptr, nullptr, nullptr, a);
        sink += a[3];
    }
    std::printf("FormA (rotated)      %10.2f us/call\n", Seconds(t0) / nForm * 1e6);

    const int nDens = 10000000;
    t0 = std::chrono::steady_clock::now();
    // The input runs from 300 to 10299 and starts over, so the ten million calls are 1000 passes
    // over the same 10000 velocities.
    for (int i = 0; i < nDens; ++i)
        sink += GetDensityByPVel(300.0 + (i % 10000));
    std::printf("GetDensityByPVel     %10.2f ns/call\n", Seconds(t0) / nDens * 1e9);

    // L takes the values 2, 6 and 10.
    for (int L = 2; L <= 10; L += 4)
    {
        const int nFit = 20;
        t0 = std::chrono::steady_clock::now();
        for (int i = 0; i < nFit; ++i)
            sink += CViscoCalc::GetMinQ0(20.0, 50.0 + i, L, false);
        std::printf("GetMinQ0 L=%-2d        %10.2f ms/fit\n", L, Seconds(t0) / nFit * 1e3);
    }

    std::printf("(checksum %g)\n", sink);
    return 0;
}
