// Acoustic velocity and pressure updates (pressure kept in the Txx slot).
#include "cpu/fd_kernels.h"

namespace kcpu {

namespace {

// Derivatives of the velocity step (pressure gradient) and of the pressure
// step (velocity divergence), with their CPML memory slots; the pressure
// lives in the Txx array.
constexpr DerivShape kAcoU[3] = {
    {0, Op::Minus, kPsiTxxDx}, {1, Op::Minus, kPsiTyyDy}, {2, Op::Minus, kPsiTzzDz}};
constexpr DerivShape kAcoP[3] = {
    {0, Op::Plus, kPsiVxDx}, {1, Op::Plus, kPsiVyDy}, {2, Op::Plus, kPsiVzDz}};
static_assert(slots_on_own_faces(kAcoU) && slots_on_own_faces(kAcoP), "CPML slot on a wrong face");

// Velocity increments of n cells from c on: damped first, then b * grad P.
template <class G, class H>
KCPU_VECTOR_CLONES
void aco_u_seg(const Fields& w, const float* b, int64_t c, int n, const G& g0, const H& h) {
    const G g = g0;
    float* __restrict vx = w.vx + c;
    float* __restrict vy = w.vy + c;
    float* __restrict vz = w.vz + c;
    const float* __restrict bb = b + c;
#pragma omp simd
    for (int i = 0; i < n; ++i) {
        float ox = vx[i], oy = vy[i], oz = vz[i];
        if (H::kOn) {
            ox = ox * h[i];
            oy = oy * h[i];
            oz = oz * h[i];
        }
        vx[i] = ox + bb[i] * g(0, i);
        vy[i] = oy + bb[i] * g(1, i);
        vz[i] = oz + bb[i] * g(2, i);
    }
}

// Pressure increments of n cells from c on, damped after the increment.
template <class G, class H>
KCPU_VECTOR_CLONES
void aco_p_seg(const Fields& w, const float* M, int64_t c, int n, const G& g0, const H& h) {
    const G g = g0;
    float* __restrict p = w.txx + c;
    const float* __restrict mm = M + c;
#pragma omp simd
    for (int i = 0; i < n; ++i) {
        float v = p[i] + (g(0, i) + g(1, i) + g(2, i)) * mm[i];
        if (H::kOn)
            v = v * h[i];
        p[i] = v;
    }
}

// A cell in an absorbing layer costs about two plain cells of the acoustic
// steps (their row passes are cheap beside the memory terms' traffic); the
// planes are shared by this weight.
constexpr int kAcoLayerCost = 2;

}  // namespace

int aco_update_u(const Frame& f, const Fields& w, const float* b, const Box& box) {
    const float* const field[3] = {w.txx, w.txx, w.txx};
    return for_rows(f, box, [&](int z, int y) {
        fused_row_once<kAcoU, 3>(f, field, nullptr, z, y, box,
                            [&](int64_t c, int n, const auto& g, const auto& h) {
                                aco_u_seg(w, b, c, n, g, h);
                            });
        return 0;
    }, kAcoLayerCost);
}

int aco_update_p(const Frame& f, const Fields& w, const float* M, const Box& box) {
    const float* const field[3] = {w.vx, w.vy, w.vz};
    const int bad = for_rows(f, box, [&](int z, int y) {
        fused_row_once<kAcoP, 3>(f, field, nullptr, z, y, box,
                            [&](int64_t c, int n, const auto& g, const auto& h) {
                                aco_p_seg(w, M, c, n, g, h);
                            });
        return mid_row_unstable(f, w.txx, box, z, y) ? 1 : 0;
    }, kAcoLayerCost);
    return bad ? kUnstable : 0;
}

}  // namespace kcpu
