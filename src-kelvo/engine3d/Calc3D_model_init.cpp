// Model initialisation: loading of every component, survey check, surfaces,
// attenuation, absorbing profiles, conversion into the scaled coefficients
// the back-ends step with, smoothing and the Debug dumps.
#include <cmath>
#include <exception>

#include "engine3d/CCalc3D.h"
#include "engine3d/model_rules.h"
#include "foundation/console.h"
#include "media/stiffness.h"

namespace {

// Takes the pointer by reference so the member itself becomes null; later null tests, such as the
// one in the debug dumps, rely on that. Optional arrays may be passed too, since delete[] accepts
// null.
void Release(float*& p)
{
    delete[] p;
    p = nullptr;
}

}  // namespace

// The order of the steps matters: the arrays are loaded in physical values, the attenuation is
// prepared from them, and only then are they overwritten in place by the scaled coefficients.
// Returns 0, or the code of the first step that fails, leaving the arrays as they stood at that
// point.
int CCalc3D::InitModel()
{
    const int method = m_pApp->m_nMethod;
    // Methods are compared by order, so the position of a method's number decides which arrays it
    // must have.
    const bool elastic = method >= METHOD_ELASTIC;
    const bool anisotropic = method >= METHOD_ORTHORHOMBIC;
    // A named Q file needs its array too: loading would write through null.
    // So does a named anisotropy file: without its array the constant would
    // stand for the file's values unnoticed.
    const CKelvoAppSettings& app = *m_pApp;
    bool anisMissing = false;
    if (anisotropic) {
        const struct {
            const CString& file;
            const float* array;
        } named[] = {{app.m_strAnisEpsilon, m_pEpsilon}, {app.m_strAnisDelta, m_pDelta},
                     {app.m_strAnisGamma, m_pGamma},     {app.m_strAnisAzimuth, m_pAngleAzimuth},
                     {app.m_strAnisPhi, m_pAnglePhi}};
        for (const auto& n : named)
            anisMissing = anisMissing || (n.file.GetLength() > 0 && !n.array);
    }
    if (!m_pVp || !m_pDensity || (elastic && !m_pVs) || (app.m_strModelQ.GetLength() > 0 && !m_pQ) || anisMissing) {
        u_Error("Error! Memory allocation error. Model cubes were not initialized.\n");
        return RC_NO_TEMP_MEMORY;
    }

    // Components; the density array is the scratch of all others and is
    // loaded last.
    int rc = LoadModelComponent(0, app.m_strModelP, nullptr, m_pVp, m_pDensity);
    // Needs the P velocity already loaded: without an S file the values are derived from it, and
    // with one each value is limited to Vp / sqrt(2).
    if (rc == 0 && elastic)
        rc = LoadModelComponent(1, app.m_strModelS, m_pVp, m_pVs, m_pDensity);
    if (rc == 0 && anisotropic) {
        // FileAnisAzimuth holds the tilt angle, FileAnisPhi the azimuth.
        const struct {
            int code;
            const CString& file;
            float* array;
        } anis[] = {
            {10, app.m_strAnisEpsilon, m_pEpsilon}, {11, app.m_strAnisDelta, m_pDelta},
            {12, app.m_strAnisGamma, m_pGamma},     {13, app.m_strAnisAzimuth, m_pAngleAzimuth},
            {14, app.m_strAnisPhi, m_pAnglePhi},
        };
        // An unnamed file has to be skipped here, because with no P velocity to derive from
        // LoadModelComponent would return RC_MODEL_MISSING. Where the array is null as well,
        // ConvertAnisotropic uses the constant.
        for (const auto& a : anis)
            if (rc == 0 && a.file.GetLength() > 0)
                rc = LoadModelComponent(a.code, a.file, nullptr, a.array, m_pDensity);
    }
    if (rc == 0 && app.m_strModelQ.GetLength() > 0)
        rc = LoadModelComponent(100, app.m_strModelQ, nullptr, m_pQ, m_pDensity);
    // With a null scratch LoadModelComponent allocates its own buffer. Loading density any earlier
    // would lose it, as each other component clears and refills this array.
    if (rc == 0)
        rc = LoadModelComponent(2, app.m_strModelD, m_pVp, m_pDensity, nullptr);
    if (rc != 0)
        return rc;

    rc = app.m_nGroupSize >= 2 ? ValidateSurveyGeometryDistributed() : ValidateSurveyGeometryShared();
    if (rc != 0)
        return rc;
    // The back-end reads one fault tensor per source cell.
    if (m_nSourceType == SOURCE_FAULT_SLIP && m_vFaultTensors.size() != m_vSourceCells.size()) {
        u_Error("Error! Shot #%d: Unexpected inconsistency (wrong excitement points count => %d!=%d) \n", m_nShot,
                (int)m_vSourceCells.size(), (int)m_vFaultTensors.size());
        return RC_SURVEY_LISTS;
    }
    rc = MakeSurface();
    if (rc == 0)
        rc = MakeSurfaceBottomDistributed();
    if (rc != 0)
        return rc;

    // Q is either consumed by the relaxation set-up and freed, even when that fails, or turned in
    // place into damping factors. Both happen while velocities and density still hold their loaded
    // values.
    if (m_nViscoL >= 1) {
        rc = PrepareViscoElasticModel();
        Release(m_pQ);
        if (rc != 0)
            return rc;
    } else if (m_pQ) {
        MakeQualityDamping();
    }

    try {
        if (m_bPML)
            InitPMLProfile();
        InitSpongeTable();
        // The velocity scale cancels when a stiffness coefficient meets a density coefficient,
        // leaving (v * dt / step)^2. With dt = 0.001, step = 10 and vp = 2000, r is 0.0001 and the
        // product is 2000^2 * 0.0001^2 = 0.04, whatever the density.
        const double r = (1.0 / m_dStep) * m_dDt;
        const float U = (float)(r / kVelocityScale);
        const float Bs = (float)(r * kVelocityScale);
        if (anisotropic) {
            ConvertAnisotropic(U, Bs);
            // The stiffness arrays now carry the material. Freeing must wait until the conversion
            // has read every cell, and the nulled pointers make the dumps below skip these arrays.
            for (float** p : {&m_pVp, &m_pVs, &m_pEpsilon, &m_pDelta, &m_pGamma, &m_pAngleAzimuth, &m_pAnglePhi})
                Release(*p);
        } else {
            ConvertIsotropic(U, Bs);
        }
    } catch (const std::exception&) {
        // The conversion loops run in parallel; no single cell is known.
        u_Error("Error! Memory access error in CCalc3D::InitModel() (z,y,x)=(%d,%d,%d).\n", -1, -1, -1);
        return RC_FAILED;
    }

    // Works on the scaled coefficients, and the step limit is checked afterwards so that it sees
    // them as smoothing left them.
    SmoothModel();
    rc = CheckStepLimit();
    if (rc != 0)
        return rc;

    // These dumps hold the converted arrays despite their titles: for the isotropic methods
    // "P-Wave Velocity" is built from vp^2 * rho * U, and "Density" from Bs / rho. The loaded
    // values go to the "-orig" files written by LoadModelComponent.
    if (app.m_bDebug) {
        const struct {
            const char* format;
            const float* array;
        } dumps[] = {
            {"%sDebugModel(P-Wave Velocity)(%d)-calc.sgy", m_pVp},
            {"%sDebugModel(Density)(%d)-calc.sgy", m_pDensity},
            {"%sDebugModel(S-Wave Velocity)(%d)-calc.sgy", m_pVs},
            {"%sDebugModel(Quality)(%d)-calc.sgy", m_pQ},
        };
        for (const auto& d : dumps) {
            if (!d.array)
                continue;
            CString path;
            path.Format(d.format, (const char*)app.m_strOutputDir, app.m_nNode);
            Save3D_data(path, d.array, true);
        }
    }
    return 0;
}

// Overwrites Q with its factor, so it must run once per load; a second pass would take the factors
// for Q values.
void CCalc3D::MakeQualityDamping()
{
    const double dt = m_dDt, f = m_Signal.m_dFrequency;
    const uint64_t nxy = (uint64_t)m_nNx * m_nNy;
    float* q = m_pQ;
#pragma omp parallel for schedule(static)
    // Each thread owns whole z planes and writes only their cells, so no locking is needed. The
    // 64-bit nxy makes the cell index 64-bit as well.
    for (int iz = 0; iz < m_nNz; ++iz) {
        for (uint64_t c = iz * nxy; c < (iz + 1) * nxy; ++c)
            q[c] = QualityDampingFactor(q[c], dt, f);
    }
}

void CCalc3D::ConvertIsotropic(float U, float Bs)
{
    const uint64_t nxy = (uint64_t)m_nNx * m_nNy;
    float* vpA = m_pVp;
    float* vsA = m_pVs;
    float* rhoA = m_pDensity;
#pragma omp parallel for schedule(static)
    for (int iz = 0; iz < m_nNz; ++iz) {
        for (uint64_t c = iz * nxy; c < (iz + 1) * nxy; ++c) {
            // Copied before the writes below, since the S branch still needs the unscaled density
            // after rhoA[c] has been replaced.
            const float vp = vpA[c], rho = rhoA[c];
            if (vp > 0 && rho > 0) {
                vpA[c] = (vp * vp) * rho * U;
                rhoA[c] = Bs / rho;
            } else {
                // A cell without material gets zero for both coefficients, which also avoids
                // dividing by a zero density.
                vpA[c] = 0;
                rhoA[c] = 0;
            }
            // Null for methods that need no S velocity. Zero stays zero, and loading has already
            // limited vs to 0 wherever vp is 0.
            if (vsA) {
                const float vs = vsA[c];
                if (vs > 0)
                    vsA[c] = vs * ((rho * vs) * U);
            }
        }
    }
}

namespace {

// Orthorhombic orientation: the angle folded into 0..180, then 90 in
// 45..135 and 0 elsewhere.
float FoldOrthoAngle(float a)
{
    // fmod keeps the sign of its argument, hence the shift below: -60 becomes 120 and gives 90,
    // while -30 becomes 150 and gives 0.
    double d = std::fmod((double)a, 180.0);
    if (d < 0)
        d += 180;
    return (d >= 45 && d < 135) ? 90.0f : 0.0f;
}

}  // namespace

// Forms the stiffness matrix with FormA only when the material differs from the last one formed by
// the same thread, then writes the scaled elements to whichever coefficient arrays exist.
// Velocities, density and angles must still be unscaled on entry; density is replaced cell by
// cell.
void CCalc3D::ConvertAnisotropic(float U, float Bs)
{
    const uint64_t nxy = (uint64_t)m_nNx * m_nNy;
    const int method = m_pApp->m_nMethod;
    const bool debug = m_pApp->m_bDebug;
    const float* cst = m_pApp->m_fAnisConst;
    // The order must match k9 below, as c12 must match k12; the copy loops pair them by index.
    float* const c9[9] = {m_pC11, m_pC12, m_pC13, m_pC22, m_pC23, m_pC33, m_pC44, m_pC55, m_pC66};
    float* const c12[12] = {m_pC14, m_pC15, m_pC16, m_pC24, m_pC25, m_pC26,
                            m_pC34, m_pC35, m_pC36, m_pC45, m_pC46, m_pC56};
    // Positions of those coefficients in FormA's upper triangle.
    static const int k9[9] = {0, 1, 2, 6, 7, 11, 15, 18, 20};
    // Rows of the triangle start at 0, 6, 11, 15, 18 and 20. C34 is thus one past C33 at 11,
    // giving 12, and C46 is two past C44 at 15, giving 17.
    static const int k12[12] = {3, 4, 5, 8, 9, 10, 12, 13, 14, 16, 17, 19};
    const bool full = m_pC14 != nullptr;

#pragma omp parallel
    {
        // Private to each thread, like A. Loading zeroes P velocities below 100, so a thread's
        // first material cell differs from these zeros by more than 1 and A is formed before it is
        // used.
        float last[8] = {0, 0, 0, 0, 0, 0, 0, 0};  // vp, vs, rho, eps, del, gam, alpha, phi
        float A[21] = {0};
        // The constants list phi before alpha, the reverse of last[]. These are per-thread copies
        // because cells with an array overwrite them.
        float eps = cst[0], del = cst[1], gam = cst[2], phi = cst[3], alpha = cst[4];
#pragma omp for schedule(static)
        for (int iz = 0; iz < m_nNz; ++iz) {
            for (uint64_t c = iz * nxy; c < (iz + 1) * nxy; ++c) {
                const float vp = m_pVp[c], vs = m_pVs ? m_pVs[c] : 0.0f, rho = m_pDensity[c];
                // Written as a negated test so that a NaN also counts as no material. The cell
                // leaves last and A alone, so the same material beyond a gap is not formed again.
                if (!(vp > 0 && rho > 0)) {
                    for (float* a : c9)
                        if (a)
                            a[c] = 0;
                    for (float* a : c12)
                        if (a)
                            a[c] = 0;
                    m_pDensity[c] = 0;
                    continue;
                }
                if (m_pEpsilon) eps = m_pEpsilon[c];
                if (m_pDelta) del = m_pDelta[c];
                if (m_pGamma) gam = m_pGamma[c];
                if (m_pAngleAzimuth) alpha = m_pAngleAzimuth[c];
                if (m_pAnglePhi) phi = m_pAnglePhi[c];
                // Folding a constant again at each cell is harmless: 0 stays 0 and 90 stays 90.
                if (method == METHOD_ORTHORHOMBIC) {
                    phi = FoldOrthoAngle(phi);
                    alpha = FoldOrthoAngle(alpha);
                }
                // The comparison is with the material A was formed from, not with the previous
                // cell, so small steps cannot add up unnoticed. For vp of 2000, 2000.6 and 2001.2,
                // the second cell reuses A and the third forms it anew.
                const bool changed = std::fabs(vp - last[0]) > 1 || std::fabs(vs - last[1]) > 1 ||
                                     std::fabs(rho - last[2]) > 1 ||
                                     std::fabs((double)(eps - last[3])) > 0.0001 ||
                                     std::fabs((double)(del - last[4])) > 0.0001 ||
                                     std::fabs((double)(gam - last[5])) > 0.0001 ||
                                     std::fabs((double)(alpha - last[6])) > 0.001 ||
                                     std::fabs((double)(phi - last[7])) > 0.001;
                if (changed) {
                    FormA(0, 0, rho, vp, vs, eps, del, gam, alpha, phi, 0, nullptr, nullptr, nullptr, nullptr, A);
                    const float in[8] = {vp, vs, rho, eps, del, gam, alpha, phi};
                    std::copy(in, in + 8, last);
                    // Printed from inside the parallel loop, so lines of different threads can
                    // come in any order. The elements are shown divided by 1e9.
                    if (debug) {
                        const double z = m_cubeGrid.z0 + iz * m_dStep;
                        double g[21];
                        for (int k = 0; k < 21; ++k)
                            g[k] = A[k] / 1e9;
                        if (full)
                            u_Print("\npA=%p, z=%g, vp=%g, vs=%g, den=%g, eps=%g, del=%g, gam=%g, alp=%g, Phi=%g, "
                                    "\nA[]=(\n%15g, %15g, %15g, %15g, %15g, %15g, \n%15g, %15g, %15g, %15g, %15g, "
                                    "\n%15g, %15g, %15g, %15g, \n%15g, %15g, %15g, \n%15g, %15g, \n%15g) \n",
                                    (void*)A, z, vp, vs, rho, eps, del, gam, alpha, phi, g[0], g[1], g[2], g[3],
                                    g[4], g[5], g[6], g[7], g[8], g[9], g[10], g[11], g[12], g[13], g[14], g[15],
                                    g[16], g[17], g[18], g[19], g[20]);
                        else
                            u_Print("pA=%p, z=%g, vp=%g, vs=%g, den=%g, eps=%g, del=%g, gam=%g, alp=%g, Phi=%g, "
                                    "A[]=(%g, %g, %g, %g, %g, %g, %g, %g, %g)\n",
                                    (void*)A, z, vp, vs, rho, eps, del, gam, alpha, phi, g[0], g[1], g[2], g[6],
                                    g[7], g[11], g[15], g[18], g[20]);
                    }
                }
                // A itself stays unscaled because later cells may reuse it; U is applied on the
                // way out.
                for (int k = 0; k < 9; ++k)
                    if (c9[k])
                        c9[k][c] = A[k9[k]] * U;
                if (full)
                    for (int k = 0; k < 12; ++k)
                        if (c12[k])
                            c12[k][c] = A[k12[k]] * U;
                // Uses the cell's own density even when A was reused from a neighbour within the
                // tolerances.
                m_pDensity[c] = Bs / rho;
            }
        }
    }
}
