#pragma once
// The process-wide state of the device module: one shot at a time.
#include "CUDA/kcu_runtime.h"
#include "CUDA/kelvo_cuda.h"
#include "CUDA/kelvo_cuda_types.h"
#include "engine3d/codes.h"

namespace kelvo_cuda {

// The maximum-value cube and the time cube of one time-field kind.
struct TimeCubes {
    float* pMax;
    float* pTime;
};

extern TMesh3D a;
extern TMesh3DLocal a3cfg;
extern TMesh3DTime a3Time;
extern TimeCubes a3TimeAr[2];
extern TMesh3DSeis seis_h;
extern TMesh3DSeis* seis_d;
extern TMesh3DSignal sig_h;
extern TMesh3DOrthorombic ort_h;
extern TMesh3DOrthorombic* ort_d;
extern TMesh3DAnisotropic anis_h;
extern TMesh3DAnisotropic* anis_d;
extern TViscoM* pVisM;
extern TViscoG* pVisG;
extern TTauK* pFaultSlipTauK_d;
extern TPML3D pmlH;
extern TPML3D* pmlD;

// Cells of the local grid and the sizes of the three CPML face slabs.
inline int64_t GridCells() { return (int64_t)a3cfg.nx * a3cfg.ny * a3cfg.nz; }
int64_t PmlFaceCells(int face);

// The stencil kernel of a half-step (bU: velocity, else stress) by method,
// relaxation in use, shear-wave suppression and CPML layers; null for a
// code that is no 3D method.
struct StepKernel;
const StepKernel* FindStepKernel(int method, bool bU, bool relaxing, bool suppressSV, bool pml);
// Its name, or null.
const char* StepKernelName(int method, bool bU, bool relaxing, bool suppressSV, bool pml);

}  // namespace kelvo_cuda
