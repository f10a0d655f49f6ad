// Cells updated per second by the orthorhombic and general anisotropic
// stress steps (with the isotropic velocity step they run behind), on an
// n^3 grid with CPML, at 1, 2, 4 and 8 threads; beside them the memory
// traffic one cell update needs at least, by array.
//   bench_cpu_aniso [n=128] [steps=10]
#include <omp.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

#include "cpu/aniso_kernels.h"

namespace {

double now() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Arrays of n floats first touched by the static split over nz planes.
struct Pool {
    std::vector<std::unique_ptr<float[]>> keep;
    float* get(int64_t n, int nz, float v) {
        keep.emplace_back(new float[n]);
        float* q = keep.back().get();
#pragma omp parallel for schedule(static)
        for (int z = 0; z < nz; ++z)
            std::fill(q + n * z / nz, q + n * (z + 1) / nz, v);
        return q;
    }
};

}  // namespace

int main(int argc, char** argv) {
    const int n = argc > 1 ? std::atoi(argv[1]) : 128;
    const int steps = argc > 2 ? std::atoi(argv[2]) : 10;
    if (n < 48 || steps < 1) {
        std::fprintf(stderr, "usage: bench_cpu_aniso [n>=48] [steps>=1]\n");
        return 1;
    }
    const int64_t cells = (int64_t)n * n * n;
    const int pml = 19, half = 3;
    Pool pool;
    kcpu::Frame f;
    f.nx = f.ny = f.nz = f.nzGlobal = n;
    f.half = half;
    f.pml = pml;
    f.pmlOn = true;
    const int64_t face = (int64_t)n * n * pml;
    for (int a = 0; a < 3; ++a) {
        kcpu::PmlFace& F = f.face[a];
        const float** p[8] = {&F.aLo, &F.aHi, &F.bLo, &F.bHi, &F.aLoHalf, &F.aHiHalf, &F.bLoHalf, &F.bHiHalf};
        for (int i = 0; i < 8; ++i)
            *p[i] = pool.get(face, n, i % 4 < 2 ? -0.01f : 0.9f);
    }
    float* psi[kcpu::kPsiCount];
    for (int i = 0; i < kcpu::kPsiCount; ++i)
        psi[i] = pool.get(face, n, 0.0f);
    f.psi = psi;
    kcpu::Fields w;
    for (float** p : {&w.vx, &w.vy, &w.vz, &w.txx, &w.tyy, &w.tzz, &w.txy, &w.txz, &w.tyz})
        *p = pool.get(cells, n, 0.0f);
    kcpu::Material m;
    m.b = pool.get(cells, n, 0.2f);
    m.M = pool.get(cells, n, 0.05f);
    m.mu = pool.get(cells, n, 0.01f);
    m.dt = 0.001f;
    kcpu::Stiffness k;
    for (int i = 0; i < kcpu::kStiffCount; ++i)
        k.c[i] = pool.get(cells, n, 0.001f * (i + 1));
    const kcpu::Box box{half, half, half, n - 1 - half, n - 1 - half, n - 1 - half};
    const double updated = (double)(n - 2 * half) * (n - 2 * half) * (n - 2 * half);
    // Least traffic of one cell update: 3 velocities read, 6 stresses read
    // and written, the buoyancy above, and the coefficient arrays.
    const double fieldBytes = 4.0 * (3 + 2 * 6 + 1);
    std::printf("grid %d^3, CPML %d layers, %d steps per figure\n", n, pml, steps);
    std::printf("stress step bytes per cell update: fields %.0f + coefficients %d (orthorhombic) "
                "or %d (general) = %.0f or %.0f\n",
                fieldBytes, 9 * 4, 21 * 4, fieldBytes + 36, fieldBytes + 84);
    std::printf("%-8s %-22s %14s %14s %12s\n", "threads", "update", "Mcells/s", "ms/step", "GB/s");
    for (int t : {1, 2, 4, 8}) {
        omp_set_num_threads(t);
        struct Run {
            const char* name;
            int which;
            double bytes;
        } runs[] = {{"velocity (isotropic)", 0, 4.0 * (6 + 2 * 3 + 2)},
                    {"orthorhombic stress", 1, fieldBytes + 36},
                    {"general stress", 2, fieldBytes + 84}};
        for (const Run& r : runs) {
            auto once = [&] {
                if (r.which == 0)
                    kcpu::ela_update_u(f, w, m, box);
                else if (r.which == 1)
                    kcpu::ort_update_tau(f, w, m, k, box);
                else
                    kcpu::tti_update_tau(f, w, m, k, box);
            };
            once();
            const double t0 = now();
            for (int s = 0; s < steps; ++s)
                once();
            const double dt = (now() - t0) / steps;
            std::printf("%-8d %-22s %14.1f %14.2f %12.2f\n", t, r.name, updated / dt / 1e6,
                        dt * 1e3, updated * r.bytes / dt / 1e9);
        }
    }
    return 0;
}
