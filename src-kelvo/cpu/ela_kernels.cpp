// Isotropic elastic velocity and stress updates, with relaxation mechanisms,
// quality damping, S-wave suppression near the source and the free surface.
#include "cpu/fd_kernels.h"

namespace kcpu {

namespace {

constexpr int kRowBufs = 10;

// Row buffers of one row: nine derivatives and one damping factor.
struct RowBufs {
    float* d[9];
    float* fac;
    RowBufs(int n) {
        float* buf = row_buffers(kRowBufs, n);
        const int64_t ld = n + 16;
        for (int i = 0; i < 9; ++i)
            d[i] = buf + i * ld;
        fac = buf + 9 * ld;
    }
};

// Velocity increments. SURF: the free-surface rule for Vz is active.
template <bool SURF, bool SPONGE>
void ela_u_row(const Fields& w, const float* __restrict b, int64_t c0, int64_t nxy, int n,
               const RowBufs& r) {
    float* __restrict vx = w.vx + c0;
    float* __restrict vy = w.vy + c0;
    float* __restrict vz = w.vz + c0;
    const float* __restrict tzz = w.tzz + c0;
    const float* __restrict bb = b + c0;
    const float* __restrict bup = b + c0 - nxy;
    const float* __restrict d0 = r.d[0];
    const float* __restrict d1 = r.d[1];
    const float* __restrict d2 = r.d[2];
    const float* __restrict d3 = r.d[3];
    const float* __restrict d4 = r.d[4];
    const float* __restrict d5 = r.d[5];
    const float* __restrict d6 = r.d[6];
    const float* __restrict d7 = r.d[7];
    const float* __restrict d8 = r.d[8];
    const float* __restrict fac = r.fac;
#pragma omp simd
    for (int i = 0; i < n; ++i) {
        const float gx = (d0[i] + d1[i]) + d2[i];
        const float gy = (d3[i] + d4[i]) + d5[i];
        float gz = (d6[i] + d7[i]) + d8[i];
        if (SURF) {  // both sides evaluated so that the select vectorises
            const float surface = 2.0f * tzz[i];
            gz = bup[i] > 0.0f ? gz : surface;
        }
        float ox = vx[i], oy = vy[i], oz = vz[i];
        if (SPONGE) {
            ox = ox * fac[i];
            oy = oy * fac[i];
            oz = oz * fac[i];
        }
        vx[i] = ox + bb[i] * gx;
        vy[i] = oy + bb[i] * gy;
        vz[i] = oz + bb[i] * gz;
    }
}

// Stress increments without relaxation. SURF: Txz, Tyz kept at surface
// cells; SV: shear modulus scaled; DAMP: multiply by the factor row.
template <bool SURF, bool SV, bool DAMP>
void ela_tau_row(const Fields& w, const Material& m, int64_t c0, int64_t nxy, int n,
                 const RowBufs& r) {
    float* __restrict txx = w.txx + c0;
    float* __restrict tyy = w.tyy + c0;
    float* __restrict tzz = w.tzz + c0;
    float* __restrict txy = w.txy + c0;
    float* __restrict txz = w.txz + c0;
    float* __restrict tyz = w.tyz + c0;
    const float* __restrict MM = m.M + c0;
    const float* __restrict mu0 = m.mu + c0;
    const float* __restrict bup = m.b + c0 - nxy;
    const float* __restrict exx = r.d[0];
    const float* __restrict eyy = r.d[1];
    const float* __restrict ezz = r.d[2];
    const float* __restrict e3 = r.d[3];
    const float* __restrict e4 = r.d[4];
    const float* __restrict e5 = r.d[5];
    const float* __restrict e6 = r.d[6];
    const float* __restrict e7 = r.d[7];
    const float* __restrict e8 = r.d[8];
    const float* __restrict fac = r.fac;
    const float sv = m.svFactor;
#pragma omp simd
    for (int i = 0; i < n; ++i) {
        const float M = MM[i];
        const float mu = SV ? mu0[i] * sv : mu0[i];
        const float lam = M - 2.0f * mu;
        float nxx = txx[i] + ((M * exx[i] + lam * eyy[i]) + lam * ezz[i]);
        float nyy = tyy[i] + ((M * eyy[i] + lam * exx[i]) + lam * ezz[i]);
        float nzz = tzz[i] + ((M * ezz[i] + lam * exx[i]) + lam * eyy[i]);
        float nxy_ = txy[i] + mu * (e3[i] + e4[i]);
        float nxz = txz[i] + mu * (e5[i] + e6[i]);
        float nyz = tyz[i] + mu * (e7[i] + e8[i]);
        if (SURF) {
            const bool open = bup[i] > 0.0f;
            nxz = open ? nxz : txz[i];
            nyz = open ? nyz : tyz[i];
        }
        if (DAMP) {
            const float h = fac[i];
            nxx *= h;
            nyy *= h;
            nzz *= h;
            nxy_ *= h;
            nxz *= h;
            nyz *= h;
        }
        txx[i] = nxx;
        tyy[i] = nyy;
        tzz[i] = nzz;
        txy[i] = nxy_;
        txz[i] = nxz;
        tyz[i] = nyz;
    }
}

// Stress increments of a row with relaxation mechanisms (cell by cell: a
// cell relaxes only when its first record has tauSigma below 1).
void ela_tau_row_visco(const Fields& w, const Material& m, int64_t c0, int64_t nxy, int n,
                       bool damp, const RowBufs& r) {
    const int L = m.L;
    const float dt = m.dt;
    for (int i = 0; i < n; ++i) {
        const int64_t c = c0 + i;
        const float exx = r.d[0][i], eyy = r.d[1][i], ezz = r.d[2][i];
        const float sxy = r.d[3][i] + r.d[4][i];
        const float sxz = r.d[5][i] + r.d[6][i];
        const float syz = r.d[7][i] + r.d[8][i];
        float M = m.M[c];
        float mu = m.suppressSV ? m.mu[c] * m.svFactor : m.mu[c];
        float lam = M - 2.0f * mu;
        float R[6] = {0, 0, 0, 0, 0, 0};  // xx, yy, zz, yz, xz, xy
        const float* rec = m.visco + c * L * 3;
        if (rec[2] < 1.0f) {
            float sumP = 0.0f, sumS = 0.0f;
            float* mem = m.viscoMem + c * L * 6;
            for (int l = 0; l < L; ++l, rec += 3, mem += 6) {
                const float tauP = rec[0], tauS = rec[1], tauSigma = rec[2];
                const float x = dt / tauSigma;
                const float alpha = (2.0f - x) / (2.0f + x);
                const float beta = 2.0f * x / (2.0f + x);
                const float PM = tauP * M, SM = tauS * mu, LM = PM - 2.0f * SM;
                float nr[6];
                nr[0] = alpha * mem[0] - beta * ((PM * exx + LM * eyy) + LM * ezz);
                nr[1] = alpha * mem[1] - beta * ((PM * eyy + LM * exx) + LM * ezz);
                nr[2] = alpha * mem[2] - beta * ((PM * ezz + LM * exx) + LM * eyy);
                nr[3] = alpha * mem[3] - beta * SM * syz;
                nr[4] = alpha * mem[4] - beta * SM * sxz;
                nr[5] = alpha * mem[5] - beta * SM * sxy;
                for (int k = 0; k < 6; ++k) {
                    R[k] += (mem[k] + nr[k]) * 0.5f;
                    mem[k] = nr[k];
                }
                sumP += tauP;
                sumS += tauS;
            }
            lam = lam * (1.0f + sumP);
            mu = mu * (1.0f + sumS);
            M = lam + 2.0f * mu;
        }
        float nxx = w.txx[c] + (((M * exx + lam * eyy) + lam * ezz) + R[0]);
        float nyy = w.tyy[c] + (((M * eyy + lam * exx) + lam * ezz) + R[1]);
        float nzz = w.tzz[c] + (((M * ezz + lam * exx) + lam * eyy) + R[2]);
        float nxy_ = w.txy[c] + (mu * sxy + R[5]);
        float nxz = w.txz[c] + (mu * sxz + R[4]);
        float nyz = w.tyz[c] + (mu * syz + R[3]);
        if (!m.suppressSV && !(m.b[c - nxy] > 0.0f)) {
            nxz = w.txz[c];
            nyz = w.tyz[c];
        }
        if (damp) {
            const float h = r.fac[i];
            nxx *= h;
            nyy *= h;
            nzz *= h;
            nxy_ *= h;
            nxz *= h;
            nyz *= h;
        }
        w.txx[c] = nxx;
        w.tyy[c] = nyy;
        w.tzz[c] = nzz;
        w.txy[c] = nxy_;
        w.txz[c] = nxz;
        w.tyz[c] = nyz;
    }
}

}  // namespace

int ela_update_u(const Frame& f, const Fields& w, const Material& m, const Box& box) {
    const int64_t nx = f.nx, nxy = (int64_t)f.nx * f.ny;
    const int n = box.x1 - box.x0 + 1;
    const bool surf = !m.suppressSV;
    return for_rows(box, [&](int z, int y) {
        RowBufs r(n);
        const int64_t c0 = ((int64_t)z * f.ny + y) * nx + box.x0;
        diff_minus(r.d[0], w.txx + c0, 1, n);
        diff_plus(r.d[1], w.txy + c0, nx, n);
        diff_plus(r.d[2], w.txz + c0, nxy, n);
        diff_plus(r.d[3], w.txy + c0, 1, n);
        diff_minus(r.d[4], w.tyy + c0, nx, n);
        diff_plus(r.d[5], w.tyz + c0, nxy, n);
        diff_plus(r.d[6], w.txz + c0, 1, n);
        diff_plus(r.d[7], w.tyz + c0, nx, n);
        diff_minus(r.d[8], w.tzz + c0, nxy, n);
        if (f.pmlOn) {
            const RowPml p = row_pml(f, z, y);
            pml_row(f, p, 0, Op::Minus, 2, r.d[0], box.x0, box.x1);
            pml_row(f, p, 1, Op::Plus, 14, r.d[1], box.x0, box.x1);
            pml_row(f, p, 2, Op::Plus, 18, r.d[2], box.x0, box.x1);
            pml_row(f, p, 0, Op::Plus, 12, r.d[3], box.x0, box.x1);
            pml_row(f, p, 1, Op::Minus, 6, r.d[4], box.x0, box.x1);
            pml_row(f, p, 2, Op::Plus, 22, r.d[5], box.x0, box.x1);
            pml_row(f, p, 0, Op::Plus, 16, r.d[6], box.x0, box.x1);
            pml_row(f, p, 1, Op::Plus, 20, r.d[7], box.x0, box.x1);
            pml_row(f, p, 2, Op::Minus, 10, r.d[8], box.x0, box.x1);
            if (surf)
                ela_u_row<true, false>(w, m.b, c0, nxy, n, r);
            else
                ela_u_row<false, false>(w, m.b, c0, nxy, n, r);
        } else {
            sponge_row(f, z, y, r.fac, box.x0, box.x1);
            if (surf)
                ela_u_row<true, true>(w, m.b, c0, nxy, n, r);
            else
                ela_u_row<false, true>(w, m.b, c0, nxy, n, r);
        }
        return 0;
    });
}

int ela_update_tau(const Frame& f, const Fields& w, const Material& m, const Box& box) {
    const int64_t nx = f.nx, nxy = (int64_t)f.nx * f.ny;
    const int n = box.x1 - box.x0 + 1;
    const int mid = (box.x1 - box.x0) / 2;
    const bool visco = m.L > 0 && m.visco && m.viscoMem;
    const bool useQ = !visco && m.Q;
    const bool damp = !f.pmlOn || useQ;
    const bool surf = !m.suppressSV;
    const int bad = for_rows(box, [&](int z, int y) {
        RowBufs r(n);
        const int64_t c0 = ((int64_t)z * f.ny + y) * nx + box.x0;
        diff_plus(r.d[0], w.vx + c0, 1, n);
        diff_plus(r.d[1], w.vy + c0, nx, n);
        diff_plus(r.d[2], w.vz + c0, nxy, n);
        diff_minus(r.d[3], w.vx + c0, nx, n);
        diff_minus(r.d[4], w.vy + c0, 1, n);
        diff_minus(r.d[5], w.vx + c0, nxy, n);
        diff_minus(r.d[6], w.vz + c0, 1, n);
        diff_minus(r.d[7], w.vy + c0, nxy, n);
        diff_minus(r.d[8], w.vz + c0, nx, n);
        if (f.pmlOn) {
            const RowPml p = row_pml(f, z, y);
            pml_row(f, p, 0, Op::Plus, 0, r.d[0], box.x0, box.x1);
            pml_row(f, p, 1, Op::Plus, 4, r.d[1], box.x0, box.x1);
            pml_row(f, p, 2, Op::Plus, 8, r.d[2], box.x0, box.x1);
            pml_row(f, p, 1, Op::Minus, 24, r.d[3], box.x0, box.x1);
            pml_row(f, p, 0, Op::Minus, 28, r.d[4], box.x0, box.x1);
            pml_row(f, p, 2, Op::Minus, 26, r.d[5], box.x0, box.x1);
            pml_row(f, p, 0, Op::Minus, 32, r.d[6], box.x0, box.x1);
            pml_row(f, p, 2, Op::Minus, 30, r.d[7], box.x0, box.x1);
            pml_row(f, p, 1, Op::Minus, 34, r.d[8], box.x0, box.x1);
        }
        if (damp) {
            if (f.pmlOn) {
                for (int i = 0; i < n; ++i)
                    r.fac[i] = 1.0f;
            } else {
                sponge_row(f, z, y, r.fac, box.x0, box.x1);
            }
            if (useQ) {
                const float* __restrict q = m.Q + c0;
                for (int i = 0; i < n; ++i)
                    r.fac[i] = r.fac[i] * q[i];
            }
        }
        if (visco)
            ela_tau_row_visco(w, m, c0, nxy, n, damp, r);
        else if (surf)
            damp ? ela_tau_row<true, false, true>(w, m, c0, nxy, n, r)
                 : ela_tau_row<true, false, false>(w, m, c0, nxy, n, r);
        else
            damp ? ela_tau_row<false, true, true>(w, m, c0, nxy, n, r)
                 : ela_tau_row<false, true, false>(w, m, c0, nxy, n, r);
        // A bad sample (NaN or infinity) marks the scheme unstable.
        return is_nonfinite_bits(w.txx[c0 + mid]) ? 1 : 0;
    });
    return bad ? kUnstable : 0;
}

}  // namespace kcpu
