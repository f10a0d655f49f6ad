#pragma once
#include "foundation/CString.h"
#include "foundation/taskfile.h"

class CKelvoAppSettings;

// The source wavelet: its settings from [Source] and its samples at the
// engine's time step. The owning engine releases the samples.
class CSignal3D {
public:
    CString m_strFile;        // [Source] File; empty = Ricker pulse
    double m_dFrequency;      // [Source] Frequency, Hz
    float* m_pSamples;        // scaled samples, one per time step
    int m_nSamples;
    int m_nSignal;            // [Source] Signal
    double m_dT0;             // [Source] t0, s
    CKelvoAppSettings* m_pApp;

    explicit CSignal3D(CKelvoAppSettings* app = nullptr);
    ~CSignal3D();
    CSignal3D(const CSignal3D&) = delete;
    CSignal3D& operator=(const CSignal3D&) = delete;

    int LoadParamsFromIniFile(CTaskLines& lines);
    void FreeSamples();

    // Makes the samples at time step dt, each multiplied by scale: the
    // Ricker pulse, or the wavelet of m_strFile (zeroCode refuses one whose
    // samples are all zero). timeStart gets the time of the first sample.
    // Returns 0 or a result code after its message.
    int Build(double dt, float scale, int zeroCode, double& timeStart);
};
