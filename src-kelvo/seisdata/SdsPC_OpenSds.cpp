// SDS: the parse of a file of 80-byte trace headers and their samples.


#include "foundation/console.h"
#include "seisdata/SdsInternal.h"
#include "seisdata/SdsPC.h"

using namespace sds_bytes;

// Builds the geometry table of an SDS file. The first trace header gives the axis, the sample
// format and a trace size, from which the table's capacity follows. A scan then goes from header
// to header, skipping the samples, and fills one record per visible trace. Unless a wrong header
// ended the scan, the last trace scanned must end exactly at the file size, or the file is
// refused. The counts are stored and Rotate runs only after that.
bool CSdsPC::ParseSds(OpenMessage& msg)
{
    SDS_TRACEHEADER h;
    if (fread(h.b, SDS_TRACEHEADER_SIZE, 1, m_fp) != 1)
    {
        msg.Set("!fread(sds) Trace #1\n");
        return false;
    }
    int64_t start = i32(h.b + 40), end = i32(h.b + 44), step = i32(h.b + 56);
    if (step == 0)
    {
        msg.Set("Trace #1 is not read!\n");
        return false;
    }
    m_traseParam[0] = (double)start;
    // The header's end lies one step past the last sample: start 0, end 2000 and step 2 give 1000
    // samples, the last at 1998.
    m_traseParam[1] = (double)(end - step);
    m_traseParam[2] = (double)step;
    m_nTraceLen = sds_internal::ToIntOr((end - start) / step, 0);
    const unsigned char* code = h.b + 36;
    if (code[0] == 'I' && code[1] == '2') m_DataType = DATA_INT16;
    else if (code[0] == 'I' && code[1] == '4') m_DataType = DATA_INT32;
    else if (code[0] == 'R' && code[1] == '2') m_DataType = DATA_NONE;
    else if (code[0] == 'R' && code[1] == '4') m_DataType = DATA_IEEE_LE;
    else if (code[0] == 'T' && code[1] == '1') m_DataType = DATA_DELTA_BYTE;

    int len = GetTraceLenSDS(&h);
    if (len < 2)
    {
        msg.Set("Trace #1 is not read!\n");
        return false;
    }
    // A capacity taken from the first trace alone: with 4000 bytes of samples a trace takes 4080,
    // so a 40800-byte file gets 10 records.
    int64_t count = m_nFileSize / (SDS_TRACEHEADER_SIZE + len);
    if (count == 0) return sds_internal::RefuseNotWholeTraces(m_szFileName, m_nFileSize, 0, SDS_TRACEHEADER_SIZE + len);
    if (count < 0 || count > INT32_MAX) return false;
    int n = (int)count;
    if (!StartTable(0, n, msg, false, "Error: !FSETPOS (0)\n", "Memory allocation error")) return false;

    int i = 0;
    int lastLen = len;
    int64_t scanned = 0;  // where the last trace scanned ends
    bool wrongHeader = false;
    while (i < n)
    {
        if (!ReadScanHeader(i, n, h.b, SDS_TRACEHEADER_SIZE, "fread error 1", msg)) break;
        int l = GetTraceLenSDS(&h);
        if (l < 2)
        {
            msg.Set("Trace #%d of %d is not read!(GetTraceLenSDS error 1)\n", i, n);
            wrongHeader = true;
            break;
        }
        lastLen = l;
        if (!SkipTraceData(i, n, l, msg))
        {
            u_Print("CSdsPC::OnOpen failed: m_nTraceCount<=0\n");
            Reset();
            return false;
        }
        scanned = m_pSR[i].Offset + SDS_TRACEHEADER_SIZE + l;
        if (scanned > m_nFileSize) break;  // the file stops inside this trace
        // i stays put, so the next trace takes over this record; scanned has already moved on,
        // which keeps the end-of-file check valid.
        if (i32(h.b + 12) == 0) continue;  // no coordinate scaler: invisible trace
        SDS_TRACEINFO& r = m_pSR[i];
        SetTraceInfo(r, h.b, nullptr);
        if (i32(h.b + 60) == -100)
        {
            r.SrcZ = (float)i32(h.b + 48);
            r.RecZ = (float)i32(h.b + 52);
        }
        // The float at 32 and the integer at 20 trade places between the two layouts: RecX and
        // RecZ for 'V', RecZ and RecX for 'Z'. Either one overrides the depths set just above.
        if (h.b[66] == 'V')
        {
            r.RecX = f32(h.b + 32);
            r.RecY = (float)i32(h.b + 24);
            r.RecZ = (float)i32(h.b + 20);
            r.SrcX = f32(h.b + 68);
            r.SrcY = f32(h.b + 72);
            r.SrcZ = f32(h.b + 76);
        }
        else if (h.b[66] == 'Z')
        {
            r.RecX = (float)i32(h.b + 20);
            r.RecY = (float)i32(h.b + 24);
            r.RecZ = f32(h.b + 32);
            r.SrcX = f32(h.b + 68);
            r.SrcY = f32(h.b + 72);
            r.SrcZ = f32(h.b + 76);
        }
        i++;
    }
    // As for SEG-Y: the traces must end where the file ends.
    if (!wrongHeader && scanned != m_nFileSize)
    {
        msg.text.clear();
        return sds_internal::RefuseNotWholeTraces(m_szFileName, m_nFileSize, scanned, SDS_TRACEHEADER_SIZE + lastLen);
    }
    m_nTraceCount = i;
    m_nTraceBytes = lastLen;
    if (i == 0)
    {
        u_Print("CSdsPC::OnOpen failed: m_nTraceCount<=0\n");
        Reset();
        msg.text.clear();
        return false;
    }
    Rotate();
    return true;
}
