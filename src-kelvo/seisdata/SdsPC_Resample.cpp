// Reading one trace resampled linearly onto another axis.

#include <cmath>
#include <new>

#include "foundation/console.h"
#include "seisdata/SdsInternal.h"
#include "seisdata/SdsPC.h"

using sds_internal::ToIntOr;

// Fills out with the trace at start, start + step and so on. out must hold the rounded sample
// count, and work, when given, must hold the source sample count, not the output count. Once sizes
// are known out is zeroed, so later failures leave zeros.
bool CSdsPC::GetTrace(int i, float* out, double* axis, float* work, float threshold)
{
    const double start = axis[0], stop = axis[1], step = axis[2];
    int nOut = step == 0 ? 1 : ToIntOr((stop - start) / step + 1.5, 0);
    if (nOut <= 0)
    {
        u_Print("----- GetTrace failed: tracelenR=%d <= 0.\n\n", nOut);
        return false;
    }
    for (int k = 0; k < nOut; k++) out[k] = 0;

    const double s0 = m_traseParam[0], s1 = m_traseParam[1], ds = m_traseParam[2];
    int nS = 0;
    if (m_pSR && m_nTraceCount > 0 && s1 > s0 && ds > 0) nS = ToIntOr((s1 - s0) / ds + 1.5, 0);
    // An identical axis goes straight to the plain read, where threshold plays no part.
    if (start == s0 && stop == s1 && step == ds) return GetTrace(i, out, nS);
    if (nS <= 0)
    {
        u_Print("----- GetTrace failed: tracelen=%d <= 0.\n\n", nS);
        return false;
    }
    float* own = nullptr;
    float* src = work;
    if (!src)
    {
        own = new (std::nothrow) float[nS];
        if (!own)
        {
            u_Print("----- Memory allocation error in GetTrace: new float[%d].\n\n", nS);
            return false;
        }
        src = own;
    }
    if (!GetTrace(i, src, nS))
    {
        delete[] own;
        return false;
    }

    // The smaller bias drops a last position beyond stop: 0 to 10 by 4 clears four slots but fills
    // three.
    int count = step == 0 ? 1 : ToIntOr((stop - start) / step + 1.1, 0);
    if (count > nOut) count = nOut;
    double u = start;
    for (int k = 0; k < count; k++, u += step)
    {
        double x = (u - s0) / ds;
        // Outside the source axis the output stays 0; the first sample also
        // answers positions within 1/100 of a step before it.
        if (!(x < nS) || x <= -0.01) continue;
        int j = x < 0 ? 0 : (int)x;
        // The last sample also answers up to a step past it, which keeps src[j + 1] in bounds.
        // Copied samples skip the threshold test; at x = 2.25 the blend is 0.75 of sample 2 plus
        // 0.25 of sample 3.
        if (x == j || std::fabs(x - j) < 0.01 || j == nS - 1)
            out[k] = src[j];
        else if (threshold > 0 && (src[j] < threshold || src[j + 1] < threshold))
            out[k] = 0;
        else
            out[k] = (float)(src[j + 1] * (x - j) + src[j] * (j + 1 - x));
    }
    delete[] own;
    return true;
}
