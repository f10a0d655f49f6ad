// QVG writers: snapshot frames appended to a shot's file, per-shot parts
// joined into one file, and model sections of up to four components.
#include "seisdata/SdsPC.h"
#include "seisdata/SdsInternal.h"
#include "seisdata/SdsPC_writeutil.h"

#include "foundation/console.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cerrno>
#include <cinttypes>
#include <cstring>
#include <new>
#include <set>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

const char kComponents[] = "PQRZXCSTVDELFN";
// Letters of the model writer's components when none are given.
const char kDefaultLetters[4] = {'P', 'Q', 'R', 'S'};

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

// The one QVG part of a model section (OnSaveModel): its header, naming
// path, and its samples, component fastest. False when memory is short.
bool BuildModelQvg(const char* path, float* a1, float* a2, float* a3, float* a4, const CRectR& rect,
                   const CSizeN& size, const SDS_TRACEINFO* recs, const char* letters,
                   unsigned char hdr[296], std::vector<float>& block)
{
    const int nx = size.nx, ny = size.ny;
    // Component slots: the first always; the second and third when given or
    // named; the fourth only when given.
    bool present[4] = {true, a2 || letters, a3 || letters, a4 != nullptr};
    int c = 0;
    sdsw::QvgHeaderSpec h;
    for (int k = 0; k < 4; k++)
        if (present[k]) h.letters[c++] = LetterAt(letters, k, kDefaultLetters[k]);
    double ax0 = rect.x0, ax1 = rect.x1;
    double pos1 = recs ? recs[0].SrcX : 0.0, pos2 = recs ? recs[0].SrcZ : 0.0;
    if (CSdsPC::bFOOT) { ax0 *= 0.3048; ax1 *= 0.3048; pos1 *= 0.3048; pos2 *= 0.3048; }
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
    sdsw::BuildQvgHeader(h, hdr);
    return true;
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

    if (type != QVG) {
        // The component index is a process-wide setting of the SEG-Y writer:
        // it is restored afterwards so that later files are not mislabelled.
        const short savedComponent = COMPONENT_SAVE;
        const std::string stem(path, strlen(path) - 4);
        bool ok = true;
        for (int k = 0; k < 4 && ok; k++) {
            if (!arrays[k]) continue;
            const char letter = LetterAt(letters, k, kDefaultLetters[k]);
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

    unsigned char hdr[296];
    std::vector<float> block;
    if (!BuildModelQvg(path, a1, a2, a3, a4, rect, size, recs, letters, hdr, block)) return false;
    sdsw::OutFile out(path);
    if (!out.Open()) return false;
    if (out.Write(hdr, 296) && out.Write(block.data(), block.size() * sizeof(float)) && out.Close())
        return true;
    out.Fail();
    return false;
}

namespace {

// A part header read at offset of the file in, and the size of the data
// behind it, which the file must hold whole before any buffer is sized
// from it.
bool ReadQvgPartHeader(FILE* in, int64_t offset, QVG_FILEHEADER& hdr, int64_t& bytes)
{
    const int64_t size = FileSize(in);
    return offset >= 0 && size - offset >= 296 && fseeko(in, (off_t)offset, SEEK_SET) == 0 &&
           fread(hdr.b, 1, sizeof(hdr.b), in) == sizeof(hdr.b) &&
           sds_internal::QvgPartDataBytes(hdr, bytes) && bytes <= size - offset - 296;
}

// Copies the part at offset of file name (header with new part count and
// index, then its data in slabs) to out. False when the part is unreadable,
// shorter than its header says, holds a NaN or an infinity (frames of an
// unstable field), or the copy could not be written (out then holds the
// reason).
bool CopyQvgPart(const std::string& name, int64_t offset, sdsw::OutFile& out, int found, int index)
{
    FILE* in = fopen(name.c_str(), "rb");
    if (!in) return false;
    QVG_FILEHEADER hdr;
    int64_t bytes = 0;
    if (!ReadQvgPartHeader(in, offset, hdr, bytes)) {
        fclose(in);
        return false;
    }
    sds_bytes::put_i32(hdr.b + 236, found);
    sds_bytes::put_i32(hdr.b + 240, index);
    bool ok = out.Write(hdr.b, sizeof(hdr.b));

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
        else if (!std::all_of(buf.begin(), buf.end(), [](float v) { return std::isfinite(v); })) {
            u_Print("Part file '%s' holds samples that are not finite numbers.\n", name.c_str());
            ok = false;
        }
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
    std::vector<int> traces;            // their trace counts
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
        j.traces.push_back(part.m_nTraceCount);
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

// One part of the joined file in shot order: a part file of the join, or a
// part carried over from the earlier joined file.
struct JoinSource
{
    int number = 0;         // part (shot) number; the part index is number - 1
    std::string file;
    int64_t offset = 0;     // of its header in file
    std::vector<SDS_TRACEINFO> records;  // its traces' geometry, when collected
};

// The parts of an earlier joined file, each with its number (the part
// index it holds, plus 1). False when the file is not whole as a join
// writes it: every part usable and whole, nothing behind the last, the
// first header's part count equal to the parts found, and no number twice.
bool ReadJoinedParts(const char* path, std::vector<JoinSource>& parts)
{
    FILE* in = fopen(path, "rb");
    if (!in) return false;
    const int64_t size = FileSize(in);
    int32_t declared = 0;
    std::set<int32_t> seen;
    bool ok = size >= 296;
    for (int64_t at = 0; ok && at < size;) {
        QVG_FILEHEADER hdr;
        int64_t bytes = 0;
        ok = ReadQvgPartHeader(in, at, hdr, bytes);
        if (!ok) break;
        const int32_t index = sds_bytes::i32(hdr.b + 240);
        if (at == 0) declared = sds_bytes::i32(hdr.b + 236);
        ok = index >= 0 && index < INT32_MAX && seen.insert(index).second;
        if (!ok) break;
        JoinSource p;
        p.number = index + 1;
        p.file = path;
        p.offset = at;
        parts.push_back(p);
        at += 296 + bytes;
    }
    fclose(in);
    return ok && (int64_t)parts.size() == (declared < 1 ? 1 : declared);
}

// The earlier joined file's parts of numbers the join has no part file of,
// with their records (the earlier file's records of part p carry Part p).
// False, after the message, when the file cannot be taken apart by part.
bool CarryOverEarlierParts(const char* path, const JoinParts& j, std::vector<JoinSource>& kept)
{
    std::vector<JoinSource> earlier;
    CSdsPC old;
    if (!j.concat || !ReadJoinedParts(path, earlier) || !old.OnOpen(path, 0, 0, 0, 0) || !old.m_pSR) {
        u_Print("File '%s' holds joined parts that cannot be told apart: the files are not joined.\n",
                path);
        return false;
    }
    for (size_t p = 0; p < earlier.size(); p++) {
        bool replaced = false;
        for (int i : j.numbers) replaced = replaced || i == earlier[p].number;
        if (replaced) continue;
        if (j.collect) {
            try {
                for (int t = 0; t < old.m_nTraceCount; t++)
                    if (old.m_pSR[t].Part == (int)p) earlier[p].records.push_back(old.m_pSR[t]);
            } catch (const std::bad_alloc&) {
                u_Print("File '%s' holds joined parts that cannot be told apart: the files are not joined.\n",
                        path);
                return false;
            }
        }
        kept.push_back(std::move(earlier[p]));
    }
    return true;
}

// The parts copied one after another into out, each with the part count
// and its own index.
bool ConcatQvgParts(sdsw::OutFile& out, const std::vector<JoinSource>& parts)
{
    bool ok = true;
    for (size_t p = 0; p < parts.size() && ok; p++) {
        ok = CopyQvgPart(parts[p].file, parts[p].offset, out, (int)parts.size(), parts[p].number - 1);
        if (!ok && out.Error() == 0)
            u_Print("Part file '%s' is not copied whole: the files are not joined.\n",
                    parts[p].file.c_str());
    }
    return ok;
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
            if (!part.GetTrace(0, column.data(), samples) || part.m_nNonFiniteSamples > 0) return false;
            for (int s = 0; s < samples; s++) arrays[k][(size_t)s * found + c] = column[s];
        }
    }
    return true;
}

// The single-trace parts as one gather section written to out.
bool WriteSingleTraceGather(const char* path, const JoinParts& j, sdsw::OutFile& out)
{
    const int nComp = j.nComp < 1 ? 1 : j.nComp;
    if (j.samples < 2) return false;
    std::vector<std::vector<float>> arrays;
    std::vector<SDS_TRACEINFO> recs;
    if (!GatherSingleTraceParts(j, nComp, arrays, recs)) return false;
    auto minX = [](const SDS_TRACEINFO& r) { return r.SrcX < r.RecX ? r.SrcX : r.RecX; };
    CRectR rect(minX(recs.front()), j.firstAxis[0], minX(recs.back()), j.firstAxis[1]);
    float* a[4] = {nullptr, nullptr, nullptr, nullptr};
    for (int k = 0; k < nComp && k < 4; k++) a[k] = arrays[k].data();
    char letters[5];
    memcpy(letters, j.letters, sizeof(letters));
    unsigned char hdr[296];
    std::vector<float> block;
    return BuildModelQvg(path, a[0], a[1], a[2], a[3], rect, CSizeN(j.Found(), j.samples),
                         recs.data(), letters, hdr, block) &&
           out.Write(hdr, 296) && out.Write(block.data(), block.size() * sizeof(float));
}

void RemoveWithCompanions(const std::string& name, bool self)
{
    if (self) unlink(name.c_str());
    for (const char* comp : {".inf", ".cr2", ".cr0"}) unlink((name + comp).c_str());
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

    // An earlier joined file of other parts keeps them: its parts of numbers
    // without a part file now are joined with the new parts in number order,
    // as one join of all of them would have it.
    std::vector<JoinSource> parts;
    struct stat st;
    if (stat(path, &st) == 0 && S_ISREG(st.st_mode) && !CarryOverEarlierParts(path, j, parts))
        return false;
    if (j.concat) {
        size_t at = 0;
        for (size_t p = 0; p < j.numbers.size(); p++) {
            JoinSource s;
            s.number = j.numbers[p];
            s.file = j.Name(s.number);
            if (j.collect)
                s.records.assign(j.collected.begin() + at, j.collected.begin() + at + j.traces[p]);
            at += (size_t)j.traces[p];
            parts.push_back(std::move(s));
        }
        std::stable_sort(parts.begin(), parts.end(),
                         [](const JoinSource& a, const JoinSource& b) { return a.number < b.number; });
    }

    // Written under a temporary name that takes the file's name only when
    // complete: a failed join leaves an earlier file as it was.
    sdsw::OutFile out(std::string(path) + ".tmp");
    if (!out.Open()) {
        sdsw::ReportWriteError(out.Path().c_str(), out.Error());
        return false;
    }
    bool ok = j.concat ? ConcatQvgParts(out, parts) : WriteSingleTraceGather(path, j, out);
    if (ok) {
        // The companions described the file being replaced.
        RemoveWithCompanions(path, false);
        ok = out.CloseAs(path);
    }
    if (!ok) {
        if (out.Error() != 0) out.Fail();
        else out.Discard();
        return false;
    }

    // The joined file's records take the parts' coordinates, kept in its
    // header cache.
    if (j.concat && j.collect && OnOpen(path, 0, 0, 0, 0) && m_pSR) {
        size_t k = 0;
        for (const JoinSource& p : parts)
            for (const SDS_TRACEINFO& r : p.records) {
                if (k >= (size_t)m_nTraceCount) break;
                m_pSR[k].SrcX = r.SrcX;
                m_pSR[k].RecX = r.RecX;
                m_pSR[k].SrcZ = r.SrcZ;
                m_pSR[k].RecZ = r.RecZ;
                k++;
            }
        SetInfoHeaderFromFile(m_szFileName, 1);
    }

    // The joined file is complete: only now are the parts removed.
    for (int i : j.numbers) RemoveWithCompanions(j.Name(i), true);
    return true;
}
