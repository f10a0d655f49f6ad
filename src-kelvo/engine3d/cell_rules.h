#pragma once
// The per-cell rules of the 3D wavefield updates, stated once for the CPU
// loops, the device kernels and the tests: the staggered fourth-order
// differences, the CPML memory update, the isotropic stress increments, the
// relaxation step and the free-surface rule. Plain inline functions of
// floats that compile for host and device alike.
//
// The two back-ends round differently, and each rule takes that as its
// parameter: the CPU rounds every product and every sum apart, so that its
// results are the same bits in every build, vector width and thread count;
// the device fuses a product into the following sum (one rounding) and, in
// a few sums, adds the terms in another order. The two agree to rounding.
#include <cmath>

#ifdef __CUDACC__
#define KELVO_HD __host__ __device__ __forceinline__
#else
#define KELVO_HD [[gnu::always_inline]] inline
#endif

namespace rule {

// How a product is added to a sum.
enum class Contraction {
    None,   // product rounded, then the sum rounded (the CPU)
    Fused,  // one fused multiply-add (the device)
};
constexpr Contraction kCpu = Contraction::None;
constexpr Contraction kDevice = Contraction::Fused;

// a * b + c.
template <Contraction C>
KELVO_HD float mad(float a, float b, float c) {
    if constexpr (C == Contraction::Fused) {
#ifdef __CUDA_ARCH__
        return __fmaf_rn(a, b, c);
#else
        return std::fmaf(a, b, c);
#endif
    } else {
        return a * b + c;
    }
}

// a1 b1 + a2 b2 + a3 b3, the terms added in this order.
template <Contraction C>
KELVO_HD float sum3(float a1, float b1, float a2, float b2, float a3, float b3) {
    return mad<C>(a3, b3, mad<C>(a2, b2, a1 * b1));
}

// ---- staggered differences ----

// The coefficients of the fourth-order staggered difference: 9/8 and the
// float nearest -1/24.
constexpr float fd4_beta1 = 1.125f;
constexpr float fd4_beta2 = -0.041666668f;

// Undivided differences of a field at the cell q points at, with stride s
// along the axis: D- (backward, at i - 1/2) and D+ (forward, at i + 1/2).
template <Contraction C, class Index>
KELVO_HD float diff_minus(const float* q, Index s) {
    return mad<C>(fd4_beta1, q[0] - q[-s], fd4_beta2 * (q[s] - q[-2 * s]));
}
template <Contraction C, class Index>
KELVO_HD float diff_plus(const float* q, Index s) {
    return mad<C>(fd4_beta1, q[s] - q[0], fd4_beta2 * (q[2 * s] - q[-s]));
}
template <Contraction C, class Index>
KELVO_HD float diff(bool minus, const float* q, Index s) {
    return minus ? diff_minus<C>(q, s) : diff_plus<C>(q, s);
}

// ---- absorbing layers ----

// The CPML memory update of one side of a derivative d: psi <- b psi + a d,
// and the corrected derivative d + psi (with the new psi).
template <Contraction C>
KELVO_HD float cpml_memory(float& psi, float a, float b, float d) {
    const float p = mad<C>(b, psi, a * d);
    psi = p;
    return d + p;
}

// ---- free surface ----

// A cell lies at the free surface when the cell above holds no material:
// its buoyancy is not greater than zero (NaN included).
KELVO_HD bool under_free_surface(float bAbove) { return !(bAbove > 0.0f); }

// What drives Vz at a surface cell in place of its stencil: twice its Tzz.
KELVO_HD float surface_vz_drive(float tzz) { return 2.0f * tzz; }

// ---- velocity and pressure ----

// The new value of a field: old + coefficient * drive (a velocity from its
// buoyancy and stress gradient, the pressure from M and the divergence).
template <Contraction C>
KELVO_HD float advance(float old, float coef, float drive) {
    return mad<C>(coef, drive, old);
}

// ---- isotropic stresses ----

// The strains of a stress cell: the normal strains and the engineering
// shear sums (D-y Vx + D-x Vy, D-z Vx + D-x Vz, D-z Vy + D-y Vz).
struct Strain {
    float exx, eyy, ezz, sxy, sxz, syz;
};

// Lame's lambda of P modulus M and shear modulus mu.
template <Contraction C>
KELVO_HD float lame_lambda(float M, float mu) {
    return mad<C>(-2.0f, mu, M);
}

// The normal-stress increments xx, yy, zz of an isotropic cell. The
// device adds the terms of xx and yy in another order.
template <Contraction C>
KELVO_HD void iso_normal(float M, float lam, const Strain& e, float (&inc)[3]) {
    if constexpr (C == Contraction::Fused) {
        inc[0] = sum3<C>(lam, e.ezz, M, e.exx, lam, e.eyy);
        inc[1] = sum3<C>(lam, e.ezz, M, e.eyy, lam, e.exx);
    } else {
        inc[0] = sum3<C>(M, e.exx, lam, e.eyy, lam, e.ezz);
        inc[1] = sum3<C>(M, e.eyy, lam, e.exx, lam, e.ezz);
    }
    inc[2] = sum3<C>(M, e.ezz, lam, e.exx, lam, e.eyy);
}

// The new stresses of an isotropic cell, old and new in the order xx, yy,
// zz, xy, xz, yz.
template <Contraction C>
KELVO_HD void iso_stresses(const float (&old)[6], float M, float lam, float mu, const Strain& e,
                           float (&s)[6]) {
    float inc[3];
    iso_normal<C>(M, lam, e, inc);
    s[0] = old[0] + inc[0];
    s[1] = old[1] + inc[1];
    s[2] = old[2] + inc[2];
    s[3] = mad<C>(mu, e.sxy, old[3]);
    s[4] = mad<C>(mu, e.sxz, old[4]);
    s[5] = mad<C>(mu, e.syz, old[5]);
}

// As iso_stresses, with the memory sums R of the relaxation (in the memory
// order xx, yy, zz, yz, xz, xy) added to the increments.
template <Contraction C>
KELVO_HD void iso_stresses_relaxed(const float (&old)[6], float M, float lam, float mu,
                                   const Strain& e, const float (&R)[6], float (&s)[6]) {
    float inc[3];
    iso_normal<C>(M, lam, e, inc);
    s[0] = old[0] + (inc[0] + R[0]);
    s[1] = old[1] + (inc[1] + R[1]);
    s[2] = old[2] + (inc[2] + R[2]);
    s[3] = old[3] + mad<C>(mu, e.sxy, R[5]);
    s[4] = old[4] + mad<C>(mu, e.sxz, R[4]);
    s[5] = old[5] + mad<C>(mu, e.syz, R[3]);
}

// ---- relaxation ----

// The factors of a mechanism with relaxation time tauSigma over a step dt:
// with x = dt / tauSigma, alpha = (2 - x) / (2 + x), beta = 2x / (2 + x).
KELVO_HD void relax_factors(float tauSigma, float dt, float& alpha, float& beta) {
    const float x = dt / tauSigma;
    alpha = (2.0f - x) / (2.0f + x);
    beta = 2.0f * x / (2.0f + x);
}

// A cell relaxes when the first of its records has tauSigma below 1.
KELVO_HD bool relaxes(float firstTauSigma) { return firstTauSigma < 1.0f; }

// The new value of a memory variable: alpha old - bd, bd being beta times
// the variable's drive.
template <Contraction C>
KELVO_HD float relax_step(float alpha, float old, float bd) {
    return mad<C>(alpha, old, -bd);
}

// beta times the drive of a shear memory variable, modulus * strain. The
// device multiplies the strain in first.
template <Contraction C>
KELVO_HD float relax_shear_drive(float beta, float modulus, float strain) {
    if constexpr (C == Contraction::Fused)
        return beta * (modulus * strain);
    else
        return beta * modulus * strain;
}

// What a memory variable adds to its stress: the mean of old and new.
KELVO_HD float relax_mean(float old, float nr) { return (old + nr) * 0.5f; }

// The drives of the normal memory variables (xx, yy, zz) of an isotropic
// cell for a mechanism (tauP, tauS), and the modulus SM of its shear ones.
template <Contraction C>
KELVO_HD void iso_relax_drive(float tauP, float tauS, float M, float mu, const Strain& e,
                              float (&n)[3], float& SM) {
    const float PM = tauP * M;
    SM = tauS * mu;
    const float LM = lame_lambda<C>(PM, SM);
    n[0] = sum3<C>(LM, e.eyy, PM, e.exx, LM, e.ezz);
    n[1] = sum3<C>(LM, e.exx, PM, e.eyy, LM, e.ezz);
    n[2] = sum3<C>(LM, e.exx, PM, e.ezz, LM, e.eyy);
}

// The relaxed moduli of an isotropic cell from the sums of tauP and tauS
// over its mechanisms: lambda (1 + sum tauP), mu (1 + sum tauS), and M of
// those two.
template <Contraction C>
KELVO_HD void iso_relaxed_moduli(float sumP, float sumS, float& M, float& lam, float& mu) {
    lam = lam * (1.0f + sumP);
    mu = mu * (1.0f + sumS);
    M = mad<C>(2.0f, mu, lam);
}

// ---- orthorhombic coefficients ----

// The orthorhombic subset of a cell's stiffness coefficients, as working
// copies.
struct Ort9 {
    float c11, c12, c13, c22, c23, c33, c44, c55, c66;
};

// Near the source the S wave is faded in: the normal-stress coefficients
// blend towards c33 and the shear ones scale with the factor f.
template <Contraction C>
KELVO_HD void suppress_sv(Ort9& k, float f) {
    const float t = (1.0f - f) * k.c33;
    k.c11 = mad<C>(f, k.c11, t);
    k.c12 = mad<C>(f, k.c12, t);
    k.c13 = mad<C>(f, k.c13, t);
    k.c22 = mad<C>(f, k.c22, t);
    k.c23 = mad<C>(f, k.c23, t);
    k.c33 = mad<C>(f, k.c33, t);
    k.c44 = k.c44 * f;
    k.c55 = k.c55 * f;
    k.c66 = k.c66 * f;
}

// (cij + 2 ckk) tauP - 2 ckk tauS: an off-diagonal coefficient of the
// relaxation, from the shear coefficient ckk of its pair.
template <Contraction C>
KELVO_HD float ort_off_diagonal(float cij, float ckk, float tauP, float tauS) {
    return mad<C>(-2.0f * ckk, tauS, mad<C>(2.0f, ckk, cij) * tauP);
}

// The drives of the normal memory variables (xx, yy, zz) of an orthorhombic
// cell for a mechanism (tauP, tauS), and the moduli of its shear ones (yz,
// xz, xy).
template <Contraction C>
KELVO_HD void ort_relax_drive(const Ort9& k, float tauP, float tauS, const Strain& e,
                              float (&n)[3], float (&sh)[3]) {
    const float P12 = ort_off_diagonal<C>(k.c12, k.c66, tauP, tauS);
    const float P13 = ort_off_diagonal<C>(k.c13, k.c55, tauP, tauS);
    const float P23 = ort_off_diagonal<C>(k.c23, k.c44, tauP, tauS);
    n[0] = sum3<C>(P12, e.eyy, tauP * k.c11, e.exx, P13, e.ezz);
    n[1] = sum3<C>(tauP * k.c22, e.eyy, P12, e.exx, P23, e.ezz);
    n[2] = sum3<C>(P23, e.eyy, P13, e.exx, tauP * k.c33, e.ezz);
    sh[0] = tauS * k.c44;
    sh[1] = tauS * k.c55;
    sh[2] = tauS * k.c66;
}

// The relaxed coefficients from SP = 1 + sum tauP and SS = 1 + sum tauS:
// the diagonal ones scaled, then the off-diagonal ones from the shear
// coefficients already relaxed.
template <Contraction C>
KELVO_HD void ort_relaxed(Ort9& k, float SP, float SS) {
    k.c11 = k.c11 * SP;
    k.c22 = k.c22 * SP;
    k.c33 = k.c33 * SP;
    k.c44 = k.c44 * SS;
    k.c55 = k.c55 * SS;
    k.c66 = k.c66 * SS;
    k.c12 = ort_off_diagonal<C>(k.c12, k.c66, SP, SS);
    k.c13 = ort_off_diagonal<C>(k.c13, k.c55, SP, SS);
    k.c23 = ort_off_diagonal<C>(k.c23, k.c44, SP, SS);
}

}  // namespace rule
