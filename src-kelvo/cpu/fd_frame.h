#pragma once
// Common frame of the CPU wavefield updates: grid, fourth-order staggered
// operators, CPML memory rule and sponge taper. The updates work row by row:
// the derivatives of one (z, y) row go into small per-thread row buffers,
// the boundary corrections touch only the rows and row ends that lie in an
// absorbing layer, and a final unit-stride pass adds the increments.
#include <cstdint>
#include <cstring>

namespace kcpu {

constexpr float kBeta1 = 1.125f;          // 9/8
constexpr float kBeta2 = -0.041666668f;   // nearest float to -1/24
constexpr int kSpongeSize = 38;
constexpr int kPsiCount = 90;
constexpr int kUnstable = -150;  // the engine's RC_UNSTABLE

// Eight CPML profile arrays of one face, in the engine's member order.
struct PmlFace {
    const float* aLo = nullptr;
    const float* aHi = nullptr;
    const float* bLo = nullptr;
    const float* bHi = nullptr;
    const float* aLoHalf = nullptr;
    const float* aHiHalf = nullptr;
    const float* bLoHalf = nullptr;
    const float* bHiHalf = nullptr;
};

// Everything an update needs besides the fields it reads and writes.
struct Frame {
    int nx = 0, ny = 0, nz = 0;   // local grid
    int z0Global = 0;             // global index of local plane 0
    int nzGlobal = 0;             // planes of the whole grid
    int half = 2;                 // stencil half width
    int pml = 0;                  // CPML layers per face
    int border = 0;               // sponge width (cells)
    bool pmlOn = false;
    const float* sponge = nullptr;  // kSpongeSize factors
    PmlFace face[3];                // x, y, z
    float* const* psi = nullptr;    // kPsiCount memory arrays
};

// Inclusive box of local cells, depth first as the engine passes it.
struct Box {
    int z0, y0, x0, z1, y1, x1;
};

// Which absorbing corrections one (z, y) row needs.
struct RowPml {
    bool yLo = false, yHi = false, zLo = false, zHi = false;
    int64_t yLoBase = 0, yHiBase = 0;  // y-face index of (k, x = 0)
    int64_t zLoBase = 0, zHiBase = 0;  // z-face index of (k, y, x = 0)
    int64_t xBase = 0;                 // x-face index of (z, y, k = 0)
};

enum class Op { Minus, Plus };  // D- (backward) or D+ (forward)

inline bool is_nan_bits(float v) {
    uint32_t u;
    std::memcpy(&u, &v, 4);
    return (u & 0x7f800000u) == 0x7f800000u && (u & 0x007fffffu) != 0;
}

// NaN or infinity: all exponent bits set.
inline bool is_nonfinite_bits(float v) {
    uint32_t u;
    std::memcpy(&u, &v, 4);
    return (u & 0x7f800000u) == 0x7f800000u;
}

// Undivided fourth-order differences of one row segment of n cells starting
// at p (p already points at the first cell), stride s along the axis.
inline void diff_minus(float* __restrict d, const float* __restrict p, int64_t s, int n) {
    for (int i = 0; i < n; ++i)
        d[i] = (p[i] - p[i - s]) * kBeta1 + (p[i + s] - p[i - 2 * s]) * kBeta2;
}
inline void diff_plus(float* __restrict d, const float* __restrict p, int64_t s, int n) {
    for (int i = 0; i < n; ++i)
        d[i] = (p[i + s] - p[i]) * kBeta1 + (p[i + 2 * s] - p[i - s]) * kBeta2;
}
inline void diff(Op op, float* d, const float* p, int64_t s, int n) {
    if (op == Op::Minus)
        diff_minus(d, p, s, n);
    else
        diff_plus(d, p, s, n);
}

// psi <- b*psi + a*d; d <- d + psi, over n consecutive entries.
inline void memory_rule(float* __restrict d, float* __restrict psi, const float* __restrict a,
                        const float* __restrict b, int n) {
    for (int i = 0; i < n; ++i) {
        float p = b[i] * psi[i] + a[i] * d[i];
        psi[i] = p;
        d[i] = d[i] + p;
    }
}

// Row set-up: PML membership of row (z, y) and the sponge distance of the
// row (its smallest distance to a y or z face of the whole grid).
RowPml row_pml(const Frame& f, int z, int y);
int row_sponge_distance(const Frame& f, int z, int y);

// CPML correction of a row buffer d (cells x0..x1, d[0] is x0) for one
// derivative along axis (0 x, 1 y, 2 z) with memory entries psiLo, psiLo+1.
void pml_row(const Frame& f, const RowPml& r, int axis, Op op, int psiLo, float* d, int x0, int x1);

// Sponge factors of row (z, y) for cells x0..x1 (1 where not damped).
void sponge_row(const Frame& f, int z, int y, float* fac, int x0, int x1);

// Per-thread row buffers: n buffers of at least len floats each.
float* row_buffers(int n, int len);

}  // namespace kcpu

namespace kcpu {

// Runs fn(z, y) for every row of the box: depth planes shared by the team
// with a static schedule, rows and cells ascending. fn returns nonzero when
// it found the row unstable; the results are OR-ed (no shared writes).
template <class RowFn>
int for_rows(const Box& b, RowFn fn) {
    if (b.z1 < b.z0 || b.y1 < b.y0 || b.x1 < b.x0)
        return 0;
    int bad = 0;
#pragma omp parallel for schedule(static) reduction(| : bad)
    for (int z = b.z0; z <= b.z1; ++z)
        for (int y = b.y0; y <= b.y1; ++y)
            bad |= fn(z, y);
    return bad;
}

}  // namespace kcpu
