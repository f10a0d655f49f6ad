// The 1D engine's time loop: one trace per receiver on its model column,
// computed in batches by a team of threads and written by the main thread
// into the velocity and stress gathers.
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <new>
#include <vector>

#include <omp.h>

#include "engine1d/CCalc1D.h"
#include "engine3d/finite_samples.h"
#include "engine3d/grid_index.h"
#include "engine3d/recording_time.h"
#include "foundation/console.h"
#include "foundation/shared_ptr1.h"
#include "seisdata/SdsPC.h"

namespace {

const char* const kUnstable =
    "!!!WARNING: The calculation scheme is unstable: further calculations are impossible! Please decrease dt.\n";

const float kC1 = 75.0f / 64.0f;
const float kC2 = -25.0f / 384.0f;
const float kC3 = 3.0f / 640.0f;

}  // namespace

// ---- worker ----------------------------------------------------------------

CCalc1D_Worker::~CCalc1D_Worker()
{
    Free();
}

void CCalc1D_Worker::Free()
{
    delete[] m_pModulus;
    delete[] m_pTraceZ;
    m_pModulus = m_pBuoyancy = m_pQFactor = m_pVel = m_pStress = nullptr;
    m_pPmlAInt = m_pPmlBInt = m_pPmlAHalf = m_pPmlBHalf = m_pMemStress = m_pMemVel = nullptr;
    m_pTraceZ = m_pTraceC = nullptr;
}

void CCalc1D_Worker::Init(int n, int nTraceLen)
{
    Free();
    const size_t cn = (size_t)(n > 0 ? n : 0), tl = (size_t)(nTraceLen > 0 ? nTraceLen : 0);
    m_pModulus = new (std::nothrow) float[11 * cn + 1];
    m_pTraceZ = new (std::nothrow) float[2 * tl + 1];
    if (!m_pModulus || !m_pTraceZ) {
        Free();
        u_Error("Error! Unable allocate memory for calculation traces.\n");
        throw std::bad_alloc();
    }
    float* columns[11] = {};
    for (size_t c = 0; c < 11; ++c)
        columns[c] = m_pModulus + c * cn;
    m_pBuoyancy = columns[1];
    m_pQFactor = columns[2];
    m_pVel = columns[3];
    m_pStress = columns[4];
    m_pPmlAInt = columns[5];
    m_pPmlBInt = columns[6];
    m_pPmlAHalf = columns[7];
    m_pPmlBHalf = columns[8];
    m_pMemStress = columns[9];
    m_pMemVel = columns[10];
    m_pTraceC = m_pTraceZ + tl;
}

// ---- one trace ---------------------------------------------------------------

int CCalc1D::InitPMLProfile(const float* pM, const float* pB, float* pAInt, float* pBInt, float* pAHalf,
                            float* pBHalf) const
{
    const int n = m_nColumnLen, P = m_nPml;
    std::fill(pAInt, pAInt + n, 0.0f);
    std::fill(pBInt, pBInt + n, 0.0f);
    std::fill(pAHalf, pAHalf + n, 0.0f);
    std::fill(pBHalf, pBHalf + n, 0.0f);
    const double R = kCpmlReflection, f = m_Signal.m_dFrequency, dt = m_dDt, dz = m_dStep;
    const double c = (1 / dz) * dt;
    for (int i = 0; i < P; ++i) {
        const int cells[2] = {i + 3, n - 4 - i};
        for (int m : cells) {
            if (m < 0 || m >= n)
                continue;
            const double vp = (pM[m] > 0 && pB[m] > 0)
                                  ? std::sqrt(pM[m] / ((c * kVelocityScale / pB[m]) * (c / kVelocityScale)))
                                  : (double)pM[m];
            const double d0 = -1.5 * vp * std::log(R) / (dz * P);
            const double offsets[2] = {1.0, 0.5};
            float* A[2] = {pAInt, pAHalf};
            float* B[2] = {pBInt, pBHalf};
            for (int h = 0; h < 2; ++h) {
                const double e = (P + offsets[h] - i) / P;
                const double d = d0 * e * e, alpha = M_PI * f * (kCpmlShiftEdge - e);
                const double b = std::exp(-(d + alpha) * dt);
                const double a = d * ((double)(float)b - 1) / (d + alpha);
                B[h][m] = (float)b;
                A[h][m] = (float)a;
            }
        }
    }
    return 0;
}

namespace {

// One column and its fields as the time step reads them.
struct Column {
    int n, N, P;
    bool pml;
    const float* M;
    const float* B;
    const float* q;  // 1 where a cell is not damped
    float* v;
    float* s;
    float* ps;  // CPML memory of the stress update
    float* pv;  // CPML memory of the velocity update
    const float* aInt;
    const float* bInt;
    const float* aHalf;
    const float* bHalf;
    const float* sponge;
};

inline float StressD(const float* v, int m)
{
    return kC1 * (v[m + 1] - v[m]) + kC2 * (v[m + 2] - v[m - 1]) + kC3 * (v[m + 3] - v[m - 2]);
}

inline float VelocityD(const float* s, int m)
{
    return kC1 * (s[m] - s[m - 1]) + kC2 * (s[m + 1] - s[m - 2]) + kC3 * (s[m + 2] - s[m - 3]);
}

// A stress cell of the margins, where the CPML memory or the sponge act.
// False when the new stress is a NaN or an infinity (it overflowed).
inline bool StressEdgeCell(const Column& c, int m)
{
    float D = StressD(c.v, m);
    if (m < c.P + 3) {
        const float psi = c.bHalf[m] * c.ps[m] + c.aHalf[m] * D;
        c.ps[m] = psi;
        D = D + psi;
    } else if (c.n - 1 - m < c.P + 3) {
        const float psi = c.bInt[m] * c.ps[m] + c.aInt[m] * D;
        c.ps[m] = psi;
        D = D + psi;
    }
    float sp = D * c.M[m] + c.s[m];
    const int i = std::min(m, c.n - 1 - m);
    if (!c.pml && i < c.N) {
        c.s[m] = sp * c.sponge[i];
        c.v[m] = c.v[m] * c.sponge[i];
        sp = c.s[m];
    } else {
        c.s[m] = sp;
    }
    if (c.q[m] < 1) {
        sp = sp * c.q[m];
        c.s[m] = sp;
    }
    return !IsNonFiniteSample(sp);
}

inline void VelocityEdgeCell(const Column& c, int m)
{
    float D = VelocityD(c.s, m);
    if (m < c.P + 3) {
        c.pv[m] = c.bInt[m] * c.pv[m] + c.aInt[m] * D;
        D = D + c.pv[m];
    } else if (c.n - 1 - m < c.P + 3) {
        c.pv[m] = c.bHalf[m] * c.pv[m] + c.aHalf[m] * D;
        D = D + c.pv[m];
    }
    c.v[m] = D * c.B[m] + c.v[m];
}

// One time step of the scheme over cells 3 .. n-4; false when a stress
// value is a NaN or an infinity. The margins [3, e0) and [e1, n-3) take
// the CPML memory or sponge; the interior runs without them.
bool TimeStep(const Column& c, int e0, int e1)
{
    const int n = c.n;
    bool ok = true;
    for (int m = 3; m < e0; ++m)
        ok &= StressEdgeCell(c, m);
    {
        const float* M = c.M;
        const float* q = c.q;
        const float* v = c.v;
        float* s = c.s;
        bool finite = true;
        for (int m = e0; m < e1; ++m) {
            // q is 1 where the cell is not damped: the product is exact.
            const float sp = (StressD(v, m) * M[m] + s[m]) * q[m];
            s[m] = sp;
            finite &= !IsNonFiniteSample(sp);
        }
        ok &= finite;
    }
    for (int m = e1; m < n - 3; ++m)
        ok &= StressEdgeCell(c, m);
    if (!ok)
        return false;

    for (int m = 3; m < e0; ++m)
        VelocityEdgeCell(c, m);
    {
        const float* B = c.B;
        const float* s = c.s;
        float* v = c.v;
        for (int m = e0; m < e1; ++m)
            v[m] = VelocityD(s, m) * B[m] + v[m];
    }
    for (int m = e1; m < n - 3; ++m)
        VelocityEdgeCell(c, m);
    return true;
}

}  // namespace

int CCalc1D::CalculateTrace(int nTrace, CCalc1D_Worker& w) const
{
    if (!m_pReceivers || nTrace < 0 || nTrace >= (int)m_pReceivers->size())
        return RC_FAILED;
    const C3DPointR& rcv = (*m_pReceivers)[(size_t)nTrace];
    const int n = m_nColumnLen, N = m_nBorder, P = m_nPml;
    const size_t cn = (size_t)n;
    w.m_nTrace = nTrace;
    std::fill(w.m_pVel, w.m_pVel + cn, 0.0f);
    std::fill(w.m_pStress, w.m_pStress + cn, 0.0f);
    std::fill(w.m_pMemStress, w.m_pMemStress + cn, 0.0f);
    std::fill(w.m_pMemVel, w.m_pMemVel + cn, 0.0f);
    std::fill(w.m_pTraceZ, w.m_pTraceZ + 2 * m_nTraceLen, 0.0f);

    const CPointR xy(rcv.x, rcv.y);
    int j0 = N, jb = N;
    int rc = Get1DModel(COMP1D_VP, xy, w.m_pModulus, j0);
    if (rc != 0)
        return rc;
    if ((rc = Get1DModel(COMP1D_DENSITY, xy, w.m_pBuoyancy, jb)) != 0)
        return rc;
    if (m_bPML) {
        InitPMLProfile(w.m_pModulus, w.m_pBuoyancy, w.m_pPmlAInt, w.m_pPmlBInt, w.m_pPmlAHalf, w.m_pPmlBHalf);
    } else {
        std::fill(w.m_pPmlAInt, w.m_pPmlAInt + 4 * cn, 0.0f);  // the four profile columns follow each other
    }
    int jq = N;
    if (m_pQ)
        Get1DModel(COMP1D_Q, xy, w.m_pQFactor, jq);
    else
        std::fill(w.m_pQFactor, w.m_pQFactor + cn, 1.0f);

    // The source and receiver cell: the receiver's depth, at least the
    // first cell with material, and within the column's simulated part.
    int cell = 0;
    const bool inRange = TruncToInt((rcv.z - m_cubeSim.z0) / m_dStep + 0.1, cell);
    int src = inRange ? N + cell : N;
    if (src < j0)
        src = j0;
    if (src < N || src > n - N)
        src = N;
    while (src < n - N && w.m_pModulus[src] == 0)
        ++src;

    Column c{n,
             N,
             P,
             m_bPML,
             w.m_pModulus,
             w.m_pBuoyancy,
             w.m_pQFactor,
             w.m_pVel,
             w.m_pStress,
             w.m_pMemStress,
             w.m_pMemVel,
             w.m_pPmlAInt,
             w.m_pPmlBInt,
             w.m_pPmlAHalf,
             w.m_pPmlBHalf,
             m_fSponge};
    // Margins: the CPML layers, or the sponge cells when the sponge is on.
    const int margin = m_bPML ? P + 3 : N;
    const int e0 = std::min(std::max(3, margin), n - 3);
    const int e1 = std::max(e0, std::min(n - 3, n - margin));

    const int steps = StepCount();
    const int nSignal = m_Signal.m_nSamples;
    const float* g = m_Signal.m_pSamples;
    const bool vertical = m_nSourceType == SOURCE_Z;
    const bool add = m_nSurfType == SURF_FREE || m_Signal.m_nSignal != 0;
    // Otherwise the wavelet enters as a source term of the stress update,
    // so that the cell stays transparent to the waves that come back to it.
    // A kick k at one cell sends a pulse of stress k / (2 C) up and down
    // (C = vp dt/dz, the cell's Courant number: M B = C^2), so 2 C g
    // radiates the wavelet itself.
    const float kick = (float)(2 * std::sqrt((double)c.M[src] * c.B[src]));
    const double dt = m_dDt, recDt = m_pApp->m_dTraceDt;
    double tNow = m_dTimeStart, tRec = m_pApp->m_dTraceT0;
    uint64_t recorded = 0;
    // A recording that starts before the wavelet: the column is at rest
    // until then.
    while (tRec < tNow - kRecordSlack * dt && recorded < m_nTraceLen) {
        w.m_pTraceZ[recorded] = 0;
        w.m_pTraceC[recorded] = 0;
        ++recorded;
        tRec += recDt;
    }
    for (int j = 0; j < steps; ++j) {
        if (j < nSignal) {
            if (vertical)
                c.v[src] = c.v[src] - g[j];
            else if (add)
                c.s[src] = c.s[src] + g[j];
            else
                c.s[src] = c.s[src] + kick * g[j];
        }
        if (n > 6 && !TimeStep(c, e0, e1))
            return RC_UNSTABLE;
        if (RecordingDue(tRec, tNow, dt) && recorded < m_nTraceLen) {
            w.m_pTraceZ[recorded] = c.v[src];
            w.m_pTraceC[recorded] = c.s[src];
            ++recorded;
            tRec += recDt;
        }
        tNow += dt;
    }
    return 0;
}

// ---- the run -------------------------------------------------------------------

int CCalc1D::ComputeBatch(int first, int count, int T, CCalc1D_Worker* workers) const
{
    int result = 0;
#pragma omp parallel num_threads(T)
    {
        // The slots are handed out by a worksharing loop: a team smaller
        // than T still computes every trace of the batch.
#pragma omp for schedule(static)
        for (int t = 0; t < T; ++t) {
            for (int l = 0; l < 10; ++l) {
                const int slot = t * 10 + l;
                if (slot >= count)
                    break;
                const int rc = CalculateTrace(first + slot, workers[slot]);
#pragma omp atomic
                result |= rc;
            }
        }
    }
#pragma omp flush
    return result;
}

int CCalc1D::WriteTrace(FILE* fp, const char* szName, CSdsPC&, int nTrace, C3DPointR pt, double* axis,
                        const float* pData) const
{
    SDS_TRACEINFO rec{};
    rec.SrcX = rec.RecX = (float)pt.x;
    rec.SrcY = rec.RecY = (float)pt.y;
    rec.SrcZ = rec.RecZ = (float)pt.z;
    rec.Part = 0;
    rec.Offset = 0;
    rec.FileId = 0;
    rec.TraceId = nTrace;
    // A trace of an unstable column is no result.
    if (!AllSamplesFinite(pData, m_nTraceLen))
        return RC_UNSTABLE;
    int seq[2] = {nTrace, nTrace};
    const SGY_TRACEHEADER header = CSdsPC::CreateSGYHeaderTrace(seq, rec, axis, UNIT_SEC);
    std::vector<unsigned char> bytes((size_t)m_nTraceLen * 4);
    for (uint64_t i = 0; i < m_nTraceLen; ++i)
        IeeeToIbmFloat(pData[i], &bytes[(size_t)i * 4]);
    if (fwrite(header.b, 1, sizeof(header.b), fp) != sizeof(header.b) ||
        fwrite(bytes.data(), 1, bytes.size(), fp) != bytes.size()) {
        u_Error("Error! Unable to write to '%s'.\n", szName);
        return RC_FAILED;
    }
    return 0;
}

namespace {

// The two gathers of a run. Until Keep() a failed run removes them, so
// that no file that looks like a complete gather is left behind.
class GatherFiles {
public:
    CString name[2];
    shared_ptr1<FILE> file[2];
    int m_nError = 0;  // errno of a failed Create

    ~GatherFiles()
    {
        for (int i = 0; i < 2; ++i) {
            file[i] = shared_ptr1<FILE>();
            if (!m_bKeep && m_bCreated[i])
                remove((const char*)name[i]);
        }
    }
    bool Create(int i)
    {
        FILE* fp = fopen((const char*)name[i], "wb");
        if (!fp) {
            m_nError = errno;
            return false;
        }
        m_bCreated[i] = true;
        file[i] = shared_ptr1<FILE>(fp, file_deleter);
        return true;
    }
    // Closes both files; false when buffered data could not be written.
    bool Close()
    {
        bool ok = true;
        for (auto& f : file) {
            if (f.get() && fflush(f.get()) != 0)
                ok = false;
            f = shared_ptr1<FILE>();
        }
        return ok;
    }
    void Keep() { m_bKeep = true; }

private:
    bool m_bCreated[2] = {false, false};
    bool m_bKeep = false;
};

}  // namespace

int CCalc1D::StepCount() const
{
    // Step j records the time m_dTimeStart + j dt, and the last step must
    // reach the last recording time: a quotient that falls a rounding short
    // of a whole number of steps still counts that step.
    double timeEnd = m_dTimeEnd;
    if (m_nTraceLen > 0)
        timeEnd = std::max(timeEnd, m_pApp->LastRecordingTime(m_nTraceLen));
    int steps = 0;
    if (!TruncToInt((timeEnd - m_dTimeStart) / m_dDt + kRecordSlack + 1, steps) || steps < 0)
        return 0;
    return steps;
}

int CCalc1D::Calculate()
{
    const CKelvoAppSettings& app = *m_pApp;
    GatherFiles out;
    out.name[0] = GetFileName(0, 'Z', false, true, 0);
    out.name[1] = GetFileName(0, 'C', false, true, 0);
    for (int i = 0; i < 2; ++i) {
        if (!out.Create(i)) {
            u_Error("Error! Unable to open file '%s' for writing! Unable to save the result!\n",
                    (const char*)out.name[i]);
            u_SystemReason(out.m_nError);
            return RC_FAILED;
        }
    }
    const int traces = TraceCount();
    double axis[3] = {app.m_dTraceT0, app.m_dTraceT1, app.m_dTraceDt};
    const SGY_FILEHEADER header = CSdsPC::CreateSGYHeaderFile(traces, axis, UNIT_SEC, 0);
    for (int i = 0; i < 2; ++i) {
        if (fwrite(header.b, 1, sizeof(header.b), out.file[i].get()) != sizeof(header.b)) {
            u_Error("Error! Unable to write to the output file '%s'!\n", (const char*)out.name[i]);
            return RC_FAILED;
        }
    }
    if (m_nTraceLen < 2)
        return RC_FAILED;
    // The SEG-Y headers count samples in 16 bits.
    if (m_nTraceLen > (uint64_t)CSdsPC::SGY_MAX_SAMPLES) {
        u_Error("Error! %llu samples per trace do not fit into a SEG-Y file.\n", (unsigned long long)m_nTraceLen);
        return RC_FAILED;
    }

    omp_set_num_threads(std::max(app.m_nThreads, 1));
    int T = 1;
#pragma omp parallel
    {
#pragma omp single
        T = omp_get_num_threads();
    }

    std::vector<CCalc1D_Worker> workers((size_t)(T > 1 ? T * 10 : 1));
    try {
        for (auto& w : workers)
            w.Init(m_nColumnLen, (int)m_nTraceLen);
    } catch (const std::bad_alloc&) {
        u_Error("Error! Unable to allocate memory for calculations!\n");
        return RC_FAILED;
    }
    CSdsPC sgy;
    auto write = [&](int trace, const CCalc1D_Worker& w) {
        const C3DPointR& pt = (*m_pReceivers)[(size_t)trace];
        return WriteTrace(out.file[0].get(), out.name[0], sgy, trace, pt, axis, w.m_pTraceZ) |
               WriteTrace(out.file[1].get(), out.name[1], sgy, trace, pt, axis, w.m_pTraceC);
    };

    if (T > 1) {
        const int batch = T * 10;
        const int batches = (traces + batch - 1) / batch;
        for (int k = 0; k < batches; ++k) {
            const int first = k * batch;
            const int count = std::min(batch, traces - first);
            int result = ComputeBatch(first, count, T, workers.data());
            // A failed batch is not written: the gathers are removed.
            for (int l = 0; l < count && result == 0; ++l)
                result |= write(first + l, workers[(size_t)l]);
            const int p = (int)((float)(k + 1) / batches * 100);
            u_Percent(p, p, 1, 1);
            if (result != 0) {
                if (result == RC_UNSTABLE)
                    u_Error("%s", kUnstable);
                return result;
            }
        }
    } else {
        CCalc1D_Worker& w = workers[0];
        for (int i = 0; i < traces; ++i) {
            int rc = CalculateTrace(i, w);
            if (rc != RC_UNSTABLE)
                rc |= write(i, w);
            if (rc == RC_UNSTABLE) {
                u_Error("%s", kUnstable);
                return rc;
            }
            const int p = (int)((float)(i + 1) / traces * 100);
            u_Percent(p, p, 1, 1);
            if (rc != 0)
                return rc;
        }
    }
    if (!out.Close()) {
        u_Error("Error! Unable to write to the output file '%s'!\n", (const char*)out.name[0]);
        return RC_FAILED;
    }
    out.Keep();
    return 0;
}
