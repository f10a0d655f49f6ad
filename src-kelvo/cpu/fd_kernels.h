#pragma once
// The wavefield updates of the acoustic and isotropic elastic methods.
#include "cpu/fd_frame.h"

namespace kcpu {

struct Fields {
    float* vx = nullptr;
    float* vy = nullptr;
    float* vz = nullptr;
    float* txx = nullptr;  // the pressure in acoustic runs
    float* tyy = nullptr;
    float* tzz = nullptr;
    float* txy = nullptr;
    float* txz = nullptr;
    float* tyz = nullptr;
};

// Scaled material of the elastic updates, read at the cell's own index.
struct Material {
    const float* b = nullptr;      // buoyancy
    const float* M = nullptr;      // P modulus
    const float* mu = nullptr;     // shear modulus
    const float* Q = nullptr;      // per-step damping (null: none)
    const float* visco = nullptr;  // L records (tauP, tauS, tauSigma) per cell
    float* viscoMem = nullptr;     // 6 floats per cell and mechanism
    int L = 0;
    bool suppressSV = false;
    float svFactor = 1.0f;
    float dt = 0.0f;
};

// Advances the L memory variables of a relaxing cell, one record (tauP,
// tauS, tauSigma) and six memory floats (xx, yy, zz, yz, xz, xy) per
// mechanism: new = alpha old - beta drive, with alpha and beta of the
// mechanism's dt / tauSigma, and adds the mean of old and new into R.
// drive(tauP, tauS, normal, shear) gives the three normal drives and the
// moduli of the three shear ones, which take the shear strains `strain`
// (yz, xz, xy). sumP and sumS receive the sums of tauP and tauS.
template <class Drive>
[[gnu::always_inline]] inline void relax_memory(const float* rec, float* mem, int L, float dt,
                                                const float strain[3], float R[6], float& sumP,
                                                float& sumS, Drive drive) {
    sumP = 0.0f;
    sumS = 0.0f;
    for (int l = 0; l < L; ++l, rec += 3, mem += 6) {
        const float tauP = rec[0], tauS = rec[1], tauSigma = rec[2];
        const float x = dt / tauSigma;
        const float alpha = (2.0f - x) / (2.0f + x);
        const float beta = 2.0f * x / (2.0f + x);
        float normal[3], shear[3];
        drive(tauP, tauS, normal, shear);
        float nr[6];
        for (int k = 0; k < 3; ++k) {
            nr[k] = alpha * mem[k] - beta * normal[k];
            nr[3 + k] = alpha * mem[3 + k] - beta * shear[k] * strain[k];
        }
        for (int k = 0; k < 6; ++k) {
            R[k] += (mem[k] + nr[k]) * 0.5f;
            mem[k] = nr[k];
        }
        sumP += tauP;
        sumS += tauS;
    }
}

// Each returns 0; the pressure and elastic stress steps return kUnstable
// when the per-row test found a bad sample.
int aco_update_u(const Frame& f, const Fields& w, const float* b, const Box& box);
int aco_update_p(const Frame& f, const Fields& w, const float* M, const Box& box);
int ela_update_u(const Frame& f, const Fields& w, const Material& m, const Box& box);
int ela_update_tau(const Frame& f, const Fields& w, const Material& m, const Box& box);

}  // namespace kcpu
