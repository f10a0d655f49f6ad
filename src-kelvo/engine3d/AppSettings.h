#pragma once
// The application's settings as the engines and back-ends see them. The
// application object (driver/KelvoApp.h) derives from this class and fills
// it from the task file; the lower layers read it through their m_pApp.

#include <cstdint>

#include "engine3d/codes.h"
#include "foundation/CString.h"
#include "seisdata/Survey3D.h"

class CCalc3D;

class CKelvoAppSettings {
public:
    int m_nMethod = METHOD_ACOUSTIC;
    CSurvey3D m_Survey;
    CCalc3D* m_pCalc3D = nullptr;  // owned by the application object

    int m_nFirstShot = 0;
    int m_nStartShot = 0;
    int m_nLastShot = 0;
    bool m_bUseShotId = false;
    bool m_bShotsByCoords = false;

    CString m_strOutputDir;  // ends in '/' or '\' when not empty
    CString m_strModelP;
    CString m_strModelS;
    CString m_strModelD;
    CString m_strModelQ;
    CString m_strGeometry;
    CString m_strAnisEpsilon;
    CString m_strAnisDelta;
    CString m_strAnisGamma;
    CString m_strAnisPhi;      // azimuth angle
    CString m_strAnisAzimuth;  // tilt angle
    float m_fAnisConst[5] = {0, 0, 0, 0, 0};
    bool m_bModelUseElevation = false;

    double m_dTraceT0 = 0;  // [Survey] t0, s
    double m_dTraceDt = 0;  // [Survey] dt, s
    double m_dTraceT1 = 0;  // [Survey] t1, s
    int m_nSmoothModel = 2;
    int m_nThreads = 0;

    double m_dMemAvailMB = 0;   // written by an estimate-only allocation
    double m_dMemNeededMB = 0;

    bool m_bUseCUDA = false;
    int m_nGPUCount = 0;
    int m_nDevice = 0;
    int m_nCurrentShot = 0;
    int m_nNode = 0;
    int m_nSize = 0;
    int m_nGroupSize = 0;  // below 2: the process computes its shots alone
    int m_nGroupRank = 0;
    bool m_bBigSeismogram = false;
    bool m_bRecovery = false;
    bool m_bDebug = false;
    bool m_bParanoid = false;
    bool m_bMerge = true;
    bool m_bMergeOnly = false;
    int m_nMemoryLimit = 0;   // MB
    int m_nHostMemoryGB = 0;
    int m_nGpuMemoryGB = 0;

    CKelvoAppSettings() = default;
    CKelvoAppSettings(const CKelvoAppSettings&) = delete;
    CKelvoAppSettings& operator=(const CKelvoAppSettings&) = delete;

    // Samples per recorded trace: int((t1 - t0)/dt + 0.5) + 1.
    int GetSeismogramTraceLen() const;
    // The time of the last of traceLen samples: t0 + (traceLen - 1) dt. The
    // trace length rounds to the nearest sample, so it may lie after t1.
    double LastRecordingTime(uint64_t traceLen) const;
    // Refuses, with a message naming the keys, a recording the engines
    // cannot make: an interval finer than the time step meshDt (a step
    // records one sample at most) or more samples than a SEG-Y trace holds.
    // Settings not yet valid are left to the engines' own checks. 0 or -1.
    int CheckRecording(double meshDt) const;
    // "BigSeis-<node>(<shot>).bin" in the working directory.
    CString GetBigSeisFileName() const;
    // The method banner between two ruled lines.
    void PrintModelingMethod() const;
};
