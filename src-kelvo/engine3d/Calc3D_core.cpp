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
