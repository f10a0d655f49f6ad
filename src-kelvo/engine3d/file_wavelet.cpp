// A source wavelet read from a trace file, shared by the 3D and 1D engines.
#include "engine3d/file_wavelet.h"

#include <cmath>
#include <cstdlib>
#include <vector>

#include "engine3d/grid_index.h"
#include "engine3d/result_codes.h"
#include "foundation/console.h"
#include "seisdata/SdsPC.h"

// Turns the middle trace of a trace file into a source wavelet on the time step dt. The header
// times are checked before they size the output; one pass then interpolates the trace and finds
// its extremes. The frequency estimate and the start time come from the indices of those extremes,
// and only after that is the tail cut and the rest divided by the peak. The result is filled in on
// the way, so after a nonzero return it may be partly written.
int ReadFileWavelet(const CString& path, double dt, double t0, int zeroCode, double& f, FileWavelet& out)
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
    // The 10 extra samples reach past the trace end and stay 0 until the tail is cut: a span of
    // 0.2 s at dt = 0.001 gives about 210 samples. A dt of 0 makes the quotient infinite or NaN
    // and is refused here.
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
        // Position in file samples: with dt = 0.0005, step = 0.002 and i = 3, x is 0.75, so the
        // value is a quarter of trace[0] plus three quarters of trace[1].
        const double x = i * dt / step;
        float v;
        if (x <= 0) {
            v = trace[0];
        } else if (x >= len - 1) {
            continue;  // beyond the trace end: stays 0, takes no part
        } else {
            // Here x lies below len - 1, so the upper index is at most the last sample. For a
            // whole x both indices agree and frac is 0.
            const double fl = std::floor(x), ce = std::ceil(x);
            const double frac = x - fl;
            double value = trace[(size_t)ce] * frac + (1 - frac) * trace[(size_t)fl];
            if (std::fabs(value) < 1e-20)
                value = 0;
            v = (float)value;
        }
        out.samples[(size_t)i] = v;
        // The extremes start from the first sample, not from 0, so a wavelet of one sign still
        // gets its true minimum and maximum. Later ties keep the earliest index.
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
        return zeroCode;
    }
    // The distance between the extremes counts as a third of a period: indices 20 and 40 at dt =
    // 0.001 give 1 / (3 * 0.001 * 21), about 15.9. The + 1 keeps the divisor above 0 when both
    // indices agree.
    if (f < 1)
        f = 1 / (3 * dt * (std::abs(out.iMax - out.iMin) + 1));
    out.tStart = t0 > 0 ? out.tFirst - t0 : -out.iMaxAbs * dt;
    size_t n = out.samples.size();
    // The samples are not yet normalised, so the threshold is scaled by the peak. The peak sample
    // itself ends the loop, so iMaxAbs stays a valid index.
    while (n > 0 && std::fabs(out.samples[n - 1]) < 1e-6 * out.fMaxAbs)
        --n;
    out.samples.resize(n);
    for (float& v : out.samples)
        v /= out.fMaxAbs;
    return 0;
}

