// Model cube gridding: all traces of an open file spread onto a regular
// [z][y][x] grid, and the bilinear point query with missing values.
#include "seisdata/SdsPC.h"
#include "seisdata/biline.h"

#include "foundation/console.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <ctime>
#include <memory>
#include <new>
#include <vector>

namespace {

// Pair rule: blend when both are present, otherwise take the nearer value
// (a tie keeps the lower index).
inline double PairRule(double a, double b, double f)
{
    const bool pa = a > 1e-5, pb = b > 1e-5;
    if (pa && pb) return a * (1 - f) + b * f;
    return f > 1 - f ? b : a;
}

inline int LowerIndex(double v, int n)
{
    int i = (int)v;
    if (i > n - 2) i = n - 2;
    if (i < 0) i = 0;
    return i;
}

} // namespace

double biline(CSizeN const& size, float const* grid, double x, double y)
{
    const int nx = size.nx, ny = size.ny;
    // Written so that NaN coordinates also count as outside.
    if (!grid || nx < 1 || ny < 1 || !(x >= 0 && x <= nx - 1 && y >= 0 && y <= ny - 1))
        return UNDEF_VALUE;
    if (nx == 1 && ny == 1) return grid[0];
    if (nx == 1) {
        int iy = LowerIndex(y, ny);
        return PairRule(grid[iy], grid[iy + 1], y - iy);
    }
    if (ny == 1) {
        int ix = LowerIndex(x, nx);
        return PairRule(grid[ix], grid[ix + 1], x - ix);
    }
    const int ix = LowerIndex(x, nx), iy = LowerIndex(y, ny);
    const double fx = x - ix;
    const float* r0 = grid + (size_t)iy * nx;
    const float* r1 = r0 + nx;
    const double v0 = PairRule(r0[ix], r0[ix + 1], fx);
    const double v1 = PairRule(r1[ix], r1[ix + 1], fx);
    return PairRule(v0, v1, y - iy);
}

namespace {

// The grid of Get3D_buf: nx x ny columns of nz samples, flat index
// (z * ny + y) * nx + x.
struct GridShape
{
    int nx, ny, nz;
    size_t nxy;
};

// Trace axis and horizontal steps of the box; a direction of one node takes
// the other's step. False (after the message) when neither has a step.
bool GridSteps(const GridShape& g, const CCubeR& cube, double axis[3], double& dx, double& dy)
{
    axis[0] = cube.z0;
    axis[1] = cube.z1;
    axis[2] = g.nz > 1 ? (cube.z1 - cube.z0) / (g.nz - 1) : 0.0;
    dx = g.nx > 1 ? (cube.x1 - cube.x0) / (g.nx - 1) : 0.0;
    dy = g.ny > 1 ? (cube.y1 - cube.y0) / (g.ny - 1) : 0.0;
    if (dx <= 0) {
        if (dy <= 0) {
            u_Print("Get3D_buf step error: X=%g, Y=%g, Z=%g", dx, dy, axis[2]);
            return false;
        }
        dx = dy;
    } else if (dy <= 0) {
        dy = dx;
    }
    return true;
}

// A trace's column at grid position (fx, fy) added to the four nodes around
// it with bilinear weights, which weight sums per node. Samples below a
// positive threshold become NaN, so that they spoil what they touch.
void SplatColumn(const GridShape& g, double fx, double fy, float threshold, float* column, float* out,
                 float* weight)
{
    const int nx = g.nx, ny = g.ny, nz = g.nz;
    // Positions far off the grid reach no corner; this also keeps the
    // integer conversion defined.
    if (!(fx > -2.0 && fx < (double)nx + 1 && fy > -2.0 && fy < (double)ny + 1)) return;
    if (threshold > 0)
        for (int k = 0; k < nz; k++)
            if (column[k] < threshold) column[k] = NAN;
    const int ix = (int)fx, iy = (int)fy;
    const int cx[4] = {ix, ix + 1, ix, ix + 1};
    const int cy[4] = {iy, iy, iy + 1, iy + 1};
    const double w[4] = {(ix + 1 - fx) * (iy + 1 - fy), (fx - ix) * (iy + 1 - fy),
                         (ix + 1 - fx) * (fy - iy), (fx - ix) * (fy - iy)};
    for (int c = 0; c < 4; c++) {
        if (!(w[c] > 0) || cx[c] < 0 || cx[c] >= nx || cy[c] < 0 || cy[c] >= ny) continue;
        const float wc = (float)w[c];
        float* dst = out + (size_t)cy[c] * nx + cx[c];
        for (int k = 0; k < nz; k++) dst[(size_t)k * g.nxy] += column[k] * wc;
        weight[(size_t)cy[c] * nx + cx[c]] += wc;
    }
}

// Every column that received a trace divided by its weight; false when
// none did.
bool NormalizeByWeight(const GridShape& g, float* out, const float* weight)
{
    bool anySource = false;
    for (size_t c = 0; c < g.nxy; c++) {
        if (weight[c] > 0) {
            anySource = true;
            const float wc = weight[c];
            for (int k = 0; k < g.nz; k++) out[(size_t)k * g.nxy + c] /= wc;
        }
    }
    return anySource;
}

// Empty column (x, y) from the nearest filled columns (weight > 0) along its
// row and column, each weighted by the distances of the others; false when
// neither line holds a filled column.
bool FillFromNearest(const GridShape& g, int x, int y, float* out, const float* weight)
{
    const int nx = g.nx, ny = g.ny;
    const size_t c = (size_t)y * nx + x;
    size_t src[4];
    int d[4] = {0, 0, 0, 0};
    for (int xx = x + 1; xx < nx; xx++)
        if (weight[(size_t)y * nx + xx] > 0) { d[0] = xx - x; src[0] = (size_t)y * nx + xx; break; }
    for (int xx = x - 1; xx >= 0; xx--)
        if (weight[(size_t)y * nx + xx] > 0) { d[1] = x - xx; src[1] = (size_t)y * nx + xx; break; }
    for (int yy = y + 1; yy < ny; yy++)
        if (weight[(size_t)yy * nx + x] > 0) { d[2] = yy - y; src[2] = (size_t)yy * nx + x; break; }
    for (int yy = y - 1; yy >= 0; yy--)
        if (weight[(size_t)yy * nx + x] > 0) { d[3] = y - yy; src[3] = (size_t)yy * nx + x; break; }
    const int S = d[0] + d[1] + d[2] + d[3];
    if (S == 0) return false;
    double wd[4];
    double wsum = 0;
    for (int k = 0; k < 4; k++) {
        wd[k] = 0;
        if (d[k] == 0) continue;
        wd[k] = (double)(S - d[k]) / S;
        if (wd[k] == 0) wd[k] = 1;
        wsum += wd[k];
    }
    for (int k = 0; k < g.nz; k++) {
        double v = 0;
        for (int j = 0; j < 4; j++)
            if (d[j]) v += wd[j] * out[(size_t)k * g.nxy + src[j]];
        out[(size_t)k * g.nxy + c] = (float)(v / wsum);
    }
    return true;
}

// Fills the empty columns pass by pass; columns filled in a pass (-99)
// become sources (99) for the next. Needs at least one filled column.
void FillEmptyColumns(const GridShape& g, float* out, float* weight)
{
    for (;;) {
        bool anyEmpty = false, anyFilled = false;
        for (int y = 0; y < g.ny; y++) {
            for (int x = 0; x < g.nx; x++) {
                const size_t c = (size_t)y * g.nx + x;
                if (weight[c] != 0) continue;
                if (!FillFromNearest(g, x, y, out, weight)) { anyEmpty = true; continue; }
                weight[c] = -99;
                anyFilled = true;
            }
        }
        if (!anyEmpty) break;
        if (!anyFilled) break;  // cannot happen with a source; keeps the loop finite
        for (size_t c = 0; c < g.nxy; c++)
            if (weight[c] == -99) weight[c] = 99;
    }
}

} // namespace

bool CSdsPC::Get3D_buf(C3DSizeN size, CCubeR cube, float* out, SDS_TRACEINFO_ALL*, int,
                       float threshold)
{
    const time_t tStart = time(nullptr);
    const int nx = size.nx, ny = size.ny, nz = size.nz;
    if (!out || nx < 1 || ny < 1 || nz < 1) {
        u_Print("Get3D_buf size error: X=%d, Y=%d, Z=%d\n", nx, ny, nz);
        return false;
    }
    const GridShape g{nx, ny, nz, (size_t)nx * ny};
    const size_t ncell = g.nxy * nz;
    std::fill(out, out + ncell, 0.0f);
    double axis[3], dx, dy;
    if (!GridSteps(g, cube, axis, dx, dy)) return false;

    std::unique_ptr<float[]> weight(new (std::nothrow) float[g.nxy]());
    std::unique_ptr<float[]> column(new (std::nothrow) float[nz]);
    if (!weight || !column) {
        u_Print("Get3D_buf memory allocation error!\n");
        return false;
    }
    for (int i = 0; i < m_nTraceCount && m_pSR; i++) {
        if (!GetTrace(i, column.get(), axis, nullptr, threshold)) continue;
        SplatColumn(g, (m_pSR[i].RecX - cube.x0) / dx, (m_pSR[i].RecY - cube.y0) / dy, threshold,
                    column.get(), out, weight.get());
    }
    if (!NormalizeByWeight(g, out, weight.get())) {
        // Without a filled column the filling has nothing to spread.
        u_Print("Get3D_buf(%s) error: no trace reaches the grid.\n", m_szFileName);
        return false;
    }
    FillEmptyColumns(g, out, weight.get());
    if (threshold > 0)
        for (size_t i = 0; i < ncell; i++)
            if (std::isnan(out[i])) out[i] = 0;

    u_Print("Get3D_buf(%s) elapsed time %6.0f seconds.\n\n", m_szFileName,
            difftime(time(nullptr), tStart));
    return true;
}
