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

    std::string full(path, strnlen(path, 4096));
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
    TYPEFILE type;
    if (IsExt(ext, "rec") || IsExt(ext, "sec")) type = SDS;
    else if (IsExt(ext, "sgy")) type = SGY;
    else {
        u_Print("Create3D_file (%s) error: format is not supported\n", path);
        return false;
    }

    const int nx = size.nx, ny = size.ny, nz = size.nz;
    // A cube flat in X or Y is a section on the caller's axis unit (a depth
    // cube must not come out labelled as time).
    if (ny == 1 && nx > 1 && nz > 1)
        return OnSave(path, nullptr, CRectR(cube.x0, cube.z0, cube.x1, cube.z1), CSizeN(nx, nz),
                      0, 0, false, nullptr, unit);
    if (nx == 1 && ny > 1 && nz > 1)
        return OnSave(path, nullptr, CRectR(cube.y0, cube.z0, cube.y1, cube.z1), CSizeN(ny, nz),
                      0, 0, true, nullptr, unit);
    // Trace indices and the trace count are ints.
    if (nx <= 1 || ny <= 1 || nz <= 1 || (int64_t)nx * ny > INT32_MAX) {
        u_Print("Create3D_file (%s), size error: X=%d, Y=%d, Z=%d\n", path, nx, ny, nz);
        return false;
    }
    if (type == SGY && nz > SGY_MAX_SAMPLES) {
        u_Print("Create3D_file (%s) error: %d samples per trace do not fit the SEG-Y header "
                "(at most %d)\n", path, nz, SGY_MAX_SAMPLES);
        return false;
    }

    sdsw::OutFile out(path);
    if (!out.Open()) {
        u_Print("Create3D_file (%s), open file error", path);
        return false;
    }
    float* zero = new (std::nothrow) float[nz]();
    if (!zero) {
        u_Print("Memory allocation error %" PRId64 "B", (int64_t)4 * nz);
        out.Discard();
        return false;
    }
    const int64_t ntr = (int64_t)nx * ny;
    const int64_t fileLen = type == SGY ? 3600 + ntr * (240 + 4 * (int64_t)nz)
                                        : ntr * (80 + 4 * (int64_t)nz);
    u_Print("File length is %" PRId64 " MB", fileLen / 1000000);

    const sdsw::Rotation rotation = sdsw::MakeRotation(bRotate, rX00, rY00, rXx0, rYx0);
    auto point = [&](double px, double py, double& qx, double& qy) {
        qx = px;
        qy = py;
        rotation.Apply(qx, qy);
    };

    const double dx = (cube.x1 - cube.x0) / (nx - 1), dy = (cube.y1 - cube.y0) / (ny - 1);
    double axis[3] = {cube.z0, cube.z1, (cube.z1 - cube.z0) / (nz - 1)};
    bool ok = true;
    SDS_TRACEHEADER tmpl;
    int promised = 0;
    if (type == SGY) {
        SGY_FILEHEADER fh = CreateSGYHeaderFile((int)ntr, axis, unit, 0);
        if (!out.Write(&fh, sizeof(fh))) {
            u_Print("Create3D_file (%s), write error\n", path);
            delete[] zero;
            out.Fail();
            return false;
        }
    } else {
        SDS_TRACEINFO empty;
        memset(&empty, 0, sizeof(empty));
        int seq[2] = {1, 1};
        tmpl = CreateSDSHeaderTrace(seq, empty, axis, unit, 0);
        promised = GetTraceLenSDS(&tmpl) / 4;
    }

    // The first failed write ends the file: every later one would fail too.
    for (int l = 0; l < ny && ok; l++) {
        double lx, ly;
        point(cube.x0, cube.y0 + l * dy, lx, ly);
        for (int j = 0; j < nx; j++) {
            double X, Y;
            point(cube.x0 + j * dx, cube.y0 + l * dy, X, Y);
            double sx = lx, sy = ly, sz = 0;
            if (PROMAX) { sx = X; sy = Y; }
            bool written;
            if (type == SGY) {
                if (source) { sx = source->x; sy = source->y; sz = source->z; }
                SDS_TRACEINFO rec;
                memset(&rec, 0, sizeof(rec));
                rec.SrcX = (float)sx;
                rec.SrcY = (float)sy;
                rec.SrcZ = (float)sz;
                rec.RecX = (float)X;
                rec.RecY = (float)Y;
                rec.Part = l;
                int seq[2] = {l * nx + j + 1, j + 1};
                SGY_TRACEHEADER th = CreateSGYHeaderTrace(seq, rec, axis, unit);
                written = out.Write(&th, sizeof(th)) && out.Write(zero, sizeof(float) * (size_t)nz);
            } else {
                SDS_TRACEHEADER th = tmpl;
                unsigned char* h = th.b;
                const int32_t idx = l * nx + j;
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
                // Exactly the samples the header describes, all zero.
                written = out.Write(&th, sizeof(th)) && out.Zeros(sizeof(float) * (uint64_t)promised);
            }
            if (!written) {
                u_Print("Create3D_file (%s), write error: X=%g (point=%d), Y=%g (point=%d)\n",
                        path, X, j, Y, l);
                ok = false;
                break;
            }
        }
    }
    delete[] zero;
    // Buffered traces may only fail to reach the disk here.
    if (ok && !out.Close()) {
        u_Print("Create3D_file (%s), write error\n", path);
        ok = false;
    }
    if (!ok) {
        // An incomplete grid file is not left under its name.
        out.Fail();
        return false;
    }

    if (type == SGY) {
        const double dz = axis[2];
        double kmTrs = 1;
        if (unit == UNIT_SEC) {
            if (dz * 1000 > 32000) kmTrs = 1000000;
            else if (dz * 1000000 > 32000) kmTrs = 1000;
        } else if (dz * 1000 > 32000) {
            kmTrs = 1000;
        }
        if (kmTrs != 1) {
            // Without its companion the stored interval would be misread.
            sdsw::OutFile inf(full + ".inf");
            if (inf.Open("w")) {
                char text[64];
                const int n = snprintf(text, sizeof(text), "[Reform]\nkmTrs=%f\n", kmTrs);
                if (!inf.Write(text, (size_t)n) || !inf.Close()) {
                    u_Print("Create3D_file (%s), write error\n", inf.Path().c_str());
                    inf.Fail();
                    remove(path);
                    ok = false;
                }
            }
        }
    }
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
