#pragma once
// A small self-contained simulation on the CPU kernels: homogeneous or
// layered material, CPML profiles and sponge built the way the engine
// builds them, a Ricker wavelet and point receivers.
#include <cmath>
#include <cstdint>
#include <vector>

#include "cpu/fd_kernels.h"
#include "cpu/relax_table.h"

namespace kt {

enum class Absorb { None, Pml, Sponge };

struct SimSetup {
    int n = 48;              // cells per axis
    double dx = 10.0;        // m
    double dt = 0.002;       // s
    float vp = 2000, vs = 0, rho = 2000;
    bool elastic = false;
    Absorb absorb = Absorb::Pml;
    int pml = 10;            // CPML layers
    int border = 12;         // sponge width
    double freq = 8.0;       // Ricker dominant frequency, Hz
    int viscoL = 0;          // relaxation mechanisms (elastic)
    bool withQ = false;      // per-step damping factor (elastic)
};

double ricker(double f, double t);       // delay 1.2/f included
double ricker_dt(double f, double t);    // its time derivative

class Sim {
public:
    explicit Sim(const SimSetup& s);

    int64_t idx(int x, int y, int z) const { return ((int64_t)z * s.n + y) * s.n + x; }
    // Material of a cell in physical units (before scaling).
    void set_material(int64_t c, float vp, float vs, float rho);
    // Recomputes scaled coefficients and profiles from the physical arrays.
    void finalise();

    // One step: source sample added to `target` at cell src, velocity
    // update, stress update. Returns the stress step's result.
    int step(int it, float* target, int64_t src, float sign = 1.0f);
    kcpu::Box box() const;

    SimSetup s;
    kcpu::Frame f;
    kcpu::Fields w;
    kcpu::Material m;
    std::vector<float> vpPhys, vsPhys, rhoPhys;
    std::vector<float> vx, vy, vz, txx, tyy, tzz, txy, txz, tyz;
    std::vector<float> b, M, mu, Q, visco, viscoMem;
    std::vector<uint16_t> relaxIndex;
    kcpu::RelaxTable relaxTable;
    std::vector<float> prof[24];
    std::vector<float> psi[kcpu::kPsiCount];
    float* psiPtr[kcpu::kPsiCount];
    float sponge[kcpu::kSpongeSize] = {0};
    std::vector<float> wavelet;  // scaled samples per step
};

// Runs `steps` steps and records field `rec` at each receiver cell.
std::vector<std::vector<float>> run_record(Sim& sim, int steps, float* target, int64_t src,
                                           const float* rec, const std::vector<int64_t>& cells,
                                           float sign = 1.0f);

// Normalised correlation of a and b over equal lengths.
double ncorr(const std::vector<double>& a, const std::vector<double>& b);
// Delay of b against a (seconds) from the peak of their cross-correlation,
// refined by a parabola through the three best lags.
double xcorr_delay(const std::vector<float>& a, const std::vector<float>& b, double dt);

}  // namespace kt
