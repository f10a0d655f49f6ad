// Orthorhombic stress update: nine stiffness coefficients per cell, the
// isotropic strains, S-wave suppression, relaxation mechanisms, free
// surface and sponge; no quality damping.
#include "cpu/aniso_cell.h"

namespace kcpu {

namespace {

// The new stresses of cell i from its working coefficients k, strains e
// and memory sums R.
template <bool SuppressSV, class H>
[[gnu::always_inline]] inline void ort_stresses(const AnisoSeg& s, int i, const Ort9& k,
                                                const rule::Strain& e, const float R[6],
                                                const H& h) {
    float t[6];
    t[0] = s.t[0][i] + (((k.c11 * e.exx + k.c12 * e.eyy) + k.c13 * e.ezz) + R[0]);
    t[1] = s.t[1][i] + (((k.c12 * e.exx + k.c22 * e.eyy) + k.c23 * e.ezz) + R[1]);
    t[2] = s.t[2][i] + (((k.c13 * e.exx + k.c23 * e.eyy) + k.c33 * e.ezz) + R[2]);
    t[3] = s.t[3][i] + (k.c44 * e.syz + R[3]);
    t[4] = s.t[4][i] + (k.c55 * e.sxz + R[4]);
    t[5] = s.t[5][i] + (k.c66 * e.sxy + R[5]);
    store_stresses<!SuppressSV>(s, i, t, h);
}

// Increments of the n cells of a segment. SuppressSV: suppression (else the
// free-surface rule); LT: the relaxation (see aniso_cells); g(k, i) the
// direct derivatives, h the damping.
template <bool SuppressSV, int LT, class G, class H>
KCPU_VECTOR_CLONES
void ort_seg(const Material& m, const AnisoSeg& s0, int n, const G& g0, const H& h) {
    const G g = g0;
    const AnisoSeg s = s0;
    aniso_cells<SuppressSV, LT>(m, s, n, g,
                        [&](int i, const rule::Strain& e, const Ort9& k, const float (&R)[6])
                            __attribute__((always_inline)) { ort_stresses<SuppressSV>(s, i, k, e, R, h); });
}

}  // namespace

int ort_update_tau(const Frame& f, const Fields& w, const Material& m, const Stiffness& k,
                   const Box& box) {
    const int64_t nxy = (int64_t)f.nx * f.ny;
    const bool sv = m.suppressSV;
    const DirectFields field(w);
    return aniso_rows(f, w, box, [&](int z, int y) {
        buffered_full_row<kDirect, kDirectCount>(
            f, field.v, nullptr, z, y, box, [&](int64_t c, int n, const auto& g, const auto& h) {
                const AnisoSeg s(w, m, k, c, nxy, false);
                with_relaxation(m, [&](auto lt) {
                    constexpr int LT = decltype(lt)::value;
                    sv ? ort_seg<true, LT>(m, s, n, g, h) : ort_seg<false, LT>(m, s, n, g, h);
                });
            });
    });
}

}  // namespace kcpu
