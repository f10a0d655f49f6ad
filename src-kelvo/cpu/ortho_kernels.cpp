// Orthorhombic stress update: nine stiffness coefficients per cell, the
// isotropic strains, S-wave suppression, relaxation mechanisms, free
// surface and sponge; no quality damping.
#include "cpu/aniso_cell.h"
#include "cpu/relax_chunk.h"

namespace kcpu {

namespace {

// The new stresses of cell i from its working coefficients k, strains e
// and memory sums R.
template <bool SV, class H>
[[gnu::always_inline]] inline void ort_stresses(const AnisoSeg& s, int i, const Ort9& k,
                                                const CellStrain& e, const float R[6],
                                                const H& h) {
    float t[6];
    t[0] = s.t[0][i] + (((k.c11 * e.exx + k.c12 * e.eyy) + k.c13 * e.ezz) + R[0]);
    t[1] = s.t[1][i] + (((k.c12 * e.exx + k.c22 * e.eyy) + k.c23 * e.ezz) + R[1]);
    t[2] = s.t[2][i] + (((k.c13 * e.exx + k.c23 * e.eyy) + k.c33 * e.ezz) + R[2]);
    t[3] = s.t[3][i] + (k.c44 * e.syz + R[3]);
    t[4] = s.t[4][i] + (k.c55 * e.sxz + R[4]);
    t[5] = s.t[5][i] + (k.c66 * e.sxy + R[5]);
    store_stresses<!SV>(s, i, t, h);
}

// Increments of the n cells of a segment without relaxation. SV:
// suppression (else the free-surface rule); g(k, i) the direct
// derivatives, h the damping.
template <bool SV, class G, class H>
KCPU_VECTOR_CLONES
void ort_seg(const Material& m, const AnisoSeg& s0, int n, const G& g0, const H& h) {
    const G g = g0;
    const AnisoSeg s = s0;
    seg_loop<false>(n, [&](int i) __attribute__((always_inline)) {
        const CellStrain e = cell_strain(g, i);
        float R[6];
        const Ort9 k = cell_ort9<SV, false>(m, s, i, e, R);
        ort_stresses<SV>(s, i, k, e, R, h);
    });
}

// The same with relaxation mechanisms (LT of them; 0: m.L), a chunk of
// cells at a time (relax_chunks). Every cell works out the relaxed
// coefficients and memory; a cell that does not relax selects its own
// coefficients and no memory terms, and keeps its memory.
template <bool SV, int LT, class G, class H>
KCPU_VECTOR_CLONES
void ort_visco_seg(const Material& m, const AnisoSeg& s0, int n, const G& g0, const H& h) {
    const G g = g0;
    const AnisoSeg s = s0;
    const int L = LT ? LT : m.L;
    const auto chunk = [&](int i0, int nc, RelaxChunk<LT>& ch) __attribute__((always_inline)) {
        const auto cell = [&](int j) __attribute__((always_inline)) {
            const int i = i0 + j;
            const CellStrain e = cell_strain(g, i);
            Ort9 k = load_ort9(s, i);
            if (SV)
                suppress_sv(k, m.svFactor);
            const bool on = ch.relaxes(j);
            Ort9 kr = k;
            float R[6] = {0, 0, 0, 0, 0, 0};
            relax_ort9(
                kr, [&](int l) { return ch.mech(l, j); },
                [&](int l, int q) -> float& { return ch.memory(l, q, j); }, L, strain6(e), R, on);
            k = select_ort9(on, kr, k);
#pragma GCC unroll 6
            for (int q = 0; q < 6; ++q)
                R[q] = select_bits(on, R[q], 0.0f);
            ort_stresses<SV>(s, i, k, e, R, h);
        };
#pragma omp simd
        for (int j = 0; j < nc; ++j)
            cell(j);
    };
    relax_chunks<LT>(m, s.c, n, chunk);
}

}  // namespace

int ort_update_tau(const Frame& f, const Fields& w, const Material& m, const Stiffness& k,
                   const Box& box) {
    const int64_t nxy = (int64_t)f.nx * f.ny;
    const bool visco = m.L > 0 && m.visco && m.viscoMem;
    const bool sv = m.suppressSV;
    const DirectFields field(w);
    return aniso_rows(f, w, box, [&](int z, int y) {
        buffered_full_row<kDirect, kDirectCount>(
            f, field.v, nullptr, z, y, box, [&](int64_t c, int n, const auto& g, const auto& h) {
                const AnisoSeg s(w, m, k, c, nxy, false);
                if (visco)
                    with_mechanism_count(m.L, [&](auto lt) {
                        constexpr int LT = decltype(lt)::value;
                        sv ? ort_visco_seg<true, LT>(m, s, n, g, h)
                           : ort_visco_seg<false, LT>(m, s, n, g, h);
                    });
                else
                    sv ? ort_seg<true>(m, s, n, g, h) : ort_seg<false>(m, s, n, g, h);
            });
    });
}

}  // namespace kcpu
