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

// Vx, Vy, Vz of the cell += b times the drives (damped first without PML).
template <bool PML>
KCU_HD void AdvanceVelocities(const TMesh3D& g, const Cell& k, float gx, float gy, float gz) {
    float v[3] = {g.Vx[k.c], g.Vy[k.c], g.Vz[k.c]};
    if (!PML)
        SpongeDamp(g, k, v);
    const float b = g.pB[k.c];
    g.Vx[k.c] = rule::advance<rule::kDevice>(v[0], b, gx);
    g.Vy[k.c] = rule::advance<rule::kDevice>(v[1], b, gy);
    g.Vz[k.c] = rule::advance<rule::kDevice>(v[2], b, gz);
}

template <bool PML>
KCU_HD void AcoU(const kcu::Thread& t, const TMesh3D& g, const TPML3D* pml) {
    Cell k;
    if (!ThreadCell(g, t, k))
        return;
    const float gx = Deriv<PML>(g, pml, k, g.Txx, 0, true, 2);
    const float gy = Deriv<PML>(g, pml, k, g.Txx, 1, true, 6);
    const float gz = Deriv<PML>(g, pml, k, g.Txx, 2, true, 10);
    AdvanceVelocities<PML>(g, k, gx, gy, gz);
}

template <bool PML>
KCU_HD void AcoTau(const kcu::Thread& t, const TMesh3D& g, const TPML3D* pml) {
    Cell k;
    if (!ThreadCell(g, t, k))
        return;
    const float gx = Deriv<PML>(g, pml, k, g.Vx, 0, false, 0);
    const float gy = Deriv<PML>(g, pml, k, g.Vy, 1, false, 4);
    const float gz = Deriv<PML>(g, pml, k, g.Vz, 2, false, 8);
    float p[1] = {rule::advance<rule::kDevice>(g.Txx[k.c], g.pM[k.c], (gx + gy) + gz)};
    if (!PML)
        SpongeDamp(g, k, p);
    if (g.pQ)
        p[0] = p[0] * g.pQ[k.c];
    g.Txx[k.c] = p[0];
}

// The free surface: the cell above holds no material.
KCU_HD bool UnderSurface(const TMesh3D& g, const Cell& k) {
    return rule::under_free_surface(g.pB[k.c - k.sz]);
}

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
        gz = rule::surface_vz_drive(g.Tzz[k.c]);
    AdvanceVelocities<PML>(g, k, gx, gy, gz);
}

// The nine velocity derivatives of a stress step: the normal strains, then
// the pairs of the shear strains xy, xz and yz.
struct Strains {
    float exx, eyy, ezz;
    float vxDy, vyDx, vxDz, vzDx, vyDz, vzDy;
    KCU_HD float sxy() const { return vxDy + vyDx; }
    KCU_HD float sxz() const { return vxDz + vzDx; }
    KCU_HD float syz() const { return vyDz + vzDy; }
    KCU_HD rule::Strain strain() const { return {exx, eyy, ezz, sxy(), sxz(), syz()}; }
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

// The old stresses of the cell, xx, yy, zz, xy, xz, yz.
KCU_HD void LoadStresses(const TMesh3D& g, const Cell& k, float (&old)[6]) {
    old[0] = g.Txx[k.c];
    old[1] = g.Tyy[k.c];
    old[2] = g.Tzz[k.c];
    old[3] = g.Txy[k.c];
    old[4] = g.Txz[k.c];
    old[5] = g.Tyz[k.c];
}

template <bool PML, bool SuppressSV>
KCU_HD void ElaTau(const kcu::Thread& t, const TMesh3D& g, const TPML3D* pml) {
    Cell k;
    if (!ThreadCell(g, t, k))
        return;
    const Strains e = StressStrains<PML>(g, pml, k);
    const float M = g.pM[k.c];
    const float mu = !SuppressSV ? g.pMu[k.c] : g.pMu[k.c] * g.fShear;
    float old[6], s[6];
    LoadStresses(g, k, old);
    rule::iso_stresses<rule::kDevice>(old, M, rule::lame_lambda<rule::kDevice>(M, mu), mu,
                                      e.strain(), s);
    StoreStresses<PML>(g, k, s, !SuppressSV, g.pQ);
}

// One relaxation step of a memory variable: alpha * old - beta * force.
KCU_HD float Relax(float alpha, float beta, float old, float force) {
    return rule::relax_step<rule::kDevice>(alpha, old, beta * force);
}

template <bool PML>
KCU_HD void ElaTauVisco(const kcu::Thread& t, const TMesh3D& g, const TPML3D* pml, const TViscoM* pViscoM,
                        TViscoG* pViscoG, float fdt, int nViscoL, bool bSuppressSV) {
    Cell k;
    if (!ThreadCell(g, t, k) || k.x <= 1 || k.y <= 1 || k.z <= 1)
        return;
    const rule::Strain e = StressStrains<PML>(g, pml, k).strain();
    float M = g.pM[k.c];
    float mu = g.pMu[k.c] * g.fShear;
    float lam = rule::lame_lambda<rule::kDevice>(M, mu);
    float R[6] = {0, 0, 0, 0, 0, 0};  // xx, yy, zz, yz, xz, xy
    const int64_t r0 = k.c * nViscoL;
    if (nViscoL >= 1 && pViscoM && pViscoG && rule::relaxes(pViscoM[r0].tauSigma)) {
        float sumP = 0.0f, sumS = 0.0f;
        const float shear[3] = {e.syz, e.sxz, e.sxy};
        for (int l = 0; l < nViscoL; ++l) {
            const TViscoM rec = pViscoM[r0 + l];
            float* mem = pViscoG[r0 + l].s;
            float alpha, beta, n[3], SM;
            rule::relax_factors(rec.tauSigma, fdt, alpha, beta);
            rule::iso_relax_drive<rule::kDevice>(rec.tauP, rec.tauS, M, mu, e, n, SM);
            float nr[6];
            for (int j = 0; j < 3; ++j) {
                nr[j] = rule::relax_step<rule::kDevice>(alpha, mem[j], beta * n[j]);
                nr[3 + j] = rule::relax_step<rule::kDevice>(
                    alpha, mem[3 + j], rule::relax_shear_drive<rule::kDevice>(beta, SM, shear[j]));
            }
            for (int j = 0; j < 6; ++j) {
                R[j] = R[j] + rule::relax_mean(mem[j], nr[j]);
                mem[j] = nr[j];
            }
            sumP = sumP + rec.tauP;
            sumS = sumS + rec.tauS;
        }
        rule::iso_relaxed_moduli<rule::kDevice>(sumP, sumS, M, lam, mu);
    }
    float old[6], s[6];
    LoadStresses(g, k, old);
    rule::iso_stresses_relaxed<rule::kDevice>(old, M, lam, mu, e, R, s);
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
