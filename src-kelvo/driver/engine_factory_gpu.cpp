// The GPU builds: the GPU back-end when the start-up kept the GPU, else the
// CPU back-end.
#include "driver/engine_factory.h"

#include "CUDA/Calc3D_CUDA.h"
#include "cpu/Calc3D_OMP.h"

CCalc3D* CreateCalc3DEngine(CKelvoAppSettings& app)
{
    if (app.m_bUseCUDA)
        return new CCalc3D_CUDA(app);
    return new CCalc3D_OMP(app);
}
