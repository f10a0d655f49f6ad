// Isotropic elastic velocity and stress updates, with relaxation mechanisms,
// quality damping, S-wave suppression near the source and the free surface.
#include "cpu/relax_chunk.h"

namespace kcpu {

namespace {

// The nine derivatives of the velocity step, with their CPML memory slots:
// per component the x, y and z derivative of its stresses. The stress step
// takes the direct derivatives (kDirect).
constexpr DerivShape kElaU[9] = {
    {0, Op::Minus, kPsiTxxDx}, {1, Op::Plus, kPsiTxyDy}, {2, Op::Plus, kPsiTxzDz},   // -> Vx
    {0, Op::Plus, kPsiTxyDx},  {1, Op::Minus, kPsiTyyDy}, {2, Op::Plus, kPsiTyzDz},  // -> Vy
    {0, Op::Plus, kPsiTxzDx},  {1, Op::Plus, kPsiTyzDy}, {2, Op::Minus, kPsiTzzDz},  // -> Vz
};
static_assert(slots_on_own_faces(kElaU), "CPML slot on a wrong face");

// Velocity increments of n cells from c on. SURF: the free-surface rule for
// Vz is active.
template <bool SURF, class G, class H>
KCPU_VECTOR_CLONES
void ela_u_seg(const Fields& w, const float* b, int64_t c, int64_t nxy, int n, const G& g0,
               const H& h) {
    const G g = g0;
    float* __restrict vx = w.vx + c;
    float* __restrict vy = w.vy + c;
    float* __restrict vz = w.vz + c;
    const float* __restrict tzz = w.tzz + c;
    const float* __restrict bb = b + c;
    const float* __restrict bup = b + c - nxy;
#pragma omp simd
    for (int i = 0; i < n; ++i) {
        const float gx = (g(0, i) + g(1, i)) + g(2, i);
        const float gy = (g(3, i) + g(4, i)) + g(5, i);
        float gz = (g(6, i) + g(7, i)) + g(8, i);
        if (SURF) {  // both sides evaluated so that the select vectorises
            const float surface = rule::surface_vz_drive(tzz[i]);
            gz = rule::under_free_surface(bup[i]) ? surface : gz;
        }
        float ox = vx[i], oy = vy[i], oz = vz[i];
        if (H::kOn) {
            ox = ox * h[i];
            oy = oy * h[i];
            oz = oz * h[i];
        }
        vx[i] = rule::advance<rule::kCpu>(ox, bb[i], gx);
        vy[i] = rule::advance<rule::kCpu>(oy, bb[i], gy);
        vz[i] = rule::advance<rule::kCpu>(oz, bb[i], gz);
    }
}

// The six stresses of a segment, in the order xx, yy, zz, xy, xz, yz.
struct Stresses {
    float* t[6];
    Stresses(const Fields& w, int64_t c)
        : t{w.txx + c, w.tyy + c, w.tzz + c, w.txy + c, w.txz + c, w.tyz + c} {}
    [[gnu::always_inline]] void load(int i, float (&old)[6]) const {
        for (int k = 0; k < 6; ++k)
            old[k] = t[k][i];
    }
};


// Stores the new stresses s of cell i: at a surface cell (open false) Txz
// and Tyz keep their old values; then all six are multiplied by the damping.
template <class H>
inline void store_stresses(const Stresses& st, int i, float (&s)[6], bool open, const H& h) {
    s[4] = open ? s[4] : st.t[4][i];
    s[5] = open ? s[5] : st.t[5][i];
    for (int k = 0; k < 6; ++k)
        st.t[k][i] = H::kOn ? s[k] * h[i] : s[k];
}

// Stress increments of n cells from c on, without relaxation. SuppressSV:
// the shear modulus is scaled (S waves suppressed). SURF: the surface rule
// is on (Txz and Tyz kept at surface cells); off with SuppressSV and in rows
// without surface cells. H: factor applied after the increments.
template <bool SuppressSV, bool SURF, class G, class H>
KCPU_VECTOR_CLONES
void ela_tau_seg(const Fields& w, const Material& m, int64_t c, int64_t nxy, int n, const G& g0,
                 const H& h) {
    const G g = g0;
    const Stresses st(w, c);
    const float* __restrict MM = m.M + c;
    const float* __restrict mu0 = m.mu + c;
    const float* __restrict bup = m.b + c - nxy;
    const float sv = m.svFactor;
#pragma omp simd
    for (int i = 0; i < n; ++i) {
        const float M = MM[i];
        const float mu = SuppressSV ? mu0[i] * sv : mu0[i];
        float old[6], s[6];
        st.load(i, old);
        rule::iso_stresses<rule::kCpu>(old, M, rule::lame_lambda<rule::kCpu>(M, mu), mu,
                                       cell_strain(g, i), s);
        store_stresses(st, i, s, !SURF || !rule::under_free_surface(bup[i]), h);
    }
}

// Stress increments with relaxation mechanisms (LT of them; 0: m.L), a
// chunk of cells at a time (relax_chunks). Both ways are computed and the
// relaxing one selected; a cell that does not relax keeps its memory.
template <int LT, class G, class H>
KCPU_VECTOR_CLONES
void ela_tau_visco_seg(const Fields& w, const Material& m, int64_t c0, int64_t nxy, int n,
                       const G& g0, const H& h) {
    const G g = g0;
    const int L = LT ? LT : m.L;
    const Stresses st(w, c0);
    const float* __restrict MM = m.M + c0;
    const float* __restrict mu0 = m.mu + c0;
    const float* __restrict bup = m.b + c0 - nxy;
    const bool sv = m.suppressSV;
    const float svf = m.svFactor;
    const auto chunk = [&](int i0, int nc, RelaxChunk<LT>& ch) __attribute__((always_inline)) {
        // The cell's working arrays live in the lambda, which is inlined
        // after the simd lowering: they stay scalars, not per-lane arrays.
        const auto cell = [&](int j) __attribute__((always_inline)) {
            const int i = i0 + j;
            const rule::Strain e = cell_strain(g, i);
            const float M0 = MM[i];
            const float mu1 = select_bits(sv, mu0[i] * svf, mu0[i]);
            const float lam0 = rule::lame_lambda<rule::kCpu>(M0, mu1);
            float R[6] = {0, 0, 0, 0, 0, 0};  // xx, yy, zz, yz, xz, xy
            const bool on = ch.relaxes(j);
            const float shear[3] = {e.syz, e.sxz, e.sxy};
            float sumP, sumS;
            const auto mech = [&](int l) { return ch.mech(l, j); };
            const auto memory = [&](int l, int k) -> float& { return ch.memory(l, k, j); };
            relax_memory(mech, memory, L, shear, R, sumP, sumS,
                         [&](float tauP, float tauS, float (&n)[3], float (&s)[3]) {
                             float SM;
                             rule::iso_relax_drive<rule::kCpu>(tauP, tauS, M0, mu1, e, n, SM);
                             s[0] = s[1] = s[2] = SM;
                         },
                         on);
            float MR = M0, lamR = lam0, muR = mu1;
            rule::iso_relaxed_moduli<rule::kCpu>(sumP, sumS, MR, lamR, muR);
            const float lam = select_bits(on, lamR, lam0);
            const float mu = select_bits(on, muR, mu1);
            const float M = select_bits(on, MR, M0);
#pragma GCC unroll 6
            for (int k = 0; k < 6; ++k)
                R[k] = select_bits(on, R[k], 0.0f);
            float old[6], s[6];
            st.load(i, old);
            rule::iso_stresses_relaxed<rule::kCpu>(old, M, lam, mu, e, R, s);
            store_stresses(st, i, s, sv || !rule::under_free_surface(bup[i]), h);
        };
#pragma omp simd
        for (int j = 0; j < nc; ++j)
            cell(j);
    };
    relax_chunks<LT>(m, c0, n, chunk);
}

}  // namespace

void mark_surface_rows(const float* b, int nx, int ny, int nz, uint8_t* rows) {
    const int64_t nxy = (int64_t)nx * ny;
#pragma omp parallel for schedule(static)
    for (int z = 0; z < nz; ++z)
        for (int y = 0; y < ny; ++y) {
            bool any = z == 0;
            for (int x = 0; x < nx && !any; ++x)
                any = rule::under_free_surface(b[(z - 1) * nxy + (int64_t)y * nx + x]);
            rows[(int64_t)z * ny + y] = any ? 1 : 0;
        }
}

int ela_update_u(const Frame& f, const Fields& w, const Material& m, const Box& box) {
    const int64_t nxy = (int64_t)f.nx * f.ny;
    const float* const field[9] = {w.txx, w.txy, w.txz, w.txy, w.tyy, w.tyz, w.txz, w.tyz, w.tzz};
    return for_rows(f, box, [&](int z, int y) {
        const bool surf = !m.suppressSV && surface_row(m, f, z, y);
        fused_row_once<kElaU, 9>(f, field, nullptr, z, y, box,
                            [&](int64_t c, int n, const auto& g, const auto& h) {
                                if (surf)
                                    ela_u_seg<true>(w, m.b, c, nxy, n, g, h);
                                else
                                    ela_u_seg<false>(w, m.b, c, nxy, n, g, h);
                            });
        return 0;
    });
}

int ela_update_tau(const Frame& f, const Fields& w, const Material& m, const Box& box) {
    const int64_t nxy = (int64_t)f.nx * f.ny;
    const DirectFields field(w);
    const bool visco = relaxing(m);
    // The quality factor damps only when no relaxation mechanisms run.
    const float* q = !visco ? m.Q : nullptr;
    const bool sv = m.suppressSV;
    const int bad = for_rows(f, box, [&](int z, int y) {
        // The relaxing cell loop reads many arrays of its own: it takes the
        // derivatives from row buffers, so that it keeps its registers.
        if (visco)
            buffered_full_row<kDirect, kDirectCount>(
                f, field.v, q, z, y, box, [&](int64_t c, int n, const auto& g, const auto& h) {
                    with_mechanism_count(m.L, [&](auto lt) {
                        ela_tau_visco_seg<decltype(lt)::value>(w, m, c, nxy, n, g, h);
                    });
                });
        else
            fused_row_once<kDirect, kDirectCount>(
                f, field.v, q, z, y, box, [&](int64_t c, int n, const auto& g, const auto& h) {
                    if (sv)
                        ela_tau_seg<true, false>(w, m, c, nxy, n, g, h);
                    else if (surface_row(m, f, z, y))
                        ela_tau_seg<false, true>(w, m, c, nxy, n, g, h);
                    else
                        ela_tau_seg<false, false>(w, m, c, nxy, n, g, h);
                });
        return mid_row_unstable(f, w.txx, box, z, y) ? 1 : 0;
    }, visco ? 1 : kLayerCost);  // the relaxation makes every cell dear
    return bad ? kUnstable : 0;
}

}  // namespace kcpu
