/*
 * Adds a cube held in memory onto the traces already in a grid file, by reading, summing and
 * writing back one column at a time. A trace that cannot be read is reported and skipped, while a
 * failed write ends the run.
 */
#include "engine3d/grid_file_fill.h"

#include <cstdint>
#include <sys/time.h>
#include <vector>

#include "foundation/console.h"
#include "seisdata/SdsPC.h"

namespace {

double WallSeconds()
{
    struct timeval tv;
    gettimeofday(&tv, nullptr);
    return (double)tv.tv_sec + (double)tv.tv_usec / 1000000.0;
}

}  // namespace

bool AddCubeToGridFile(CSdsPC& file, const char* szName, const float* pCube, int nx, int ny, int nz)
{
    const double start = WallSeconds();
    std::vector<float> trace((size_t)(nz > 0 ? nz : 0));
    const uint64_t plane = (uint64_t)nx * (uint64_t)ny;
    for (int iy = 0; iy < ny; ++iy) {
        for (int ix = 0; ix < nx; ++ix) {
            // Traces are numbered with x running fastest: nx = 100, ix = 5, iy = 2 is trace 205.
            const int t = iy * nx + ix;
            if (!file.GetTrace(t, trace.data(), nz)) {
                u_Print("!GetTrace(nx=%d, ny=%d)\n", ix, iy);
                continue;
            }
            // Neighbouring depths of a column lie a whole plane apart in the cube; the 64-bit
            // index keeps large cubes from overflowing.
            for (int iz = 0; iz < nz; ++iz)
                trace[(size_t)iz] += pCube[(uint64_t)iz * plane + (uint64_t)iy * nx + ix];
            if (!file.SetTrace(t, trace.data(), nz)) {
                u_Print("!SetTrace(nx=%d, ny=%d)\n", ix, iy);
                u_Print("Save3D_data returns false\n");
                return false;
            }
        }
    }
    u_Print("Save3D_data(%s) elapsed time %6.0f seconds.\n\n", szName, WallSeconds() - start);
    return true;
}
