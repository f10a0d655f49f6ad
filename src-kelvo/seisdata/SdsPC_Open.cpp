// Opening a trace file: the common steps, the header-cache path and the
// completion of the geometry after a parse. The per-format parsers are in
// SdsPC_OpenSegy.cpp, SdsPC_OpenSds.cpp and SdsPC_OpenQvg.cpp.

#include <cerrno>
#include <cmath>
#include <cstdarg>
#include <cstring>
#include <new>
#include <sys/stat.h>

#include "foundation/console.h"
#include "seisdata/SdsInternal.h"
#include "seisdata/SdsPC.h"

// Text beyond 1023 characters is cut off; vsnprintf still terminates the buffer.
static std::string FormatText(const char* format, va_list ap)
{
    char buf[1024];
    vsnprintf(buf, sizeof(buf), format, ap);
    return buf;
}

// Only stores the text, replacing an earlier one. It reaches the console through Show, or through
// PrintFinal when the open fails.
void OpenMessage::Set(const char* format, ...)
{
    va_list ap;
    va_start(ap, format);
    text = FormatText(format, ap);
    va_end(ap);
}

// Shows the text at once and also keeps it, so a failing open prints it a second time through
// PrintFinal.
void OpenMessage::SetShown(const char* format, ...)
{
    va_list ap;
    va_start(ap, format);
    text = FormatText(format, ap);
    va_end(ap);
    Show();
}

void OpenMessage::Show() const
{
    u_Print("--%s", text.c_str());
}

void OpenMessage::PrintFinal() const
{
    if (!text.empty()) u_Print("%s", text.c_str());
}

// Returns false in every case, so that a parser can report and fail in one return statement.
bool sds_internal::RefuseNotWholeTraces(const char* path, int64_t fileSize, int64_t end, int64_t traceBytes)
{
    int64_t promised = end;
    // Rounds the remainder up to whole traces. With end 3600, 2240 bytes a trace and a file of
    // 10000 bytes, the remaining 6400 bytes need 3 traces, so 10320 bytes are promised. When end
    // is already at or past the file's size, end itself is the promise.
    if (end < fileSize && traceBytes > 0) promised = end + ((fileSize - end + traceBytes - 1) / traceBytes) * traceBytes;
    u_Error("Error! Trace file '%s' is %lld bytes long, but its trace headers promise %lld bytes: it does not hold a "
            "whole number of traces.\n",
            path, (long long)fileSize, (long long)promised);
    return false;
}

// Takes the geometry either from the header cache or from a full parse, and both ways meet at
// ChooseComponent. The type, size and write time must be known before the cache is tried, because
// they decide whether it is accepted. A failure after the file is opened releases the file and the
// table.
bool CSdsPC::OnOpen(const char* path, int update, int depth, int, int lift)
{
    Reset();
    if (!path) path = "";
    strncpy(m_szFileName, path, sizeof(m_szFileName) - 1);
    // strncpy leaves no terminator when the path fills the buffer.
    m_szFileName[sizeof(m_szFileName) - 1] = 0;

    if (!GetTypeFromFileName(path, m_Type))
    {
        u_Print("File name '%s' has incorrect extension. It have to be from the set '.sgy', '.kti', '.rec', '.qvg'!\n",
                path);
        return false;
    }
    m_nFileSize = 0;
    FILE* fp = fopen(path, update ? "rb+" : "rb");
    if (!fp)
    {
        // Saved first, because the print that follows may change errno.
        const int err = errno;
        u_Print("File '%s' is not opened!\n", path);
        u_SystemReason(err);
        return false;
    }
    // The size of the opened file itself (a path through a symbolic link
    // counts the target).
    struct stat st;
    if (fstat(fileno(fp), &st) == 0)
    {
        m_nFileSize = (int64_t)st.st_size;
        m_nFileTime = (int64_t)st.st_mtime;
    }
    m_fp = fp;
    m_bUpdate = update ? 1 : 0;

    OpenMessage msg;
    bool ok;
    bool rebuild = false;
    if (GetInfoHeaderFromFile(path, 0))
    {
        // Seconds in a cache.
        if (m_Unit == UNIT_SEC && m_Type == SGY && depth)
        {
            // A depth open of a SEG-Y file multiplies the cached seconds by 1000 and labels them
            // as depth: 0..3 becomes 0..3000.
            for (double& v : m_traseParam) v *= 1000;
            m_Unit = UNIT_DEPTH;
        }
        else if (m_Unit == UNIT_SEC && m_traseParam[1] < 100)
        {
            // An axis in seconds ending below 100 becomes milliseconds, so 4 turns into 4000; one
            // ending at 100 or more keeps its numbers and its unit.
            for (double& v : m_traseParam) v *= 1000;
            m_Unit = UNIT_MSEC;
        }
        // The lift is given in the units of the converted axis, so it has to follow the conversion
        // above.
        ApplyLift(lift);
        // A cache may end before the component letters; for QVG they can still be fetched from the
        // file header.
        if (m_Type == QVG && m_szComponents[0] == 0)
        {
            QVG_FILEHEADER h;
            if (Seek(0) && fread(h.b, QVG_FILEHEADER_SIZE, 1, m_fp) == 1)
            {
                std::memcpy(m_szComponents, h.b + 252, 8);
                int c = sds_internal::QvgComponents(h);
                // Clears the letters past the component count; a negative count clears all eight.
                for (int k = c < 0 ? 0 : c; k < 8; k++) m_szComponents[k] = 0;
                SetInfoHeaderFromFile(path, m_bCacheFile);
            }
        }
        ok = true;
    }
    else
    {
        m_Unit = depth ? UNIT_DEPTH : UNIT_MSEC;
        // The map must be in place before the headers are decoded, since SetTraceInfo finds its
        // fields through it.
        GetInfoTraceFromFile(path);
        QVG_FILEHEADER lastPart;
        switch (m_Type)
        {
        case SGY: ok = ParseSegy(msg); break;
        case SDS: ok = ParseSds(msg); break;
        case QVG: ok = ParseQvg(msg, lastPart); break;
        default: ok = false; break;
        }
        if (ok && (m_Type == SGY || m_Type == SDS))
        {
            // The order matters: the rescaling in CompleteSegySds judges the axis by its end
            // value, which a lift would shift, and the overrides come last so that a unit from the
            // map has the final word.
            CompleteSegySds();
            ApplyLift(lift);
            ApplyHeaderMapOverrides();
        }
        // The step follows from the final ends: 1001 samples over 0..2000 have 1000 intervals of
        // 2. A single sample would divide by zero.
        if (m_nTraceLen > 1) m_traseParam[2] = (m_traseParam[1] - m_traseParam[0]) / (m_nTraceLen - 1);
        if (ok) RecordKindOfData(path, m_Type == QVG ? &lastPart : nullptr);
        // Converts only when the file's unit differs from the one in use. It comes after the
        // rescaling, whose limits are compared with the numbers as the file gives them.
        if ((m_bFeet != 0) != (bFOOT != 0)) ApplyFeet(m_bFeet ? FEET_TO_METRES : METRES_TO_FEET, true);
        // A stale or damaged cache is replaced by one of the headers just
        // read (below); not with a lifted axis, which a cache never holds,
        // nor for a file without a sample interval, whose stand-in step a
        // cache would hand on as the file's own.
        rebuild = ok && m_bRebuildCache && !update && lift == 0 && !m_bNoSampleInterval;
    }

    if (!ok)
    {
        msg.PrintFinal();
        ReleaseFileAndTable();
        return false;
    }
    ChooseComponent();
    // Comes after ChooseComponent because the cache also stores the chosen component.
    if (rebuild) RebuildCache(path);
    return true;
}

// Positions the file at the first trace and allocates the table for n traces, which ReadScanHeader
// then fills by index. On failure it only leaves a message; OnOpen does the releasing.
bool CSdsPC::StartTable(int64_t first, int n, OpenMessage& msg, bool seekShown, const char* seekFail,
                        const char* allocWords)
{
    if (!Seek(first))
    {
        if (seekShown)
            msg.SetShown("%s", seekFail);
        else
            msg.Set("%s", seekFail);
        return false;
    }
    // The trailing parentheses initialise the records, so fields that SetTraceInfo skips do not
    // hold leftover memory. With nothrow a table too large for memory gives null and a message
    // instead of an exception.
    m_pSR = new (std::nothrow) SDS_TRACEINFO[n]();
    if (!m_pSR)
    {
        msg.Set("%s (new SDS_TRACEINFO[%d])\n", allocWords, n);
        return false;
    }
    return true;
}

bool CSdsPC::ReadScanHeader(int i, int n, unsigned char* header, int bytes, const char* readError,
                            OpenMessage& msg)
{
    int64_t pos;
    if (!Tell(pos))
    {
        msg.Set("Trace #%d of %d is not read!(FGETPOS error 1)\n", i, n);
        return false;
    }
    // Taken before the read moves the position, so Offset points at the trace's header and not at
    // its samples.
    m_pSR[i].Offset = pos;
    if (fread(header, bytes, 1, m_fp) != 1)
    {
        msg.Set("Trace #%d of %d is not read!(%s)\n", i, n, readError);
        return false;
    }
    return true;
}

// Moves len bytes on from the current position without reading the samples, so it has to be called
// when the file stands right behind the trace header.
bool CSdsPC::SkipTraceData(int i, int n, int len, OpenMessage& msg)
{
    int64_t here;
    if (!Tell(here))
    {
        msg.Set("Trace #%d of %d is not read!(FGETPOS error 2)\n", i, n);
        return false;
    }
    if (!Seek(here + len))
    {
        msg.Set("Trace #%d of %d is not read!(FSETPOS error 2)\n", i, n);
        return false;
    }
    return true;
}

// A lift of 0 does nothing, 2 or more and -2 or less name the new start of the axis, and 1 or -1
// take the start from the first trace's RecZ, unless that is zero.
void CSdsPC::ApplyLift(int lift)
{
    if (lift == 0) return;
    if (lift >= 2 || lift <= -2)
    {
        // Both ends move by the same amount, so the step stays valid: 0..3000 with a lift of 500
        // becomes 500..3500.
        double shift = lift - m_traseParam[0];
        m_traseParam[0] += shift;
        m_traseParam[1] += shift;
        u_Print("OnOpen: Lifting model to %d, now [%g .. %g]\n", lift, m_traseParam[0], m_traseParam[1]);
    }
    else if (m_nTraceCount > 0 && m_pSR && m_pSR[0].RecZ != 0)
    {
        double z = m_pSR[0].RecZ;
        double shift = z - m_traseParam[0];
        m_traseParam[0] += shift;
        m_traseParam[1] += shift;
        u_Print("OnOpen: Lifting model to %g, now [%g .. %g]\n", z, m_traseParam[0], m_traseParam[1]);
    }
}

// Derives the horizontal axis from the table and brings the trace axis to milliseconds. The table
// must hold at least one record, as the first is read without a check.
void CSdsPC::CompleteSegySds()
{
    // Horizontal axis from the geometry table.
    double step = 0;
    // The step is the first nonzero move between neighbouring traces, the larger of the source's
    // and the receiver's. With a fixed source the receiver spacing decides.
    for (int k = 0; k + 1 < m_nTraceCount && step == 0; k++)
    {
        double ds = std::fabs((double)m_pSR[k + 1].SrcX - m_pSR[k].SrcX);
        double dr = std::fabs((double)m_pSR[k + 1].RecX - m_pSR[k].RecX);
        step = ds > dr ? ds : dr;
    }
    double lo = m_pSR[0].SrcX, hi = m_pSR[0].SrcX;
    for (int k = 0; k < m_nTraceCount; k++)
    {
        const SDS_TRACEINFO& r = m_pSR[k];
        lo = std::fmin(lo, std::fmin((double)r.SrcX, (double)r.RecX));
        hi = std::fmax(hi, std::fmax((double)r.SrcX, (double)r.RecX));
    }
    if (step == 0)
    {
        // No neighbours differ, so the extent is shared among the traces: one trace with source at
        // 0 and receiver at 50 gives 50. If all positions coincide, 1 keeps the step from being
        // zero.
        step = (hi - lo) / m_nTraceCount;
        if (step == 0) step = 1;
    }
    m_traseXY[0] = lo;
    m_traseXY[1] = hi;
    m_traseXY[2] = step;

    // Axes stored in seconds or microseconds become milliseconds. The rule
    // guesses from the numbers alone (a depth axis is rescaled too), so a
    // rescaled axis is shown.
    const double before[3] = {m_traseParam[0], m_traseParam[1], m_traseParam[2]};
    bool rescaled = false;
    // An end of 4 becomes 4000 here, and an end of 4000000 becomes 4000 below. Only one of the two
    // can apply, since a value below 50 stays below 50000 after the first.
    if (m_traseParam[1] < 50)
    {
        for (double& v : m_traseParam) v *= 1000;
        rescaled = true;
    }
    if (m_traseParam[1] > 100000)
    {
        for (double& v : m_traseParam) v /= 1000;
        rescaled = true;
    }
    if (rescaled)
        u_Print("OnOpen: the trace axis of '%s' (%g..%g, step %g) is rescaled to %g..%g, step %g: an axis ending "
                "below 50 is taken as seconds, one beyond 100000 as microseconds.\n",
                m_szFileName, before[0], before[1], before[2], m_traseParam[0], m_traseParam[1], m_traseParam[2]);
}

void CSdsPC::ApplyHeaderMapOverrides()
{
    double comp = TraceHeaderMap[HM_NCOMP].Value;
    if (comp > 0 && comp <= 14)
    {
        int k = (int)comp;
        // A fraction such as 0.5 passes the test above but truncates to 0, which would index
        // before the letters; it gives '?' instead.
        char letter = (k >= 1 && k <= 14) ? g_cComponent[k - 1] : '?';
        m_szComponents[0] = letter;
        // Set together with the first letter, so that ChooseComponent later finds the choice among
        // the file's components.
        m_cComponent = letter;
    }
    double unit = TraceHeaderMap[HM_ZUNIT].Value;
    // Only the label changes; the axis numbers stay. Values other than 1 and 2 keep the unit that
    // the open chose.
    if (unit == 1) m_Unit = UNIT_MSEC;
    if (unit == 2) m_Unit = UNIT_DEPTH;
    double scale = TraceHeaderMap[HM_KMVAL].Value;
    if (scale > 0 && scale != 1) m_dValueScale = scale;
}

// Multiplies lengths by the factor, in either direction, and leaves m_bFeet alone. Calling it
// twice would scale twice.
void CSdsPC::ApplyFeet(float factor, bool withTable)
{
    double f = factor;
    // The trace axis is a length only for depth data; a time axis must keep its numbers.
    if (m_Unit == UNIT_DEPTH)
        for (double& v : m_traseParam) v *= f;
    for (double& v : m_traseXY) v *= f;
    if (!withTable || !m_pSR) return;
    for (int i = 0; i < m_nTraceCount; i++)
    {
        SDS_TRACEINFO& r = m_pSR[i];
        r.SrcX *= factor; r.RecX *= factor; r.SrcY *= factor;
        r.RecY *= factor; r.SrcZ *= factor; r.RecZ *= factor;
    }
}

void CSdsPC::RecordKindOfData(const char* path, const QVG_FILEHEADER* last)
{
    double kind = TraceHeaderMap[HM_NTYPE].Value;  // the map is packed: no references into it
    // The whole path is searched, directories included, and a later match replaces an earlier one,
    // so "+Wave" wins over "+Time".
    if (strstr(path, "+Time")) kind = 5;
    if (strstr(path, "-PQR")) kind = 1;
    if (strstr(path, "+Snap")) kind = 3;
    if (strstr(path, "+Gath")) kind = 2;
    if (strstr(path, "+Wave")) kind = 7;
    if (last)
    {
        int axes = sds_bytes::i32(last->b + 248);
        const char* order = (const char*)last->b + 260;
        // For QVG the axis order in the last part's header outranks the path. The exception is an
        // X-Z model, which keeps kind 5 because the axes alone cannot tell it from kind 1.
        if (axes == 2 && order[0] == 'X' && order[1] == 'T') kind = 2;
        else if (axes == 2 && order[0] == 'Z' && order[1] == 'T') kind = 6;
        else if (axes == 2 && order[0] == 'X' && order[1] == 'Z') { if (kind != 5) kind = 1; }
        else if (axes == 3 && order[0] == 'X' && order[1] == 'Z' && order[2] == 'T') kind = 3;
    }
    else if (m_pSR && m_nTraceCount > 0)
    {
        double zlo = m_pSR[0].RecZ, zhi = m_pSR[0].RecZ;
        for (int i = 1; i < m_nTraceCount; i++)
        {
            zlo = std::fmin(zlo, (double)m_pSR[i].RecZ);
            zhi = std::fmax(zhi, (double)m_pSR[i].RecZ);
        }
        // Receivers that spread further in depth than the whole horizontal extent give kind 6:
        // depths 0..1500 over an extent of 200, for example.
        if (zhi - zlo > m_traseXY[1] - m_traseXY[0]) kind = 6;
    }
    TraceHeaderMap[HM_NTYPE].Value = kind;
}

void CSdsPC::ChooseComponent()
{
    char first = m_szComponents[0];
    // A blank means that no component was asked for, so the file's first one is taken.
    if (m_cComponent == ' ')
    {
        m_cComponent = first;
        return;
    }
    for (char c : m_szComponents)
        if (c == m_cComponent) return;
    // The requested component is not in the file. It is replaced only when the first entry is a
    // real letter; otherwise the request stands.
    if (first == 0 || first == '?' || first == ' ') return;
    m_cComponent = first;
}
