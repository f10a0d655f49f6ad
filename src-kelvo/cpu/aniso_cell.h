#pragma once
// Pieces the two anisotropic stress updates share: the nine direct velocity
// derivatives of a row with their CPML corrections, and the per-cell S-wave
// suppression and relaxation of the orthorhombic coefficients.
#include "cpu/aniso_kernels.h"

namespace kcpu {

// Row buffers of the direct derivatives, in this order.
enum DirectIndex {
    kExx,    // D+x Vx
    kEyy,    // D+y Vy
    kEzz,    // D+z Vz
    kVxDy,   // D-y Vx  (Txy)
    kVyDx,   // D-x Vy  (Txy)
    kVxDz,   // D-z Vx  (Txz)
    kVzDx,   // D-x Vz  (Txz)
    kVyDz,   // D-z Vy  (Tyz)
    kVzDy,   // D-y Vz  (Tyz)
    kDirectCount
};

// The nine derivatives of row (z, y), cells x0..x1, CPML-corrected with the
// entries the isotropic stress update uses.
inline void direct_strains(const Frame& f, const Fields& w, int z, int y, const Box& box,
                           float* const d[kDirectCount]) {
    const int64_t nx = f.nx, nxy = (int64_t)f.nx * f.ny;
    const int n = box.x1 - box.x0 + 1;
    const int64_t c0 = ((int64_t)z * f.ny + y) * nx + box.x0;
    diff_plus(d[kExx], w.vx + c0, 1, n);
    diff_plus(d[kEyy], w.vy + c0, nx, n);
    diff_plus(d[kEzz], w.vz + c0, nxy, n);
    diff_minus(d[kVxDy], w.vx + c0, nx, n);
    diff_minus(d[kVyDx], w.vy + c0, 1, n);
    diff_minus(d[kVxDz], w.vx + c0, nxy, n);
    diff_minus(d[kVzDx], w.vz + c0, 1, n);
    diff_minus(d[kVyDz], w.vy + c0, nxy, n);
    diff_minus(d[kVzDy], w.vz + c0, nx, n);
    if (!f.pmlOn)
        return;
    const RowPml p = row_pml(f, z, y);
    pml_row(f, p, 0, Op::Plus, 0, d[kExx], box.x0, box.x1);
    pml_row(f, p, 1, Op::Plus, 4, d[kEyy], box.x0, box.x1);
    pml_row(f, p, 2, Op::Plus, 8, d[kEzz], box.x0, box.x1);
    pml_row(f, p, 1, Op::Minus, 24, d[kVxDy], box.x0, box.x1);
    pml_row(f, p, 2, Op::Minus, 26, d[kVxDz], box.x0, box.x1);
    pml_row(f, p, 0, Op::Minus, 28, d[kVyDx], box.x0, box.x1);
    pml_row(f, p, 2, Op::Minus, 30, d[kVyDz], box.x0, box.x1);
    pml_row(f, p, 0, Op::Minus, 32, d[kVzDx], box.x0, box.x1);
    pml_row(f, p, 1, Op::Minus, 34, d[kVzDy], box.x0, box.x1);
}

// Damping factors of a row: the sponge without PML, else none (the factor
// row is then not used).
inline void aniso_damping_row(const Frame& f, int z, int y, const Box& box, float* fac) {
    if (!f.pmlOn)
        sponge_row(f, z, y, fac, box.x0, box.x1);
}

// The orthorhombic subset of a cell's coefficients, as working copies.
struct Ort9 {
    float c11, c12, c13, c22, c23, c33, c44, c55, c66;
};

inline Ort9 load_ort9(const Stiffness& k, int64_t c) {
    return {k.c[kC11][c], k.c[kC12][c], k.c[kC13][c], k.c[kC22][c], k.c[kC23][c],
            k.c[kC33][c], k.c[kC44][c], k.c[kC55][c], k.c[kC66][c]};
}

// Near the source the S wave is faded in: the normal-stress coefficients
// blend towards c33 and the shear ones scale with the factor f.
inline void suppress_sv(Ort9& k, float f) {
    const float t = (1.0f - f) * k.c33;
    k.c11 = f * k.c11 + t;
    k.c12 = f * k.c12 + t;
    k.c13 = f * k.c13 + t;
    k.c22 = f * k.c22 + t;
    k.c23 = f * k.c23 + t;
    k.c33 = f * k.c33 + t;
    k.c44 = k.c44 * f;
    k.c55 = k.c55 * f;
    k.c66 = k.c66 * f;
}

// Strains the relaxation reads, in the memory order xx, yy, zz, yz, xz, xy
// (the last three are the engineering shear sums).
struct Strain6 {
    float e[6];
};

// Advances the L memory variables of a relaxing cell (first record with
// tauSigma below 1) and accumulates their old-new means in R; then relaxes
// the nine coefficients. rec: L records (tauP, tauS, tauSigma); mem: 6*L.
inline void relax_ort9(Ort9& k, const float* rec, float* mem, int L, float dt, const Strain6& s,
                       float R[6]) {
    const float exx = s.e[0], eyy = s.e[1], ezz = s.e[2];
    const float syz = s.e[3], sxz = s.e[4], sxy = s.e[5];
    float sumP = 0.0f, sumS = 0.0f;
    for (int l = 0; l < L; ++l, rec += 3, mem += 6) {
        const float tauP = rec[0], tauS = rec[1], tauSigma = rec[2];
        const float x = dt / tauSigma;
        const float alpha = (2.0f - x) / (2.0f + x);
        const float beta = 2.0f * x / (2.0f + x);
        const float P12 = (k.c12 + 2.0f * k.c66) * tauP - 2.0f * k.c66 * tauS;
        const float P13 = (k.c13 + 2.0f * k.c55) * tauP - 2.0f * k.c55 * tauS;
        const float P23 = (k.c23 + 2.0f * k.c44) * tauP - 2.0f * k.c44 * tauS;
        float nr[6];
        nr[0] = alpha * mem[0] - beta * ((tauP * k.c11 * exx + P12 * eyy) + P13 * ezz);
        nr[1] = alpha * mem[1] - beta * ((P12 * exx + tauP * k.c22 * eyy) + P23 * ezz);
        nr[2] = alpha * mem[2] - beta * ((P13 * exx + P23 * eyy) + tauP * k.c33 * ezz);
        nr[3] = alpha * mem[3] - beta * (tauS * k.c44) * syz;
        nr[4] = alpha * mem[4] - beta * (tauS * k.c55) * sxz;
        nr[5] = alpha * mem[5] - beta * (tauS * k.c66) * sxy;
        for (int j = 0; j < 6; ++j) {
            R[j] += (mem[j] + nr[j]) * 0.5f;
            mem[j] = nr[j];
        }
        sumP += tauP;
        sumS += tauS;
    }
    const float SP = 1.0f + sumP, SS = 1.0f + sumS;
    k.c11 *= SP;
    k.c22 *= SP;
    k.c33 *= SP;
    k.c44 *= SS;
    k.c55 *= SS;
    k.c66 *= SS;
    // The off-diagonal terms take the shear coefficients already relaxed.
    k.c12 = (k.c12 + 2.0f * k.c66) * SP - 2.0f * SS * k.c66;
    k.c13 = (k.c13 + 2.0f * k.c55) * SP - 2.0f * SS * k.c55;
    k.c23 = (k.c23 + 2.0f * k.c44) * SP - 2.0f * SS * k.c44;
}

// The direct strains of cell i of a row: the three normal strains and the
// three engineering shear sums.
struct CellStrain {
    float exx, eyy, ezz, syz, sxz, sxy;
};

inline CellStrain cell_strain(const float* const* d, int i) {
    return {d[kExx][i], d[kEyy][i], d[kEzz][i], d[kVyDz][i] + d[kVzDy][i],
            d[kVxDz][i] + d[kVzDx][i], d[kVxDy][i] + d[kVyDx][i]};
}

// Working coefficients of cell c after suppression (SV) and relaxation
// (VISCO, only in cells whose first record has tauSigma below 1), and the
// memory sums R (xx, yy, zz, yz, xz, xy; zero without relaxation).
template <bool SV, bool VISCO>
inline Ort9 cell_ort9(const Material& m, const Stiffness& s, int64_t c, const CellStrain& e,
                      float R[6]) {
    Ort9 k = load_ort9(s, c);
    if (SV)
        suppress_sv(k, m.svFactor);
    for (int j = 0; j < 6; ++j)
        R[j] = 0.0f;
    if (VISCO) {
        const float* rec = m.visco + c * m.L * 3;
        if (rec[2] < 1.0f)
            relax_ort9(k, rec, m.viscoMem + c * m.L * 6, m.L, m.dt,
                       Strain6{{e.exx, e.eyy, e.ezz, e.syz, e.sxz, e.sxy}}, R);
    }
    return k;
}

// Stores the new stresses t (xx, yy, zz, yz, xz, xy) of cell c. Without
// suppression (SURF) a cell under zero buoyancy keeps Txz and Tyz; SPONGE
// multiplies all six by h.
template <bool SURF, bool SPONGE>
inline void store_stresses(const Fields& w, const float* b, int64_t c, int64_t nxy, float t[6],
                           float h) {
    if (SURF) {
        const bool open = b[c - nxy] > 0.0f;
        t[4] = open ? t[4] : w.txz[c];
        t[3] = open ? t[3] : w.tyz[c];
    }
    if (SPONGE)
        for (int j = 0; j < 6; ++j)
            t[j] *= h;
    w.txx[c] = t[0];
    w.tyy[c] = t[1];
    w.tzz[c] = t[2];
    w.tyz[c] = t[3];
    w.txz[c] = t[4];
    w.txy[c] = t[5];
}

// One row of a stress update: cells c0 .. c0 + n - 1 with their derivative
// rows (d direct, g means of the general step) and damping factors.
struct AnisoRow {
    const Fields& w;
    const Material& m;
    const Stiffness& k;
    int64_t c0, nxy;
    int n;
    const float* const* d;
    const float* const* g;
    const float* fac;
};

// The row function of a kernel K (K::row<SV, SPONGE, VISCO>) for the
// run's settings, chosen once per call.
template <class K>
auto pick_row(bool sv, bool sponge, bool visco) -> void (*)(const AnisoRow&) {
    using Fn = void (*)(const AnisoRow&);
    static const Fn table[8] = {
        &K::template row<false, false, false>, &K::template row<false, false, true>,
        &K::template row<false, true, false>,  &K::template row<false, true, true>,
        &K::template row<true, false, false>,  &K::template row<true, false, true>,
        &K::template row<true, true, false>,   &K::template row<true, true, true>};
    return table[(sv ? 4 : 0) + (sponge ? 2 : 0) + (visco ? 1 : 0)];
}

// Carves n row buffers of len floats (plus slack) out of the thread's
// scratch; valid until the next call on the same thread.
inline void carve_rows(float** out, int n, int len) {
    float* buf = row_buffers(n, len);
    for (int i = 0; i < n; ++i)
        out[i] = buf + (int64_t)i * (len + 16);
}

}  // namespace kcpu
