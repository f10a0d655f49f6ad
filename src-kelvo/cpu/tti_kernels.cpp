// General anisotropic stress update (21 coefficients per cell). Each stress
// sits at one node kind of the staggered grid where only three strains are
// at hand; the other three are means of four neighbouring derivatives.
#include "cpu/aniso_cell.h"

namespace kcpu {

namespace {

// One averaged derivative: operator `op` along `axis` of velocity `field`
// (0 Vx, 1 Vy, 2 Vz), averaged over the offsets {a0, a0+1} on axis A and
// {b0, b0+1} on axis B (A < B), CPML-corrected with entries lo and hi.
struct MeanSpec {
    int field;
    Op op;
    int axis;
    int A, a0, B, b0;
    int lo, hi;
};

constexpr int X = 0, Y = 1, Z = 2;
constexpr Op Mi = Op::Minus, Pl = Op::Plus;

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
    {1, Mi, Z, Y, 0, Z, 0, 50, 53},    // gyz(N):  D-z Vy
    {2, Mi, Y, Y, 0, Z, 0, 68, 71},    //          D-y Vz
    {0, Mi, Z, X, 0, Z, 0, 43, 46},    // gxz(N):  D-z Vx
    {2, Mi, X, X, 0, Z, 0, 85, 88},    //          D-x Vz
    {0, Mi, Y, X, 0, Y, 0, 60, 63},    // gxy(N):  D-y Vx
    {1, Mi, X, X, 0, Y, 0, 78, 81},    //          D-x Vy
    {0, Pl, X, X, -1, Y, -1, 72, 75},  // exx(XY)
    {1, Pl, Y, X, -1, Y, -1, 54, 57},  // eyy(XY)
    {2, Pl, Z, X, -1, Y, -1, 36, 39},  // ezz(XY)
    {1, Mi, Z, X, -1, Z, 0, 49, 52},   // gyz(XY): D-z Vy
    {2, Mi, Y, X, -1, Z, 0, 67, 70},   //          D-y Vz
    {0, Mi, Z, Y, 0, Z, 0, 44, 47},    // gxz(XY): D-z Vx
    {2, Mi, X, Y, 0, Z, 0, 86, 89},    //          D-x Vz
    {0, Pl, X, X, -1, Z, -1, 73, 76},  // exx(XZ)
    {1, Pl, Y, X, -1, Z, -1, 55, 58},  // eyy(XZ)
    {2, Pl, Z, X, -1, Z, -1, 37, 40},  // ezz(XZ)
    {1, Mi, Z, X, -1, Y, -1, 48, 51},  // gyz(XZ): D-z Vy
    {2, Mi, Y, X, -1, Y, -1, 66, 69},  //          D-y Vz
    {0, Mi, Y, Y, -1, Z, -1, 62, 65},  // gxy(XZ): D-y Vx
    {1, Mi, X, Y, -1, Z, -1, 80, 83},  //          D-x Vy
    {0, Pl, X, Y, -1, Z, -1, 74, 77},  // exx(YZ)
    {1, Pl, Y, Y, -1, Z, -1, 56, 59},  // eyy(YZ)
    {2, Pl, Z, Y, -1, Z, -1, 38, 41},  // ezz(YZ)
    {0, Mi, Z, X, 0, Y, 0, 42, 45},    // gxz(YZ): D-z Vx
    {2, Mi, X, X, 0, Y, 0, 84, 87},    //          D-x Vz
    {0, Mi, Y, X, 0, Z, -1, 61, 64},   // gxy(YZ): D-y Vx
    {1, Mi, X, X, 0, Z, -1, 79, 82},   //          D-x Vy
};

// Mean of one spec over row (c0 = first cell x0, n cells) into out; t holds
// four scratch rows of n + 1 floats. The four values are summed as
// (A-pair at b0) + (A-pair at b0 + 1).
void mean_row(const MeanSpec& s, const float* v, int64_t c0, const int64_t st[3], int n,
              float* __restrict out, float* const t[4]) {
    const int64_t sa = st[s.axis];
    const float* p = v + c0 + s.a0 * st[s.A] + s.b0 * st[s.B];
    if (s.A == X) {
        // Both x offsets come from one row of n + 1 derivatives.
        diff(s.op, t[0], p, sa, n + 1);
        diff(s.op, t[1], p + st[s.B], sa, n + 1);
        const float* __restrict t0 = t[0];
        const float* __restrict t1 = t[1];
        for (int i = 0; i < n; ++i)
            out[i] = 0.25f * ((t0[i] + t0[i + 1]) + (t1[i] + t1[i + 1]));
        return;
    }
    diff(s.op, t[0], p, sa, n);
    diff(s.op, t[1], p + st[s.A], sa, n);
    diff(s.op, t[2], p + st[s.B], sa, n);
    diff(s.op, t[3], p + st[s.A] + st[s.B], sa, n);
    const float* __restrict t0 = t[0];
    const float* __restrict t1 = t[1];
    const float* __restrict t2 = t[2];
    const float* __restrict t3 = t[3];
    for (int i = 0; i < n; ++i)
        out[i] = 0.25f * ((t0[i] + t1[i]) + (t2[i] + t3[i]));
}


constexpr int kCouplings[12] = {kC14, kC15, kC16, kC24, kC25, kC26,
                                kC34, kC35, kC36, kC45, kC46, kC56};

// Increments of one row, with the same flags as the orthorhombic step.
struct TtiKernel {
    template <bool SV, bool SPONGE, bool VISCO>
    static void row(const AnisoRow& r) {
        const Fields& w = r.w;
        const float* const* g = r.g;
        const float* const* C = r.k.c;
        for (int i = 0; i < r.n; ++i) {
            const int64_t c = r.c0 + i;
            const CellStrain e = cell_strain(r.d, i);
            float R[6];
            const Ort9 k = cell_ort9<SV, VISCO>(r.m, r.k, c, e, R);
            // The twelve couplings take no part in the relaxation.
            const float f = SV ? r.m.svFactor : 1.0f;
            float q[kStiffCount];
            for (int j : kCouplings)
                q[j] = SV ? C[j][c] * f : C[j][c];
            const float gyzN = g[gyzN_a][i] + g[gyzN_b][i];
            const float gxzN = g[gxzN_a][i] + g[gxzN_b][i];
            const float gxyN = g[gxyN_a][i] + g[gxyN_b][i];
            const float gyzXY = g[gyzXY_a][i] + g[gyzXY_b][i];
            const float gxzXY = g[gxzXY_a][i] + g[gxzXY_b][i];
            const float gyzXZ = g[gyzXZ_a][i] + g[gyzXZ_b][i];
            const float gxyXZ = g[gxyXZ_a][i] + g[gxyXZ_b][i];
            const float gxzYZ = g[gxzYZ_a][i] + g[gxzYZ_b][i];
            const float gxyYZ = g[gxyYZ_a][i] + g[gxyYZ_b][i];
            float t[6];
            t[0] = w.txx[c] + ((((((k.c11 * e.exx + k.c12 * e.eyy) + k.c13 * e.ezz) +
                                  q[kC14] * gyzN) + q[kC15] * gxzN) + q[kC16] * gxyN) + R[0]);
            t[1] = w.tyy[c] + ((((((k.c12 * e.exx + k.c22 * e.eyy) + k.c23 * e.ezz) +
                                  q[kC24] * gyzN) + q[kC25] * gxzN) + q[kC26] * gxyN) + R[1]);
            t[2] = w.tzz[c] + ((((((k.c13 * e.exx + k.c23 * e.eyy) + k.c33 * e.ezz) +
                                  q[kC34] * gyzN) + q[kC35] * gxzN) + q[kC36] * gxyN) + R[2]);
            t[3] = w.tyz[c] + ((((((q[kC14] * g[exxYZ][i] + q[kC24] * g[eyyYZ][i]) +
                                   q[kC34] * g[ezzYZ][i]) + k.c44 * e.syz) + q[kC45] * gxzYZ) +
                                q[kC46] * gxyYZ) + R[3]);
            t[4] = w.txz[c] + ((((((q[kC15] * g[exxXZ][i] + q[kC25] * g[eyyXZ][i]) +
                                   q[kC35] * g[ezzXZ][i]) + q[kC45] * gyzXZ) + k.c55 * e.sxz) +
                                q[kC56] * gxyXZ) + R[4]);
            t[5] = w.txy[c] + ((((((q[kC16] * g[exxXY][i] + q[kC26] * g[eyyXY][i]) +
                                   q[kC36] * g[ezzXY][i]) + q[kC46] * gyzXY) + q[kC56] * gxzXY) +
                                k.c66 * e.sxy) + R[5]);
            store_stresses<!SV, SPONGE>(w, r.m.b, c, r.nxy, t, SPONGE ? r.fac[i] : 1.0f);
        }
    }
};

}  // namespace

int tti_update_tau(const Frame& f, const Fields& w, const Material& m, const Stiffness& k,
                   const Box& box) {
    const int64_t nxy = (int64_t)f.nx * f.ny;
    const int64_t st[3] = {1, f.nx, nxy};
    const int n = box.x1 - box.x0 + 1;
    const int mid = (box.x1 - box.x0) / 2;
    const bool visco = m.L > 0 && m.visco && m.viscoMem;
    const auto rowFn = pick_row<TtiKernel>(m.suppressSV, !f.pmlOn, visco);
    const float* const vel[3] = {w.vx, w.vy, w.vz};
    // The means' memory entries are not adjacent pairs: a frame whose
    // memory list holds them as (low, high) pairs, mean by mean.
    float* meanPsi[2 * kMeanCount] = {};
    Frame fm = f;
    if (f.pmlOn) {
        for (int j = 0; j < kMeanCount; ++j) {
            meanPsi[2 * j] = f.psi[kMeans[j].lo];
            meanPsi[2 * j + 1] = f.psi[kMeans[j].hi];
        }
        fm.psi = meanPsi;
    }
    constexpr int kBufs = kDirectCount + kMeanCount + 4 + 1;
    const int bad = for_rows(box, [&](int z, int y) {
        float* buf[kBufs];
        carve_rows(buf, kBufs, n + 1);
        float** d = buf;
        float** g = buf + kDirectCount;
        float** t = g + kMeanCount;
        float* fac = t[4];
        direct_strains(f, w, z, y, box, d);
        const int64_t c0 = ((int64_t)z * f.ny + y) * f.nx + box.x0;
        const RowPml p = f.pmlOn ? row_pml(f, z, y) : RowPml();
        for (int j = 0; j < kMeanCount; ++j) {
            const MeanSpec& s = kMeans[j];
            mean_row(s, vel[s.field], c0, st, n, g[j], t);
            if (f.pmlOn)
                pml_row(fm, p, s.axis, s.op, 2 * j, g[j], box.x0, box.x1);
        }
        aniso_damping_row(f, z, y, box, fac);
        rowFn(AnisoRow{w, m, k, c0, nxy, n, d, g, fac});
        return is_nan_bits(w.txx[c0 + mid]) ? 1 : 0;
    });
    return bad ? kUnstable : 0;
}

}  // namespace kcpu
