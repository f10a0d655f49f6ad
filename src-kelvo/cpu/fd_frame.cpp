#include "cpu/fd_frame.h"

#include <algorithm>
#include <memory>
#include <vector>

namespace kcpu {

RowLayers row_layers(const Frame& f, int z, int y) {
    RowLayers r;
    if (!f.pmlOn)
        return r;
    const int lim = f.pml + f.half;
    const int zg = z + f.z0Global;
    r.xBase = ((int64_t)z * f.ny + y) * f.pml;
    if (y < lim && y >= f.half) {
        r.yLo = true;
        r.yLoBase = ((int64_t)z * f.pml + (y - f.half)) * f.nx;
    }
    const int ky = f.ny - 1 - f.half - y;
    if (f.ny - y <= lim && ky >= 0) {
        r.yHi = true;
        r.yHiBase = ((int64_t)z * f.pml + ky) * f.nx;
    }
    if (zg < lim && zg >= f.half) {
        r.zLo = true;
        r.zLoBase = ((int64_t)(zg - f.half) * f.ny + y) * f.nx;
    }
    const int kz = f.nzGlobal - 1 - f.half - zg;
    if (f.nzGlobal - zg <= lim && kz >= 0) {
        r.zHi = true;
        r.zHiBase = ((int64_t)kz * f.ny + y) * f.nx;
    }
    return r;
}

int row_sponge_distance(const Frame& f, int z, int y) {
    const int zg = z + f.z0Global;
    return std::min(std::min(y, f.ny - 1 - y), std::min(zg, f.nzGlobal - 1 - zg));
}

// The memory rule over n cells whose entries run backwards from entry
// pointers psi, a, b (cell i takes entry -i). Element-wise, so the order of
// the cells does not change the results.
static inline void memory_rule_reversed(float* __restrict d, float* __restrict psi,
                                        const float* __restrict a, const float* __restrict b,
                                        int n) {
#pragma omp simd
    for (int i = 0; i < n; ++i)
        d[i] = rule::cpml_memory<rule::kCpu>(psi[-i], a[-i], b[-i], d[i]);
}

// Built for the same vector width as the cell loops.
KCPU_VECTOR_CLONES
void cpml_correct_row(const Frame& f, const RowLayers& r, int axis, Op op, int psiLo, float* d,
                      int x0, int x1) {
    const PmlFace& F = f.face[axis];
    // D- takes the integer node on the low side and the half node on the
    // high side; D+ the other way round.
    const bool minus = op == Op::Minus;
    const float* aLo = minus ? F.aLo : F.aLoHalf;
    const float* bLo = minus ? F.bLo : F.bLoHalf;
    const float* aHi = minus ? F.aHiHalf : F.aHi;
    const float* bHi = minus ? F.bHiHalf : F.bHi;
    float* pLo = f.psi[psiLo];
    float* pHi = f.psi[psiLo + 1];
    const int n = x1 - x0 + 1;
    if (axis == 0) {
        const int lim = f.pml + f.half;
        // The x-face entries of a row are short runs that the hardware
        // prefetcher hardly catches: fetch those of the same row one plane
        // down, which the thread reaches a block of rows later.
        const int64_t next = r.xBase + (int64_t)f.ny * f.pml;
        if (next + f.pml <= (int64_t)f.nz * f.ny * f.pml)
            for (int k = 0; k < f.pml; k += 16) {
                __builtin_prefetch(pLo + next + k);
                __builtin_prefetch(aLo + next + k);
                __builtin_prefetch(bLo + next + k);
                __builtin_prefetch(pHi + next + k);
                __builtin_prefetch(aHi + next + k);
                __builtin_prefetch(bHi + next + k);
            }
        // Low side: x in [half, lim), entry k = x - half (unit stride).
        const int lb = std::max(x0, f.half), le = std::min(x1, lim - 1);
        if (le >= lb) {
            const int64_t o = r.xBase + (lb - f.half);
            memory_rule(d + (lb - x0), pLo + o, aLo + o, bLo + o, le - lb + 1);
        }
        // High side: x in [nx - lim, nx - 1 - half], entry k = nx-1-half-x.
        const int hb = std::max(x0, f.nx - lim), he = std::min(x1, f.nx - 1 - f.half);
        if (he >= hb) {
            // Entries run against x: entry of x = hb is the highest.
            const int64_t o = r.xBase + (f.nx - 1 - f.half - hb);
            memory_rule_reversed(d + (hb - x0), pHi + o, aHi + o, bHi + o, he - hb + 1);
        }
        return;
    }
    bool lo, hi;
    int64_t lbase, hbase;
    if (axis == 1) {
        lo = r.yLo; hi = r.yHi; lbase = r.yLoBase; hbase = r.yHiBase;
    } else {
        lo = r.zLo; hi = r.zHi; lbase = r.zLoBase; hbase = r.zHiBase;
    }
    if (lo) {
        const int64_t o = lbase + x0;
        memory_rule(d, pLo + o, aLo + o, bLo + o, n);
    }
    if (hi) {
        const int64_t o = hbase + x0;
        memory_rule(d, pHi + o, aHi + o, bHi + o, n);
    }
}

// Built for the same vector width as the cell loops.
KCPU_VECTOR_CLONES
void buffered_derivative(const Frame& f, const RowLayers& r, const DerivShape& t, const float* p,
                         float* d, int s0, int s1) {
    diff(t.op, d, p, axis_stride(f, t.axis), s1 - s0 + 1);
    if (f.pmlOn)
        cpml_correct_row(f, r, t.axis, t.op, t.psi, d, s0, s1);
}

Span plain_span(const Frame& f, const RowLayers& r, int z, int y, int x0, int x1) {
    int lim;
    if (f.pmlOn) {
        if (r.yLo || r.yHi || r.zLo || r.zHi)
            return {x0, x0 - 1};
        lim = f.pml + f.half;
    } else {
        lim = std::min(f.border, kSpongeSize);
        if (row_sponge_distance(f, z, y) < lim)
            return {x0, x0 - 1};
    }
    return {std::max(x0, lim), std::min(x1, f.nx - 1 - lim)};
}

void sponge_row(const Frame& f, int z, int y, float* fac, int x0, int x1) {
    const int rowN = row_sponge_distance(f, z, y);
    const int lim = std::min(f.border, kSpongeSize);
    for (int x = x0; x <= x1; ++x) {
        const int N = std::min(std::min(x, f.nx - 1 - x), rowN);
        fac[x - x0] = N < lim ? f.sponge[N] : 1.0f;
    }
}

namespace {

// Cells of a..b whose index lies within lim of either end of 0..n-1.
int64_t near_ends(int a, int b, int n, int lim) {
    const int lo = std::max(a, lim), hi = std::min(b, n - 1 - lim);
    return (int64_t)(b - a + 1) - std::max(0, hi - lo + 1);
}

// Cost of plane z of the box in plain cells.
int64_t plane_cost(const Frame& f, const Box& b, int lim, int layerCost, int z) {
    const int64_t nxb = b.x1 - b.x0 + 1, nyb = b.y1 - b.y0 + 1;
    const int zg = z + f.z0Global;
    if (zg < lim || zg > f.nzGlobal - 1 - lim)
        return nxb * nyb * layerCost;
    const int64_t rowsIn = near_ends(b.y0, b.y1, f.ny, lim);
    const int64_t xIn = near_ends(b.x0, b.x1, f.nx, lim);
    const int64_t plainRow = xIn * layerCost + (nxb - xIn);
    return rowsIn * nxb * layerCost + (nyb - rowsIn) * plainRow;
}

}  // namespace

PlaneRun plane_share(const Frame& f, const Box& b, int nt, int t, int layerCost) {
    // Cells nearer a face than lim carry memory terms (CPML) or a sponge.
    const int lim = f.pmlOn ? f.pml + f.half : std::min(f.border, kSpongeSize);
    int64_t total = 0;
    for (int z = b.z0; z <= b.z1; ++z)
        total += plane_cost(f, b, lim, layerCost, z);
    // A plane belongs to the thread whose equal share holds the middle of
    // the plane's cost.
    PlaneRun run{b.z0, b.z0 - 1};
    bool started = false;
    int64_t before = 0;
    for (int z = b.z0; z <= b.z1; ++z) {
        const int64_t c = plane_cost(f, b, lim, layerCost, z);
        const int owner = total > 0 ? (int)(((2 * before + c) * nt) / (2 * total)) : 0;
        before += c;
        if (owner < t)
            continue;
        if (owner > t)
            break;
        if (!started)
            run.za = z;
        started = true;
        run.zb = z;
    }
    return run;
}

RowBlockClaim* row_block_claims(int nt) {
    // Per calling thread: teams started from different threads keep apart.
    thread_local std::unique_ptr<RowBlockClaim[]> claims;
    thread_local int size = 0;
    if (size < nt) {
        claims.reset(new RowBlockClaim[nt]);
        size = nt;
    }
    for (int i = 0; i < nt; ++i)
        claims[i].next.store(0, std::memory_order_relaxed);
    return claims.get();
}

float* row_buffers(RowPool pool, int n, int len) {
    thread_local std::vector<float> pools[2];
    std::vector<float>& buf = pools[pool == RowPool::kMeans ? 1 : 0];
    const size_t need = (size_t)n * (size_t)(len + 16);
    if (buf.size() < need)
        buf.resize(need);
    return buf.data();
}

}  // namespace kcpu
