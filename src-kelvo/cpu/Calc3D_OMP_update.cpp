// The propagation steps of the CPU back-end: the engine's box handed to the
// kernels with the current settings.
#include "cpu/Calc3D_OMP.h"

int CCalc3D_OMP::PropagateAcoWaveU(int z0, int y0, int x0, int z1, int y1, int x1) {
    return kcpu::aco_update_u(MakeFrame(), MakeFields(), m_pDensity, {z0, y0, x0, z1, y1, x1});
}

int CCalc3D_OMP::PropagateAcoWaveTau(int z0, int y0, int x0, int z1, int y1, int x1) {
    return kcpu::aco_update_p(MakeFrame(), MakeFields(), m_pVp, {z0, y0, x0, z1, y1, x1});
}

int CCalc3D_OMP::PropagateElaWaveU(int z0, int y0, int x0, int z1, int y1, int x1) {
    return kcpu::ela_update_u(MakeFrame(), MakeFields(), MakeMaterial(), {z0, y0, x0, z1, y1, x1});
}

int CCalc3D_OMP::PropagateElaWaveTau(int z0, int y0, int x0, int z1, int y1, int x1) {
    return kcpu::ela_update_tau(MakeFrame(), MakeFields(), MakeMaterial(), {z0, y0, x0, z1, y1, x1});
}
