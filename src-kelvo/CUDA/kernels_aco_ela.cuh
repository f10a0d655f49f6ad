#pragma once
// Acoustic and isotropic elastic stencil kernels; the elastic velocity
// kernels also serve the orthorhombic and tilted anisotropic methods.
// One thread per cell; a thread writes only its own cell and memory
// entries and reads only fields the kernel does not write.
#include "CUDA/kernels_common.cuh"

namespace kdev {

// Damps the n values by the cell's sponge factor (kernels without PML).
template <int N>
KCU_HD void SpongeDamp(const TMesh3D& g, const Cell& k, float (&v)[N]) {
    bool damp;
    const float s = Sponge(g, k, damp);
    if (damp)
        for (int i = 0; i < N; ++i)
            v[i] = v[i] * s;
}

template <bool PML>
KCU_HD void AcoU(const kcu::Thread& t, const TMesh3D& g, const TPML3D* pml) {
    Cell k;
    if (!ThreadCell(g, t, k))
        return;
    const float gx = Deriv<PML>(g, pml, k, g.Txx, 0, true, 2);
    const float gy = Deriv<PML>(g, pml, k, g.Txx, 1, true, 6);
    const float gz = Deriv<PML>(g, pml, k, g.Txx, 2, true, 10);
    float v[3] = {g.Vx[k.c], g.Vy[k.c], g.Vz[k.c]};
    if (!PML)
        SpongeDamp(g, k, v);
    const float b = g.pB[k.c];
    g.Vx[k.c] = fma(b, gx, v[0]);
    g.Vy[k.c] = fma(b, gy, v[1]);
    g.Vz[k.c] = fma(b, gz, v[2]);
}

template <bool PML>
KCU_HD void AcoTau(const kcu::Thread& t, const TMesh3D& g, const TPML3D* pml) {
    Cell k;
    if (!ThreadCell(g, t, k))
        return;
    const float gx = Deriv<PML>(g, pml, k, g.Vx, 0, false, 0);
    const float gy = Deriv<PML>(g, pml, k, g.Vy, 1, false, 4);
    const float gz = Deriv<PML>(g, pml, k, g.Vz, 2, false, 8);
    float p[1] = {fma(g.pM[k.c], (gx + gy) + gz, g.Txx[k.c])};
    if (!PML)
        SpongeDamp(g, k, p);
    if (g.pQ)
        p[0] = p[0] * g.pQ[k.c];
    g.Txx[k.c] = p[0];
}

// The free surface: the cell above holds no material.
KCU_HD bool UnderSurface(const TMesh3D& g, const Cell& k) { return !(g.pB[k.c - k.sz] > 0.0f); }

// SuppressSV: shear-wave suppression at the source, else the free-surface
// rule holds under the surface.
template <bool PML, bool SuppressSV>
KCU_HD void ElaU(const kcu::Thread& t, const TMesh3D& g, const TPML3D* pml) {
    Cell k;
    if (!ThreadCell(g, t, k))
        return;
    const float gx = (Deriv<PML>(g, pml, k, g.Txx, 0, true, 2) +
                      Deriv<PML>(g, pml, k, g.Txy, 1, false, 14)) +
                     Deriv<PML>(g, pml, k, g.Txz, 2, false, 18);
    const float gy = (Deriv<PML>(g, pml, k, g.Txy, 0, false, 12) +
                      Deriv<PML>(g, pml, k, g.Tyy, 1, true, 6)) +
                     Deriv<PML>(g, pml, k, g.Tyz, 2, false, 22);
    float gz = (Deriv<PML>(g, pml, k, g.Txz, 0, false, 16) +
                Deriv<PML>(g, pml, k, g.Tyz, 1, false, 20)) +
               Deriv<PML>(g, pml, k, g.Tzz, 2, true, 10);
    if (!SuppressSV && UnderSurface(g, k))
        gz = g.Tzz[k.c] + g.Tzz[k.c];
    float v[3] = {g.Vx[k.c], g.Vy[k.c], g.Vz[k.c]};
    if (!PML)
        SpongeDamp(g, k, v);
    const float b = g.pB[k.c];
    g.Vx[k.c] = fma(b, gx, v[0]);
    g.Vy[k.c] = fma(b, gy, v[1]);
    g.Vz[k.c] = fma(b, gz, v[2]);
}

// The nine velocity derivatives of a stress step: the normal strains, then
// the pairs of the shear strains xy, xz and yz.
struct Strains {
    float exx, eyy, ezz;
    float vxDy, vyDx, vxDz, vzDx, vyDz, vzDy;
    KCU_HD float sxy() const { return vxDy + vyDx; }
    KCU_HD float sxz() const { return vxDz + vzDx; }
    KCU_HD float syz() const { return vyDz + vzDy; }
};

template <bool PML>
KCU_HD Strains StressStrains(const TMesh3D& g, const TPML3D* pml, const Cell& k) {
    Strains e;
    e.exx = Deriv<PML>(g, pml, k, g.Vx, 0, false, 0);
    e.eyy = Deriv<PML>(g, pml, k, g.Vy, 1, false, 4);
    e.ezz = Deriv<PML>(g, pml, k, g.Vz, 2, false, 8);
    e.vxDy = Deriv<PML>(g, pml, k, g.Vx, 1, true, 24);
    e.vyDx = Deriv<PML>(g, pml, k, g.Vy, 0, true, 28);
    e.vxDz = Deriv<PML>(g, pml, k, g.Vx, 2, true, 26);
    e.vzDx = Deriv<PML>(g, pml, k, g.Vz, 0, true, 32);
    e.vyDz = Deriv<PML>(g, pml, k, g.Vy, 2, true, 30);
    e.vzDy = Deriv<PML>(g, pml, k, g.Vz, 1, true, 34);
    return e;
}

// New stresses s (xx, yy, zz, xy, xz, yz) of the cell: under the surface
// (when the rule is on) Txz and Tyz keep their old values; then the sponge
// (without PML) and the quality factor (when given) multiply all six.
template <bool PML>
KCU_HD void StoreStresses(const TMesh3D& g, const Cell& k, float (&s)[6], bool surfaceRule,
                          const float* Q) {
    if (surfaceRule && UnderSurface(g, k)) {
        s[4] = g.Txz[k.c];
        s[5] = g.Tyz[k.c];
    }
    if (!PML)
        SpongeDamp(g, k, s);
    if (Q)
        for (int i = 0; i < 6; ++i)
            s[i] = s[i] * Q[k.c];
    g.Txx[k.c] = s[0];
    g.Tyy[k.c] = s[1];
    g.Tzz[k.c] = s[2];
    g.Txy[k.c] = s[3];
    g.Txz[k.c] = s[4];
    g.Tyz[k.c] = s[5];
}

// Normal-stress increments of an isotropic cell.
KCU_HD void IsoNormal(float M, float lam, const Strains& e, float (&inc)[3]) {
    inc[0] = fma(lam, e.eyy, fma(M, e.exx, lam * e.ezz));
    inc[1] = fma(lam, e.exx, fma(M, e.eyy, lam * e.ezz));
    inc[2] = fma(lam, e.eyy, fma(lam, e.exx, M * e.ezz));
}

template <bool PML, bool SuppressSV>
KCU_HD void ElaTau(const kcu::Thread& t, const TMesh3D& g, const TPML3D* pml) {
    Cell k;
    if (!ThreadCell(g, t, k))
        return;
    const Strains e = StressStrains<PML>(g, pml, k);
    const float M = g.pM[k.c];
    const float mu = SuppressSV ? g.pMu[k.c] * g.fShear : g.pMu[k.c];
    const float lam = fma(-2.0f, mu, M);
    float inc[3];
    IsoNormal(M, lam, e, inc);
    float s[6] = {g.Txx[k.c] + inc[0],
                  g.Tyy[k.c] + inc[1],
                  g.Tzz[k.c] + inc[2],
                  fma(mu, e.sxy(), g.Txy[k.c]),
                  fma(mu, e.sxz(), g.Txz[k.c]),
                  fma(mu, e.syz(), g.Tyz[k.c])};
    StoreStresses<PML>(g, k, s, !SuppressSV, g.pQ);
}

// One relaxation step of a memory variable: alpha * old - beta * force.
KCU_HD float Relax(float alpha, float beta, float old, float force) {
    return fma(alpha, old, -(beta * force));
}

template <bool PML>
KCU_HD void ElaTauVisco(const kcu::Thread& t, const TMesh3D& g, const TPML3D* pml, const TViscoM* pViscoM,
                        TViscoG* pViscoG, float fdt, int nViscoL, bool bSuppressSV) {
    Cell k;
    if (!ThreadCell(g, t, k) || k.x <= 1 || k.y <= 1 || k.z <= 1)
        return;
    const Strains e = StressStrains<PML>(g, pml, k);
    const float sxy = e.sxy(), sxz = e.sxz(), syz = e.syz();
    float M = g.pM[k.c];
    float mu = g.pMu[k.c] * g.fShear;
    float lam = fma(-2.0f, mu, M);
    float R[6] = {0, 0, 0, 0, 0, 0};  // xx, yy, zz, yz, xz, xy
    const int64_t r0 = k.c * nViscoL;
    if (nViscoL >= 1 && pViscoM && pViscoG && pViscoM[r0].tauSigma < 1.0f) {
        float sumP = 0.0f, sumS = 0.0f;
        for (int l = 0; l < nViscoL; ++l) {
            const TViscoM rec = pViscoM[r0 + l];
            float* mem = pViscoG[r0 + l].s;
            const float x = fdt / rec.tauSigma;
            const float alpha = (2.0f - x) / (x + 2.0f);
            const float beta = 2.0f * x / (x + 2.0f);
            const float PM = rec.tauP * M, SM = rec.tauS * mu, LM = fma(-2.0f, SM, PM);
            float nr[6];
            nr[0] = Relax(alpha, beta, mem[0], fma(LM, e.ezz, fma(PM, e.exx, LM * e.eyy)));
            nr[1] = Relax(alpha, beta, mem[1], fma(LM, e.ezz, fma(PM, e.eyy, LM * e.exx)));
            nr[2] = Relax(alpha, beta, mem[2], fma(LM, e.eyy, fma(PM, e.ezz, LM * e.exx)));
            nr[3] = Relax(alpha, beta, mem[3], SM * syz);
            nr[4] = Relax(alpha, beta, mem[4], SM * sxz);
            nr[5] = Relax(alpha, beta, mem[5], SM * sxy);
            for (int j = 0; j < 6; ++j) {
                R[j] = R[j] + (mem[j] + nr[j]) * 0.5f;
                mem[j] = nr[j];
            }
            sumP = sumP + rec.tauP;
            sumS = sumS + rec.tauS;
        }
        lam = lam * (1.0f + sumP);
        mu = mu * (1.0f + sumS);
        M = fma(2.0f, mu, lam);
    }
    float inc[3];
    IsoNormal(M, lam, e, inc);
    float s[6] = {g.Txx[k.c] + (inc[0] + R[0]),
                  g.Tyy[k.c] + (inc[1] + R[1]),
                  g.Tzz[k.c] + (inc[2] + R[2]),
                  g.Txy[k.c] + fma(mu, sxy, R[5]),
                  g.Txz[k.c] + fma(mu, sxz, R[4]),
                  g.Tyz[k.c] + fma(mu, syz, R[3])};
    StoreStresses<PML>(g, k, s, !bSuppressSV, nullptr);
}

}  // namespace kdev

// Blocks of 8 x 8 x 8 threads over the region of the step.
__global__ void __launch_bounds__(512) CUDA_ACO3D_Kernel_U(TMesh3D g) { kdev::AcoU<false>(KCU_THREAD(), g, nullptr); }
__global__ void __launch_bounds__(512) CUDA_ACO3D_Kernel_U_PML(TMesh3D g, TPML3D* pml) {
    kdev::AcoU<true>(KCU_THREAD(), g, pml);
}
__global__ void __launch_bounds__(512) CUDA_ACO3D_Kernel_Tau(TMesh3D g) {
    kdev::AcoTau<false>(KCU_THREAD(), g, nullptr);
}
__global__ void __launch_bounds__(512) CUDA_ACO3D_Kernel_Tau_PML(TMesh3D g, TPML3D* pml) {
    kdev::AcoTau<true>(KCU_THREAD(), g, pml);
}
__global__ void __launch_bounds__(512) CUDA_ELA3D_Kernel_U(TMesh3D g) {
    kdev::ElaU<false, true>(KCU_THREAD(), g, nullptr);
}
__global__ void __launch_bounds__(512) CUDA_ELA3D_Kernel_U_SW(TMesh3D g) {
    kdev::ElaU<false, false>(KCU_THREAD(), g, nullptr);
}
__global__ void __launch_bounds__(512) CUDA_ELA3D_Kernel_U_PML(TMesh3D g, TPML3D* pml) {
    kdev::ElaU<true, true>(KCU_THREAD(), g, pml);
}
__global__ void __launch_bounds__(512) CUDA_ELA3D_Kernel_U_SW_PML(TMesh3D g, TPML3D* pml) {
    kdev::ElaU<true, false>(KCU_THREAD(), g, pml);
}
__global__ void __launch_bounds__(512) CUDA_ELA3D_Kernel_Tau(TMesh3D g) {
    kdev::ElaTau<false, true>(KCU_THREAD(), g, nullptr);
}
__global__ void __launch_bounds__(512) CUDA_ELA3D_Kernel_Tau_SW(TMesh3D g) {
    kdev::ElaTau<false, false>(KCU_THREAD(), g, nullptr);
}
__global__ void __launch_bounds__(512) CUDA_ELA3D_Kernel_Tau_PML(TMesh3D g, TPML3D* pml) {
    kdev::ElaTau<true, true>(KCU_THREAD(), g, pml);
}
__global__ void __launch_bounds__(512) CUDA_ELA3D_Kernel_Tau_SW_PML(TMesh3D g, TPML3D* pml) {
    kdev::ElaTau<true, false>(KCU_THREAD(), g, pml);
}
__global__ void __launch_bounds__(512)
    CUDA_ELA3D_Kernel_Tau_Visco(TMesh3D g, TViscoM* pViscoM, TViscoG* pViscoG, float fdt,
                                int nViscoL, bool bSuppressSV) {
    kdev::ElaTauVisco<false>(KCU_THREAD(), g, nullptr, pViscoM, pViscoG, fdt, nViscoL, bSuppressSV);
}
__global__ void __launch_bounds__(512)
    CUDA_ELA3D_Kernel_Tau_Visco_PML(TMesh3D g, TPML3D* pml, TViscoM* pViscoM, TViscoG* pViscoG,
                                    float fdt, int nViscoL, bool bSuppressSV) {
    kdev::ElaTauVisco<true>(KCU_THREAD(), g, pml, pViscoM, pViscoG, fdt, nViscoL, bSuppressSV);
}
