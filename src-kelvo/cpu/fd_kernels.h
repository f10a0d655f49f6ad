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

// Each returns 0; the pressure and elastic stress steps return kUnstable
// when the per-row test found a bad sample.
int aco_update_u(const Frame& f, const Fields& w, const float* b, const Box& box);
int aco_update_p(const Frame& f, const Fields& w, const float* M, const Box& box);
int ela_update_u(const Frame& f, const Fields& w, const Material& m, const Box& box);
int ela_update_tau(const Frame& f, const Fields& w, const Material& m, const Box& box);

}  // namespace kcpu
