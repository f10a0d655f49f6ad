#include "driver/KelvoApp.h"

#include "engine3d/CCalc3D.h"

CKelvoApp::~CKelvoApp()
{
    delete m_pCalc3D;
    m_pCalc3D = nullptr;
    // The 1D engine object is created and released with the 1D mode.
    m_pCalc1D = nullptr;
}
