// The source wavelet: [Source] settings and the samples of each shot.
#include <cmath>
#include <cstdio>
#include <vector>

#include "engine3d/CCalc3D.h"
#include "engine3d/file_wavelet.h"
#include "engine3d/grid_index.h"
#include "foundation/console.h"
#include "seisdata/SdsPC.h"

// Turns the source settings into the scaled samples that drive one shot. LoadParamsFromIniFile
// chooses between a wavelet file and a computed pulse and must run first; GenerateSignal then
// checks the grid steps, derives the amplitude scale and has Build fill the buffer. CSignal3D owns
// that buffer, and each rebuild frees the old one. Build also sets the time of the first sample,
// which goes back to the caller as the shot's start time.
CSignal3D::CSignal3D(CKelvoAppSettings* app)
    : m_dFrequency(20), m_pSamples(nullptr), m_nSamples(0), m_nSignal(0), m_dT0(0), m_pApp(app)
{
}

CSignal3D::~CSignal3D()
{
    FreeSamples();
}

void CSignal3D::FreeSamples()
{
    // The sample count is left as it was, so callers zero it themselves.
    delete[] m_pSamples;
    m_pSamples = nullptr;
}

int CSignal3D::LoadParamsFromIniFile(CTaskLines& lines)
{
    m_strFile.Empty();
    get_parameter_text(lines, "[Source]", "File", m_strFile);

    m_dFrequency = 0;
    get_parameter_double(lines, "[Source]", "Frequency", &m_dFrequency);
    // The frequency matters here only without a file; refusing values below 1 also keeps the -2 /
    // f in Build finite.
    if (m_strFile.GetLength() == 0 && m_dFrequency < 1) {
        u_Error("Error! No signal file specified and incorrect signal frequency parameter in tuntask.ini.\n");
        return 1;
    }
    if (m_strFile.GetLength() == 0) {
        m_nSignal = 0;
        get_parameter_int(lines, "[Source]", "Signal", &m_nSignal);
    }
    m_dT0 = 0;
    get_parameter_double(lines, "[Source]", "t0", &m_dT0);
    return 0;
}


int CCalc3D::GenerateSignal()
{
    m_Signal.FreeSamples();
    m_Signal.m_nSamples = 0;
    const double h = m_dStep, dt = m_dDt;
    // The sample count and scale need both steps; refuse them here as the
    // shot set-up does, before they are divided by.
    if (!(h > 0)) {
        u_Error("Error! Incorrect spacial steps dx=dy=dz=%g specified!\n", h);
        return RC_BAD_DX;
    }
    if (!(dt > 0)) {
        u_Error("Error! Incorrect time tact dt=%g specified!\n", dt);
        return RC_BAD_DT;
    }
    // With dt = 0.001 and h = 10 this gives 1e9 * 0.001 / 1000 = 1000.
    const float scale = (float)(1e9 * dt / (h * h * h));
    return m_Signal.Build(dt, scale, RC_FILE_OPEN, m_dTimeStart);
}

int CSignal3D::Build(double dt, float scale, int zeroCode, double& timeStart)
{
    FreeSamples();
    m_nSamples = 0;
    if (m_strFile.GetLength() == 0) {
        const double f = m_dFrequency;
        timeStart = -2 / f;
        int n = 0;
        // The pulse spans -2/f to 2/f: f = 20 and dt = 0.003 give 0.2 / 0.003 + 1 = 67.67, so 67
        // samples.
        if (!TruncToInt(-timeStart * 2 / dt + 1, n) || n < 1) {
            u_Error("Error! Too many signal samples for the time step dt=%g.\n", dt);
            return RC_BAD_DT;
        }
        m_pSamples = new float[(size_t)n];
        m_nSamples = n;
        double t = timeStart;
        for (int i = 0; i < n; ++i) {
            const double w = (f * M_PI * t) * (f * M_PI * t);
            float s = (float)((1 - 2 * w) * std::exp(-w));
            s *= scale;
            m_pSamples[i] = s;
            t += dt;
        }
        // Only the start time moves; the samples stay as computed, with their peak now near -t0.
        if (m_dT0 != 0)
            timeStart -= m_dT0;
    } else {
        FileWavelet w;
        const int rc = ReadFileWavelet(m_strFile, dt, m_dT0, zeroCode, m_dFrequency, w);
        if (rc != 0)
            return rc;
        timeStart = w.tStart;
        const size_t n = w.samples.size();
        // An empty wavelet still gets a non-null buffer, with a sample count of 0.
        m_pSamples = new float[n > 0 ? n : 1];
        for (size_t i = 0; i < n; ++i)
            m_pSamples[i] = w.samples[i] * scale;
        m_nSamples = (int)n;
    }

    if (m_pApp && m_pApp->m_bDebug && m_pApp->m_nNode == 1) {
        CString name = m_pApp->m_strOutputDir;
        name += "signal3d.txt";
        FILE* fp = fopen((const char*)name, "w");
        if (fp) {
            double t = timeStart;
            for (int i = 0; i < m_nSamples; ++i) {
                fprintf(fp, "%g\t%g\n", t, m_pSamples[i]);
                t += dt;
            }
            fclose(fp);
        }
    }
    return 0;
}
