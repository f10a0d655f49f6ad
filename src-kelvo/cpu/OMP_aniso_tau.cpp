// The anisotropic stress steps of the CPU back-end: the engine's box handed
// to the kernels with the current settings and stiffness arrays.
#include "cpu/Calc3D_OMP.h"
#include "cpu/aniso_kernels.h"

namespace {

// The kernels' index of each stiffness array of the engine, in member order.
constexpr kcpu::StiffIndex kKernelIndex[kcpu::kStiffCount] = {
    kcpu::kC11, kcpu::kC12, kcpu::kC13, kcpu::kC22, kcpu::kC23, kcpu::kC33, kcpu::kC44,
    kcpu::kC55, kcpu::kC66, kcpu::kC14, kcpu::kC15, kcpu::kC16, kcpu::kC24, kcpu::kC25,
    kcpu::kC26, kcpu::kC34, kcpu::kC35, kcpu::kC36, kcpu::kC45, kcpu::kC46, kcpu::kC56};
static_assert(sizeof(kKernelIndex) / sizeof(kKernelIndex[0]) ==
                  sizeof(CCalc3D::kStiffnessArrays) / sizeof(CCalc3D::kStiffnessArrays[0]),
              "one kernel index per stiffness array");

kcpu::Stiffness StiffnessOf(const CCalc3D& c) {
    kcpu::Stiffness k;
    for (int i = 0; i < kcpu::kStiffCount; ++i)
        k.c[kKernelIndex[i]] = c.*CCalc3D::kStiffnessArrays[i];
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
        const bool ortho = i < CCalc3D::kOrthoStiffness;
        if ((general || ortho) && !k.c[kKernelIndex[i]])
            return false;
    }
    return true;
}

}  // namespace

int CCalc3D_OMP::AnisoStressStep(bool bGeneral, const kcpu::Box& box) {
    const kcpu::Stiffness k = StiffnessOf(*this);
    if (!Ready(*this, k, bGeneral))
        return -1;
    const auto update = bGeneral ? kcpu::tti_update_tau : kcpu::ort_update_tau;
    return update(MakeFrame(), MakeFields(), MakeMaterial(), k, box);
}

int CCalc3D_OMP::PropagateOrtWaveTau(int z0, int y0, int x0, int z1, int y1, int x1) {
    return AnisoStressStep(false, {z0, y0, x0, z1, y1, x1});
}

int CCalc3D_OMP::PropagateAniWaveTau(int z0, int y0, int x0, int z1, int y1, int x1) {
    return AnisoStressStep(true, {z0, y0, x0, z1, y1, x1});
}
