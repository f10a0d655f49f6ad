#pragma once
// Common frame of the CPU wavefield updates: grid, fourth-order staggered
// operators, CPML memory rule and sponge taper. The updates work row by row.
// The plain part of a row (no CPML, no sponge) is updated in one fused
// unit-stride pass that forms every derivative of a cell where it is used;
// the row ends and rows that lie in an absorbing layer put their derivatives
// into small per-thread row buffers, correct them there, and then run the
// same increment code on the buffers.
#include <omp.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "cpu/psi_layout.h"
#include "engine3d/cell_rules.h"
#include "engine3d/codes.h"
#include "engine3d/finite_samples.h"
#include "engine3d/result_codes.h"

// The increment loops are built twice on x86-64, for AVX2 and for the
// baseline, and the processor picks one when the program starts. Without
// contraction every lane computes the same operations in the same order,
// so both give the same bits. The sanitizer build, which checks memory
// rather than speed, makes one copy and compiles in half the time.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__) && !defined(KELVO_SANITIZED)
#define KCPU_VECTOR_CLONES __attribute__((target_clones("avx2", "default")))
#else
#define KCPU_VECTOR_CLONES
#endif

namespace kcpu {

constexpr int kSpongeSize = kSpongeBorder;  // entries of the engine's sponge table
// What a stress step returns when a bad sample shows the scheme unstable.
constexpr int kUnstable = RC_UNSTABLE;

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

// The CPML layers of the y and z faces that one (z, y) row lies in, and
// where the row's entries start on each face.
struct RowLayers {
    bool yLo = false, yHi = false, zLo = false, zHi = false;
    int64_t yLoBase = 0, yHiBase = 0;  // y-face index of (k, x = 0)
    int64_t zLoBase = 0, zHiBase = 0;  // z-face index of (k, y, x = 0)
    int64_t xBase = 0;                 // x-face index of (z, y, k = 0)
};

enum class Op { Minus, Plus };  // D- (backward) or D+ (forward)

// The stability test of a stress step, once per row: the updated Txx (the
// pressure of acoustic runs) at the middle of row (z, y) of the box. A NaN
// or an infinity there (a value that overflowed) shows the scheme unstable;
// the rest of the row is not examined.
inline bool mid_row_unstable(const Frame& f, const float* txx, const Box& box, int z, int y) {
    const int64_t c = ((int64_t)z * f.ny + y) * f.nx + box.x0 + (box.x1 - box.x0) / 2;
    return IsNonFiniteSample(txx[c]);
}

// Undivided fourth-order differences of one row segment of n cells starting
// at p (p already points at the first cell), stride s along the axis.
inline void diff_minus(float* __restrict d, const float* __restrict p, int64_t s, int n) {
#pragma omp simd
    for (int i = 0; i < n; ++i)
        d[i] = rule::diff_minus<rule::kCpu>(p + i, s);
}
inline void diff_plus(float* __restrict d, const float* __restrict p, int64_t s, int n) {
#pragma omp simd
    for (int i = 0; i < n; ++i)
        d[i] = rule::diff_plus<rule::kCpu>(p + i, s);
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
#pragma omp simd
    for (int i = 0; i < n; ++i)
        d[i] = rule::cpml_memory<rule::kCpu>(psi[i], a[i], b[i], d[i]);
}

// Row set-up: the CPML layers row (z, y) lies in, and the sponge distance
// of the row (its smallest distance to a y or z face of the whole grid).
RowLayers row_layers(const Frame& f, int z, int y);
int row_sponge_distance(const Frame& f, int z, int y);

// Applies the CPML memory rule to a row buffer d of derivatives (cells
// x0..x1, d[0] is x0) along axis (0 x, 1 y, 2 z), with the memory slots
// psiLo (low side) and psiLo + 1 (high side).
void cpml_correct_row(const Frame& f, const RowLayers& r, int axis, Op op, int psiLo, float* d,
                      int x0, int x1);

// Sponge factors of row (z, y) for cells x0..x1 (1 where not damped).
void sponge_row(const Frame& f, int z, int y, float* fac, int x0, int x1);

// Per-thread row buffers: n buffers of at least len floats each (len + 16
// apart). Each pool has its own storage, so a step can fill one while it
// still reads the other.
enum class RowPool {
    kDerivatives,  // the derivatives of a row segment and its damping
    kMeans,        // the averaged derivatives of the general anisotropic step
};
float* row_buffers(RowPool pool, int n, int len);

}  // namespace kcpu

namespace kcpu {

// Rows per block of the row loop: a block of rows of the few depth planes a
// z stencil reads stays in the core's cache while the thread walks down its
// planes.
constexpr int kRowBlock = 16;

// A cell in an absorbing layer (CPML terms or sponge) costs about this many
// plain cells in the plain velocity and stress steps; the planes are shared
// by this weight. A step whose plain cells are dear (relaxation) weighs its
// layers less.
constexpr int kLayerCost = 3;

// Planes za..zb of one thread (empty when zb < za).
struct PlaneRun {
    int za, zb;
};

// The run of depth planes thread t of nt takes from the box: contiguous runs
// in thread order, of about equal cost, a cell in an absorbing layer
// counted as layerCost plain cells. The same for every call with the same box, so a
// thread keeps its planes from step to step.
PlaneRun plane_share(const Frame& f, const Box& b, int nt, int t, int layerCost = kLayerCost);

// Claim counters of the row blocks of each thread's planes, one cache line
// each. row_block_claims(nt) resets the first nt counters of the calling
// thread's set and returns them.
struct alignas(64) RowBlockClaim {
    std::atomic<int> next{0};
};
RowBlockClaim* row_block_claims(int nt);

// Fewest planes a thread's run holds when the box is split among fewer
// threads than the team: in a run of a few planes the stencil's reach in
// depth reads several times the planes it writes.
constexpr int kMinRunPlanes = 8;

// The runs of depth planes a box is split into for a team of nt threads.
inline int row_runs(const Box& b, int nt) {
    return std::max(1, std::min(nt, (b.z1 - b.z0 + 1) / kMinRunPlanes));
}

// Runs fn(z, y) for every row of the box. The depth planes are shared by
// plane_share (a static split of balanced work) among the team, or among as
// many of its threads as leave each kMinRunPlanes planes (a thin box, such
// as the planes a slab sends to its neighbours), and each run of planes is
// walked in blocks of kRowBlock rows: for each block, every plane of the run
// top down, rows ascending. A thread takes the blocks of its own run first
// and then helps with the blocks others have not started, so that a thread
// slowed by the machine does not hold up the team, and the threads without
// a run of their own share the blocks of the others. Each row is updated by
// exactly one thread and a row's result does not depend on the order
// (updates read only fields they do not write), so the results do not
// depend on who takes which block. fn returns nonzero when it found the row
// unstable; the results are OR-ed (no shared writes).
template <class RowFn>
int for_rows(const Frame& f, const Box& b, RowFn fn, int layerCost = kLayerCost) {
    if (b.z1 < b.z0 || b.y1 < b.y0 || b.x1 < b.x0)
        return 0;
    const int blocks = (b.y1 - b.y0) / kRowBlock + 1;
    RowBlockClaim* claims = nullptr;
    int bad = 0;
#pragma omp parallel reduction(| : bad)
    {
        const int nt = omp_get_num_threads(), t = omp_get_thread_num();
        const int runs = row_runs(b, nt);
#pragma omp single
        claims = row_block_claims(runs);
        for (int i = 0; i < runs; ++i) {
            const int owner = (t + i) % runs;
            std::atomic<int>& next = claims[owner].next;
            if (next.load(std::memory_order_relaxed) >= blocks)
                continue;
            const PlaneRun run = plane_share(f, b, runs, owner, layerCost);
            for (int k; (k = next.fetch_add(1, std::memory_order_relaxed)) < blocks;) {
                const int yb = b.y0 + k * kRowBlock;
                const int ye = std::min(b.y1, yb + kRowBlock - 1);
                for (int z = run.za; z <= run.zb; ++z)
                    for (int y = yb; y <= ye; ++y)
                        bad |= fn(z, y);
            }
        }
    }
    return bad;
}

// One derivative of an update: its axis (0 x, 1 y, 2 z), its operator and
// its low-side CPML memory slot (the high side is the next one).
struct DerivShape {
    int axis;
    Op op;
    int psi;
};

// True when the memory slots of every derivative of table T lie on the
// face of the derivative's axis; the kernels assert it of their tables.
template <int N>
constexpr bool slots_on_own_faces(const DerivShape (&T)[N]) {
    for (const DerivShape& d : T)
        if (psi_face(d.psi) != d.axis || psi_face(d.psi + 1) != d.axis)
            return false;
    return true;
}

inline int64_t axis_stride(const Frame& f, int axis) {
    return axis == 0 ? 1 : (axis == 1 ? (int64_t)f.nx : (int64_t)f.nx * f.ny);
}

// Inclusive run of x cells; empty when lo > hi.
struct Span {
    int lo, hi;
};

// The cells of row (z, y) within x0..x1 that need neither CPML memory terms
// nor a sponge factor.
Span plain_span(const Frame& f, const RowLayers& r, int z, int y, int x0, int x1);

// Runs edge(s0, s1) on the parts of x0..x1 outside the plain span and
// plain(s0, s1) on the span, in ascending x.
template <class Edge, class Plain>
void split_row(const Span& s, int x0, int x1, Edge edge, Plain plain) {
    if (s.lo > s.hi) {
        edge(x0, x1);
        return;
    }
    if (s.lo > x0)
        edge(x0, s.lo - 1);
    plain(s.lo, s.hi);
    if (s.hi < x1)
        edge(s.hi + 1, x1);
}

// The N derivatives of table T, formed on the fly at cell i of a row
// segment: g(k, i) is derivative k. p[k] points at the segment's first cell
// of the field derivative k differentiates.
template <const DerivShape* T, int N>
struct StencilRow {
    const float* p[N];
    int64_t s[N];
    StencilRow(const Frame& f, const float* const* field, int64_t c) {
        for (int k = 0; k < N; ++k) {
            p[k] = field[k] + c;
            s[k] = axis_stride(f, T[k].axis);
        }
    }
    [[gnu::always_inline]] float operator()(int k, int i) const {
        return rule::diff<rule::kCpu>(T[k].op == Op::Minus, p[k] + i, s[k]);
    }
};

// The same derivatives held in row buffers (after the CPML correction).
template <int N>
struct BufferedRow {
    const float* d[N];
    [[gnu::always_inline]] float operator()(int k, int i) const { return d[k][i]; }
};

// Forms derivative t of cells s0..s1 of row (z, y) into the row buffer d
// (entry 0 is cell s0) and applies the CPML memory rule when it is on. p
// points at the differentiated field's cell (s0, y, z).
void buffered_derivative(const Frame& f, const RowLayers& r, const DerivShape& t, const float* p,
                         float* d, int s0, int s1);

// The derivatives of table T over cells s0..s1 of row (z, y) into the row
// buffers d[0..N-1]. c is the flat index of cell (s0, y, z). Where the
// caller has already formed derivative k (raw[k], entry 0 at cell s0,
// before the CPML rule), it is taken from there: as it stands when the row
// lies in no layer of its axis, else copied and corrected.
template <const DerivShape* T, int N>
BufferedRow<N> buffered_row(const Frame& f, const RowLayers& r, const float* const* field,
                            int64_t c, float* const* d, int s0, int s1,
                            const float* const* raw = nullptr) {
    BufferedRow<N> out;
    for (int k = 0; k < N; ++k) {
        out.d[k] = d[k];
        if (!raw || !raw[k]) {
            buffered_derivative(f, r, T[k], field[k] + c, d[k], s0, s1);
            continue;
        }
        const int axis = T[k].axis;
        const bool layer = f.pmlOn && (axis == 0 || (axis == 1 ? r.yLo || r.yHi : r.zLo || r.zHi));
        if (!layer) {
            out.d[k] = raw[k];
            continue;
        }
        std::copy(raw[k], raw[k] + (s1 - s0 + 1), d[k]);
        cpml_correct_row(f, r, axis, T[k].op, T[k].psi, d[k], s0, s1);
    }
    return out;
}

// Damping factors of a row segment: none, or one factor per cell.
struct NoDamp {
    static constexpr bool kOn = false;
    float operator[](int) const { return 1.0f; }
};
struct RowDamp {
    static constexpr bool kOn = true;
    const float* h;
    float operator[](int i) const { return h[i]; }
};

// The derivatives of table T formed on the fly, with the CPML memory rule
// of the row's y side (NY) and z side (NZ) applied in line: a derivative
// along an active axis updates its memory entry of cell i when read, so a
// segment must read each derivative of a cell exactly once.
template <const DerivShape* T, int N, bool NY, bool NZ>
struct PmlStencilRow {
    StencilRow<T, N> s;
    float* psi[N];
    const float* a[N];
    const float* b[N];
    // c: flat index of cell (s0, y, z).
    PmlStencilRow(const Frame& f, const RowLayers& r, const float* const* field, int64_t c, int s0)
        : s(f, field, c) {
        for (int k = 0; k < N; ++k) {
            psi[k] = nullptr;
            a[k] = b[k] = nullptr;
            const int axis = T[k].axis;
            if (!active(k))
                continue;
            const bool lo = axis == 1 ? r.yLo : r.zLo;
            const int64_t o =
                s0 + (axis == 1 ? (lo ? r.yLoBase : r.yHiBase) : (lo ? r.zLoBase : r.zHiBase));
            const PmlFace& F = f.face[axis];
            // D- takes the integer node on the low side and the half node
            // on the high side; D+ the other way round.
            const bool intNode = (T[k].op == Op::Minus) == lo;
            a[k] = (lo ? (intNode ? F.aLo : F.aLoHalf) : (intNode ? F.aHi : F.aHiHalf)) + o;
            b[k] = (lo ? (intNode ? F.bLo : F.bLoHalf) : (intNode ? F.bHi : F.bHiHalf)) + o;
            psi[k] = f.psi[T[k].psi + (lo ? 0 : 1)] + o;
        }
    }
    static constexpr bool active(int k) { return (T[k].axis == 1 && NY) || (T[k].axis == 2 && NZ); }
    [[gnu::always_inline]] float operator()(int k, int i) const {
        const float d = s(k, i);
        return active(k) ? rule::cpml_memory<rule::kCpu>(psi[k][i], a[k][i], b[k][i], d) : d;
    }
};

namespace detail {

// The damping of cells s0..s1 of row (z, y) into fac: the sponge factors
// (1 with CPML), times q when given. c0: flat index of cell (0, y, z).
inline void row_damping(const Frame& f, const float* q, int z, int y, int64_t c0, int s0, int s1,
                        float* fac) {
    const int n = s1 - s0 + 1;
    if (f.pmlOn)
        std::fill(fac, fac + n, 1.0f);
    else
        sponge_row(f, z, y, fac, s0, s1);
    if (q)
        for (int i = 0; i < n; ++i)
            fac[i] = fac[i] * q[c0 + s0 + i];
}

// Cells s0..s1 of a row through the row buffers (see fused_row).
template <const DerivShape* T, int N, class Seg>
void buffered_seg(const Frame& f, const RowLayers& r, const float* const* field, const float* q,
                  int z, int y, int64_t c0, int s0, int s1, Seg& seg,
                  const float* const* raw = nullptr) {
    const int n = s1 - s0 + 1;
    const int64_t ld = n + 16;
    float* buf = row_buffers(RowPool::kDerivatives, N + 1, n);
    float* d[N];
    for (int k = 0; k < N; ++k)
        d[k] = buf + k * ld;
    const BufferedRow<N> g = buffered_row<T, N>(f, r, field, c0 + s0, d, s0, s1, raw);
    if (f.pmlOn && !q) {
        seg(c0 + s0, n, g, NoDamp{});
        return;
    }
    float* fac = buf + N * ld;
    row_damping(f, q, z, y, c0, s0, s1, fac);
    seg(c0 + s0, n, g, RowDamp{fac});
}

// Cells from flat index c on with derivatives g, damped by q when given.
template <class G, class Seg>
void direct_seg(const float* q, int64_t c, int n, const G& g, Seg& seg) {
    if (q)
        seg(c, n, g, RowDamp{q + c});
    else
        seg(c, n, g, NoDamp{});
}

// Cells s0..s1 of row (z, y) in the sponge frame: the derivatives formed on
// the fly, the sponge factors (times q when given) from a row buffer.
template <const DerivShape* T, int N, class Seg>
void sponge_seg(const Frame& f, const float* const* field, const float* q, int z, int y,
                int64_t c0, int s0, int s1, Seg& seg) {
    const int n = s1 - s0 + 1;
    float* fac = row_buffers(RowPool::kDerivatives, 1, n);
    row_damping(f, q, z, y, c0, s0, s1, fac);
    seg(c0 + s0, n, StencilRow<T, N>(f, field, c0 + s0), RowDamp{fac});
}

}  // namespace detail

// Runs one step over row (z, y) of the box with the N derivatives of table
// T taken from field[0..N-1]: seg(c, n, g, h) updates the n cells from flat
// index c on, with g(k, i) derivative k of cell i and h the damping. The
// plain span gets the derivatives formed on the fly and no damping; with
// CPML the boundary segments get them from row buffers after the CPML rule,
// without it on the fly too, damped by the sponge factors. q, when given,
// multiplies the damping of every cell (the quality factor).
template <const DerivShape* T, int N, class Seg>
void fused_row(const Frame& f, const float* const* field, const float* q, int z, int y,
               const Box& box, Seg seg) {
    const int64_t c0 = ((int64_t)z * f.ny + y) * f.nx;
    const RowLayers r = row_layers(f, z, y);
    const auto direct = [&](int s0, int s1) {
        detail::direct_seg(q, c0 + s0, s1 - s0 + 1, StencilRow<T, N>(f, field, c0 + s0), seg);
    };
    if (!f.pmlOn) {
        split_row(
            plain_span(f, r, z, y, box.x0, box.x1), box.x0, box.x1,
            [&](int s0, int s1) { detail::sponge_seg<T, N>(f, field, q, z, y, c0, s0, s1, seg); },
            direct);
        return;
    }
    split_row(
        plain_span(f, r, z, y, box.x0, box.x1), box.x0, box.x1,
        [&](int s0, int s1) { detail::buffered_seg<T, N>(f, r, field, q, z, y, c0, s0, s1, seg); },
        direct);
}

// As fused_row, but the whole of the row's cells (x0..x1 of the box) takes
// its derivatives from the row buffers, with the CPML rule or the sponge
// factors applied there: one short unit-stride pass per derivative and then
// a cell loop over a few buffers, which suits updates whose cells read
// many other arrays. The results are the same. raw: derivatives the caller
// has formed already (see buffered_row).
template <const DerivShape* T, int N, class Seg>
void buffered_full_row(const Frame& f, const float* const* field, const float* q, int z, int y,
                       const Box& box, Seg seg, const float* const* raw = nullptr) {
    const int64_t c0 = ((int64_t)z * f.ny + y) * f.nx;
    detail::buffered_seg<T, N>(f, row_layers(f, z, y), field, q, z, y, c0, box.x0, box.x1, seg,
                               raw);
}

// The derivatives of a row formed on the fly, with the memory rule of the
// row's y side (NY) and z side (NZ) applied in line.
template <const DerivShape* T, int N, bool NY, bool NZ>
struct LayerRow {
    using type = PmlStencilRow<T, N, NY, NZ>;
    static type make(const Frame& f, const RowLayers& r, const float* const* field, int64_t c,
                     int s0) {
        return type(f, r, field, c, s0);
    }
};
template <const DerivShape* T, int N>
struct LayerRow<T, N, false, false> {
    using type = StencilRow<T, N>;
    static type make(const Frame& f, const RowLayers&, const float* const* field, int64_t c, int) {
        return type(f, field, c);
    }
};

// As LayerRow, but the x derivatives are read from row buffers dx[k] that
// hold them after the memory rule of the x layers (entry 0 is the first
// cell of the row segment).
template <const DerivShape* T, int N, bool NY, bool NZ>
struct XBufferedRow {
    typename LayerRow<T, N, NY, NZ>::type s;
    const float* dx[N];
    XBufferedRow(const Frame& f, const RowLayers& r, const float* const* field, int64_t c, int s0,
                 const float* const* d)
        : s(LayerRow<T, N, NY, NZ>::make(f, r, field, c, s0)) {
        for (int k = 0; k < N; ++k)
            dx[k] = d[k];
    }
    [[gnu::always_inline]] float operator()(int k, int i) const {
        return T[k].axis == 0 ? dx[k][i] : s(k, i);
    }
};

// As fused_row, but with CPML on every row is updated in one pass: the x
// derivatives of a row that reaches into the x layers are formed in row
// buffers and corrected there (the x-layer ends of a row are short, too
// short for passes of their own), the y and z derivatives are formed on the
// fly with the memory rule applied as they are read (PmlStencilRow). seg
// must read each derivative of a cell exactly once. The results are the
// same. A row in both layers of one axis (a grid thinner than two layers)
// takes the row buffers for every derivative.
template <const DerivShape* T, int N, class Seg>
void fused_row_once(const Frame& f, const float* const* field, const float* q, int z, int y,
                    const Box& box, Seg seg) {
    const RowLayers r = row_layers(f, z, y);
    const int lim = f.pml + f.half;
    if (!f.pmlOn || (r.yLo && r.yHi) || (r.zLo && r.zHi) || 2 * lim > f.nx) {
        fused_row<T, N>(f, field, q, z, y, box, seg);
        return;
    }
    const int64_t c = ((int64_t)z * f.ny + y) * f.nx + box.x0;
    const int n = box.x1 - box.x0 + 1;
    const bool xl = box.x0 < lim || box.x1 > f.nx - 1 - lim;
    float* dx[N] = {};
    if (xl) {
        float* buf = row_buffers(RowPool::kDerivatives, N, n);
        for (int k = 0; k < N; ++k) {
            if (T[k].axis != 0)
                continue;
            dx[k] = buf + k * (int64_t)(n + 16);
            buffered_derivative(f, r, T[k], field[k] + c, dx[k], box.x0, box.x1);
        }
    }
    const auto run = [&](auto ny, auto nz) {
        constexpr bool NY = decltype(ny)::value, NZ = decltype(nz)::value;
        if (xl)
            detail::direct_seg(q, c, n, XBufferedRow<T, N, NY, NZ>(f, r, field, c, box.x0, dx), seg);
        else
            detail::direct_seg(q, c, n, LayerRow<T, N, NY, NZ>::make(f, r, field, c, box.x0), seg);
    };
    const bool ly = r.yLo || r.yHi, lz = r.zLo || r.zHi;
    if (ly && lz)
        run(std::true_type{}, std::true_type{});
    else if (ly)
        run(std::true_type{}, std::false_type{});
    else if (lz)
        run(std::false_type{}, std::true_type{});
    else
        run(std::false_type{}, std::false_type{});
}

}  // namespace kcpu
