// Acoustic velocity and pressure updates (pressure kept in the Txx slot).
#include "cpu/fd_kernels.h"

namespace kcpu {

int aco_update_u(const Frame& f, const Fields& w, const float* b, const Box& box) {
    const int64_t nx = f.nx, nxy = (int64_t)f.nx * f.ny;
    const int n = box.x1 - box.x0 + 1;
    return for_rows(box, [&](int z, int y) {
        float* buf = row_buffers(4, n);
        const int64_t ld = n + 16;
        float* __restrict gx = buf;
        float* __restrict gy = buf + ld;
        float* __restrict gz = buf + 2 * ld;
        float* __restrict fac = buf + 3 * ld;
        const int64_t c0 = ((int64_t)z * f.ny + y) * nx + box.x0;
        const float* p = w.txx + c0;
        diff_minus(gx, p, 1, n);
        diff_minus(gy, p, nx, n);
        diff_minus(gz, p, nxy, n);
        float* __restrict vx = w.vx + c0;
        float* __restrict vy = w.vy + c0;
        float* __restrict vz = w.vz + c0;
        const float* __restrict bb = b + c0;
        if (f.pmlOn) {
            const RowPml r = row_pml(f, z, y);
            pml_row(f, r, 0, Op::Minus, 2, gx, box.x0, box.x1);
            pml_row(f, r, 1, Op::Minus, 6, gy, box.x0, box.x1);
            pml_row(f, r, 2, Op::Minus, 10, gz, box.x0, box.x1);
            for (int i = 0; i < n; ++i) {
                vx[i] += bb[i] * gx[i];
                vy[i] += bb[i] * gy[i];
                vz[i] += bb[i] * gz[i];
            }
        } else {
            sponge_row(f, z, y, fac, box.x0, box.x1);
            for (int i = 0; i < n; ++i) {
                vx[i] = vx[i] * fac[i] + bb[i] * gx[i];
                vy[i] = vy[i] * fac[i] + bb[i] * gy[i];
                vz[i] = vz[i] * fac[i] + bb[i] * gz[i];
            }
        }
        return 0;
    });
}

int aco_update_p(const Frame& f, const Fields& w, const float* M, const Box& box) {
    const int64_t nx = f.nx, nxy = (int64_t)f.nx * f.ny;
    const int n = box.x1 - box.x0 + 1;
    const int mid = (box.x1 - box.x0) / 2;
    const int bad = for_rows(box, [&](int z, int y) {
        float* buf = row_buffers(4, n);
        const int64_t ld = n + 16;
        float* __restrict dx = buf;
        float* __restrict dy = buf + ld;
        float* __restrict dz = buf + 2 * ld;
        float* __restrict fac = buf + 3 * ld;
        const int64_t c0 = ((int64_t)z * f.ny + y) * nx + box.x0;
        diff_plus(dx, w.vx + c0, 1, n);
        diff_plus(dy, w.vy + c0, nx, n);
        diff_plus(dz, w.vz + c0, nxy, n);
        float* __restrict p = w.txx + c0;
        const float* __restrict mm = M + c0;
        if (f.pmlOn) {
            const RowPml r = row_pml(f, z, y);
            pml_row(f, r, 0, Op::Plus, 0, dx, box.x0, box.x1);
            pml_row(f, r, 1, Op::Plus, 4, dy, box.x0, box.x1);
            pml_row(f, r, 2, Op::Plus, 8, dz, box.x0, box.x1);
            for (int i = 0; i < n; ++i)
                p[i] += (dx[i] + dy[i] + dz[i]) * mm[i];
        } else {
            sponge_row(f, z, y, fac, box.x0, box.x1);
            for (int i = 0; i < n; ++i)
                p[i] = (p[i] + (dx[i] + dy[i] + dz[i]) * mm[i]) * fac[i];
        }
        return is_nan_bits(p[mid]) ? 1 : 0;
    });
    return bad ? kUnstable : 0;
}

}  // namespace kcpu
