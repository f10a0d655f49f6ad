/*
 * Derives the recording's sample count and last sample time from t0, t1 and dt, checks them
 * against the time step and the SEG-Y limit, and formats the BigSeis name and the method banner.
 * The count and the check round the same quotient separately, so a change to the rounding must be
 * made in both. Nothing here alters the settings.
 */
#include "engine3d/AppSettings.h"

#include <climits>
#include <cmath>

#include "engine3d/CCalc3D.h"
#include "engine3d/result_codes.h"
#include "foundation/console.h"
#include "seisdata/SdsPC.h"

int CKelvoAppSettings::GetSeismogramTraceLen() const
{
    // A sampling interval that is not positive gives no trace length
    // (rather than an undefined conversion of an infinite quotient).
    if (!(m_dTraceDt > 0))
        return 0;
    // Adding 0.5 before truncation rounds to the nearest step: t0=0, t1=0.8 and dt=0.3 give 3.17,
    // hence 3 steps and 4 samples, the last at 0.9.
    const double n = (m_dTraceT1 - m_dTraceT0) / m_dTraceDt + 0.5;
    // The negated test also catches a NaN, and the upper bound leaves room for the + 1 below.
    if (!(n > -1.0) || n >= (double)INT_MAX - 1.0)
        return 0;
    return (int)n + 1;
}

double CKelvoAppSettings::LastRecordingTime(uint64_t traceLen) const
{
    // traceLen is unsigned, so 0 - 1 would wrap to a huge count.
    if (traceLen == 0)
        return m_dTraceT0;
    return m_dTraceT0 + (double)(traceLen - 1) * m_dTraceDt;
}

int CKelvoAppSettings::CheckRecording(double meshDt) const
{
    const double dt = m_dTraceDt;
    if (!(dt > 0) || !(meshDt > 0))
        return 0;
    if (dt < meshDt) {
        u_Error("Error! The recording interval [Survey] dt=%g is finer than the time step [Mesh] dt=%g: a trace "
                "takes one sample per step at most.\n",
                dt, meshDt);
        return RC_FAILED;
    }
    // The trace length before its conversion to int, which a huge count
    // would overflow.
    const double rounded = (m_dTraceT1 - m_dTraceT0) / dt + 0.5;
    // The length is floor(rounded) + 1, so a trace of exactly SGY_MAX_SAMPLES passes and one
    // sample more is refused.
    if (rounded >= (double)CSdsPC::SGY_MAX_SAMPLES) {
        u_Error("Error! [Survey] t0=%g, t1=%g and dt=%g give %.0f samples per trace, more than the SEG-Y header "
                "holds (at most %d).\n",
                m_dTraceT0, m_dTraceT1, dt, std::floor(rounded) + 1, CSdsPC::SGY_MAX_SAMPLES);
        return RC_FAILED;
    }
    return 0;
}

CString CKelvoAppSettings::GetBigSeisFileName() const
{
    CString name;
    name.Format("BigSeis-%d(%d).bin", m_nNode, m_nCurrentShot);
    return name;
}

void CKelvoAppSettings::PrintModelingMethod() const
{
    // With no engine attached the banner falls back to the elastic wording.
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
