// Reading one trace as stored: SEG-Y, SDS and QVG sample decoding, padding of
// short traces, value scale and NaN removal.

#include <cmath>
#include <new>

#include "foundation/console.h"
#include "seisdata/SdsInternal.h"
#include "seisdata/SdsPC.h"

using namespace sds_bytes;
using namespace sds_internal;

namespace
{
// Reads one trace into a caller's float buffer. GetTrace clears the buffer, hands over to the
// reader for the file's format, then pads, scales, counts and cleans the samples in that order.
// Each reader takes the position from the trace's record, reads the header there again, and
// reports through c how many samples the trace supplies, at most n. The byte buffer here holds the
// raw samples of the SEG-Y and SDS readers and frees them on every return path.
struct ByteBuffer
{
    unsigned char* p;
    // At least one byte is requested even for an empty trace, so a null p means that the
    // allocation failed.
    explicit ByteBuffer(int64_t n) : p(new (std::nothrow) unsigned char[n > 0 ? n : 1]) {}
    ~ByteBuffer() { delete[] p; }
};
}  // namespace

bool CSdsPC::GetTrace(int i, float* buf, int n)
{
    if (n < 0) n = 0;
    if (buf)
        for (int k = 0; k < n; k++) buf[k] = 0;
    // A null buf is accepted only with n == 0; the loops below then never touch it.
    if (!m_pSR || i < 0 || i >= m_nTraceCount || !m_fp || (!buf && n > 0))
    {
        u_Print("GetTrace error: isError (%s), %d\n", m_szFileName, i);
        return false;
    }
    int c = 0;
    // The QVG reader clears this when a sample cannot be read, so that the rest of the trace stays
    // 0 instead of repeating a value.
    bool pad = true;
    bool ok;
    switch (m_Type)
    {
    case SGY: ok = GetTraceSegy(i, buf, n, c); break;
    case SDS: ok = GetTraceSds(i, buf, n, c); break;
    case QVG: ok = GetTraceQvg(i, buf, n, c, pad); break;
    default: ok = false; break;
    }
    if (!ok)
    {
        // A reader may have stored some samples before it failed; the caller gets zeros, not part
        // of a trace.
        for (int k = 0; k < n; k++) buf[k] = 0;
        return false;
    }
    // The last sample is repeated, except that positions 0 and 1 are filled with 0. With c = 3 and
    // n = 6, samples 3 to 5 copy sample 2; with c = 1 the whole padding becomes 0.
    if (pad)
        for (int k = c; k < n; k++) buf[k] = k >= 2 ? buf[k - 1] : 0.0f;
    // Scaling comes before the counts, so m_fLowBound is compared with scaled values. A scale of 0
    // counts as none.
    if (m_dValueScale != 1 && m_dValueScale != 0)
    {
        float scale = (float)m_dValueScale;
        for (int k = 0; k < n; k++) buf[k] *= scale;
    }
    // The samples the trace holds are counted, not the padding.
    for (int k = 0; k < c && k < n; k++)
    {
        // The counters are added to on each call, so reading a trace twice counts its samples
        // twice.
        if (!std::isfinite(buf[k])) m_nNonFiniteSamples++;
        else if (buf[k] < 0) m_nNegativeSamples++;
        else if (buf[k] == 0) m_nZeroSamples++;
        else if (buf[k] <= m_fLowBound) m_nLowSamples++;
    }
    // Done after the counts, or a NaN would have been counted as a zero sample.
    for (int k = 0; k < n; k++)
        if (std::isnan(buf[k])) buf[k] = 0;
    return true;
}

bool CSdsPC::GetTraceSegy(int i, float* buf, int n, int& c)
{
    if (!Seek(m_pSR[i].Offset))
    {
        u_Print("GetTrace SGY file reading error: !FSETPOS\n");
        return false;
    }
    SGY_TRACEHEADER th;
    if (fread(th.b, SGY_TRACEHEADER_SIZE, 1, m_fp) != 1)
    {
        u_Print("GetTrace SGY file reading error: !fread\n");
        return false;
    }
    int s = SizeOfPointSDS(&th, nullptr);
    // This call also swaps the header in place when m_bSwap is set, so it must come before the
    // length is read from it below.
    if (ProverkaHederaSEGY(&th, m_bSwap) == 0 || s == 0)
    {
        u_Print("GetTrace SGY file reading error: wrong trace header\n");
        return false;
    }
    int len = GetTraceLenSDS(&th);
    if (len < 0) len = 0;
    // Bytes back to samples, rounded to nearest: 6000 bytes at 4 each give 1500. The whole trace
    // is still read when n is smaller; only the decoding stops at n.
    c = ToIntOr((double)len / s + 0.5, 0);
    if (c > n) c = n;
    ByteBuffer data(len);
    if (!data.p)
    {
        u_Print("GetTrace SGY: memory allocation error! (new buf==NULL)\n");
        return false;
    }
    if (len > 0 && fread(data.p, 1, len, m_fp) != (size_t)len)
    {
        u_Print("GetTrace SGY file reading error: !fread\n");
        return false;
    }
    const unsigned char* d = data.p;
    switch (m_DataType)
    {
    case DATA_IBM_FLOAT:
        for (int k = 0; k < c; k++) buf[k] = IbmToIeeeFloat(d + 4 * k);
        break;
    case DATA_INT32:
        for (int k = 0; k < c; k++) buf[k] = (float)(m_bSwap ? i32be(d + 4 * k) : i32(d + 4 * k));
        break;
    case DATA_INT16:
        for (int k = 0; k < c; k++) buf[k] = (float)(m_bSwap ? i16be(d + 2 * k) : i16(d + 2 * k));
        break;
    case DATA_IEEE_BE:
        // NaN and infinities stay NaN here, so that the count of the
        // samples below meets each once; they are then read as 0.
        for (int k = 0; k < c; k++)
            buf[k] = (u32be(d + 4 * k) >> 23 & 255) == 255 ? NAN : IeeeBigEndianToFloat(d + 4 * k);
        break;
    case DATA_IEEE_LE:
        for (int k = 0; k < c; k++) buf[k] = f32(d + 4 * k);
        break;
    default:  // DATA_ZERO
        for (int k = 0; k < c; k++) buf[k] = 0;
        break;
    }
    return true;
}

bool CSdsPC::GetTraceSds(int i, float* buf, int n, int& c)
{
    if (!Seek(m_pSR[i].Offset))
    {
        u_Print("GetTrace SDS file reading error: !FSETPOS\n");
        return false;
    }
    SDS_TRACEHEADER h;
    // A zero at offset 12 marks the traces that ParseSds leaves out of the table, so it is refused
    // here too.
    if (fread(h.b, SDS_TRACEHEADER_SIZE, 1, m_fp) != 1 || i32(h.b + 12) == 0)
    {
        u_Print("GetTrace SDS file reading error: !fread\n");
        return false;
    }
    int s = SizeOfPointSDS(&h);
    if (s == 0)
    {
        u_Print("GetTrace SDS file reading error: wrong SizeOfPointSDS\n");
        return false;
    }
    int len = GetTraceLenSDS(&h);
    int stored = len > 0 ? ToIntOr((double)len / s + 0.5, 0) : 0;
    c = stored < n ? stored : n;
    // A delta-coded trace is decoded whole (its first value needs its last
    // byte); the other codes read only the samples asked for.
    bool delta = s == 1;
    int64_t bytes = delta ? (int64_t)stored : (int64_t)s * c;
    // The length comes from a header just read; a size beyond the whole file is turned down before
    // anything is allocated for it.
    if (bytes > m_nFileSize)
    {
        u_Print("GetTrace SDS file reading error: !fread\n");
        return false;
    }
    ByteBuffer data(bytes);
    // Unlike data, this array has no owner that frees it, so each return below has to delete it.
    float* whole = delta ? new (std::nothrow) float[stored > 0 ? stored : 1] : nullptr;
    if (!data.p || (delta && !whole))
    {
        delete[] whole;
        u_Print("GetTrace SDS: memory allocation error! (new buf==NULL)\n");
        return false;
    }
    if (bytes > 0 && fread(data.p, 1, bytes, m_fp) != (size_t)bytes)
    {
        delete[] whole;
        u_Print("GetTrace SDS file reading error: !fread\n");
        return false;
    }
    const unsigned char* d = data.p;
    // The format is taken from this trace's own header, not from m_DataType; a code that is not
    // matched below yields zeros.
    const unsigned char* code = h.b + 36;
    if (delta)
    {
        DecodeDeltaBytes(d, stored, whole);
        for (int k = 0; k < c; k++) buf[k] = whole[k];
        delete[] whole;
    }
    else if (code[0] == 'R' && code[1] == '4')
        for (int k = 0; k < c; k++) buf[k] = f32(d + 4 * k);
    else if (code[0] == 'I' && code[1] == '2')
        for (int k = 0; k < c; k++) buf[k] = (float)i16(d + 2 * k);
    else if (code[0] == 'I' && code[1] == '4')
        for (int k = 0; k < c; k++) buf[k] = (float)i32(d + 4 * k);
    else
        for (int k = 0; k < c; k++) buf[k] = 0;
    return true;
}

bool CSdsPC::GetTraceQvg(int i, float* buf, int n, int& c, bool& pad)
{
    // All traces of a part share the offset of its header; TraceId tells them apart.
    int64_t partPos = m_pSR[i].Offset;
    QVG_FILEHEADER h;
    int64_t dataBytes;
    if (!Seek(partPos) || fread(h.b, QVG_FILEHEADER_SIZE, 1, m_fp) != 1 || !QvgPartDataBytes(h, dataBytes))
    {
        u_Print("GetTrace QVG file reading error: !fread\n");
        return false;
    }
    int ncomp = QvgComponents(h);
    int c0 = 0;
    // The part's component letters are matched with the selected one; without a match the first
    // component is read.
    for (int k = 0; k < ncomp && k < 8; k++)
        if (h.b[252 + k] == (unsigned char)m_cComponent) c0 = k;
    int n1 = QvgN(h, 0);
    c = QvgN(h, 1) < n ? QvgN(h, 1) : n;
    double start = QvgAxis(h, 1, 0), step = QvgAxis(h, 1, 2);
    // The header holds seconds, while ParseQvg scaled m_traseParam to milliseconds; both sides of
    // the range test below need the same unit.
    if (m_Unit == UNIT_MSEC)
    {
        start *= 1000;
        step *= 1000;
    }
    else if (m_Unit == UNIT_DEPTH && bFOOT)
    {
        start *= (double)METRES_TO_FEET;
        step *= (double)METRES_TO_FEET;
    }
    int t = m_pSR[i].TraceId;
    double u = start;
    for (int k = 0; k < c && t >= 0 && t < n1; k++, u += step)
    {
        // Samples off the file's trace axis keep the 0 that GetTrace put there. The upper limit is
        // one step past the last axis value.
        if (u < m_traseParam[0] || u >= m_traseParam[1] + m_traseParam[2]) continue;
        // Components vary fastest, then traces, then samples. With 2 components, 100 traces, k =
        // 3, t = 5 and c0 = 1 the index is 2 * 305 + 1 = 611, or 2444 bytes past the header.
        // Successive samples of one trace lie 800 bytes apart, hence a seek for each.
        int64_t off = partPos + QVG_FILEHEADER_SIZE + 4 * (ncomp * ((int64_t)k * n1 + t) + c0);
        unsigned char v[4];
        if (!Seek(off) || fread(v, 4, 1, m_fp) != 1)
        {
            pad = false;
            break;
        }
        buf[k] = f32(v);
    }
    return true;
}
