// Saving gathers and sections in one call (SEG-Y, SDS or a one-component QVG
// part), and writing a trace header back into an open SEG-Y file.
#include "seisdata/SdsPC.h"
#include "seisdata/SdsPC_writeutil.h"

#include "foundation/console.h"

#include <cerrno>
#include <cmath>
#include <cstring>
#include <new>
#include <vector>

namespace {

// The name gives a format the writer knows; at least one trace of two
// samples; SEG-Y holds its sample count in 16 bits. False after the message.
bool CheckSaveTarget(const char* path, CSizeN const& size, TYPEFILE& type)
{
    if (!path || !CSdsPC::GetTypeFromFileName(path, type)) {
        u_Print("File name '%s' has incorrect extension. It have to be from the set '.sgy', "
                "'.rec', '.qvg'!\n", path ? path : "");
        return false;
    }
    const int nx = size.nx, ny = size.ny;
    if (nx < 1 || ny < 2) {
        u_Print("Buffer size error\n");
        return false;
    }
    if (type == SGY && ny > CSdsPC::SGY_MAX_SAMPLES) {
        u_Print("File '%s' is not saved: %d samples per trace do not fit the SEG-Y header "
                "(at most %d).\n", path, ny, CSdsPC::SGY_MAX_SAMPLES);
        return false;
    }
    return true;
}

// A one-component QVG part: its header (the first record gives the source
// position), then the samples as they are. Without samples nothing is
// written and the empty file does not stay behind.
bool WriteQvgGather(sdsw::OutFile& out, const float* data, CRectR const& rect, int nx, int ny,
                    const SDS_TRACEINFO* recs, DATAUNIT unit, const double* axis, char letter,
                    const char* path)
{
    if (!data) {
        out.Discard();
        return false;
    }
    sdsw::QvgHeaderSpec h;
    const bool depth = unit == UNIT_DEPTH;
    double ax0 = rect.x0, ax1 = rect.x1;
    double pos1 = recs ? recs[0].SrcX : 0.0, pos2 = recs ? recs[0].SrcZ : 0.0;
    double a2[3] = {axis[0], axis[1], axis[2]};
    if (unit == UNIT_MSEC)
        for (double& v : a2) v /= 1000.0;
    if (CSdsPC::bFOOT) {
        ax0 *= 0.3048; ax1 *= 0.3048; pos1 *= 0.3048; pos2 *= 0.3048;
        if (depth) {
            a2[0] *= 0.3048; a2[1] *= 0.3048;
            a2[2] = (a2[1] - a2[0]) / (ny - 1);
        }
    }
    h.axis[0][0] = (float)ax0;
    h.axis[0][1] = (float)ax1;
    h.axis[0][2] = (float)(nx > 1 ? (ax1 - ax0) / (nx - 1) : 1.0);
    h.axis[0][3] = (float)pos1;
    for (int k = 0; k < 3; k++) h.axis[1][k] = (float)a2[k];
    h.axis[1][3] = (float)pos2;
    h.n[0] = nx;
    h.n[1] = ny;
    h.letters[0] = letter;
    h.order = depth ? "XZTY" : "XTZY";
    h.kind = depth ? "Modl" : "Gath";
    h.path = path;
    unsigned char hdr[296];
    sdsw::BuildQvgHeader(h, hdr);
    if (out.Write(hdr, sizeof(hdr)) && out.Write(data, sizeof(float) * (size_t)nx * ny) &&
        out.Close())
        return true;
    out.Fail();
    return false;
}

// Record of trace t: the caller's, or source and receiver together at the
// trace's point along X (or Y), rotated when rotation is on.
SDS_TRACEINFO GatherTraceRecord(const SDS_TRACEINFO* recs, int t, CRectR const& rect, double step,
                                bool alongY, const sdsw::Rotation& rotation)
{
    if (recs) return recs[t];
    SDS_TRACEINFO rec;
    memset(&rec, 0, sizeof(rec));
    const double p = rect.x0 + t * step;
    double px = alongY ? 0.0 : p, py = alongY ? p : 0.0;
    rotation.Apply(px, py);
    rec.SrcX = rec.RecX = (float)px;
    rec.SrcY = rec.RecY = (float)py;
    return rec;
}

// One SEG-Y trace: header (with the signed source-receiver distance when
// asked for), then the samples as IBM floats; ibm holds the trace's bytes.
bool WriteSgyGatherTrace(sdsw::OutFile& out, int* seq, const SDS_TRACEINFO& rec, double* axis,
                         DATAUNIT unit, const std::vector<float>& samples, std::vector<unsigned char>& ibm)
{
    for (size_t s = 0; s < samples.size(); s++) IeeeToIbmFloat(samples[s], &ibm[s * 4]);
    SGY_TRACEHEADER th = CSdsPC::CreateSGYHeaderTrace(seq, rec, axis, unit);
    if (CSdsPC::USE_NEGATIVE_SRC_RCV_DIST) {
        const float d = rec.RecX - rec.SrcX;
        sds_bytes::put_i32be(th.b + 36, sdsw::RoundHalfUp((double)d - 0.5));
    }
    return out.Write(&th, sizeof(th)) && out.Write(ibm.data(), ibm.size());
}

} // namespace

bool CSdsPC::OnSave(char const* path, float* data, CRectR const& rect, CSizeN const& size, int,
                    int, bool alongY, SDS_TRACEINFO* recs, DATAUNIT unit)
{
    if (unit == UNIT_FILE) unit = m_Unit;
    TYPEFILE type;
    if (!CheckSaveTarget(path, size, type)) return false;
    const int nx = size.nx, ny = size.ny;
    std::vector<float> buf;
    try {
        buf.assign((size_t)ny, 0.0f);
    } catch (const std::bad_alloc&) {
        u_Print("Memory allocation error pTmp==NULL\n");
        return false;
    }
    sdsw::OutFile out(path);
    if (!out.Open()) {
        u_Print("File '%s' is not opened.\n", path);
        u_SystemReason(out.Error());
        return false;
    }
    double axis[3] = {rect.y0, rect.y1, (rect.y1 - rect.y0) / (ny - 1)};
    if (type == QVG) return WriteQvgGather(out, data, rect, nx, ny, recs, unit, axis, m_cComponent, path);

    if (type == SGY) {
        SGY_FILEHEADER fh = CreateSGYHeaderFile(nx, axis, unit, 0);
        if (!out.Write(&fh, sizeof(fh))) {
            u_Print("File '%s' is not saved: !fwrite.\n", path);
            out.Fail();
            return false;
        }
    }
    const double step = nx > 1 ? (rect.x1 - rect.x0) / (nx - 1) : 0.0;
    const sdsw::Rotation rotation = sdsw::MakeRotation(bRotate, rX00, rY00, rXx0, rYx0);
    bool ok = true;
    std::vector<unsigned char> ibm;
    if (type == SGY) ibm.resize((size_t)ny * 4);
    for (int t = 0; t < nx && ok; t++) {
        if (data)
            for (int s = 0; s < ny; s++) buf[s] = data[(size_t)s * nx + t];
        const SDS_TRACEINFO rec = GatherTraceRecord(recs, t, rect, step, alongY, rotation);
        int seq[2] = {t + 1, t + 1};
        if (type == SGY) {
            ok = WriteSgyGatherTrace(out, seq, rec, axis, unit, buf, ibm);
        } else {
            SDS_TRACEHEADER th = CreateSDSHeaderTrace(seq, rec, axis, unit, 0);
            // Exactly the samples the header promises: the given ones, then
            // zeros when the integer axis fields describe more.
            const int promised = GetTraceLenSDS(&th) / 4;
            const int given = promised < ny ? promised : ny;
            ok = out.Write(&th, sizeof(th)) &&
                 out.Write(buf.data(), sizeof(float) * (size_t)given) &&
                 out.Zeros(sizeof(float) * (uint64_t)(promised - given));
        }
    }
    // Buffered data may only fail to reach the disk when the file is closed.
    if (ok && out.Close()) return true;
    out.Fail();
    return false;
}

bool CSdsPC::SetTraceHeader(int i, SGY_TRACEHEADER& header, int)
{
    // Only an open SEG-Y file takes a SEG-Y header; anything else would
    // overwrite samples of another format.
    if (m_Type != SGY || m_fp == nullptr) return false;
    if (SizeOfPointSDS((SGY_TRACEHEADER*)nullptr, nullptr) == 0) return false;
    if (i < 0 || (m_pSR && i >= m_nTraceCount)) return false;
    if (ProverkaHederaSEGY(&header, m_bSwap) == 0) return false;
    const int64_t pos = m_pSR ? m_pSR[i].Offset
                              : 3600 + (int64_t)i * (240 + (int64_t)m_nTraceBytes);
    if (!Seek(pos)) return false;
    errno = 0;
    if (!sdsw::WriteAll(m_fp, &header, sizeof(header)) || fflush(m_fp) != 0) {
        sdsw::ReportWriteError(m_szFileName, errno);
        return false;
    }
    return true;
}
