// Trace headers, geometry records, the trace axis and the size helpers of
// the three formats.

#include "foundation/console.h"
#include "seisdata/SdsInternal.h"
#include "seisdata/SdsPC.h"

using namespace sds_bytes;
using sds_internal::ToIntOr;

// Answers lookups by trace index from the record table, and works out sample and trace sizes in
// bytes for the parsers and readers. Only the raw header lookup reads the file, which moves its
// position. With check set, that header goes through ProverkaHederaSEGY and is byte-swapped in
// place when m_bSwap is set; without it the bytes come back as stored.
bool CSdsPC::GetTraceHeader(int i, SGY_TRACEHEADER& header, int check)
{
    if (m_Type != SGY || !m_fp || !m_pSR || i < 0 || i >= m_nTraceCount) return false;
    if (!Seek(m_pSR[i].Offset) || fread(header.b, SGY_TRACEHEADER_SIZE, 1, m_fp) != 1) return false;
    if (check && (ProverkaHederaSEGY(&header, m_bSwap) == 0 || SizeOfPointSDS(&header, nullptr) == 0)) return false;
    return true;
}

// Copies record i out and leaves the table as it is; a null rec just tests the index.
bool CSdsPC::Set_pSR(int i, SDS_TRACEINFO* rec)
{
    if (!m_pSR || !m_fp || i < 0 || i >= m_nTraceCount) return false;
    if (rec) *rec = m_pSR[i];
    return true;
}

bool CSdsPC::GetCoord(int i, C3DPointR& source, C3DPointR& receiver)
{
    if (!m_pSR || i < 0 || i >= m_nTraceCount) return false;
    const SDS_TRACEINFO& r = m_pSR[i];
    source = C3DPointR(r.SrcX, r.SrcY, r.SrcZ);
    receiver = C3DPointR(r.RecX, r.RecY, r.RecZ);
    return true;
}

CPointR CSdsPC::GetSrc(int i)
{
    // A bad index gives (0, 0), which looks the same as a trace at the origin; GetCoord returns
    // false instead.
    if (!m_pSR || i < 0 || i >= m_nTraceCount) return CPointR(0, 0);
    return CPointR(m_pSR[i].SrcX, m_pSR[i].SrcY);
}

CPointR CSdsPC::GetRec(int i)
{
    if (!m_pSR || i < 0 || i >= m_nTraceCount) return CPointR(0, 0);
    return CPointR(m_pSR[i].RecX, m_pSR[i].RecY);
}

bool CSdsPC::GetTraceParam(double* axis)
{
    for (int k = 0; k < 3; k++) axis[k] = m_traseParam[k];
    return true;
}

int CSdsPC::GetTraceLenSDS(SDS_TRACEHEADER* header)
{
    if (!header) return 0;
    int64_t start = i32(header->b + 40), end = i32(header->b + 44), step = i32(header->b + 56);
    if (start >= end || step == 0) return 0;
    // Whole steps are counted before the size is applied: 0 to 2000 by 2 in a 4-byte format gives
    // 1000 * 4 = 4000 bytes.
    return ToIntOr((end - start) / step * SizeOfFormat((const char*)header->b + 36), 0);
}

int CSdsPC::SizeOfPointSDS(SDS_TRACEHEADER* header)
{
    if (!header) return 0;
    int32_t start = i32(header->b + 40), end = i32(header->b + 44), step = i32(header->b + 56);
    if (start >= end || step == 0) return 0;
    return SizeOfFormat((const char*)header->b + 36);
}

int CSdsPC::GetTraceLenSDS(SGY_TRACEHEADER* header)
{
    if (!header) return 0;
    // The header must already be swapped to host order. A count of zero or less falls back to the
    // file-wide m_nTraceLen.
    int16_t own = i16(header->b + 114);
    int64_t samples = own > 0 ? own : m_nTraceLen;
    return ToIntOr(samples * SizeOfPointSDS(header, nullptr), 0);
}

int CSdsPC::GetTraceLenSDS(QVG_FILEHEADER* header)
{
    if (!header) return 0;
    return ToIntOr(4 * (int64_t)sds_internal::QvgN(*header, 1), 0);
}

int CSdsPC::SizeOfPointSDS(SGY_TRACEHEADER*, SGYDATATYPE* code)
{
    // A result of 0 marks a format without a size here, and callers refuse the trace on it.
    switch (code ? *code : m_DataType)
    {
    case DATA_IBM_FLOAT: return 4;
    case DATA_INT32: return 4;  // 32-bit integers, as SEG-Y defines them
    case DATA_INT16: return 2;
    case DATA_ZERO: return 4;
    case DATA_IEEE_BE: return 4;
    case DATA_IEEE_LE: return 4;
    default: return 0;
    }
}
