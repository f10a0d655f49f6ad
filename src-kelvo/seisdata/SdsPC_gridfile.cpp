// Grid files: a regular cube stored as one vertical trace per node, created
// zero-filled and then filled trace by trace in place.
#include "seisdata/SdsPC.h"
#include "seisdata/SdsInternal.h"
#include "seisdata/SdsPC_writeutil.h"

#include "foundation/console.h"

#include <cerrno>
#include <cinttypes>
#include <cmath>
#include <cstring>
#include <ctime>
#include <memory>
#include <new>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

bool IsExt(const char* ext, const char* want)
{
    for (int i = 0; i < 3; i++)
        if (tolower((unsigned char)ext[i]) != want[i]) return false;
    return true;
}

// Coordinate as stored in SDS headers: feet converted, scaled, rounded half up.
int32_t ScaleSdsCoord(double v)
{
    float f = (float)v;
    if (CSdsPC::bFOOT) f *= FEET_TO_METRES;
    return sds_internal::ScaleCoordinate(f, CSdsPC::COOR_SCALER);
}

// The grid file's directory must exist; companions left by an earlier file
// of the name go; the extension gives the format. False after the message
// (a name without a three-letter extension fails quietly).
bool PrepareGridTarget(const char* path, const std::string& full, TYPEFILE& type)
{
    const size_t slash = full.rfind('/');
    if (slash != std::string::npos) {
        std::string dir = slash == 0 ? std::string("/") : full.substr(0, slash);
        struct stat st;
        if (stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
            u_Print("Create3D_file error: %s is not accessed\n", dir.c_str());
            return false;
        }
    }
    for (const char* comp : {".inf", ".cr2", ".cr0"}) unlink((full + comp).c_str());

    const size_t len = full.size();
    if (len < 5 || full[len - 4] != '.') return false;
    const char* ext = full.c_str() + len - 3;
    if (IsExt(ext, "rec") || IsExt(ext, "sec")) type = SDS;
    else if (IsExt(ext, "sgy")) type = SGY;
    else {
        u_Print("Create3D_file (%s) error: format is not supported\n", path);
        return false;
    }
    return true;
}

// Trace indices and the trace count are ints; SEG-Y holds its sample count
// in 16 bits.
bool CheckGridSize(const char* path, TYPEFILE type, int nx, int ny, int nz)
{
    if (nx <= 1 || ny <= 1 || nz <= 1 || (int64_t)nx * ny > INT32_MAX) {
        u_Print("Create3D_file (%s), size error: X=%d, Y=%d, Z=%d\n", path, nx, ny, nz);
        return false;
    }
    if (type == SGY && nz > CSdsPC::SGY_MAX_SAMPLES) {
        u_Print("Create3D_file (%s) error: %d samples per trace do not fit the SEG-Y header "
                "(at most %d)\n", path, nz, CSdsPC::SGY_MAX_SAMPLES);
        return false;
    }
    return true;
}

// What every trace of a grid file is written from.
struct GridLayout
{
    TYPEFILE type = SDS;
    int nx = 0, ny = 0, nz = 0;
    CCubeR cube;
    double dx = 0, dy = 0;
    double axis[3] = {0, 0, 0};     // trace axis: start, stop, step
    DATAUNIT unit = UNIT_MSEC;
    const C3DPointR* source = nullptr;  // SEG-Y source position, or none
    sdsw::Rotation rotation;
    SDS_TRACEHEADER tmpl = {};      // SDS: the header every trace starts from
    int promised = 0;               // SDS: samples that header describes

    // Node (x, y) of the grid as written: rotated when rotation is on.
    void Point(double px, double py, double& qx, double& qy) const
    {
        qx = px;
        qy = py;
        rotation.Apply(qx, qy);
    }
};

GridLayout MakeGridLayout(TYPEFILE type, const C3DSizeN& size, const CCubeR& cube, DATAUNIT unit,
                          const C3DPointR* source)
{
    GridLayout g;
    g.type = type;
    g.nx = size.nx;
    g.ny = size.ny;
    g.nz = size.nz;
    g.cube = cube;
    g.dx = (cube.x1 - cube.x0) / (g.nx - 1);
    g.dy = (cube.y1 - cube.y0) / (g.ny - 1);
    g.axis[0] = cube.z0;
    g.axis[1] = cube.z1;
    g.axis[2] = (cube.z1 - cube.z0) / (g.nz - 1);
    g.unit = unit;
    g.source = source;
    g.rotation = sdsw::MakeRotation(CSdsPC::bRotate, CSdsPC::rX00, CSdsPC::rY00, CSdsPC::rXx0,
                                    CSdsPC::rYx0);
    if (type == SDS) {
        SDS_TRACEINFO empty;
        memset(&empty, 0, sizeof(empty));
        int seq[2] = {1, 1};
        g.tmpl = CSdsPC::CreateSDSHeaderTrace(seq, empty, g.axis, unit, 0);
    }
    return g;
}

// Zero SEG-Y trace j of line l at receiver (X, Y); the source is the given
// one, else the line's first node (the node itself with PROMAX).
bool WriteSgyGridTrace(sdsw::OutFile& out, const GridLayout& g, const float* zero, int l, int j,
                       double sx, double sy, double X, double Y)
{
    double sz = 0;
    if (g.source) { sx = g.source->x; sy = g.source->y; sz = g.source->z; }
    SDS_TRACEINFO rec;
    memset(&rec, 0, sizeof(rec));
    rec.SrcX = (float)sx;
    rec.SrcY = (float)sy;
    rec.SrcZ = (float)sz;
    rec.RecX = (float)X;
    rec.RecY = (float)Y;
    rec.Part = l;
    int seq[2] = {l * g.nx + j + 1, j + 1};
    double axis[3] = {g.axis[0], g.axis[1], g.axis[2]};
    SGY_TRACEHEADER th = CSdsPC::CreateSGYHeaderTrace(seq, rec, axis, g.unit);
    return out.Write(&th, sizeof(th)) && out.Write(zero, sizeof(float) * (size_t)g.nz);
}

// Zero SDS trace j of line l: the template with the trace's indices and
// scaled coordinates, then exactly the samples its header describes.
bool WriteSdsGridTrace(sdsw::OutFile& out, const GridLayout& g, int l, int j, double sx, double sy,
                       double X, double Y)
{
    SDS_TRACEHEADER th = g.tmpl;
    unsigned char* h = th.b;
    const int32_t idx = l * g.nx + j;
    sds_bytes::put_i32(h + 0, idx);
    sds_bytes::put_i32(h + 4, j);
    sds_bytes::put_i32(h + 8, idx);
    sds_bytes::put_i32(h + 16, idx);
    const int32_t csx = ScaleSdsCoord(sx), cx = ScaleSdsCoord(X);
    sds_bytes::put_i32(h + 20, csx);
    sds_bytes::put_i32(h + 28, cx);
    sds_bytes::put_i32(h + 24, (int32_t)(((int64_t)csx + cx) / 2));
    sds_bytes::put_f32(h + 32, 0.0f);
    sds_bytes::put_i32(h + 72, ScaleSdsCoord(sy));
    sds_bytes::put_i32(h + 76, ScaleSdsCoord(Y));
    return out.Write(&th, sizeof(th)) && out.Zeros(sizeof(float) * (uint64_t)g.promised);
}

// Every trace, line by line. The first failed write ends the file: every
// later one would fail too.
bool WriteGridTraces(sdsw::OutFile& out, const GridLayout& g, const float* zero, const char* path)
{
    for (int l = 0; l < g.ny; l++) {
        double lx, ly;
        g.Point(g.cube.x0, g.cube.y0 + l * g.dy, lx, ly);
        for (int j = 0; j < g.nx; j++) {
            double X, Y;
            g.Point(g.cube.x0 + j * g.dx, g.cube.y0 + l * g.dy, X, Y);
            double sx = lx, sy = ly;
            if (CSdsPC::PROMAX) { sx = X; sy = Y; }
            const bool written = g.type == SGY ? WriteSgyGridTrace(out, g, zero, l, j, sx, sy, X, Y)
                                               : WriteSdsGridTrace(out, g, l, j, sx, sy, X, Y);
            if (!written) {
                u_Print("Create3D_file (%s), write error: X=%g (point=%d), Y=%g (point=%d)\n",
                        path, X, j, Y, l);
                return false;
            }
        }
    }
    return true;
}

// The whole zero-filled file: header (SEG-Y), traces, close. An incomplete
// grid file is not left under its name.
bool WriteGridFile(const char* path, const GridLayout& g)
{
    sdsw::OutFile out(path);
    if (!out.Open()) {
        u_Print("Create3D_file (%s), open file error", path);
        return false;
    }
    std::unique_ptr<float[]> zero(new (std::nothrow) float[g.nz]());
    if (!zero) {
        u_Print("Memory allocation error %" PRId64 "B", (int64_t)4 * g.nz);
        out.Discard();
        return false;
    }
    const int64_t ntr = (int64_t)g.nx * g.ny;
    const int64_t fileLen = g.type == SGY ? 3600 + ntr * (240 + 4 * (int64_t)g.nz)
                                          : ntr * (80 + 4 * (int64_t)g.nz);
    u_Print("File length is %" PRId64 " MB", fileLen / 1000000);

    if (g.type == SGY) {
        double axis[3] = {g.axis[0], g.axis[1], g.axis[2]};
        SGY_FILEHEADER fh = CSdsPC::CreateSGYHeaderFile((int)ntr, axis, g.unit, 0);
        if (!out.Write(&fh, sizeof(fh))) {
            u_Print("Create3D_file (%s), write error\n", path);
            out.Fail();
            return false;
        }
    }
    bool ok = WriteGridTraces(out, g, zero.get(), path);
    // Buffered traces may only fail to reach the disk here.
    if (ok && !out.Close()) {
        u_Print("Create3D_file (%s), write error\n", path);
        ok = false;
    }
    if (!ok) out.Fail();
    return ok;
}

// A SEG-Y sample interval too large for its 16-bit field is stored scaled;
// the ".inf" companion gives the scale, without which the interval would
// be misread. A companion that cannot be written takes the grid file with it.
bool WriteGridScaleCompanion(const std::string& full, const char* path, DATAUNIT unit, double dz)
{
    double kmTrs = 1;
    if (unit == UNIT_SEC) {
        if (dz * 1000 > 32000) kmTrs = 1000000;
        else if (dz * 1000000 > 32000) kmTrs = 1000;
    } else if (dz * 1000 > 32000) {
        kmTrs = 1000;
    }
    if (kmTrs == 1) return true;
    sdsw::OutFile inf(full + ".inf");
    if (!inf.Open("w")) return true;
    char text[64];
    const int n = snprintf(text, sizeof(text), "[Reform]\nkmTrs=%f\n", kmTrs);
    if (inf.Write(text, (size_t)n) && inf.Close()) return true;
    u_Print("Create3D_file (%s), write error\n", inf.Path().c_str());
    inf.Fail();
    remove(path);
    return false;
}

} // namespace

bool CSdsPC::Create3D_file(char const* path, C3DSizeN size, CCubeR cube, float, DATAUNIT unit,
                           int, C3DPointR* source)
{
    const time_t tStart = time(nullptr);
    char when[64] = "";
    struct tm tmNow;
    if (localtime_r(&tStart, &tmNow)) asctime_r(&tmNow, when);
    u_Print("Create3D_file started in %s\n", when);
    if (!path) return false;

    const std::string full(path, strnlen(path, 4096));
    TYPEFILE type;
    if (!PrepareGridTarget(path, full, type)) return false;

    const int nx = size.nx, ny = size.ny, nz = size.nz;
    // A cube flat in X or Y is a section on the caller's axis unit (a depth
    // cube must not come out labelled as time).
    if (ny == 1 && nx > 1 && nz > 1)
        return OnSave(path, nullptr, CRectR(cube.x0, cube.z0, cube.x1, cube.z1), CSizeN(nx, nz),
                      0, 0, false, nullptr, unit);
    if (nx == 1 && ny > 1 && nz > 1)
        return OnSave(path, nullptr, CRectR(cube.y0, cube.z0, cube.y1, cube.z1), CSizeN(ny, nz),
                      0, 0, true, nullptr, unit);
    if (!CheckGridSize(path, type, nx, ny, nz)) return false;

    GridLayout g = MakeGridLayout(type, size, cube, unit, source);
    if (type == SDS) g.promised = GetTraceLenSDS(&g.tmpl) / 4;
    if (!WriteGridFile(path, g)) return false;
    const bool ok = type != SGY || WriteGridScaleCompanion(full, path, unit, g.axis[2]);
    u_Print("Create3D_file(%s) elapsed time %6.0f seconds.\n\n", path,
            difftime(time(nullptr), tStart));
    return ok;
}

bool CSdsPC::SetTrace(int i, float* data, int n)
{
    if (!m_pSR || i < 0 || i >= m_nTraceCount || (m_fp == nullptr && m_nfp == -1)) {
        u_Print("m_pSR==NULL || nNumTr<0 || nNumTr>=m_nTraceCount || (m_fp==NULL&&m_nfp==-1)\n");
        return false;
    }
    const int count = n < m_nTraceLen ? n : m_nTraceLen;
    if (count < 1 || !data) return false;
    if (m_dValueScale != 1 && m_dValueScale != 0)
        for (int k = 0; k < count; k++) data[k] = (float)(data[k] / m_dValueScale);

    std::vector<unsigned char> bytes;
    int64_t pos = m_pSR[i].Offset;
    // "T1" keeps the high half of the first value in the trace's last byte.
    bool t1Tail = false;
    unsigned char t1High = 0;
    if (m_Type == SDS) {
        pos += 80;
        if (m_DataType == DATA_IEEE_LE) {
            bytes.resize((size_t)count * 4);
            memcpy(bytes.data(), data, bytes.size());
        } else if (m_DataType == DATA_INT16) {
            bytes.resize((size_t)count * 2);
            for (int k = 0; k < count; k++) {
                const uint16_t v = (uint16_t)sdsw::RoundHalfUp(data[k]);
                bytes[2 * k] = (unsigned char)v;
                bytes[2 * k + 1] = (unsigned char)(v >> 8);
            }
        } else if (m_DataType == DATA_DELTA_BYTE) {
            if (count < m_nTraceLen) {
                // Code count + 1 samples so that every written byte is a
                // difference, then place the high half at the trace's end.
                std::vector<float> ext(data, data + count);
                ext.push_back(data[count - 1]);
                std::vector<unsigned char> code(ext.size());
                sdsw::EncodeT1(ext.data(), (int)ext.size(), code.data());
                bytes.assign(code.begin(), code.begin() + count);
                t1High = (unsigned char)((uint16_t)sdsw::RoundHalfUp(data[0]) >> 8);
                t1Tail = true;
            } else {
                bytes.resize((size_t)count);
                sdsw::EncodeT1(data, count, bytes.data());
            }
        } else {
            u_Print("SetTrace SDS: the data type saving is not supported. (Only FLOAT, SHORT and "
                    "BYTE values are supported.)\n");
            return false;
        }
    } else if (m_Type == SGY) {
        pos += 240;
        if (m_DataType == DATA_IEEE_LE) {
            bytes.resize((size_t)count * 4);
            memcpy(bytes.data(), data, bytes.size());
        } else if (m_DataType == DATA_IBM_FLOAT) {
            bytes.resize((size_t)count * 4);
            for (int k = 0; k < count; k++) IeeeToIbmFloat(data[k], &bytes[(size_t)k * 4]);
            memcpy(data, bytes.data(), bytes.size());
        } else if (m_DataType == DATA_INT16) {
            bytes.resize((size_t)count * 2);
            for (int k = 0; k < count; k++)
                sds_bytes::put_i16be(&bytes[2 * k], (int16_t)(uint16_t)sdsw::RoundHalfUp(data[k]));
        } else {
            u_Print("SetTrace SGY: the data type saving is not supported. (Only FLOAT and SHORT "
                    "values are supported.)\n");
            return false;
        }
    } else {
        u_Print("Saving to this format is not supported\n");
        return false;
    }

    const bool sds = m_Type == SDS;
    if (!Seek(pos)) {
        if (sds)
            u_Print("SetTrace SDS file writing error: !fseek (%" PRId64 " from %" PRId64
                    ", #id=%d)\n", pos, (int64_t)m_nFileSize, i);
        else
            u_Print("SetTrace SGY file writing error: !fseek (%" PRId64 " from %" PRId64 ")\n",
                    pos, (int64_t)m_nFileSize);
        return false;
    }
    errno = 0;
    bool ok = sdsw::WriteAll(m_fp, bytes.data(), bytes.size());
    if (ok && t1Tail)
        ok = Seek(pos + m_nTraceLen - 1) && sdsw::WriteAll(m_fp, &t1High, 1);
    if (ok) ok = fflush(m_fp) == 0;
    if (!ok) {
        const int err = errno;
        u_Print(sds ? "SetTrace SDS file writing error: !fwrite\n"
                    : "SetTrace SGY file writing error: !fwrite\n");
        sdsw::ReportWriteError(m_szFileName, err);
        return false;
    }
    return true;
}
