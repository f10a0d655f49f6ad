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

// The direct derivatives of the stress updates, in this order (derivative
// k differentiates velocity kDirectField[k]).
enum DirectIndex {
    kExx,    // D+x Vx
    kEyy,    // D+y Vy
    kEzz,    // D+z Vz
    kVxDy,   // D-y Vx  (Txy)
    kVyDx,   // D-x Vy  (Txy)
    kVxDz,   // D-z Vx  (Txz)
    kVzDx,   // D-x Vz  (Txz)
    kVyDz,   // D-z Vy  (Tyz)
    kVzDy,   // D-y Vz  (Tyz)
    kDirectCount
};

// Their axes, operators and CPML memory slots.
inline constexpr DerivShape kDirect[kDirectCount] = {
    {0, Op::Plus, kPsiVxDx},  {1, Op::Plus, kPsiVyDy},  {2, Op::Plus, kPsiVzDz},
    {1, Op::Minus, kPsiVxDy}, {0, Op::Minus, kPsiVyDx}, {2, Op::Minus, kPsiVxDz},
    {0, Op::Minus, kPsiVzDx}, {2, Op::Minus, kPsiVyDz}, {1, Op::Minus, kPsiVzDy},
};
static_assert(slots_on_own_faces(kDirect), "CPML slot on a wrong face");

// The strains of cell i of a row segment from its direct derivatives
// g(k, i).
template <class G>
[[gnu::always_inline]] inline rule::Strain cell_strain(const G& g, int i) {
    return {g(kExx, i),
            g(kEyy, i),
            g(kEzz, i),
            g(kVxDy, i) + g(kVyDx, i),
            g(kVxDz, i) + g(kVzDx, i),
            g(kVyDz, i) + g(kVzDy, i)};
}

// The velocity each direct derivative differentiates (0 Vx, 1 Vy, 2 Vz).
inline constexpr int kDirectField[kDirectCount] = {0, 1, 2, 0, 1, 0, 2, 1, 2};

// The velocity arrays the direct derivatives read, in table order.
struct DirectFields {
    const float* v[kDirectCount];
    explicit DirectFields(const Fields& w) {
        const float* const vel[3] = {w.vx, w.vy, w.vz};
        for (int k = 0; k < kDirectCount; ++k)
            v[k] = vel[kDirectField[k]];
    }
};

// Scaled material of the elastic updates, read at the cell's own index.
struct Material {
    const float* b = nullptr;      // buoyancy
    const float* M = nullptr;      // P modulus
    const float* mu = nullptr;     // shear modulus
    const float* Q = nullptr;      // per-step damping (null: none)
    const float* visco = nullptr;  // L records (tauP, tauS, tauSigma) per cell
    float* viscoMem = nullptr;     // 6 floats per cell and mechanism
    // Per local row (z * ny + y): nonzero when a cell of the row lies at the
    // free surface (mark_surface_rows). Null: any row may.
    const uint8_t* surfaceRows = nullptr;
    // The records in compact form (build_relax_table), read instead of
    // visco when relaxIndex is set: per cell the number of its record set;
    // per set L tauP, L tauS, L alpha, L beta, and 1 when it relaxes.
    const uint16_t* relaxIndex = nullptr;
    const float* relaxSets = nullptr;
    const int32_t* relaxOn = nullptr;
    int L = 0;
    bool suppressSV = false;
    float svFactor = 1.0f;
    float dt = 0.0f;
};

// Marks the rows of an nx x ny x nz grid of buoyancies b that hold a cell at
// the free surface (rows[z * ny + y]); the rows of plane 0, whose plane above
// is not held, are marked. The stress step reads no buoyancy in the other
// rows.
void mark_surface_rows(const float* b, int nx, int ny, int nz, uint8_t* rows);

// Whether row (z, y) may hold a cell at the free surface.
inline bool surface_row(const Material& m, const Frame& f, int z, int y) {
    return !m.surfaceRows || m.surfaceRows[(int64_t)z * f.ny + y];
}

// The largest number of relaxation mechanisms a cell can have.
constexpr int kMaxViscoL = 10;

// A relaxation mechanism ready for the recursion: its tauP and tauS and the
// factors alpha and beta of dt / tauSigma.
struct Mechanism {
    float tauP, tauS, alpha, beta;
};

// a when on, else b, by masking the bits: the store it feeds stays a plain
// one (a conditional store would not vectorise).
[[gnu::always_inline]] inline float select_bits(bool on, float a, float b) {
    uint32_t ua, ub;
    std::memcpy(&ua, &a, 4);
    std::memcpy(&ub, &b, 4);
    const uint32_t mask = 0u - (uint32_t)on;
    const uint32_t u = (ua & mask) | (ub & ~mask);
    float r;
    std::memcpy(&r, &u, 4);
    return r;
}

// One memory variable: new = alpha old - bd (bd: beta times the drive);
// R takes the mean of old and new; with `on` false it keeps the old value.
[[gnu::always_inline]] inline void relax_one(float& mem, float& R, float alpha, float bd, bool on) {
    const float old = mem;
    const float nr = rule::relax_step<rule::kCpu>(alpha, old, bd);
    R += rule::relax_mean(old, nr);
    mem = select_bits(on, nr, old);
}

// Advances the L memory variables of a relaxing cell, six per mechanism (xx,
// yy, zz, yz, xz, xy): new = alpha old - beta drive, and adds the mean of
// old and new into R. mech(l) gives mechanism l, mem(l, k) its memory
// variable k. drive(tauP, tauS, normal, shear) gives the three normal
// drives and the moduli of the three shear ones, which take the shear
// strains `strain` (yz, xz, xy). sumP and sumS receive the sums of tauP and
// tauS. With `on` false the memory keeps its values (R and the sums are
// then of no use): the caller selects, so that a loop over cells has no
// branch.
template <class Mech, class Mem, class Drive>
[[gnu::always_inline]] inline void relax_memory(Mech mech, Mem mem, int L, const float strain[3],
                                                float R[6], float& sumP, float& sumS, Drive drive,
                                                bool on = true) {
    sumP = 0.0f;
    sumS = 0.0f;
#pragma GCC unroll 4
    for (int l = 0; l < L; ++l) {
        const Mechanism q = mech(l);
        float normal[3], shear[3];
        drive(q.tauP, q.tauS, normal, shear);
        relax_one(mem(l, 0), R[0], q.alpha, q.beta * normal[0], on);
        relax_one(mem(l, 1), R[1], q.alpha, q.beta * normal[1], on);
        relax_one(mem(l, 2), R[2], q.alpha, q.beta * normal[2], on);
        relax_one(mem(l, 3), R[3], q.alpha,
                  rule::relax_shear_drive<rule::kCpu>(q.beta, shear[0], strain[0]), on);
        relax_one(mem(l, 4), R[4], q.alpha,
                  rule::relax_shear_drive<rule::kCpu>(q.beta, shear[1], strain[1]), on);
        relax_one(mem(l, 5), R[5], q.alpha,
                  rule::relax_shear_drive<rule::kCpu>(q.beta, shear[2], strain[2]), on);
        sumP += q.tauP;
        sumS += q.tauS;
    }
}

// Each returns 0; the pressure and elastic stress steps return kUnstable
// when the per-row test found a bad sample.
int aco_update_u(const Frame& f, const Fields& w, const float* b, const Box& box);
int aco_update_p(const Frame& f, const Fields& w, const float* M, const Box& box);
int ela_update_u(const Frame& f, const Fields& w, const Material& m, const Box& box);
int ela_update_tau(const Frame& f, const Fields& w, const Material& m, const Box& box);

}  // namespace kcpu
