// QVG: the parse of a file of one or more parts (296-byte header, then the
// part's float data) into one record per trace.

#include <cinttypes>
#include <cmath>

#include "foundation/console.h"
#include "seisdata/SdsInternal.h"
#include "seisdata/SdsPC.h"

using namespace sds_bytes;
using namespace sds_internal;

namespace
{
void ReportBadPart(const char* path, int part, const QVG_FILEHEADER& h)
{
    u_Print("QVG file '%s': part #%d has a wrong header (N1=%d, N2=%d, N3=%d, N4=%d, components=%d)!\n", path, part,
            QvgN(h, 0), QvgN(h, 1), QvgN(h, 2), QvgN(h, 3), QvgComponents(h));
}
}  // namespace

namespace
{
// A part is read when its header is usable and a trace of it holds no more
// samples than the whole file holds floats (the sample count sizes every
// reader's trace buffer).
bool QvgPartUsable(const QVG_FILEHEADER& h, int64_t fileSize, int64_t& dataBytes)
{
    return QvgPartDataBytes(h, dataBytes) && QvgN(h, 1) <= fileSize / 4;
}

// Every trace holds at least one float: more traces than the file can hold
// mark a damaged header, refused before the table is allocated.
bool QvgTraceTotalFits(OpenMessage& msg, const char* path, int64_t fileSize, int64_t total)
{
    if (total <= 0)
    {
        msg.Set("Only %d traces were read!\n", (int)total);
        return false;
    }
    if (total > INT32_MAX || total > fileSize / 4)
    {
        msg.Set("QVG file '%s' declares %" PRId64 " traces, more than its %" PRId64 " bytes can hold!\n", path,
                total, fileSize);
        return false;
    }
    return true;
}
}  // namespace

bool CSdsPC::ParseQvg(OpenMessage& msg, QVG_FILEHEADER& last)
{
    int64_t dataBytes = 0, total = 0;
    if (!ReadQvgFirstPart(msg, last, dataBytes, total)) return false;
    ScanQvgParts(msg, last, dataBytes, total);
    if (m_Unit == UNIT_MSEC)
        for (double& v : m_traseParam) v *= 1000;  // QVG stores seconds
    if (!QvgTraceTotalFits(msg, m_szFileName, m_nFileSize, total)) return false;
    const int n = (int)total;
    if (!StartTable(0, n, msg, false, "Error: !FSETPOS 2\n", "Memory  allocation error")) return false;

    // Second pass: one record per trace of every part.
    int records = 0;
    QvgPartStep step = QvgPartStep::Next;
    for (int p = 0; p < m_nParts && records < n && step == QvgPartStep::Next; p++)
        step = RecordQvgPart(p, n, records, msg);
    if (step == QvgPartStep::Refused) return false;
    m_nTraceCount = records;
    if (records == 0 || step == QvgPartStep::Failed)
    {
        u_Print("Only %d traces were read\n", records);
        Reset();
        return false;
    }
    Rotate();
    return true;
}

// The first part's header: the trace length and both axes, the unit, the
// part count and the component letters. False when it is unreadable or
// unusable.
bool CSdsPC::ReadQvgFirstPart(OpenMessage& msg, QVG_FILEHEADER& last, int64_t& dataBytes, int64_t& total)
{
    QVG_FILEHEADER h;
    if (fread(h.b, QVG_FILEHEADER_SIZE, 1, m_fp) != 1)
    {
        msg.Set("Error (non-stop): !fread(&qvg_file)\n");
        return false;
    }
    if (!QvgPartUsable(h, m_nFileSize, dataBytes))
    {
        ReportBadPart(m_szFileName, 0, h);
        return false;
    }
    last = h;
    m_nTraceLen = QvgN(h, 1);
    for (int k = 0; k < 3; k++)
    {
        m_traseParam[k] = QvgAxis(h, 1, k);
        m_traseXY[k] = QvgAxis(h, 0, k);
    }
    m_Unit = h.b[261] == 'T' ? UNIT_MSEC : UNIT_DEPTH;
    m_nParts = i32(h.b + 236);
    if (m_nParts < 1) m_nParts = 1;
    std::memcpy(m_szComponents, h.b + 252, 8);
    for (int k = QvgComponents(h); k < 8; k++) m_szComponents[k] = 0;
    total = QvgN(h, 0);
    return true;
}

// First pass over the further parts, each header behind the data of the
// part before: their traces add to total, the longest trace gives the
// trace axis, the horizontal axis widens. A part that cannot be reached,
// read or used ends the file before it (msg says why).
void CSdsPC::ScanQvgParts(OpenMessage& msg, QVG_FILEHEADER& last, int64_t dataBytes, int64_t& total)
{
    QVG_FILEHEADER h;
    for (int p = 1; p < m_nParts; p++)
    {
        int64_t pos;
        if (!Tell(pos))
        {
            msg.Set("Trace #%d of %d is not read!(FGETPOS error)\n", p, m_nParts);
            m_nParts = p;
            break;
        }
        if (!Seek(pos + dataBytes))
        {
            msg.Set("Trace #%d of %d is not read!(FSETPOS error)\n", p, m_nParts);
            m_nParts = p;
            break;
        }
        if (fread(h.b, QVG_FILEHEADER_SIZE, 1, m_fp) != 1)
        {
            msg.Set("Trace #%d of %d is not read!(fread error)\n", p, m_nParts);
            m_nParts = p;
            break;
        }
        if (!QvgPartUsable(h, m_nFileSize, dataBytes))
        {
            ReportBadPart(m_szFileName, p, h);
            m_nParts = p;
            break;
        }
        last = h;
        total += QvgN(h, 0);
        if (QvgN(h, 1) > m_nTraceLen)
        {
            m_nTraceLen = QvgN(h, 1);
            for (int k = 0; k < 3; k++) m_traseParam[k] = QvgAxis(h, 1, k);
        }
        m_traseXY[0] = std::fmin(m_traseXY[0], (double)QvgAxis(h, 0, 0));
        m_traseXY[1] = std::fmax(m_traseXY[1], (double)QvgAxis(h, 0, 1));
        m_traseXY[2] = std::fmin(m_traseXY[2], (double)QvgAxis(h, 0, 2));
    }
}

// Part p of the second pass, read from the current position: one record
// per trace (while the table has room), positioned behind the part's data.
// Next goes on to the following part; Stop ends the table with the records
// made so far; Failed fails the open; Refused has refused the file, whose
// end cuts into this part's data.
CSdsPC::QvgPartStep CSdsPC::RecordQvgPart(int p, int n, int& records, OpenMessage& msg)
{
    QVG_FILEHEADER h;
    int64_t partPos, dataPos, dataBytes;
    if (!Tell(partPos))
    {
        msg.Set("Trace #%d of %d is not read!(FGETPOS error 2)\n", p, m_nParts);
        return QvgPartStep::Failed;
    }
    if (fread(h.b, QVG_FILEHEADER_SIZE, 1, m_fp) != 1)
    {
        msg.Set("Trace #%d of %d is not read!(fread error)\n", p, m_nParts);
        return QvgPartStep::Stop;
    }
    if (!QvgPartUsable(h, m_nFileSize, dataBytes))
    {
        ReportBadPart(m_szFileName, p, h);
        return QvgPartStep::Stop;
    }
    if (!Tell(dataPos))
    {
        msg.Set("Trace #%d of %d is not read!(FGETPOS error 3)\n", p, m_nParts);
        return QvgPartStep::Failed;
    }
    if (dataPos + dataBytes > m_nFileSize)
    {
        msg.text.clear();
        sds_internal::RefuseNotWholeTraces(m_szFileName, m_nFileSize, dataPos + dataBytes, dataBytes);
        return QvgPartStep::Refused;
    }
    if (!Seek(dataPos + dataBytes)) return QvgPartStep::Failed;
    float srcX = QvgAxis(h, 0, 3), srcZ = QvgAxis(h, 1, 3);
    float x0 = QvgAxis(h, 0, 0), dx = QvgAxis(h, 0, 2);
    int n1 = QvgN(h, 0);
    for (int t = 0; t < n1 && records < n; t++)
    {
        SDS_TRACEINFO& r = m_pSR[records++];
        r.SrcX = srcX;
        r.SrcZ = srcZ;
        r.RecX = x0 + (float)t * dx;
        r.SrcY = r.RecY = r.RecZ = 0;
        r.Part = r.FileId = p;
        r.TraceId = t;
        r.Offset = partPos;
    }
    return QvgPartStep::Next;
}
