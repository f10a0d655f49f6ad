#pragma once
// Stress kernels of the orthorhombic (nine coefficients per cell) and the
// tilted anisotropic (all 21) methods. Their velocity step runs on the
// isotropic elastic kernels.
#include "CUDA/kernels_aco_ela.cuh"

namespace kdev {

using rule::Ort9;

// Advances the memory variables of a relaxing cell, sums their old-new
// means into R (xx, yy, zz, yz, xz, xy) and relaxes the nine coefficients.
KCU_HD void RelaxOrt9(Ort9& k, const TViscoM* rec, TViscoG* memory, int L, float dt,
                      const Strains& e, float (&R)[6]) {
    const rule::Strain s = e.strain();
    const float shear[3] = {s.syz, s.sxz, s.sxy};
    float sumP = 0.0f, sumS = 0.0f;
    for (int l = 0; l < L; ++l) {
        const float tauP = rec[l].tauP, tauS = rec[l].tauS;
        float* mem = memory[l].s;
        float alpha, beta, n[3], sh[3];
        rule::relax_factors(rec[l].tauSigma, dt, alpha, beta);
        rule::ort_relax_drive<rule::kDevice>(k, tauP, tauS, s, n, sh);
        float nr[6];
        for (int j = 0; j < 3; ++j) {
            nr[j] = Relax(alpha, beta, mem[j], n[j]);
            nr[3 + j] = rule::relax_step<rule::kDevice>(
                alpha, mem[3 + j], rule::relax_shear_drive<rule::kDevice>(beta, sh[j], shear[j]));
        }
        for (int j = 0; j < 6; ++j) {
            R[j] = R[j] + rule::relax_mean(mem[j], nr[j]);
            mem[j] = nr[j];
        }
        sumP = sumP + tauP;
        sumS = sumS + tauS;
    }
    rule::ort_relaxed<rule::kDevice>(k, 1.0f + sumP, 1.0f + sumS);
}

// The coefficients of the cell after suppression and, when the cell
// relaxes (first record with tauSigma below 1), relaxation; R the memory
// sums (zero without relaxation).
KCU_HD Ort9 CellOrt9(const TMesh3D& g, const Cell& k, Ort9 c, const TViscoM* pViscoM,
                     TViscoG* pViscoG, float fdt, int nViscoL, const Strains& e, float (&R)[6]) {
    rule::suppress_sv<rule::kDevice>(c, g.fShear);
    for (int j = 0; j < 6; ++j)
        R[j] = 0.0f;
    const int64_t r0 = k.c * nViscoL;
    if (nViscoL > 0 && pViscoM && pViscoG && rule::relaxes(pViscoM[r0].tauSigma))
        RelaxOrt9(c, pViscoM + r0, pViscoG + r0, nViscoL, fdt, e, R);
    return c;
}

// Orthorhombic stress step. suppressSV: shear-wave suppression at the
// source, else the free-surface rule holds under the surface.
template <bool PML>
KCU_HD void OrtTau(const kcu::Thread& t, const TMesh3D& g, const TMesh3DOrthorombic* o, const TPML3D* pml,
                   const TViscoM* pViscoM, TViscoG* pViscoG, float fdt, int nViscoL, bool suppressSV,
                   bool visco) {
    Cell k;
    if (!ThreadCell(g, t, k) || (visco && (k.x <= 1 || k.y <= 1 || k.z <= 1)))
        return;
    const Strains e = StressStrains<PML>(g, pml, k);
    const int64_t c = k.c;
    float R[6];
    const Ort9 q = CellOrt9(g, k,
                            Ort9{o->c11[c], o->c12[c], o->c13[c], o->c22[c], o->c23[c], o->c33[c],
                                 o->c44[c], o->c55[c], o->c66[c]},
                            visco ? pViscoM : nullptr, pViscoG, fdt, visco ? nViscoL : 0, e, R);
    float s[6] = {
        g.Txx[c] + (R[0] + fma(q.c13, e.ezz, fma(q.c11, e.exx, q.c12 * e.eyy))),
        g.Tyy[c] + (R[1] + fma(q.c23, e.ezz, fma(q.c12, e.exx, q.c22 * e.eyy))),
        g.Tzz[c] + (R[2] + fma(q.c33, e.ezz, fma(q.c13, e.exx, q.c23 * e.eyy))),
        g.Txy[c] + (R[5] + fma(q.c66, e.vyDx, q.c66 * e.vxDy)),
        g.Txz[c] + (R[4] + fma(q.c55, e.vzDx, q.c55 * e.vxDz)),
        g.Tyz[c] + (R[3] + fma(q.c44, e.vzDy, q.c44 * e.vyDz)),
    };
    StoreStresses<PML>(g, k, s, !suppressSV, visco ? nullptr : g.pQ);
}

// One averaged derivative of the tilted stress step: D- or D+ along axis
// of velocity v over the four cells offset {a0, a0 + 1} on axis A and
// {b0, b0 + 1} on axis B, CPML-corrected at the cell with entries lo, hi.
template <bool PML>
KCU_HD float Mean(const TMesh3D& g, const TPML3D* pml, const Cell& k, const float* v, bool minus,
                  int axis, int A, int a0, int B, int b0, int lo, int hi) {
    float t[4];
    for (int corner = 0; corner < 4; ++corner) {
        int off[3] = {0, 0, 0};
        off[A] += a0 + (corner & 1);
        off[B] += b0 + (corner >> 1);
        const int64_t c = k.c + off[0] + off[1] * k.sy + off[2] * k.sz;
        t[corner] = D(minus, v, c, Stride(k, axis));
    }
    const float m = 0.25f * ((t[0] + t[1]) + (t[2] + t[3]));
    return PML ? Pml(g, pml, k, axis, minus, lo, hi, m) : m;
}

template <bool PML>
KCU_HD void AnisTau(const kcu::Thread& t, const TMesh3D& g, const TMesh3DAnisotropic* o, const TPML3D* pml,
                    const TViscoM* pViscoM, TViscoG* pViscoG, float fdt, int nViscoL, bool bSuppressSV) {
    Cell k;
    if (!ThreadCell(g, t, k) || k.x <= 2 || k.y <= 2 || k.z <= 2)
        return;
    constexpr int X = 0, Y = 1, Z = 2;
    constexpr bool Mi = true, Pl = false;
    const float *vx = g.Vx, *vy = g.Vy, *vz = g.Vz;
    const Strains e = StressStrains<PML>(g, pml, k);
    // The 27 means, named by the node where they are used (N the normal
    // stresses, XY, XZ, YZ the shear nodes).
    const float gyzN = Mean<PML>(g, pml, k, vy, Mi, Z, Y, 0, Z, 0, 50, 53) +
                       Mean<PML>(g, pml, k, vz, Mi, Y, Y, 0, Z, 0, 68, 71);
    const float gxzN = Mean<PML>(g, pml, k, vx, Mi, Z, X, 0, Z, 0, 43, 46) +
                       Mean<PML>(g, pml, k, vz, Mi, X, X, 0, Z, 0, 85, 88);
    const float gxyN = Mean<PML>(g, pml, k, vx, Mi, Y, X, 0, Y, 0, 60, 63) +
                       Mean<PML>(g, pml, k, vy, Mi, X, X, 0, Y, 0, 78, 81);
    const float exxXY = Mean<PML>(g, pml, k, vx, Pl, X, X, -1, Y, -1, 72, 75);
    const float eyyXY = Mean<PML>(g, pml, k, vy, Pl, Y, X, -1, Y, -1, 54, 57);
    const float ezzXY = Mean<PML>(g, pml, k, vz, Pl, Z, X, -1, Y, -1, 36, 39);
    const float gyzXY = Mean<PML>(g, pml, k, vy, Mi, Z, X, -1, Z, 0, 49, 52) +
                        Mean<PML>(g, pml, k, vz, Mi, Y, X, -1, Z, 0, 67, 70);
    const float gxzXY = Mean<PML>(g, pml, k, vx, Mi, Z, Y, 0, Z, 0, 44, 47) +
                        Mean<PML>(g, pml, k, vz, Mi, X, Y, 0, Z, 0, 86, 89);
    const float exxXZ = Mean<PML>(g, pml, k, vx, Pl, X, X, -1, Z, -1, 73, 76);
    const float eyyXZ = Mean<PML>(g, pml, k, vy, Pl, Y, X, -1, Z, -1, 55, 58);
    const float ezzXZ = Mean<PML>(g, pml, k, vz, Pl, Z, X, -1, Z, -1, 37, 40);
    const float gyzXZ = Mean<PML>(g, pml, k, vy, Mi, Z, X, -1, Y, -1, 48, 51) +
                        Mean<PML>(g, pml, k, vz, Mi, Y, X, -1, Y, -1, 66, 69);
    const float gxyXZ = Mean<PML>(g, pml, k, vx, Mi, Y, Y, -1, Z, -1, 62, 65) +
                        Mean<PML>(g, pml, k, vy, Mi, X, Y, -1, Z, -1, 80, 83);
    const float exxYZ = Mean<PML>(g, pml, k, vx, Pl, X, Y, -1, Z, -1, 74, 77);
    const float eyyYZ = Mean<PML>(g, pml, k, vy, Pl, Y, Y, -1, Z, -1, 56, 59);
    const float ezzYZ = Mean<PML>(g, pml, k, vz, Pl, Z, Y, -1, Z, -1, 38, 41);
    const float gxzYZ = Mean<PML>(g, pml, k, vx, Mi, Z, X, 0, Y, 0, 42, 45) +
                        Mean<PML>(g, pml, k, vz, Mi, X, X, 0, Y, 0, 84, 87);
    const float gxyYZ = Mean<PML>(g, pml, k, vx, Mi, Y, X, 0, Z, -1, 61, 64) +
                        Mean<PML>(g, pml, k, vy, Mi, X, X, 0, Z, -1, 79, 82);

    const int64_t c = k.c;
    float* const* C = o->c;
    float R[6];
    const bool visco = nViscoL > 0 && pViscoG;
    const Ort9 q = CellOrt9(g, k,
                            Ort9{C[0][c], C[1][c], C[2][c], C[6][c], C[7][c], C[11][c], C[15][c],
                                 C[18][c], C[20][c]},
                            visco ? pViscoM : nullptr, pViscoG, fdt, visco ? nViscoL : 0, e, R);
    // The twelve couplings take no part in the relaxation.
    const float f = g.fShear;
    const float c14 = C[3][c] * f, c15 = C[4][c] * f, c16 = C[5][c] * f;
    const float c24 = C[8][c] * f, c25 = C[9][c] * f, c26 = C[10][c] * f;
    const float c34 = C[12][c] * f, c35 = C[13][c] * f, c36 = C[14][c] * f;
    const float c45 = C[16][c] * f, c46 = C[17][c] * f, c56 = C[19][c] * f;
    const float sxy = e.sxy(), sxz = e.sxz(), syz = e.syz();
    float s[6];
    s[0] = g.Txx[c] + (R[0] + fma(c16, gxyN, fma(c15, gxzN, fma(c14, gyzN, fma(q.c13, e.ezz,
                                  fma(q.c11, e.exx, q.c12 * e.eyy))))));
    s[1] = g.Tyy[c] + (R[1] + fma(c26, gxyN, fma(c25, gxzN, fma(c24, gyzN, fma(q.c23, e.ezz,
                                  fma(q.c12, e.exx, q.c22 * e.eyy))))));
    s[2] = g.Tzz[c] + (R[2] + fma(c36, gxyN, fma(c35, gxzN, fma(c34, gyzN, fma(q.c33, e.ezz,
                                  fma(q.c13, e.exx, q.c23 * e.eyy))))));
    s[3] = g.Txy[c] + (R[5] + fma(q.c66, sxy, fma(c56, gxzXY, fma(c46, gyzXY, fma(c36, ezzXY,
                                  fma(c16, exxXY, c26 * eyyXY))))));
    s[4] = g.Txz[c] + (R[4] + fma(c56, gxyXZ, fma(q.c55, sxz, fma(c45, gyzXZ, fma(c35, ezzXZ,
                                  fma(c15, exxXZ, c25 * eyyXZ))))));
    s[5] = g.Tyz[c] + (R[3] + fma(c46, gxyYZ, fma(c45, gxzYZ, fma(q.c44, syz, fma(c34, ezzYZ,
                                  fma(c14, exxYZ, c24 * eyyYZ))))));
    StoreStresses<PML>(g, k, s, !bSuppressSV, nViscoL == 0 ? g.pQ : nullptr);
}

}  // namespace kdev

__global__ void __launch_bounds__(512) CUDA_ORT3D_Kernel_Tau(TMesh3D g, TMesh3DOrthorombic* o) {
    kdev::OrtTau<false>(KCU_THREAD(), g, o, nullptr, nullptr, nullptr, 0.0f, 0, true, false);
}
__global__ void __launch_bounds__(512) CUDA_ORT3D_Kernel_Tau_SW(TMesh3D g, TMesh3DOrthorombic* o) {
    kdev::OrtTau<false>(KCU_THREAD(), g, o, nullptr, nullptr, nullptr, 0.0f, 0, false, false);
}
__global__ void __launch_bounds__(512)
    CUDA_ORT3D_Kernel_Tau_PML(TMesh3D g, TMesh3DOrthorombic* o, TPML3D* pml) {
    kdev::OrtTau<true>(KCU_THREAD(), g, o, pml, nullptr, nullptr, 0.0f, 0, true, false);
}
__global__ void __launch_bounds__(512)
    CUDA_ORT3D_Kernel_Tau_SW_PML(TMesh3D g, TMesh3DOrthorombic* o, TPML3D* pml) {
    kdev::OrtTau<true>(KCU_THREAD(), g, o, pml, nullptr, nullptr, 0.0f, 0, false, false);
}
__global__ void __launch_bounds__(512)
    CUDA_ORT3D_Kernel_Tau_Visco(TMesh3D g, TMesh3DOrthorombic* o, TViscoM* pViscoM,
                                TViscoG* pViscoG, float fdt, int nViscoL, bool bSuppressSV) {
    kdev::OrtTau<false>(KCU_THREAD(), g, o, nullptr, pViscoM, pViscoG, fdt, nViscoL, bSuppressSV, true);
}
__global__ void __launch_bounds__(512)
    CUDA_ORT3D_Kernel_Tau_Visco_PML(TMesh3D g, TMesh3DOrthorombic* o, TPML3D* pml,
                                    TViscoM* pViscoM, TViscoG* pViscoG, float fdt, int nViscoL,
                                    bool bSuppressSV) {
    kdev::OrtTau<true>(KCU_THREAD(), g, o, pml, pViscoM, pViscoG, fdt, nViscoL, bSuppressSV, true);
}
__global__ void __launch_bounds__(512)
    CUDA_ANIS3D_Kernel_Tau(TMesh3D g, TMesh3DAnisotropic* o, TViscoM* pViscoM, TViscoG* pViscoG,
                           float fdt, int nViscoL, bool bSuppressSV) {
    kdev::AnisTau<false>(KCU_THREAD(), g, o, nullptr, pViscoM, pViscoG, fdt, nViscoL, bSuppressSV);
}
__global__ void __launch_bounds__(512)
    CUDA_ANIS3D_Kernel_Tau_PML(TMesh3D g, TMesh3DAnisotropic* o, TPML3D* pml, TViscoM* pViscoM,
                               TViscoG* pViscoG, float fdt, int nViscoL, bool bSuppressSV) {
    kdev::AnisTau<true>(KCU_THREAD(), g, o, pml, pViscoM, pViscoG, fdt, nViscoL, bSuppressSV);
}
