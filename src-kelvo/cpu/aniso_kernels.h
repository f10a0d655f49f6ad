#pragma once
// Stress updates of the anisotropic methods: orthorhombic (nine stiffness
// coefficients per cell) and general anisotropic with all 21 coefficients,
// the tilted transversely isotropic media. Both use the isotropic velocity
// update and the frame of fd_frame.h.
#include "cpu/fd_kernels.h"

namespace kcpu {

// Stiffness coefficients in upper-triangle order (Voigt 1 xx, 2 yy, 3 zz,
// 4 yz, 5 xz, 6 xy), each an array of scaled moduli read at the cell's own
// index. The orthorhombic update reads only c11 c12 c13 c22 c23 c33 c44 c55
// c66; the others may be null there.
enum StiffIndex {
    kC11, kC12, kC13, kC14, kC15, kC16, kC22, kC23, kC24, kC25, kC26,
    kC33, kC34, kC35, kC36, kC44, kC45, kC46, kC55, kC56, kC66, kStiffCount
};

struct Stiffness {
    const float* c[kStiffCount] = {};
};

// Each returns 0, or kUnstable when the mid-row Txx of some row of the box
// is a NaN after the update.
int ort_update_tau(const Frame& f, const Fields& w, const Material& m, const Stiffness& k,
                   const Box& box);
int tti_update_tau(const Frame& f, const Fields& w, const Material& m, const Stiffness& k,
                   const Box& box);

}  // namespace kcpu
