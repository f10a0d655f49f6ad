// Orthorhombic stress update: nine stiffness coefficients per cell, the
// isotropic strains, S-wave suppression, relaxation mechanisms, free
// surface and sponge; no quality damping.
#include "cpu/aniso_cell.h"

namespace kcpu {

namespace {

// Increments of one row. SV: suppression (else the free-surface rule);
// SPONGE: damping factors; VISCO: relaxation mechanisms in the run.
struct OrtKernel {
    template <bool SV, bool SPONGE, bool VISCO>
    static void row(const AnisoRow& r) {
        const Fields& w = r.w;
        for (int i = 0; i < r.n; ++i) {
            const int64_t c = r.c0 + i;
            const CellStrain e = cell_strain(r.d, i);
            float R[6];
            const Ort9 k = cell_ort9<SV, VISCO>(r.m, r.k, c, e, R);
            float t[6];
            t[0] = w.txx[c] + (((k.c11 * e.exx + k.c12 * e.eyy) + k.c13 * e.ezz) + R[0]);
            t[1] = w.tyy[c] + (((k.c12 * e.exx + k.c22 * e.eyy) + k.c23 * e.ezz) + R[1]);
            t[2] = w.tzz[c] + (((k.c13 * e.exx + k.c23 * e.eyy) + k.c33 * e.ezz) + R[2]);
            t[3] = w.tyz[c] + (k.c44 * e.syz + R[3]);
            t[4] = w.txz[c] + (k.c55 * e.sxz + R[4]);
            t[5] = w.txy[c] + (k.c66 * e.sxy + R[5]);
            store_stresses<!SV, SPONGE>(w, r.m.b, c, r.nxy, t, SPONGE ? r.fac[i] : 1.0f);
        }
    }
};

}  // namespace

int ort_update_tau(const Frame& f, const Fields& w, const Material& m, const Stiffness& k,
                   const Box& box) {
    const int64_t nxy = (int64_t)f.nx * f.ny;
    const int n = box.x1 - box.x0 + 1;
    const int mid = (box.x1 - box.x0) / 2;
    const bool visco = m.L > 0 && m.visco && m.viscoMem;
    const auto rowFn = pick_row<OrtKernel>(m.suppressSV, !f.pmlOn, visco);
    const int bad = for_rows(box, [&](int z, int y) {
        float* buf[kDirectCount + 1];
        carve_rows(buf, kDirectCount + 1, n);
        direct_strains(f, w, z, y, box, buf);
        aniso_damping_row(f, z, y, box, buf[kDirectCount]);
        const int64_t c0 = ((int64_t)z * f.ny + y) * f.nx + box.x0;
        rowFn(AnisoRow{w, m, k, c0, nxy, n, buf, nullptr, buf[kDirectCount]});
        return is_nan_bits(w.txx[c0 + mid]) ? 1 : 0;
    });
    return bad ? kUnstable : 0;
}

}  // namespace kcpu
