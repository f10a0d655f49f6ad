// The GPU builds: the GPU back-end when the start-up kept the GPU, else the
// CPU back-end.
#include "driver/engine_factory.h"

#include "cpu/Calc3D_OMP.h"
#include "engine3d/AppSettings.h"

CCalc3D* CreateCalc3DEngine(CKelvoAppSettings& app)
{
    if (app.m_bUseCUDA)
        return nullptr;  // the device module is not part of this build yet
    return new CCalc3D_OMP(app);
}
