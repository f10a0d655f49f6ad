// The anisotropic stress steps of the CPU back-end: the engine's box handed
// to the kernels with the current settings and stiffness arrays.
#include "cpu/Calc3D_OMP.h"
#include "cpu/aniso_kernels.h"

namespace {

kcpu::Stiffness StiffnessOf(const CCalc3D& c) {
    kcpu::Stiffness k;
    const float* const a[kcpu::kStiffCount] = {
        c.m_pC11, c.m_pC12, c.m_pC13, c.m_pC14, c.m_pC15, c.m_pC16, c.m_pC22,
        c.m_pC23, c.m_pC24, c.m_pC25, c.m_pC26, c.m_pC33, c.m_pC34, c.m_pC35,
        c.m_pC36, c.m_pC44, c.m_pC45, c.m_pC46, c.m_pC55, c.m_pC56, c.m_pC66};
    for (int i = 0; i < kcpu::kStiffCount; ++i)
        k.c[i] = a[i];
    return k;
}

// The arrays a stress step reads exist only for the method that allocated
// them; a call for another method is refused instead of reading null.
bool Ready(const CCalc3D_OMP& c, const kcpu::Stiffness& k, bool general) {
    for (const float* p : {c.m_pVx, c.m_pVy, c.m_pVz, c.m_pTxx, c.m_pTyy, c.m_pTzz, c.m_pTxy,
                           c.m_pTxz, c.m_pTyz, c.m_pDensity})
        if (!p)
            return false;
    for (int i = 0; i < kcpu::kStiffCount; ++i) {
        const bool ortho = i == kcpu::kC11 || i == kcpu::kC12 || i == kcpu::kC13 ||
                           i == kcpu::kC22 || i == kcpu::kC23 || i == kcpu::kC33 ||
                           i == kcpu::kC44 || i == kcpu::kC55 || i == kcpu::kC66;
        if ((general || ortho) && !k.c[i])
            return false;
    }
    return true;
}

}  // namespace

int CCalc3D_OMP::PropagateOrtWaveTau(int z0, int y0, int x0, int z1, int y1, int x1) {
    const kcpu::Stiffness k = StiffnessOf(*this);
    if (!Ready(*this, k, false))
        return -1;
    return kcpu::ort_update_tau(MakeFrame(), MakeFields(), MakeMaterial(), k,
                                {z0, y0, x0, z1, y1, x1});
}

int CCalc3D_OMP::PropagateAniWaveTau(int z0, int y0, int x0, int z1, int y1, int x1) {
    const kcpu::Stiffness k = StiffnessOf(*this);
    if (!Ready(*this, k, true))
        return -1;
    return kcpu::tti_update_tau(MakeFrame(), MakeFields(), MakeMaterial(), k,
                                {z0, y0, x0, z1, y1, x1});
}
