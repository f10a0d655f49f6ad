// The CPU builds always compute on the CPU back-end.
#include "driver/engine_factory.h"

#include "cpu/Calc3D_OMP.h"

CCalc3D* CreateCalc3DEngine(CKelvoAppSettings& app)
{
    return new CCalc3D_OMP(app);
}
