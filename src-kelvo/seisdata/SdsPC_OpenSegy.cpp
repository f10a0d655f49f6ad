// SEG-Y: byte-order detection and validation of the headers, and the parse
// of a SEG-Y file into the geometry table.

#include <cstring>

#include "foundation/console.h"
#include "seisdata/SdsInternal.h"
#include "seisdata/SdsPC.h"

using namespace sds_bytes;

namespace
{
const char kMarker[] = "Quorvane Technologies Inc.";

// 0-based offsets of the binary-header fields converted between byte orders.
const int kFile32[] = {3200, 3204, 3208, 3592};
const int kFile16[] = {3212, 3214, 3216, 3218, 3220, 3222, 3224, 3226, 3254, 3590, 3596, 3598};
// 1-based positions of the trace-header fields converted between byte orders.
const int kTrace32[] = {1, 5, 9, 13, 17, 21, 25, 37, 41, 45, 49, 53, 57, 61, 65, 73, 77, 81, 85, 181, 185, 189, 193};
const int kTrace16[] = {29, 33, 35, 69, 71, 89, 103, 115, 117};
}  // namespace

int CSdsPC::ProverkaHederaSEGY(SGY_FILEHEADER* header, int& swap)
{
    unsigned char* b = header->b;
    int16_t samples = i16(b + 3220);
    int16_t code = i16(b + 3224);
    swap = (samples < 0 || code < 1 || code > 7) ? 1 : 0;
    if (swap)
    {
        for (int off : kFile32) swap4(b + off);
        for (int off : kFile16) swap2(b + off);
        samples = i16(b + 3220);
        code = i16(b + 3224);
    }
    if (samples < 2 || code < 1 || code > 7) return 0;
    if (i16(b + 3254) != 2) put_i16(b + 3254, 1);
    if (u16(b + 3216) == 0) put_i16(b + 3216, 1);
    return code;
}

int CSdsPC::ProverkaHederaSEGY(SGY_TRACEHEADER* header, int swap)
{
    if (swap)
    {
        for (int pos : kTrace32) swap4(header->b + pos - 1);
        for (int pos : kTrace16) swap2(header->b + pos - 1);
    }
    return m_DataType;
}

bool CSdsPC::ParseSegy(OpenMessage& msg)
{
    int fileInterval = 0, traceInterval = 0;
    if (!ReadSegyFileHeader(msg, fileInterval)) return false;
    int n = 0;
    if (!CountSegyTraces(msg, n, traceInterval)) return false;
    TakeTraceInterval(fileInterval, traceInterval);
    m_bNoSampleInterval = fileInterval == 0 && traceInterval == 0;
    if (!StartTable(SGY_FILEHEADER_SIZE, n, msg, true, "FSETPOS error\n", "Memory allocation error")) return false;
    return ScanSegyTraces(msg, n);
}

// The file header: byte order, sample format and count, and the trace axis;
// the system's own files also carry the axis start, value scale, unit and
// component in it. False only when it cannot be read (a wrong header is
// reported and the parse goes on).
bool CSdsPC::ReadSegyFileHeader(OpenMessage& msg, int& interval)
{
    SGY_FILEHEADER fh;
    if (fread(fh.b, SGY_FILEHEADER_SIZE, 1, m_fp) != 1)
    {
        msg.SetShown("fread(sgy_file) error!\n");
        return false;
    }
    // The interval as the file gives it, 0 included (the check below makes a
    // 0 into 1).
    const bool noInterval = fh.b[3216] == 0 && fh.b[3217] == 0;
    int swap = 0;
    int code = ProverkaHederaSEGY(&fh, swap);
    m_bSwap = swap;
    m_DataType = (SGYDATATYPE)code;
    if (code == 0) msg.SetShown("File Header error!\n");
    m_nTraceLen = i16(fh.b + 3220);

    // Textual header: EBCDIC to ASCII up to its first NUL byte.
    size_t textLen = 0;
    while (textLen < (size_t)SGY_TEXTHEADER_SIZE && fh.b[textLen] != 0)
    {
        fh.b[textLen] = g_e2a[fh.b[textLen]];
        textLen++;
    }
    double start = 0;
    if (memmem(fh.b, textLen, kMarker, sizeof(kMarker) - 1))
    {
        start = ZERO_TOP ? 0 : (double)i16(fh.b + 3598);
        float scale = f32(fh.b + 3592);
        if (scale != 0) m_dValueScale = scale;
        int16_t unit = i16(fh.b + 3596);
        if (unit == 1) m_Unit = UNIT_MSEC;
        if (unit == 2) m_Unit = UNIT_DEPTH;
        int16_t comp = i16(fh.b + 3590);
        if (comp >= 1 && comp <= 14)
        {
            m_szComponents[0] = g_cComponent[comp - 1];
            m_cComponent = g_cComponent[comp - 1];
        }
    }
    interval = noInterval ? 0 : u16(fh.b + 3216);
    double step = u16(fh.b + 3216) * 0.001;
    double km = TraceHeaderMap[HM_KMTRS].Value;
    m_traseParam[0] = start * km;
    m_traseParam[1] = (start + (m_nTraceLen - 1) * step) * km;
    m_traseParam[2] = step * km;
    m_bFeet = i16(fh.b + 3254) == 2 ? 1 : 0;
    return true;
}

// The first trace header fixes the trace size and so the trace count n.
// False after the message when there is no whole trace to count.
bool CSdsPC::CountSegyTraces(OpenMessage& msg, int& n, int& interval)
{
    SGY_TRACEHEADER th;
    int64_t count = 0;
    int len = 0;
    if (fread(th.b, SGY_TRACEHEADER_SIZE, 1, m_fp) != 1)
        msg.SetShown("fread(sgy) error at trace #1!\n");
    else if (ProverkaHederaSEGY(&th, m_bSwap) == 0)
        msg.SetShown("Trace Header of thace #1 is wrong!");
    else if ((len = GetTraceLenSDS(&th)) <= 0)
        msg.SetShown("Number of Samples in trace is 0 (115-116 bytes segy trace header)\n");
    else
    {
        interval = u16(th.b + 116);
        count = (m_nFileSize - SGY_FILEHEADER_SIZE) / (SGY_TRACEHEADER_SIZE + len);
        if (count > INT32_MAX) count = 0;
    }
    if (count <= 0)
    {
        if (len > 0) sds_internal::RefuseNotWholeTraces(m_szFileName, m_nFileSize, SGY_FILEHEADER_SIZE, SGY_TRACEHEADER_SIZE + len);
        msg.SetShown("Only #%d traces were read!\n", (int)count);
        return false;
    }
    n = (int)count;
    return true;
}

// A binary header without a sample interval, or with one the traces do not
// have, would give the file another time or depth axis than its traces: the
// first trace's interval is taken, and the change is said in one line.
void CSdsPC::TakeTraceInterval(int fileInterval, int traceInterval)
{
    if (traceInterval <= 0 || traceInterval == fileInterval) return;
    u_Warning("Warning! The sample interval in the binary header of '%s' (%d) is not that of its traces (%d): %d "
              "is used.\n",
              m_szFileName, fileInterval, traceInterval, traceInterval);
    const double step = traceInterval * 0.001 * TraceHeaderMap[HM_KMTRS].Value;
    m_traseParam[1] = m_traseParam[0] + (m_nTraceLen - 1) * step;
    m_traseParam[2] = step;
}

// Every trace header in turn, each trace's data skipped: one record per
// live trace (a dead trace's record is reused by the next).
bool CSdsPC::ScanSegyTraces(OpenMessage& msg, int n)
{
    SGY_TRACEHEADER th;
    int i = 0;
    int lastLen = 0;
    int64_t end = SGY_FILEHEADER_SIZE;  // where the last trace scanned ends
    bool wrongHeader = false;
    while (i < n)
    {
        if (!ReadScanHeader(i, n, th.b, SGY_TRACEHEADER_SIZE, "fread error", msg)) break;
        int l = ProverkaHederaSEGY(&th, m_bSwap) == 0 ? 0 : GetTraceLenSDS(&th);
        if (l < 2)
        {
            msg.Set("Trace Header of trace #%d of %d is wrong!\n", i, n);
            wrongHeader = true;
            break;
        }
        lastLen = l;
        if (!SkipTraceData(i, n, l, msg))
        {
            msg.Set("Only %d traces have been loaded!\n", i);
            return false;
        }
        end = m_pSR[i].Offset + SGY_TRACEHEADER_SIZE + l;
        if (end > m_nFileSize) break;  // the file stops inside this trace
        if (i16(th.b + 28) == 2) continue;  // dead trace: its record is reused
        SDS_TRACEINFO& r = m_pSR[i];
        SetTraceInfo(r, th.b, nullptr);
        if (!ELEV_TO_Z)
        {
            r.SrcZ = -r.SrcZ;
            r.RecZ = -r.RecZ;
        }
        r.TraceId = i32(th.b + 12);
        r.FileId = i32(th.b + 8);
        i++;
    }
    // A file cut inside a trace, or with bytes after its last trace that do
    // not form one, would be read as a smaller cube: refused. A header that
    // is wrong ends the traces where it stands.
    if (!wrongHeader && end != m_nFileSize)
    {
        msg.text.clear();
        return sds_internal::RefuseNotWholeTraces(m_szFileName, m_nFileSize, end, SGY_TRACEHEADER_SIZE + lastLen);
    }
    m_nTraceCount = i;
    m_nTraceBytes = lastLen;
    if (i == 0)
    {
        msg.Set("Only %d traces have been loaded!\n", 0);
        return false;
    }
    Rotate();
    return true;
}
