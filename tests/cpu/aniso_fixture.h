#pragma once
// A CPU back-end whose engine members are filled by hand for the
// anisotropic stress steps: a small cube of one medium, stiffness from
// FormA scaled by (dt/dx)/15000, CPML profiles or a sponge, optional
// relaxation mechanisms, and an explosive point source.
#include <cstdint>
#include <memory>
#include <vector>

#include "cpu/Calc3D_OMP.h"

struct AnisoMedium {
    float vp = 2000, vs = 1000, rho = 2000;
    float eps = 0, delta = 0, gamma = 0;
    float tilt = 0, azimuth = 0;  // degrees
};

struct AnisoSetup {
    int method = METHOD_ORTHORHOMBIC;  // METHOD_ELASTIC uses the isotropic stress step
    int n = 32;                        // cells per axis
    int half = 0;                      // 0: 3 for METHOD_ANISOTROPIC, else 2
    bool pml = true;
    int pmlLayers = 6;
    int border = 8;  // sponge width without PML
    double dx = 10, dt = 0.001, freq = 20;
    AnisoMedium med;
    int viscoL = 0;  // relaxation mechanisms fitted to qualityQ
    float qualityQ = 20;
};

class AnisoFixture {
public:
    explicit AnisoFixture(const AnisoSetup& s);
    // Allocates the back-end's arrays and fills material, relaxation,
    // profiles and sponge; returns AllocateMemory's result.
    int Allocate();
    int64_t Cell(int x, int y, int z) const { return ((int64_t)z * s.n + y) * s.n + x; }
    int Lo() const { return calc->m_nHalf; }
    int Hi() const { return s.n - 1 - calc->m_nHalf; }
    // The method's stress step over the whole box.
    int StressStep();
    // Explosive source sample at cell src, velocity step, stress step.
    int Step(int it, int64_t src);
    // Runs `steps` steps recording Txx + Tyy + Tzz at the given cells.
    std::vector<std::vector<float>> Record(int steps, int64_t src, const std::vector<int64_t>& rec);
    // The nine wavefields, in order vx vy vz txx tyy tzz txy txz tyz.
    std::vector<float*> Fields() const;

    AnisoSetup s;
    CKelvoAppSettings app;
    std::unique_ptr<CCalc3D_OMP> calc;
    float* C[21] = {};  // the stiffness arrays in upper-triangle order
};

// Scaled stiffness of one medium: FormA times (dt/dx)/15000.
void scaled_stiffness(const AnisoMedium& m, double dt, double dx, float out[21]);
