/*
 * Deletes both engine objects, whose full types delete needs; null is harmless.
 */
#include "driver/KelvoApp.h"

#include "engine1d/CCalc1D.h"
#include "engine3d/CCalc3D.h"

CKelvoApp::~CKelvoApp()
{
    delete m_pCalc3D;
    m_pCalc3D = nullptr;
    delete m_pCalc1D;
    m_pCalc1D = nullptr;
}
