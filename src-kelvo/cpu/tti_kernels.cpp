// General anisotropic stress update (21 coefficients per cell). Each stress
// sits at one node kind of the staggered grid where only three strains are
// at hand; the other three are means of four neighbouring derivatives.
#include <algorithm>
#include <atomic>
#include <cstdint>

#include "cpu/aniso_cell.h"

namespace kcpu {

namespace {

// One averaged derivative: operator `op` along `axis` of velocity `field`
// (0 Vx, 1 Vy, 2 Vz), averaged over the offsets {a0, a0+1} on axis A and
// {b0, b0+1} on axis B (A < B), CPML-corrected with mean j of the memory
// block `psi`.
struct MeanSpec {
    int field;
    Op op;
    int axis;
    int A, a0, B, b0;
    PsiSlot psi;
    int j;
    constexpr int lo() const { return psi_mean_lo(psi, j); }
    constexpr int hi() const { return psi_mean_hi(psi, j); }
};

constexpr int kX = 0, kY = 1, kZ = 2;
constexpr Op kMinus = Op::Minus, kPlus = Op::Plus;

// Names of the 27 means, by the node where they are used.
enum MeanIndex {
    gyzN_a, gyzN_b, gxzN_a, gxzN_b, gxyN_a, gxyN_b,
    exxXY, eyyXY, ezzXY, gyzXY_a, gyzXY_b, gxzXY_a, gxzXY_b,
    exxXZ, eyyXZ, ezzXZ, gyzXZ_a, gyzXZ_b, gxyXZ_a, gxyXZ_b,
    exxYZ, eyyYZ, ezzYZ, gxzYZ_a, gxzYZ_b, gxyYZ_a, gxyYZ_b,
    kMeanCount
};

// The y offsets of gxz(XY), gxz(YZ), gyz(XZ) and gxy(XZ) do not enclose
// their node (they are shifted one cell in y); the device kernels take the
// same offsets, so both back-ends give the same results.
constexpr MeanSpec kMeans[kMeanCount] = {
    {1, kMinus, kZ, kY, 0, kZ, 0, kPsiMeansVyDz, 2},    // gyz(N):  D-z Vy
    {2, kMinus, kY, kY, 0, kZ, 0, kPsiMeansVzDy, 2},    //          D-y Vz
    {0, kMinus, kZ, kX, 0, kZ, 0, kPsiMeansVxDz, 1},    // gxz(N):  D-z Vx
    {2, kMinus, kX, kX, 0, kZ, 0, kPsiMeansVzDx, 1},    //          D-x Vz
    {0, kMinus, kY, kX, 0, kY, 0, kPsiMeansVxDy, 0},    // gxy(N):  D-y Vx
    {1, kMinus, kX, kX, 0, kY, 0, kPsiMeansVyDx, 0},    //          D-x Vy
    {0, kPlus, kX, kX, -1, kY, -1, kPsiMeansVxDx, 0},   // exx(XY)
    {1, kPlus, kY, kX, -1, kY, -1, kPsiMeansVyDy, 0},   // eyy(XY)
    {2, kPlus, kZ, kX, -1, kY, -1, kPsiMeansVzDz, 0},   // ezz(XY)
    {1, kMinus, kZ, kX, -1, kZ, 0, kPsiMeansVyDz, 1},   // gyz(XY): D-z Vy
    {2, kMinus, kY, kX, -1, kZ, 0, kPsiMeansVzDy, 1},   //          D-y Vz
    {0, kMinus, kZ, kY, 0, kZ, 0, kPsiMeansVxDz, 2},    // gxz(XY): D-z Vx
    {2, kMinus, kX, kY, 0, kZ, 0, kPsiMeansVzDx, 2},    //          D-x Vz
    {0, kPlus, kX, kX, -1, kZ, -1, kPsiMeansVxDx, 1},   // exx(XZ)
    {1, kPlus, kY, kX, -1, kZ, -1, kPsiMeansVyDy, 1},   // eyy(XZ)
    {2, kPlus, kZ, kX, -1, kZ, -1, kPsiMeansVzDz, 1},   // ezz(XZ)
    {1, kMinus, kZ, kX, -1, kY, -1, kPsiMeansVyDz, 0},  // gyz(XZ): D-z Vy
    {2, kMinus, kY, kX, -1, kY, -1, kPsiMeansVzDy, 0},  //          D-y Vz
    {0, kMinus, kY, kY, -1, kZ, -1, kPsiMeansVxDy, 2},  // gxy(XZ): D-y Vx
    {1, kMinus, kX, kY, -1, kZ, -1, kPsiMeansVyDx, 2},  //          D-x Vy
    {0, kPlus, kX, kY, -1, kZ, -1, kPsiMeansVxDx, 2},   // exx(YZ)
    {1, kPlus, kY, kY, -1, kZ, -1, kPsiMeansVyDy, 2},   // eyy(YZ)
    {2, kPlus, kZ, kY, -1, kZ, -1, kPsiMeansVzDz, 2},   // ezz(YZ)
    {0, kMinus, kZ, kX, 0, kY, 0, kPsiMeansVxDz, 0},    // gxz(YZ): D-z Vx
    {2, kMinus, kX, kX, 0, kY, 0, kPsiMeansVzDx, 0},    //          D-x Vz
    {0, kMinus, kY, kX, 0, kZ, -1, kPsiMeansVxDy, 1},   // gxy(YZ): D-y Vx
    {1, kMinus, kX, kX, 0, kZ, -1, kPsiMeansVyDx, 1},   //          D-x Vy
};

// Every mean has its own memory pair, on the face of its axis.
constexpr bool means_own_their_slots() {
    for (int j = 0; j < kMeanCount; ++j) {
        const MeanSpec& m = kMeans[j];
        if (m.j < 0 || m.j > 2 || psi_face(m.lo()) != m.axis || psi_face(m.hi()) != m.axis)
            return false;
        for (int k = 0; k < j; ++k)
            if (kMeans[k].psi == m.psi && kMeans[k].j == m.j)
                return false;
    }
    return true;
}
static_assert(means_own_their_slots(), "CPML memory slots of the means");

// The 27 means read 40 distinct derivative rows: one operator on one
// velocity at one (y, z) offset, over the x offsets the means need. Each
// row is formed once per segment and each mean sums four entries of them,
// (A-pair at b0) + (A-pair at b0 + 1), so every value keeps its operation
// order.
constexpr int kMaxDerivRows = 4 * kMeanCount;

struct DerivRow {
    int field;
    Op op;
    int axis;
    int dy, dz;
    int dxLo, dxHi;  // x offsets used, relative to the cell
    // True when the row takes operator op along axis of velocity field.
    bool differentiates(int f, Op o, int a) const { return field == f && op == o && axis == a; }
};

struct MeanPlan {
    DerivRow row[kMaxDerivRows];
    int rows = 0;
    int src[kMeanCount][4];    // derivative row of each corner
    int shift[kMeanCount][4];  // entry of the segment's first cell in it
    // The row one y offset further on: what this row is for the next row
    // of cells (-1 when the plan has no such row).
    int above[kMaxDerivRows];
    // The row that holds direct derivative k at the cell's own (y, z), and
    // the entry of the segment's first cell in it (-1: none).
    int direct[kDirectCount];
    int directShift[kDirectCount];
};

MeanPlan make_plan() {
    MeanPlan p;
    int dxOf[kMeanCount][4];
    for (int j = 0; j < kMeanCount; ++j) {
        const MeanSpec& s = kMeans[j];
        for (int corner = 0; corner < 4; ++corner) {
            int o[3] = {0, 0, 0};
            o[s.A] += s.a0 + (corner & 1);
            o[s.B] += s.b0 + (corner >> 1);
            int r = 0;
            while (r < p.rows && !(p.row[r].differentiates(s.field, s.op, s.axis) &&
                                   p.row[r].dy == o[kY] && p.row[r].dz == o[kZ]))
                ++r;
            if (r == p.rows)
                p.row[p.rows++] = {s.field, s.op, s.axis, o[kY], o[kZ], o[kX], o[kX]};
            p.row[r].dxLo = std::min(p.row[r].dxLo, o[kX]);
            p.row[r].dxHi = std::max(p.row[r].dxHi, o[kX]);
            p.src[j][corner] = r;
            dxOf[j][corner] = o[kX];
        }
    }
    // Rows of one velocity, operator and axis span the same x offsets, so a
    // row formed for one row of cells serves the next one as it stands.
    for (int r = 0; r < p.rows; ++r)
        for (int q = 0; q < p.rows; ++q)
            if (p.row[q].differentiates(p.row[r].field, p.row[r].op, p.row[r].axis)) {
                p.row[r].dxLo = std::min(p.row[r].dxLo, p.row[q].dxLo);
                p.row[r].dxHi = std::max(p.row[r].dxHi, p.row[q].dxHi);
            }
    for (int j = 0; j < kMeanCount; ++j)
        for (int corner = 0; corner < 4; ++corner)
            p.shift[j][corner] = dxOf[j][corner] - p.row[p.src[j][corner]].dxLo;
    for (int k = 0; k < kDirectCount; ++k) {
        p.direct[k] = -1;
        for (int r = 0; r < p.rows; ++r) {
            const DerivRow& a = p.row[r];
            if (a.differentiates(kDirectField[k], kDirect[k].op, kDirect[k].axis) && a.dy == 0 &&
                a.dz == 0 && a.dxLo <= 0 && a.dxHi >= 0) {
                p.direct[k] = r;
                p.directShift[k] = -a.dxLo;
            }
        }
    }
    for (int r = 0; r < p.rows; ++r) {
        const DerivRow& a = p.row[r];
        p.above[r] = -1;
        for (int q = 0; q < p.rows; ++q) {
            const DerivRow& b = p.row[q];
            if (b.differentiates(a.field, a.op, a.axis) && b.dy == a.dy + 1 && b.dz == a.dz)
                p.above[r] = q;
        }
    }
    return p;
}

// Where a thread keeps the derivative rows of the last row of cells it
// did. Consecutive rows of a block lie one y apart at one depth, and 22 of
// the 40 rows of a row of cells are rows of the previous one, one y offset
// higher: those are taken over instead of being formed again. The rows
// live in 2 x 40 buffers; slot[r] is the buffer of plan row r.
struct DerivRows {
    uint64_t call = 0;  // update that formed them (0: none)
    int z = 0, y = 0, x0 = 0, n = 0;
    int slot[kMaxDerivRows];
};

// Buffers of the plan rows for row (z, y) of update `call`, in slot; the
// rows that must be formed go to form[0..count-1].
int assign_rows(const MeanPlan& p, DerivRows& kept, uint64_t call, int z, int y, int x0, int n,
                int* slot, int* form) {
    const bool follows =
        kept.call == call && kept.z == z && kept.y == y - 1 && kept.x0 == x0 && kept.n == n;
    bool taken[2 * kMaxDerivRows] = {};
    for (int r = 0; r < p.rows; ++r) {
        slot[r] = follows && p.above[r] >= 0 ? kept.slot[p.above[r]] : -1;
        if (slot[r] >= 0)
            taken[slot[r]] = true;
    }
    int count = 0, next = 0;
    for (int r = 0; r < p.rows; ++r) {
        if (slot[r] >= 0)
            continue;
        while (taken[next])
            ++next;
        slot[r] = next;
        taken[next] = true;
        form[count++] = r;
    }
    kept.call = call;
    kept.z = z;
    kept.y = y;
    kept.x0 = x0;
    kept.n = n;
    std::copy(slot, slot + p.rows, kept.slot);
    return count;
}

// The arrays the cell loop reads from memory, each at the segment's first
// cell: the coefficients, the stresses and the buoyancy one plane up.
struct CellStreams {
    const float* p[kStiffCount + 7];
    int count = 0;
};

// The means of the n cells from flat index c on into M[0..26]; D holds the
// plan's derivative rows (n + 2 floats each, plus slack), of which the rows
// form[0..count-1] are formed here. The cell loop then reads the streams s,
// more than the hardware prefetchers follow; their lines are fetched here,
// one stream beside each derivative row, so the fetches overlap this work.
KCPU_VECTOR_CLONES
void means_of_segment(const MeanPlan& p, const float* const vel[3], const int64_t st[3],
                      int64_t c, int n, float* const* D, float* const* M, const CellStreams& s,
                      const int* form, int count) {
    const int lines = (n + 15) / 16 + 1;
    for (int f = 0; f < count; ++f) {
        for (int k = f; k < s.count; k += count)
            for (int l = 0; l < lines; ++l)
                __builtin_prefetch(s.p[k] + 16 * l);
        const int r = form[f];
        const DerivRow& d = p.row[r];
        const float* v = vel[d.field] + c + d.dxLo + d.dy * st[kY] + d.dz * st[kZ];
        diff(d.op, D[r], v, st[d.axis], n + d.dxHi - d.dxLo);
    }
    for (int j = 0; j < kMeanCount; ++j) {
        const float* __restrict t0 = D[p.src[j][0]] + p.shift[j][0];
        const float* __restrict t1 = D[p.src[j][1]] + p.shift[j][1];
        const float* __restrict t2 = D[p.src[j][2]] + p.shift[j][2];
        const float* __restrict t3 = D[p.src[j][3]] + p.shift[j][3];
        float* __restrict out = M[j];
        for (int i = 0; i < n; ++i)
            out[i] = 0.25f * ((t0[i] + t1[i]) + (t2[i] + t3[i]));
    }
}

constexpr int kCouplings[12] = {kC14, kC15, kC16, kC24, kC25, kC26,
                                kC34, kC35, kC36, kC45, kC46, kC56};

// Increments of the n cells of a segment, with the same flags as the
// orthorhombic step; M[j] is mean j of the segment's cells.
template <bool SuppressSV, int LT, class G, class H>
KCPU_VECTOR_CLONES
void tti_seg(const Material& m, const AnisoSeg& s0, int n, const G& g0,
             const float* const* M0, const H& h) {
    const G g = g0;
    const AnisoSeg s = s0;
    const float* M[kMeanCount];
    for (int j = 0; j < kMeanCount; ++j)
        M[j] = M0[j];
    const float sf = m.svFactor;
    aniso_cells<SuppressSV, LT>(m, s, n, g, [&](int i, const rule::Strain& e, const Ort9& k,
                                         const float (&R)[6]) __attribute__((always_inline)) {
        // The twelve couplings take no part in the relaxation.
        float q[kStiffCount];
        for (int j : kCouplings)
            q[j] = SuppressSV ? s.C[j][i] * sf : s.C[j][i];
        const float gyzN = M[gyzN_a][i] + M[gyzN_b][i];
        const float gxzN = M[gxzN_a][i] + M[gxzN_b][i];
        const float gxyN = M[gxyN_a][i] + M[gxyN_b][i];
        const float gyzXY = M[gyzXY_a][i] + M[gyzXY_b][i];
        const float gxzXY = M[gxzXY_a][i] + M[gxzXY_b][i];
        const float gyzXZ = M[gyzXZ_a][i] + M[gyzXZ_b][i];
        const float gxyXZ = M[gxyXZ_a][i] + M[gxyXZ_b][i];
        const float gxzYZ = M[gxzYZ_a][i] + M[gxzYZ_b][i];
        const float gxyYZ = M[gxyYZ_a][i] + M[gxyYZ_b][i];
        float t[6];
        t[0] = s.t[0][i] + ((((((k.c11 * e.exx + k.c12 * e.eyy) + k.c13 * e.ezz) +
                               q[kC14] * gyzN) + q[kC15] * gxzN) + q[kC16] * gxyN) + R[0]);
        t[1] = s.t[1][i] + ((((((k.c12 * e.exx + k.c22 * e.eyy) + k.c23 * e.ezz) +
                               q[kC24] * gyzN) + q[kC25] * gxzN) + q[kC26] * gxyN) + R[1]);
        t[2] = s.t[2][i] + ((((((k.c13 * e.exx + k.c23 * e.eyy) + k.c33 * e.ezz) +
                               q[kC34] * gyzN) + q[kC35] * gxzN) + q[kC36] * gxyN) + R[2]);
        t[3] = s.t[3][i] + ((((((q[kC14] * M[exxYZ][i] + q[kC24] * M[eyyYZ][i]) +
                                q[kC34] * M[ezzYZ][i]) + k.c44 * e.syz) + q[kC45] * gxzYZ) +
                             q[kC46] * gxyYZ) + R[3]);
        t[4] = s.t[4][i] + ((((((q[kC15] * M[exxXZ][i] + q[kC25] * M[eyyXZ][i]) +
                                q[kC35] * M[ezzXZ][i]) + q[kC45] * gyzXZ) + k.c55 * e.sxz) +
                             q[kC56] * gxyXZ) + R[4]);
        t[5] = s.t[5][i] + ((((((q[kC16] * M[exxXY][i] + q[kC26] * M[eyyXY][i]) +
                                q[kC36] * M[ezzXY][i]) + q[kC46] * gyzXY) + q[kC56] * gxzXY) +
                             k.c66 * e.sxy) + R[5]);
        store_stresses<!SuppressSV>(s, i, t, h);
    });
}

}  // namespace

int tti_update_tau(const Frame& f, const Fields& w, const Material& m, const Stiffness& k,
                   const Box& box) {
    const int64_t nxy = (int64_t)f.nx * f.ny;
    const int64_t st[3] = {1, f.nx, nxy};
    const bool sv = m.suppressSV;
    const float* const vel[3] = {w.vx, w.vy, w.vz};
    const DirectFields field(w);
    static const MeanPlan plan = make_plan();
    // Rows kept from an earlier update hold old velocities: each update has
    // its own number.
    static std::atomic<uint64_t> calls{0};
    const uint64_t call = calls.fetch_add(1, std::memory_order_relaxed) + 1;
    // The means' memory entries are not adjacent pairs: a frame whose
    // memory list holds them as (low, high) pairs, mean by mean.
    float* meanPsi[2 * kMeanCount] = {};
    Frame fm = f;
    if (f.pmlOn) {
        for (int j = 0; j < kMeanCount; ++j) {
            meanPsi[2 * j] = f.psi[kMeans[j].lo()];
            meanPsi[2 * j + 1] = f.psi[kMeans[j].hi()];
        }
        fm.psi = meanPsi;
    }
    return aniso_rows(f, w, box, [&](int z, int y) {
        // The means of the row's cells first, CPML-corrected, into buffers
        // apart from the row buffers of the direct derivatives.
        const int64_t c = ((int64_t)z * f.ny + y) * f.nx + box.x0;
        const int n = box.x1 - box.x0 + 1;
        const int64_t ld = n + 2 + 16;
        float* buf = row_buffers(RowPool::kMeans, kMeanCount + 2 * plan.rows, n + 2);
        thread_local DerivRows kept;
        int slot[kMaxDerivRows], form[kMaxDerivRows];
        const int count = assign_rows(plan, kept, call, z, y, box.x0, n, slot, form);
        float* M[kMeanCount];
        float* D[kMaxDerivRows];
        for (int j = 0; j < kMeanCount; ++j)
            M[j] = buf + j * ld;
        for (int r = 0; r < plan.rows; ++r)
            D[r] = buf + (kMeanCount + slot[r]) * ld;
        CellStreams cs;
        for (const float* a : k.c)
            cs.p[cs.count++] = a + c;
        for (const float* a : {w.txx, w.tyy, w.tzz, w.tyz, w.txz, w.txy})
            cs.p[cs.count++] = a + c;
        cs.p[cs.count++] = m.b + c - nxy;
        means_of_segment(plan, vel, st, c, n, D, M, cs, form, count);
        if (f.pmlOn) {
            const RowLayers p = row_layers(f, z, y);
            for (int j = 0; j < kMeanCount; ++j)
                cpml_correct_row(fm, p, kMeans[j].axis, kMeans[j].op, 2 * j, M[j], box.x0,
                                 box.x1);
        }
        // The direct derivatives are rows of the plan too.
        const float* raw[kDirectCount];
        for (int d = 0; d < kDirectCount; ++d)
            raw[d] = plan.direct[d] >= 0 ? D[plan.direct[d]] + plan.directShift[d] : nullptr;
        buffered_full_row<kDirect, kDirectCount>(
            f, field.v, nullptr, z, y, box,
            [&](int64_t c1, int n1, const auto& g, const auto& h) {
                const AnisoSeg s(w, m, k, c1, nxy, true);
                with_relaxation(m, [&](auto lt) {
                    constexpr int LT = decltype(lt)::value;
                    sv ? tti_seg<true, LT>(m, s, n1, g, M, h) : tti_seg<false, LT>(m, s, n1, g, M, h);
                });
            },
            raw);
    });
}

}  // namespace kcpu
