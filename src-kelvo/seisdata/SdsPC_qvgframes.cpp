// QVG writers: snapshot frames appended to a shot's file, per-shot parts
// joined into one file, and model sections of up to four components.
#include "seisdata/SdsPC.h"
#include "seisdata/SdsInternal.h"
#include "seisdata/SdsPC_writeutil.h"

#include "foundation/console.h"

#include <cctype>
#include <cerrno>
#include <cinttypes>
#include <cstring>
#include <new>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

const char kComponents[] = "PQRZXCSTVDELFN";

bool FileExists(const std::string& p)
{
    struct stat st;
    return stat(p.c_str(), &st) == 0;
}

int64_t FileSize(FILE* fp)
{
    struct stat st;
    return fstat(fileno(fp), &st) == 0 ? (int64_t)st.st_size : -1;
}

// Extension test of the writers: at least 5 characters with '.' fourth from
// the end; returns the three letters lower-cased, or "" when absent.
std::string Ext3(const char* path)
{
    const size_t len = path ? strlen(path) : 0;
    if (len < 5 || path[len - 4] != '.') return "";
    std::string e(path + len - 3);
    for (char& c : e) c = (char)tolower((unsigned char)c);
    return e;
}

int ComponentIndex(char letter)
{
    const char* p = letter ? strchr(kComponents, letter) : nullptr;
    return p ? (int)(p - kComponents) + 1 : 0;
}

// The k-th letter of a component string, or dflt when the string is shorter.
char LetterAt(const char* letters, int k, char dflt)
{
    if (!letters) return dflt;
    for (int i = 0; i < k; i++)
        if (!letters[i]) return dflt;
    return letters[k] ? letters[k] : dflt;
}

} // namespace

bool CSdsPC::OnAddToQVG_SNAP(char const* path, C3DSizeN& size, CCubeR& cube, char* letters,
                             CPointR& source, float* c1, float* c2, float* c3, float* c4)
{
    const int nx = size.nx, ny = size.ny, nf = size.nz;
    float* comps[4] = {c1, c2, c3, c4};
    int c = 0;
    for (float* p : comps) c += p != nullptr;
    TYPEFILE type;
    if (nx < 1 || ny < 2 || nf < 1 || c == 0 || !path || !GetTypeFromFileName(path, type) ||
        type != QVG)
        return false;

    sdsw::QvgHeaderSpec h;
    double x0 = cube.x0, x1 = cube.x1, y0 = cube.y0, y1 = cube.y1, sx = source.x, sz = source.y;
    if (bFOOT) { x0 *= 0.3048; x1 *= 0.3048; y0 *= 0.3048; y1 *= 0.3048; sx *= 0.3048; sz *= 0.3048; }
    h.axis[0][0] = (float)x0;
    h.axis[0][1] = (float)x1;
    h.axis[0][2] = (float)(nx > 1 ? (x1 - x0) / (nx - 1) : 1.0);
    h.axis[0][3] = (float)sx;
    h.axis[1][0] = (float)y0;
    h.axis[1][1] = (float)y1;
    h.axis[1][2] = (float)((y1 - y0) / (ny - 1));
    h.axis[1][3] = (float)sz;
    h.axis[2][0] = (float)cube.z0;
    h.axis[2][1] = (float)cube.z1;
    h.axis[2][2] = (float)(nf > 1 ? (cube.z1 - cube.z0) / (nf - 1) : cube.z1 - cube.z0);
    h.n[0] = nx;
    h.n[1] = ny;
    h.n[2] = nf;
    h.nComp = c;
    h.nAxes = 3;
    for (int k = 0; k < c; k++) h.letters[k] = LetterAt(letters, k, 0);
    h.order = "XZTY";
    h.kind = "Snap";
    h.path = path;

    const size_t plane = (size_t)nx * ny * nf;
    std::vector<float> block;
    try {
        block.resize(plane * c);
    } catch (const std::bad_alloc&) {
        return false;
    }
    for (size_t i = 0; i < plane; i++) {
        int k = 0;
        for (float* p : comps)
            if (p) block[i * c + k++] = p[i];
    }
    const size_t blockBytes = block.size() * sizeof(float);

    unsigned char hdr[296];
    FILE* fp = fopen(path, "rb+");
    if (fp) {
        unsigned char old[296];
        if (fread(old, 1, 296, fp) == 296) {
            const int32_t n3 = sds_bytes::i32(old + 204);
            if (sds_bytes::i32(old + 196) == nx && sds_bytes::i32(old + 200) == ny &&
                sds_bytes::i32(old + 244) == c && sds_bytes::i32(old + 236) <= 1 &&
                sds_bytes::i32(old + 240) == 0 && n3 >= 0 && n3 <= INT32_MAX - nf) {
                memcpy(hdr, old, 296);
                const int32_t newN3 = n3 + nf;
                const float start = sds_bytes::f32(old + 164);
                sds_bytes::put_i32(hdr + 204, newN3);
                sds_bytes::put_f32(hdr + 168, (float)cube.z1);
                sds_bytes::put_f32(hdr + 172,
                             (float)((cube.z1 - start) / (newN3 < 2 ? 1 : newN3 - 1)));
                // Frames first, header last: a failed append is cut off again
                // so that the header keeps describing the frames present.
                const int64_t oldSize = FileSize(fp);
                errno = 0;
                bool ok = oldSize >= 296 && fseeko(fp, 0, SEEK_END) == 0 &&
                          sdsw::WriteAll(fp, block.data(), blockBytes) && fflush(fp) == 0;
                if (ok)
                    ok = fseeko(fp, 0, SEEK_SET) == 0 && sdsw::WriteAll(fp, hdr, 296) &&
                         fflush(fp) == 0;
                if (ok) {
                    if (fclose(fp) == 0) return true;
                    sdsw::ReportWriteError(path, errno);
                    return false;
                }
                const int err = errno;
                if (oldSize >= 296) {
                    clearerr(fp);
                    if (fseeko(fp, 0, SEEK_SET) == 0 && sdsw::WriteAll(fp, old, 296)) fflush(fp);
                    if (ftruncate(fileno(fp), (off_t)oldSize) != 0) { /* left as written */ }
                }
                fclose(fp);
                sdsw::ReportWriteError(path, err);
                return false;
            }
            u_Print("File header is not supported addition new data\n");
        }
        fclose(fp);
    }

    sdsw::BuildQvgHeader(h, hdr);
    sdsw::OutFile out(path);
    if (!out.Open()) {
        sdsw::ReportWriteError(path, out.Error());
        return false;
    }
    if (out.Write(hdr, 296) && out.Write(block.data(), blockBytes) && out.Close()) return true;
    out.Fail();
    return false;
}

bool CSdsPC::OnSaveModel(char const* path, float* a1, float* a2, float* a3, CRectR rect,
                         CSizeN size, SDS_TRACEINFO* recs, char* letters, DATAUNIT, float* a4)
{
    const int nx = size.nx, ny = size.ny;
    if (!a1 || nx < 1 || ny < 2 || !path) return false;
    const std::string ext = Ext3(path);
    TYPEFILE type;
    if (ext == "rec" || ext == "sec") type = SDS;
    else if (ext == "sgy") type = SGY;
    else if (ext == "qvg") type = QVG;
    else return false;

    float* arrays[4] = {a1, a2, a3, a4};
    const char dflt[4] = {'P', 'Q', 'R', 'S'};

    if (type != QVG) {
        // The component index is a process-wide setting of the SEG-Y writer:
        // it is restored afterwards so that later files are not mislabelled.
        const short savedComponent = COMPONENT_SAVE;
        const std::string stem(path, strlen(path) - 4);
        bool ok = true;
        for (int k = 0; k < 4 && ok; k++) {
            if (!arrays[k]) continue;
            const char letter = LetterAt(letters, k, dflt[k]);
            std::string name = path;
            if (k > 0) {
                name = stem + "_" + letter + "." + (type == SGY ? "SGY" : "REC");
            }
            COMPONENT_SAVE = (short)ComponentIndex(letter);
            ok = OnSave(name.c_str(), arrays[k], rect, size, 0, 0, false, recs, UNIT_MSEC);
        }
        COMPONENT_SAVE = savedComponent;
        return ok;
    }

    // QVG: one part with up to four component slots.
    bool present[4] = {true, a2 || letters, a3 || letters, a4 != nullptr};
    int c = 0;
    sdsw::QvgHeaderSpec h;
    for (int k = 0; k < 4; k++)
        if (present[k]) h.letters[c++] = LetterAt(letters, k, dflt[k]);
    double ax0 = rect.x0, ax1 = rect.x1;
    double pos1 = recs ? recs[0].SrcX : 0.0, pos2 = recs ? recs[0].SrcZ : 0.0;
    if (bFOOT) { ax0 *= 0.3048; ax1 *= 0.3048; pos1 *= 0.3048; pos2 *= 0.3048; }
    h.axis[0][0] = (float)ax0;
    h.axis[0][1] = (float)ax1;
    h.axis[0][2] = (float)(nx > 1 ? (ax1 - ax0) / (nx - 1) : 1.0);
    h.axis[0][3] = (float)pos1;
    h.axis[1][0] = (float)(rect.y0 / 1000.0);
    h.axis[1][1] = (float)(rect.y1 / 1000.0);
    h.axis[1][2] = (float)((rect.y1 - rect.y0) / (ny - 1) / 1000.0);
    h.axis[1][3] = (float)pos2;
    h.n[0] = nx;
    h.n[1] = ny;
    h.nComp = c;
    h.nAxes = 2;
    h.order = "XTZY";
    h.kind = "Gath";
    h.path = path;

    const size_t npt = (size_t)nx * ny;
    std::vector<float> block;
    try {
        block.resize(npt * c);
    } catch (const std::bad_alloc&) {
        return false;
    }
    for (size_t i = 0; i < npt; i++) {
        const float v = a1[i];
        float* dst = &block[i * c];
        int k = 0;
        dst[k++] = v;
        if (present[1]) dst[k++] = a2 ? a2[i] : sdsw::DensityByPVel(v);
        if (present[2]) dst[k++] = a3 ? a3[i] : sdsw::SVelByPVel(v);
        if (present[3]) dst[k++] = a4[i];
    }
    unsigned char hdr[296];
    sdsw::BuildQvgHeader(h, hdr);
    sdsw::OutFile out(path);
    if (!out.Open()) return false;
    if (out.Write(hdr, 296) && out.Write(block.data(), block.size() * sizeof(float)) && out.Close())
        return true;
    out.Fail();
    return false;
}

namespace {

// Copies one part (header with new part count and index, then its data in
// slabs) to out. False when the part is unreadable, shorter than its header
// says, or the copy could not be written (out then holds the reason).
bool CopyQvgPart(const std::string& name, sdsw::OutFile& out, int found, int index)
{
    FILE* in = fopen(name.c_str(), "rb");
    if (!in) return false;
    QVG_FILEHEADER hdr;
    int64_t bytes = 0;
    // The data must be present whole before any buffer is sized from it.
    bool ok = fread(hdr.b, 1, sizeof(hdr.b), in) == sizeof(hdr.b) &&
              sds_internal::QvgPartDataBytes(hdr, bytes) && bytes <= FileSize(in) - 296;
    if (!ok) {
        fclose(in);
        return false;
    }
    sds_bytes::put_i32(hdr.b + 236, found);
    sds_bytes::put_i32(hdr.b + 240, index);
    ok = out.Write(hdr.b, sizeof(hdr.b));

    const int64_t total = bytes / 4;
    const int64_t n3 = sds_internal::QvgN(hdr, 2), n4 = sds_internal::QvgN(hdr, 3);
    int64_t chunk = (int64_t)sds_internal::QvgComponents(hdr) * sds_internal::QvgN(hdr, 0) *
                    sds_internal::QvgN(hdr, 1);
    if (n3 > 1 && chunk * n3 < 100000000) {
        chunk *= n3;
        if (n4 > 1 && chunk * n4 < 100000000) chunk *= n4;
    }
    std::vector<float> buf;
    if (ok) {
        try {
            buf.resize((size_t)chunk);
        } catch (const std::bad_alloc&) {
            ok = false;
        }
    }
    for (int64_t done = 0; ok && done < total; done += chunk) {
        if ((int64_t)fread(buf.data(), sizeof(float), (size_t)chunk, in) != chunk) ok = false;
        else ok = out.Write(buf.data(), (size_t)chunk * sizeof(float));
    }
    fclose(in);
    return ok;
}

// The parts found by the scan of a join: name-1.qvg .. name-N.qvg.
struct JoinParts
{
    std::string stem;
    std::vector<int> numbers;           // the parts present, in order
    int total = 0;                      // their traces
    bool concat = false;                // a part holds two traces or more
    bool collect = true;                // collected holds every record
    std::vector<SDS_TRACEINFO> collected;
    int samples = 0, nComp = 0;         // of the single-trace parts
    char letters[5] = {0, 0, 0, 0, 0};  // their component letters
    double firstAxis[3] = {0, 0, 0};    // trace axis of the first part

    int Found() const { return (int)numbers.size(); }
    std::string Name(int i) const { return stem + "-" + std::to_string(i) + ".qvg"; }
};

// Every existing part must open; a part that does not stops the join before
// anything is written, so the parts stay for another try. The records are
// collected while memory allows.
bool ScanJoinParts(int first, int last, JoinParts& j)
{
    for (int i = first < 1 ? 1 : first; i <= last; i++) {
        const std::string name = j.Name(i);
        if (!FileExists(name)) continue;
        j.numbers.push_back(i);
        CSdsPC part;
        if (!part.OnOpen(name.c_str(), 0, 0, 0, 0) || !part.m_pSR || part.m_nTraceCount < 1) {
            u_Print("Part file '%s' cannot be read: the files are not joined.\n", name.c_str());
            return false;
        }
        if (j.Found() == 1) part.GetTraceParam(j.firstAxis);
        j.total += part.m_nTraceCount;
        if (j.collect) {
            try {
                j.collected.insert(j.collected.end(), part.m_pSR, part.m_pSR + part.m_nTraceCount);
            } catch (const std::bad_alloc&) {
                j.collect = false;
                std::vector<SDS_TRACEINFO>().swap(j.collected);
            }
        }
        if (part.m_nTraceCount >= 2) {
            j.concat = true;
        } else {
            if (part.m_nTraceLen > j.samples) j.samples = part.m_nTraceLen;
            int seen = 0;
            for (int k = 0; k < 4; k++) {
                if (!part.m_szComponents[k]) continue;
                seen = k + 1;
                if (!j.letters[k]) j.letters[k] = part.m_szComponents[k];
            }
            if (seen > j.nComp) j.nComp = seen;
        }
    }
    return true;
}

// The parts copied one after another into path. A write failure is
// reported; a partly joined file does not stay.
bool ConcatQvgParts(const char* path, const JoinParts& j)
{
    sdsw::OutFile out(path);
    if (!out.Open()) {
        sdsw::ReportWriteError(path, out.Error());
        return false;
    }
    bool ok = true;
    for (size_t p = 0; p < j.numbers.size() && ok; p++) {
        const std::string name = j.Name(j.numbers[p]);
        ok = CopyQvgPart(name, out, j.Found(), j.numbers[p] - 1);
        if (!ok && out.Error() == 0)
            u_Print("Part file '%s' is not copied whole: the files are not joined.\n",
                    name.c_str());
    }
    if (ok) ok = out.Close();
    if (!ok) {
        if (out.Error() != 0) out.Fail();
        else out.Discard();
        return false;
    }
    return true;
}

// Single-trace parts side by side: one section of found x samples per
// component (sample-major), each part's component found by its letter
// (' ' when it has none of that letter), and each part's record.
bool GatherSingleTraceParts(const JoinParts& j, int nComp, std::vector<std::vector<float>>& arrays,
                            std::vector<SDS_TRACEINFO>& recs)
{
    const int found = j.Found(), samples = j.samples;
    const size_t cells = (size_t)samples * found;
    std::vector<float> column;
    arrays.resize(nComp);
    try {
        for (auto& a : arrays) a.assign(cells, 0.0f);
        column.resize((size_t)samples);
    } catch (const std::bad_alloc&) {
        return false;
    }
    recs.resize(found);
    for (int c = 0; c < found; c++) {
        CSdsPC part;
        if (!part.OnOpen(j.Name(j.numbers[c]).c_str(), 0, 0, 0, 0) || !part.m_pSR)
            return false;
        recs[c] = part.m_pSR[0];
        for (int k = 0; k < nComp; k++) {
            char want = j.letters[k], got = ' ';
            for (int s = 0; s < 8 && want; s++)
                if (part.m_szComponents[s] == want) got = want;
            part.m_cComponent = got;
            if (!part.GetTrace(0, column.data(), samples)) return false;
            for (int s = 0; s < samples; s++) arrays[k][(size_t)s * found + c] = column[s];
        }
    }
    return true;
}

} // namespace

bool CSdsPC::OnSaveNQvg2QVG(char const* path, int nParts, int)
{
    return JoinQvgParts(path, 1, nParts);
}

bool CSdsPC::JoinQvgParts(char const* path, int first, int last)
{
    const size_t len = path ? strlen(path) : 0;
    if (len < 5) return false;
    if (Ext3(path) != "qvg") {
        u_Print("File name '%s' has incorrect extension. It have to be from the set '.qvg'!\n",
                path);
        return false;
    }
    JoinParts j;
    j.stem.assign(path, len - 4);
    if (!ScanJoinParts(first, last, j)) return false;
    if (j.total == 0) return false;

    if (j.concat) {
        if (!ConcatQvgParts(path, j)) return false;
        // The joined file's records take the parts' coordinates, kept in its
        // header cache.
        if (j.collect && OnOpen(path, 0, 0, 0, 0) && m_pSR) {
            const size_t n = j.collected.size() < (size_t)m_nTraceCount ? j.collected.size()
                                                                        : (size_t)m_nTraceCount;
            for (size_t k = 0; k < n; k++) {
                m_pSR[k].SrcX = j.collected[k].SrcX;
                m_pSR[k].RecX = j.collected[k].RecX;
                m_pSR[k].SrcZ = j.collected[k].SrcZ;
                m_pSR[k].RecZ = j.collected[k].RecZ;
            }
            SetInfoHeaderFromFile(m_szFileName, 1);
        }
    } else {
        // Single-trace parts become one section of up to four components.
        const int nComp = j.nComp < 1 ? 1 : j.nComp;
        if (j.samples < 1) return false;
        std::vector<std::vector<float>> arrays;
        std::vector<SDS_TRACEINFO> recs;
        if (!GatherSingleTraceParts(j, nComp, arrays, recs)) return false;
        auto minX = [](const SDS_TRACEINFO& r) { return r.SrcX < r.RecX ? r.SrcX : r.RecX; };
        CRectR rect(minX(recs.front()), j.firstAxis[0], minX(recs.back()), j.firstAxis[1]);
        float* a[4] = {nullptr, nullptr, nullptr, nullptr};
        for (int k = 0; k < nComp && k < 4; k++) a[k] = arrays[k].data();
        if (!OnSaveModel(path, a[0], a[1], a[2], rect, CSizeN(j.Found(), j.samples), recs.data(),
                         j.letters, UNIT_MSEC, a[3]))
            return false;
    }

    // The joined file is complete: only now are the parts removed.
    for (int i : j.numbers) {
        const std::string name = j.Name(i);
        unlink(name.c_str());
        for (const char* comp : {".inf", ".cr2", ".cr0"}) unlink((name + comp).c_str());
    }
    return true;
}
