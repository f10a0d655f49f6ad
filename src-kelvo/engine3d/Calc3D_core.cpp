/*
 * Keeps one shot's source and receiver lists and obtains the model and PML arrays through an
 * allocator passed in by the caller. The method and the settings decide which model arrays are
 * requested. Both allocation routines stop asking at the first failure and return false, leaving
 * what they already obtained in the members.
 */
#include "engine3d/CCalc3D.h"

const char* const g_szTimeHuman[2] = {"max energy", "max divergence"};
const char* const g_szTimePostfix[2] = {"MaxEnergy", "MaxDiv"};

CCalc3D::CCalc3D(CKelvoAppSettings& app) : m_Signal(&app), m_pApp(&app)
{
    // Points and cubes start unset (-9999.25) by their own construction;
    // the wavelet starts at 20 Hz.
}

// The back-end's destructor has released the arrays; the engine's own
// lists and the wavelet release themselves.
CCalc3D::~CCalc3D() = default;

void CCalc3D::ClearShotLists()
{
    m_vSourceCells.clear();
    m_vReceiverCells.clear();
    m_vSourcePoints.clear();
    m_vReceivers.clear();
    m_vRcvInline.clear();
    m_vRcvCrossline.clear();
    m_vRcvTraceId.clear();
    m_vRcvFileId.clear();
}

// All six lists grow together, so index t is the same trace in each; the group merge counts
// m_vReceiverCells and reads the others up to that count.
void CCalc3D::AppendReceiver(uint64_t cell, const C3DPointR& pt, int nInline, int nCrossline, int nTraceId,
                             int nFileId)
{
    m_vReceiverCells.push_back(cell);
    m_vReceivers.push_back(pt);
    m_vRcvInline.push_back(nInline);
    m_vRcvCrossline.push_back(nCrossline);
    m_vRcvTraceId.push_back(nTraceId);
    m_vRcvFileId.push_back(nFileId);
}

bool CCalc3D::AllocateModelArrays(const ArrayAlloc& alloc)
{
    const METHODARRAYS need = MethodArrays(m_pApp->m_nMethod);
    // Casting first keeps the product in 64 bits: 2000 x 2000 x 1000 cells is 4,000,000,000,
    // beyond a 32-bit int.
    const uint64_t cells = (uint64_t)m_nNx * m_nNy * m_nNz;
    const int nz = m_nNz;
    bool ok = alloc(m_pVp, cells, nz, false) && alloc(m_pDensity, cells, nz, true);
    if (ok && m_nViscoL > 0) {
        float* v = nullptr;
        ok = alloc(v, cells * 3 * (uint64_t)m_nViscoL, nz, false);
        m_pVisco = reinterpret_cast<TViscoM*>(v);
    }
    if (m_pApp->m_strModelQ.GetLength() > 0)
        ok = ok && alloc(m_pQ, cells, nz, false);
    if (need.sVelocity)
        ok = ok && alloc(m_pVs, cells, nz, false);
    if (need.anisotropy) {
        const std::pair<float**, const CString*> anis[] = {
            {&m_pEpsilon, &m_pApp->m_strAnisEpsilon}, {&m_pDelta, &m_pApp->m_strAnisDelta},
            {&m_pGamma, &m_pApp->m_strAnisGamma}, {&m_pAngleAzimuth, &m_pApp->m_strAnisAzimuth},
            {&m_pAnglePhi, &m_pApp->m_strAnisPhi}};
        // A parameter with an empty setting is not requested.
        for (const auto& a : anis)
            if (a.second->GetLength() > 0)
                ok = ok && alloc(*a.first, cells, nz, false);
    }
    for (int i = 0; i < need.stiffness; ++i)
        ok = ok && alloc(this->*kStiffnessArrays[i], cells, nz, true);
    return ok;
}

bool CCalc3D::AllocatePmlProfiles(const ArrayAlloc& alloc)
{
    const uint64_t face[3] = {m_nPmlCellsX, m_nPmlCellsY, m_nPmlCellsZ};
    const int planes[3] = {m_nNz, m_nNz, m_nPml};
    bool ok = true;
    // i / 8 picks the axis: profiles 0-7 take the X size, 8-15 Y and 16-23 Z, so the order of
    // kPmlProfiles matters.
    for (int i = 0; i < 24; ++i)
        ok = ok && alloc(this->*kPmlProfiles[i], face[i / 8], planes[i / 8], false);
    return ok;
}
