#pragma once
// The application object: the one process-wide holder of the task settings,
// the survey and the engine objects. Its settings part is what the engines
// see (engine3d/AppSettings.h); this class adds what only the driver uses.

#include "engine3d/AppSettings.h"

class CCalc1D;

class CKelvoApp : public CKelvoAppSettings {
public:
    CCalc1D* m_pCalc1D = nullptr;  // owned 1D engine object

    CKelvoApp() = default;
    ~CKelvoApp();
};
