#pragma once
// Pieces the two anisotropic stress updates share: the per-cell S-wave
// suppression and relaxation of the orthorhombic coefficients. They take the
// direct derivatives of the isotropic stress update (kDirect).
#include "cpu/aniso_kernels.h"
#include "cpu/relax_chunk.h"

namespace kcpu {

using rule::Ort9;

// The stiffness arrays and stresses of a row segment, all pointing at the
// segment's first cell; stresses in the order xx, yy, zz, yz, xz, xy.
struct AnisoSeg {
    const float* C[kStiffCount];
    float* t[6];
    const float* bup;  // buoyancy one plane up
    int64_t c;         // flat index of the first cell
    AnisoSeg(const Fields& w, const Material& m, const Stiffness& k, int64_t c0, int64_t nxy,
             bool general)
        : t{w.txx + c0, w.tyy + c0, w.tzz + c0, w.tyz + c0, w.txz + c0, w.txy + c0},
          bup(m.b + c0 - nxy),
          c(c0) {
        for (int j = 0; j < kStiffCount; ++j)
            C[j] = general || k.c[j] ? k.c[j] + c0 : nullptr;
    }
};

[[gnu::always_inline]] inline Ort9 load_ort9(const AnisoSeg& s, int i) {
    return {s.C[kC11][i], s.C[kC12][i], s.C[kC13][i], s.C[kC22][i], s.C[kC23][i],
            s.C[kC33][i], s.C[kC44][i], s.C[kC55][i], s.C[kC66][i]};
}

// a where on, else b (see select_bits).
[[gnu::always_inline]] inline Ort9 select_ort9(bool on, const Ort9& a, const Ort9& b) {
    return {select_bits(on, a.c11, b.c11), select_bits(on, a.c12, b.c12),
            select_bits(on, a.c13, b.c13), select_bits(on, a.c22, b.c22),
            select_bits(on, a.c23, b.c23), select_bits(on, a.c33, b.c33),
            select_bits(on, a.c44, b.c44), select_bits(on, a.c55, b.c55),
            select_bits(on, a.c66, b.c66)};
}

// Advances the L memory variables of a relaxing cell and accumulates their
// old-new means in R; then relaxes the nine coefficients. mech(l) gives
// mechanism l, mem(l, j) its memory variable j. With `on` false the memory
// keeps its values and k and R are of no use (see relax_memory).
template <class Mech, class Mem>
[[gnu::always_inline]] inline void relax_ort9(Ort9& k, Mech mech, Mem mem, int L,
                                              const rule::Strain& e, float R[6], bool on) {
    const float shear[3] = {e.syz, e.sxz, e.sxy};
    float sumP, sumS;
    relax_memory(mech, mem, L, shear, R, sumP, sumS,
                 [&](float tauP, float tauS, float (&n)[3], float (&sh)[3]) {
                     rule::ort_relax_drive<rule::kCpu>(k, tauP, tauS, e, n, sh);
                 },
                 on);
    rule::ort_relaxed<rule::kCpu>(k, 1.0f + sumP, 1.0f + sumS);
}

// Runs cell(i, e, k, R) over the n cells of a segment in a vector loop,
// with the cell's strains e, its working coefficients k after suppression
// (SuppressSV) and relaxation, and the memory sums R (xx, yy, zz, yz, xz,
// xy; zero without relaxation). LT < 0: no relaxation; else LT mechanisms (0: m.L),
// a chunk of cells at a time (relax_chunks): every cell works out the
// relaxed coefficients and memory, and a cell whose first record does not
// relax selects its own coefficients and no memory terms, and keeps its
// memory.
template <bool SuppressSV, int LT, class G, class Cell>
[[gnu::always_inline]] inline void aniso_cells(const Material& m, const AnisoSeg& s, int n,
                                               const G& g, Cell cell) {
    const auto plain = [&](int i) __attribute__((always_inline)) {
        Ort9 k = load_ort9(s, i);
        if (SuppressSV)
            rule::suppress_sv<rule::kCpu>(k, m.svFactor);
        return k;
    };
    if constexpr (LT < 0) {
        // The cell's arrays live in a lambda, which is inlined after the
        // simd lowering: they stay scalars, not per-lane arrays.
        const auto one = [&](int i) __attribute__((always_inline)) {
            const float R[6] = {0, 0, 0, 0, 0, 0};
            cell(i, cell_strain(g, i), plain(i), R);
        };
#pragma omp simd
        for (int i = 0; i < n; ++i)
            one(i);
    } else {
        const int L = LT ? LT : m.L;
        const auto chunk = [&](int i0, int nc, RelaxChunk<LT>& ch) __attribute__((always_inline)) {
            const auto one = [&](int j) __attribute__((always_inline)) {
                const int i = i0 + j;
                const rule::Strain e = cell_strain(g, i);
                const Ort9 k = plain(i);
                const bool on = ch.relaxes(j);
                Ort9 kr = k;
                float R[6] = {0, 0, 0, 0, 0, 0};
                relax_ort9(
                    kr, [&](int l) { return ch.mech(l, j); },
                    [&](int l, int q) -> float& { return ch.memory(l, q, j); }, L, e, R,
                    on);
#pragma GCC unroll 6
                for (int q = 0; q < 6; ++q)
                    R[q] = select_bits(on, R[q], 0.0f);
                cell(i, e, select_ort9(on, kr, k), R);
            };
#pragma omp simd
            for (int j = 0; j < nc; ++j)
                one(j);
        };
        relax_chunks<LT>(m, s.c, n, chunk);
    }
}

// Runs seg(std::integral_constant<int, LT>{}) with LT the mechanism count
// of a relaxing run (see with_mechanism_count), or -1 without relaxation.
template <class Seg>
[[gnu::always_inline]] inline void with_relaxation(const Material& m, Seg seg) {
    if (relaxing(m))
        with_mechanism_count(m.L, seg);
    else
        seg(std::integral_constant<int, -1>{});
}

// Stores the new stresses t (xx, yy, zz, yz, xz, xy) of cell i. Without
// suppression (SURF) a cell under zero buoyancy keeps Txz and Tyz; then the
// damping h multiplies all six.
template <bool SURF, class H>
[[gnu::always_inline]] inline void store_stresses(const AnisoSeg& s, int i, float t[6],
                                                  const H& h) {
    if (SURF) {
        const bool open = s.bup[i] > 0.0f;
        t[4] = open ? t[4] : s.t[4][i];
        t[3] = open ? t[3] : s.t[3][i];
    }
    for (int j = 0; j < 6; ++j)
        s.t[j][i] = H::kOn ? t[j] * h[i] : t[j];
}

// Runs the stress step over every row of the box: row(z, y) updates one
// row; a row whose mid Txx is then a NaN or an infinity marks the step
// unstable.
template <class RowFn>
int aniso_rows(const Frame& f, const Fields& w, const Box& box, RowFn row) {
    const int bad = for_rows(f, box, [&](int z, int y) {
        row(z, y);
        return mid_row_unstable(f, w.txx, box, z, y) ? 1 : 0;
    });
    return bad ? kUnstable : 0;
}

}  // namespace kcpu
