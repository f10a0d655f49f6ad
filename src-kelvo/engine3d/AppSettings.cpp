#include "engine3d/AppSettings.h"

#include <climits>

#include "engine3d/CCalc3D.h"
#include "foundation/console.h"

int CKelvoAppSettings::GetSeismogramTraceLen() const
{
    // A sampling interval that is not positive gives no trace length
    // (rather than an undefined conversion of an infinite quotient).
    if (!(m_dTraceDt > 0))
        return 0;
    const double n = (m_dTraceT1 - m_dTraceT0) / m_dTraceDt + 0.5;
    if (!(n > -1.0) || n >= (double)INT_MAX - 1.0)
        return 0;
    return (int)n + 1;
}

CString CKelvoAppSettings::GetBigSeisFileName() const
{
    CString name;
    name.Format("BigSeis-%d(%d).bin", m_nNode, m_nCurrentShot);
    return name;
}

void CKelvoAppSettings::PrintModelingMethod() const
{
    const bool visco = m_pCalc3D != nullptr && m_pCalc3D->m_nViscoL > 0;
    const char* text = "";
    switch (m_nMethod) {
    case METHOD_1D: text = "1D VERTICAL INCIDENCE MODELING STARTED\n"; break;
    case METHOD_ACOUSTIC: text = "3D ACOUSTIC MODELING STARTED\n"; break;
    case METHOD_ELASTIC:
        text = visco ? "3D VISCOELASTIC MODELING STARTED\n" : "3D ELASTIC MODELING STARTED\n";
        break;
    case METHOD_ORTHORHOMBIC:
        text = visco ? "3D VISCOELASTIC ORTHOROMBIC ANISOTROPIC MODELING STARTED\n"
                     : "3D ELASTIC ORTHOROMBIC ANISOTROPIC MODELING STARTED\n";
        break;
    case METHOD_ANISOTROPIC:
        text = visco ? "3D VISCOELASTIC ANISOTROPIC MODELING STARTED\n"
                     : "3D ELASTIC ANISOTROPIC MODELING STARTED\n";
        break;
    default: break;
    }
    u_Line();
    u_CenterPrint("%s", text);
    u_Line();
}
