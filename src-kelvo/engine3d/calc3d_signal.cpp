// The source wavelet: [Source] settings and the samples of each shot.
#include <cmath>
#include <cstdio>
#include <vector>

#include "engine3d/CCalc3D.h"
#include "engine3d/grid_index.h"
#include "foundation/console.h"
#include "seisdata/SdsPC.h"

// Produces the source wavelet, sampled at the time step dt. LoadParamsFromIniFile reads the
// settings, and GenerateSignal then either evaluates a Ricker formula, when no file is named, or
// has ReadFileWavelet resample a recorded trace. Both branches apply the same scale and set
// m_dTimeStart, the time of the first sample. The sample array belongs to CSignal3D, which
// releases it in its destructor and before each new generation.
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
    // Nulling the pointer makes repeated calls harmless. m_nSamples is not touched here, so
    // GenerateSignal clears it itself.
    delete[] m_pSamples;
    m_pSamples = nullptr;
}

int CSignal3D::LoadParamsFromIniFile(CTaskLines& lines)
{
    char file[255] = "";
    get_parameter_string(lines, "[Source]", "File", file, sizeof(file));
    m_strFile = file;

    m_dFrequency = 0;
    get_parameter_double(lines, "[Source]", "Frequency", &m_dFrequency);
    // The formula needs a frequency of at least 1. With a file, a lower or absent one is accepted,
    // and GenerateSignal estimates it from the wavelet.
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

namespace {

// The middle trace of a wavelet file resampled to the time step dt, with its
// extreme values. Returns 0 or a result code after its message.
struct FileWavelet {
    std::vector<float> samples;
    int iMin = 0, iMax = 0, iMaxAbs = 0;
    float fMaxAbs = 0;
    double tFirst = 0;
};

int ReadFileWavelet(const CString& path, double dt, FileWavelet& out)
{
    CSdsPC file;
    if (!file.OnOpen((const char*)path, 0, 0, 0, 0)) {
        u_Error("Error! Unable to open file %s containing signal shape.\n", (const char*)path);
        return RC_FILE_OPEN;
    }
    if (file.m_pSR == nullptr || file.m_nTraceLen <= 0 || file.m_nTraceCount <= 0) {
        u_Error("Error! Unexpected trace len (%d) in file %s containing signal shape.\n", file.m_nTraceLen,
                (const char*)path);
        return RC_FILE_OPEN;
    }
    // The factor 0.001 turns the file's milliseconds into the seconds dt is given in.
    const double tFirst = file.m_traseParam[0] * 0.001;
    const double tLast = file.m_traseParam[1] * 0.001;
    const double step = file.m_traseParam[2] * 0.001;
    out.tFirst = tFirst;
    // A sample interval that is not positive cannot be resampled.
    if (tFirst > tLast || std::fabs(tLast - tFirst) > 1 || !(step > 0)) {
        u_Error("Error! Unexpected signal length %g..%g.\n", tFirst, tLast);
        return RC_SIGNAL_SPAN;
    }
    int nSamples = 0;
    // Ten samples of slack follow the span: 0 to 0.1 s at dt = 0.001 gives 110. Those past the
    // trace end stay zero and are trimmed in GenerateSignal.
    if (!TruncToInt((tLast - tFirst) / dt + 10, nSamples)) {
        u_Error("Error! Too many signal samples for the time step dt=%g.\n", dt);
        return RC_BAD_DT;
    }
    const int len = file.m_nTraceLen;
    std::vector<float> trace((size_t)len);
    const int middle = file.m_nTraceCount / 2;
    if (!file.GetTrace(middle, trace.data(), len)) {
        u_Error("Error! Unable to read trace %d of file %s containing signal shape.\n", middle,
                (const char*)path);
        return RC_FILE_OPEN;
    }

    out.samples.assign((size_t)nSamples, 0.0f);
    float fMin = 0, fMax = 0;
    bool first = true;
    for (int i = 0; i < nSamples; ++i) {
        const double x = i * dt / step;
        float v;
        if (x <= 0) {
            v = trace[0];
        } else if (x >= len - 1) {
            continue;  // beyond the trace end: stays 0, takes no part
        } else {
            // Here 0 < x < len - 1, so both neighbours lie inside the trace. With dt = 0.0005 and
            // step = 0.002, sample 3 has x = 0.75 and takes 0.75 of trace[1] plus 0.25 of
            // trace[0].
            const double fl = std::floor(x), ce = std::ceil(x);
            const double frac = x - fl;
            double value = trace[(size_t)ce] * frac + (1 - frac) * trace[(size_t)fl];
            if (std::fabs(value) < 1e-20)
                value = 0;
            v = (float)value;
        }
        out.samples[(size_t)i] = v;
        // The extremes start from the first sample, not from zero, so a wavelet of one sign still
        // gets its true minimum and maximum.
        if (first) {
            fMin = fMax = v;
            out.fMaxAbs = std::fabs(v);
            out.iMin = out.iMax = out.iMaxAbs = i;
            first = false;
            continue;
        }
        if (v < fMin) {
            fMin = v;
            out.iMin = i;
        }
        if (v > fMax) {
            fMax = v;
            out.iMax = i;
        }
        if (std::fabs(v) > out.fMaxAbs) {
            out.fMaxAbs = std::fabs(v);
            out.iMaxAbs = i;
        }
    }
    // An all-zero wavelet would be divided by zero when normalised.
    if (!(out.fMaxAbs > 0)) {
        u_Error("Error! The signal shape in file %s holds only zero samples.\n", (const char*)path);
        return RC_FILE_OPEN;
    }
    return 0;
}

}  // namespace

int CCalc3D::GenerateSignal()
{
    // Old samples go first, so after any error return the signal is empty rather than left over
    // from an earlier call.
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
    // For example, dt = 0.001 and h = 10 give 1e9 * 0.001 / 1000 = 1000.
    const float scale = (float)(1e9 * dt / (h * h * h));

    if (m_Signal.m_strFile.GetLength() == 0) {
        const double f = m_Signal.m_dFrequency;
        // The wavelet covers two periods either side of its peak at t = 0. At f = 20 and dt =
        // 0.001 it starts at -0.1 s and has 201 samples.
        m_dTimeStart = -2 / f;
        int n = 0;
        if (!TruncToInt(-m_dTimeStart * 2 / dt + 1, n)) {
            u_Error("Error! Too many signal samples for the time step dt=%g.\n", dt);
            return RC_BAD_DT;
        }
        m_Signal.m_pSamples = new float[(size_t)n];
        m_Signal.m_nSamples = n;
        double t = m_dTimeStart;
        for (int i = 0; i < n; ++i) {
            const double w = (f * M_PI * t) * (f * M_PI * t);
            // Ricker shape, with a peak of 1 before scaling.
            float s = (float)((1 - 2 * w) * std::exp(-w));
            s *= scale;
            m_Signal.m_pSamples[i] = s;
            t += dt;
        }
        // The shift comes after the samples are computed, so t0 moves the wavelet in time without
        // changing its shape.
        if (m_Signal.m_dT0 != 0)
            m_dTimeStart -= m_Signal.m_dT0;
    } else {
        FileWavelet w;
        const int rc = ReadFileWavelet(m_Signal.m_strFile, dt, w);
        if (rc != 0)
            return rc;
        // The gap between minimum and maximum is taken as about a third of a period: 16 samples
        // apart at dt = 0.001 gives 1 / (0.003 * 17), about 19.6. The + 1 keeps the divisor above
        // zero.
        if (m_Signal.m_dFrequency < 1)
            m_Signal.m_dFrequency = 1 / (3 * dt * (std::abs(w.iMax - w.iMin) + 1));
        // Without a positive t0, time zero falls on the sample of largest magnitude.
        if (m_Signal.m_dT0 > 0)
            m_dTimeStart = w.tFirst - m_Signal.m_dT0;
        else
            m_dTimeStart = -w.iMaxAbs * dt;
        size_t n = w.samples.size();
        // Drops the tail below a millionth of the peak. The scan stops at the peak at the latest,
        // since fMaxAbs is above zero.
        while (n > 0 && std::fabs(w.samples[n - 1]) < 1e-6 * w.fMaxAbs)
            --n;
        m_Signal.m_pSamples = new float[n > 0 ? n : 1];
        // Dividing by the peak magnitude gives a file wavelet the same peak size as the formula's,
        // whatever units the file uses.
        for (size_t i = 0; i < n; ++i)
            m_Signal.m_pSamples[i] = w.samples[i] / w.fMaxAbs * scale;
        m_Signal.m_nSamples = (int)n;
    }

    // The debug dump is written by node 1 alone, as time and scaled amplitude; if the file can't
    // be opened, it is skipped and the result is still 0.
    if (m_pApp->m_bDebug && m_pApp->m_nNode == 1) {
        CString name = m_pApp->m_strOutputDir;
        name += "signal3d.txt";
        FILE* fp = fopen((const char*)name, "w");
        if (fp) {
            double t = m_dTimeStart;
            for (int i = 0; i < m_Signal.m_nSamples; ++i) {
                fprintf(fp, "%g\t%g\n", t, m_Signal.m_pSamples[i]);
                t += dt;
            }
            fclose(fp);
        }
    }
    return 0;
}
