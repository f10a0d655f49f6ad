// Orthorhombic stress update: nine stiffness coefficients per cell, the
// isotropic strains, S-wave suppression, relaxation mechanisms, free
// surface and sponge; no quality damping.
#include "cpu/aniso_cell.h"

namespace kcpu {

namespace {

// Increments of the n cells of a segment. SV: suppression (else the
// free-surface rule); VISCO: relaxation mechanisms in the run; g(k, i) the
// direct derivatives, h the damping.
template <bool SV, bool VISCO, class G, class H>
KCPU_VECTOR_CLONES
void ort_seg(const Material& m, const AnisoSeg& s0, int n, const G& g0, const H& h) {
    const G g = g0;
    const AnisoSeg s = s0;
    seg_loop<VISCO>(n, [&](int i) __attribute__((always_inline)) {
        const CellStrain e = cell_strain(g, i);
        float R[6];
        const Ort9 k = cell_ort9<SV, VISCO>(m, s, i, e, R);
        float t[6];
        t[0] = s.t[0][i] + (((k.c11 * e.exx + k.c12 * e.eyy) + k.c13 * e.ezz) + R[0]);
        t[1] = s.t[1][i] + (((k.c12 * e.exx + k.c22 * e.eyy) + k.c23 * e.ezz) + R[1]);
        t[2] = s.t[2][i] + (((k.c13 * e.exx + k.c23 * e.eyy) + k.c33 * e.ezz) + R[2]);
        t[3] = s.t[3][i] + (k.c44 * e.syz + R[3]);
        t[4] = s.t[4][i] + (k.c55 * e.sxz + R[4]);
        t[5] = s.t[5][i] + (k.c66 * e.sxy + R[5]);
        store_stresses<!SV>(s, i, t, h);
    });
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
                    sv ? ort_seg<true, true>(m, s, n, g, h) : ort_seg<false, true>(m, s, n, g, h);
                else
                    sv ? ort_seg<true, false>(m, s, n, g, h) : ort_seg<false, false>(m, s, n, g, h);
            });
    });
}

}  // namespace kcpu
