// Joining the per-shot result files of a run into one file per kind.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <new>
#include <set>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "driver/KelvoApp.h"
#include "driver/shot_name.h"
#include "engine3d/CCalc3D.h"
#include "foundation/console.h"
#include "seisdata/SdsPC.h"
#include "seisdata/SdsPC_writeutil.h"

namespace {

bool SameAxis(const double* a, const double* b)
{
    return a[0] == b[0] && a[1] == b[1] && a[2] == b[2];
}

int32_t GetBe32(const unsigned char* p)
{
    return (int32_t)((uint32_t)p[0] << 24 | (uint32_t)p[1] << 16 | (uint32_t)p[2] << 8 | p[3]);
}

void PutBe32(unsigned char* p, int32_t v)
{
    const uint32_t u = (uint32_t)v;
    p[0] = (unsigned char)(u >> 24);
    p[1] = (unsigned char)(u >> 16);
    p[2] = (unsigned char)(u >> 8);
    p[3] = (unsigned char)u;
}

// The shot key of a trace header: the word at bytes 17-20, which a gather
// carries as its shot number or shot id and the merge keeps.
const int kKeyAt = 16;

void RemovePart(const CString& part)
{
    remove((const char*)part);
    CString companion = part;
    companion += ".cr0";
    remove((const char*)companion);
    companion = part;
    companion += ".cr2";
    remove((const char*)companion);
}

bool IsRegularFile(const char* path)
{
    struct stat st;
    return stat(path, &st) == 0 && S_ISREG(st.st_mode);
}

// An earlier merge took every part of the range in: nothing to do.
void ReportAlreadyMerged(const char* merged, int first, int last)
{
    u_Print("'%s' is already merged: no part of shots %d..%d is left.\n", merged, first, last);
}

// The 2D snapshot parts of shots first..last are joined by the trace-file
// object, into the frames of other shots an earlier merge joined; a run
// whose shots recorded no frame has nothing to join, which is not a
// failure. Parts of other shots stay where they are.
int JoinSnapshots(const char* merged, const char* pattern, int first, int last)
{
    bool any = false;
    for (int shot = first; shot <= last && !any; ++shot)
        any = access((const char*)FormatShotName(pattern, shot), F_OK) == 0;
    if (!any) {
        if (IsRegularFile(merged))
            ReportAlreadyMerged(merged, first, last);
        else
            u_Print("No 2D snapshot frame was recorded: '%s' is not written.\n", merged);
        return 0;
    }
    CSdsPC joiner;
    if (joiner.JoinQvgParts(merged, first, last))
        return 0;
    u_Error("Error! The 2D snapshots could not be joined into '%s'.\n", merged);
    return 1;
}

// The merged file is written under a temporary name and takes its own
// name only when complete: an earlier merged file is never replaced by a
// partial or an empty one. Its header is written again once the traces
// are counted.
int StartMergedFile(sdsw::OutFile& out, const char* merged)
{
    struct stat st;
    if (stat(merged, &st) == 0 && S_ISDIR(st.st_mode)) {
        u_Print("Unable to open file '%s' for writing! The results has not been merged!\n", merged);
        sdsw::ReportWriteError(merged, EISDIR);
        return RC_FAILED;
    }
    if (!out.Open()) {
        u_Print("Unable to open file '%s' for writing! The results has not been merged!\n", merged);
        sdsw::ReportWriteError(out.Path().c_str(), out.Error());
        return RC_FAILED;
    }
    double axis[3] = {0, 0, 0};
    SGY_FILEHEADER fh = CSdsPC::CreateSGYHeaderFile(0, axis, UNIT_MSEC, 0);
    if (!out.Write(&fh, sizeof(fh))) {
        u_Print("Unable to write to results file '%s'! The results has not been merged!\n", merged);
        out.Fail();
        return RC_FAILED;
    }
    return 0;
}

// What the merge carries from part to part: the first source fixes the
// samples per trace (n) and the axis that every later part is resampled
// onto; the unit is the last source's.
struct MergeState {
    std::vector<float> buf;
    int n = 0;  // samples per output trace; 0 until fixed
    double axis[3] = {0, 0, 0};
    DATAUNIT unit = UNIT_MSEC;
    int written = 0;
};

bool FixLayout(sdsw::OutFile& out, MergeState& m, int n, const double* axis)
{
    try {
        m.buf.assign((size_t)n, 0.0f);
    } catch (const std::bad_alloc&) {
        out.Discard();
        u_Print("Unable to create a buffer!\n");
        return false;
    }
    m.n = n;
    memcpy(m.axis, axis, sizeof(m.axis));
    return true;
}

// Trace i of the part, read into m.buf, as the next trace of the merged
// file: IBM samples, a header of its own geometry; a SEG-Y part's shot
// number and in-line/cross-line numbers are kept.
bool WriteMergedTrace(sdsw::OutFile& out, MergeState& m, CSdsPC& in, int i)
{
    int seq[2] = {m.written + 1, i + 1};
    SDS_TRACEINFO rec;
    memset(&rec, 0, sizeof(rec));
    in.Set_pSR(i, &rec);
    unsigned char* bytes = reinterpret_cast<unsigned char*>(m.buf.data());
    for (int s = 0; s < m.n; ++s) {
        unsigned char ibm[4];
        IeeeToIbmFloat(m.buf[(size_t)s], ibm);
        memcpy(bytes + 4 * (size_t)s, ibm, 4);
    }
    SGY_TRACEHEADER th = CSdsPC::CreateSGYHeaderTrace(seq, rec, m.axis, in.m_Unit);
    if (in.m_Type == SGY) {
        SGY_TRACEHEADER own;
        if (in.GetTraceHeader(i, own, 0)) {
            memcpy(th.b + 16, own.b + 16, 4);
            memcpy(th.b + 188, own.b + 188, 8);
        }
    }
    return out.Write(&th, sizeof(th)) && out.Write(m.buf.data(), 4 * (size_t)m.n);
}

// A part that opens with traces of samples, and, as a SEG-Y file, holds
// every trace its header counts: a part cut short is not merged.
bool OpenWholePart(CSdsPC& in, const CString& part)
{
    return in.OnOpen(part, 0, 0, 0, 0) && in.m_pSR && in.m_nTraceCount > 0 && in.m_nTraceLen > 0 &&
           (in.m_Type != SGY || SegyGatherComplete(part, 0));
}

void ReportUnreadablePart(const CString& part, int shot)
{
    u_Error("Error! The part '%s' of shot %d cannot be read whole.\n", (const char*)part, shot);
}

// The traces of shot's part appended. RC_FAILED when the part cannot be
// read whole, no buffer is had or the merged file cannot take a trace (the
// merged file is then removed).
int AppendPart(sdsw::OutFile& out, MergeState& m, const char* merged, const CString& part, int shot)
{
    CSdsPC in;
    if (!OpenWholePart(in, part)) {
        ReportUnreadablePart(part, shot);
        out.Discard();
        return RC_FAILED;
    }
    m.unit = in.m_Unit;
    double partAxis[3] = {0, 0, 0};
    in.GetTraceParam(partAxis);
    if (m.n == 0 && !FixLayout(out, m, in.m_nTraceLen, partAxis))
        return RC_FAILED;
    const bool same = SameAxis(partAxis, m.axis);
    for (int i = 0; i < in.m_nTraceCount; ++i) {
        const bool ok = same ? in.GetTrace(i, m.buf.data(), m.n) : in.GetTrace(i, m.buf.data(), m.axis, nullptr, 0.0f);
        if (!ok) {
            ReportUnreadablePart(part, shot);
            out.Discard();
            return RC_FAILED;
        }
        if (!WriteMergedTrace(out, m, in, i)) {
            u_Print("Unable to write to '%s'.\n", merged);
            out.Fail();
            return RC_FAILED;
        }
        ++m.written;
    }
    return 0;
}

// An earlier merged file, read raw: the shot key of every trace, so that
// the shots it holds outside the range being merged are carried over.
struct EarlierMerge {
    bool present = false;
    std::vector<int32_t> keys;  // per trace
    int ns = 0;
    double axis[3] = {0, 0, 0};
    DATAUNIT unit = UNIT_MSEC;

    // False when the file exists but is not a whole SEG-Y file.
    bool Load(const char* merged)
    {
        if (!IsRegularFile(merged))
            return true;
        present = true;
        CSdsPC in;
        if (!in.OnOpen(merged, 0, 0, 0, 0) || in.m_Type != SGY || !in.m_pSR || in.m_nTraceCount <= 0 ||
            in.m_nTraceLen <= 0 || !SegyGatherComplete(merged, 0))
            return false;
        in.GetTraceParam(axis);
        unit = in.m_Unit;
        ns = in.m_nTraceLen;
        keys.resize((size_t)in.m_nTraceCount);
        for (int i = 0; i < in.m_nTraceCount; ++i) {
            SGY_TRACEHEADER h;
            if (!in.GetTraceHeader(i, h, 0))
                return false;
            keys[(size_t)i] = GetBe32(h.b + kKeyAt);
        }
        return true;
    }
};

// The earlier merged file's traces of one shot key, copied as they are
// but for their running number in the new file.
int CopyEarlierTraces(sdsw::OutFile& out, MergeState& m, const char* merged, const EarlierMerge& old, int32_t key)
{
    FILE* in = fopen(merged, "rb");
    if (!in) {
        u_Error("Error! Unable to read '%s': %s.\n", merged, strerror(errno));
        out.Discard();
        return RC_FAILED;
    }
    const size_t traceBytes = 240 + 4 * (size_t)old.ns;
    std::vector<unsigned char> trace;
    try {
        trace.resize(traceBytes);
    } catch (const std::bad_alloc&) {
        fclose(in);
        out.Discard();
        u_Print("Unable to create a buffer!\n");
        return RC_FAILED;
    }
    int rc = 0;
    for (size_t i = 0; i < old.keys.size() && rc == 0; ++i) {
        if (old.keys[i] != key)
            continue;
        if (fseeko(in, (off_t)(3600 + i * traceBytes), SEEK_SET) != 0 ||
            fread(trace.data(), 1, traceBytes, in) != traceBytes) {
            u_Error("Error! Unable to read '%s' whole.\n", merged);
            out.Discard();
            rc = RC_FAILED;
            break;
        }
        const int32_t t = m.written + 1;
        for (int at : {0, 4, 20, 24})
            PutBe32(trace.data() + at, t);
        if (!out.Write(trace.data(), traceBytes)) {
            u_Print("Unable to write to '%s'.\n", merged);
            out.Fail();
            rc = RC_FAILED;
            break;
        }
        ++m.written;
    }
    fclose(in);
    m.unit = old.unit;
    return rc;
}

// The header again with the trace count, then the merged file takes its
// name.
int FinishMergedFile(sdsw::OutFile& out, MergeState& m, const char* merged)
{
    SGY_FILEHEADER fh = CSdsPC::CreateSGYHeaderFile(m.written, m.axis, m.unit, 0);
    errno = 0;
    if (fseek(out.Stream(), 0, SEEK_SET) != 0) {
        out.Keep(errno);
        u_Print("Unable to write to '%s'.\n", merged);
        out.Fail();
        return RC_FAILED;
    }
    if (!out.Write(&fh, sizeof(fh)) || !out.CloseAs(merged)) {
        u_Print("Unable to write to '%s'.\n", merged);
        out.Fail();
        return RC_FAILED;
    }
    return 0;
}

// One part found for a shot of the range, with its shot key.
struct FoundPart {
    int shot;
    CString name;
    int32_t key;
};

// One block of the merged file in shot order: a part, or the traces of
// one shot carried over from the earlier merged file.
struct Source {
    long long shot;
    const FoundPart* part;  // null: earlier traces of key
    int32_t key;
};

int NotMerged(const char* merged)
{
    u_Error("Error! The results have not been merged into '%s': every part is kept.\n", merged);
    return RC_FAILED;
}

}  // namespace

int CKelvoApp::MergeResults(const char* merged, const char* pattern, int first, int last, bool removeParts)
{
    if (strlen(merged) <= 4)
        return RC_MERGE_NAME;
    TYPEFILE type;
    if (!CSdsPC::GetTypeFromFileName(merged, type) || type == NOFILE)
        return RC_MERGE_TYPE;
    if (type == QVG)
        return JoinSnapshots(merged, pattern, first, last);

    // The parts of the range. A shot this run skipped, or a number the
    // survey has no shot for, has none; any other part must be there and
    // readable, or nothing is merged.
    std::set<int> skipped = m_sNoShot;
    for (const MissedShot& s : m_vMissed)
        skipped.insert(s.shot);
    std::vector<FoundPart> parts;
    std::vector<int> absent;
    bool unreadable = false;
    for (int shot = first; shot <= last; ++shot) {
        const CString name = FormatShotName(pattern, shot);
        if (access(name, F_OK) != 0) {
            if (errno != ENOENT) {
                u_Error("Error! Unable to open the part '%s' of shot %d: %s.\n", (const char*)name, shot,
                        strerror(errno));
                unreadable = true;
            } else if (!skipped.count(shot)) {
                absent.push_back(shot);
            }
            continue;
        }
        CSdsPC in;
        SGY_TRACEHEADER h;
        memset(&h, 0, sizeof(h));
        if (!OpenWholePart(in, name) || (in.m_Type == SGY && !in.GetTraceHeader(0, h, 0))) {
            ReportUnreadablePart(name, shot);
            unreadable = true;
            continue;
        }
        parts.push_back(FoundPart{shot, name, in.m_Type == SGY ? GetBe32(h.b + kKeyAt) : in.m_pSR[0].Part});
    }

    EarlierMerge old;
    if (!old.Load(merged)) {
        u_Error("Error! The earlier merged file '%s' cannot be read whole.\n", merged);
        return NotMerged(merged);
    }
    if (parts.empty() && !unreadable && !old.present) {
        u_Error("Error! No trace of shots %d..%d could be read for '%s': the results have not been merged.\n",
                first, last, merged);
        return RC_FAILED;
    }

    // Shots the earlier merged file holds besides those of the parts are
    // carried over in shot order. Their numbers follow from the keys by the
    // rule the parts' keys obey: the shot number, or the survey's shot id.
    std::set<int32_t> partKeys;
    for (const FoundPart& p : parts)
        partKeys.insert(p.key);
    std::vector<int32_t> kept;
    for (int32_t k : old.keys)
        if (!partKeys.count(k) && std::find(kept.begin(), kept.end(), k) == kept.end())
            kept.push_back(k);
    const std::vector<int32_t>& ids = m_Survey.m_vShotIds;
    const bool surveyIds = !ids.empty() && ids.size() == m_Survey.m_vShotPoints.size();
    auto surveyKey = [&](int shot, int32_t* key) {
        if (!surveyIds || shot < 1 || (size_t)shot > ids.size())
            return false;
        *key = ids[(size_t)shot - 1];
        return true;
    };
    // With no part left, a shot is held when a key is its number or id.
    std::function<bool(int32_t, int)> holds = [&](int32_t k, int shot) {
        int32_t id = 0;
        return k == shot || (surveyKey(shot, &id) && id == k);
    };
    std::function<long long(int32_t)> shotOf;
    if (!kept.empty() && !parts.empty()) {
        bool byNumber = partKeys.size() == parts.size(), byId = byNumber && surveyIds;
        for (const FoundPart& p : parts) {
            int32_t id = 0;
            byNumber = byNumber && p.key == p.shot;
            byId = byId && surveyKey(p.shot, &id) && id == p.key;
        }
        if (byNumber) {
            shotOf = [](int32_t k) { return (long long)k; };
        } else if (byId) {
            shotOf = [&](int32_t k) {
                const auto at = std::find(ids.begin(), ids.end(), k);
                return at == ids.end() ? -1LL : (long long)(at - ids.begin()) + 1;
            };
        } else {
            u_Error("Error! '%s' holds shots that cannot be placed among the parts of shots %d..%d.\n", merged,
                    first, last);
            return NotMerged(merged);
        }
        holds = [&](int32_t k, int shot) { return shotOf(k) == shot; };
    }
    bool missing = false;
    for (int shot : absent) {
        bool held = false;
        for (int32_t k : kept)
            held = held || holds(k, shot);
        if (!held) {
            u_Error("Error! Unable to open the part '%s' of shot %d: %s.\n", (const char*)FormatShotName(pattern, shot),
                    shot, strerror(ENOENT));
            missing = true;
        }
    }
    if (parts.empty() && !missing && !unreadable) {
        ReportAlreadyMerged(merged, first, last);
        return 0;
    }
    if (missing || unreadable)
        return NotMerged(merged);

    std::vector<Source> order;
    for (const FoundPart& p : parts)
        order.push_back(Source{p.shot, &p, p.key});
    for (int32_t k : kept)
        order.push_back(Source{shotOf(k), nullptr, k});
    std::stable_sort(order.begin(), order.end(), [](const Source& a, const Source& b) { return a.shot < b.shot; });
    // Carried-over traces are copied as they are: the merged file must keep
    // their time axis.
    if (!kept.empty() && order.front().part) {
        CSdsPC in;
        double axis[3] = {0, 0, 0};
        if (OpenWholePart(in, order.front().part->name))
            in.GetTraceParam(axis);
        if (!SameAxis(axis, old.axis) || in.m_nTraceLen != old.ns) {
            u_Error("Error! The time axis of the parts of shots %d..%d differs from that of '%s'.\n", first, last,
                    merged);
            return NotMerged(merged);
        }
    }

    sdsw::OutFile out(std::string(merged) + ".tmp");
    int rc = StartMergedFile(out, merged);
    MergeState m;
    for (size_t i = 0; i < order.size() && rc == 0; ++i) {
        const Source& s = order[i];
        if (s.part) {
            rc = AppendPart(out, m, merged, s.part->name, s.part->shot);
        } else {
            if (m.n == 0 && !FixLayout(out, m, old.ns, old.axis))
                rc = RC_FAILED;
            else
                rc = CopyEarlierTraces(out, m, merged, old, s.key);
        }
    }
    if (rc == 0)
        rc = FinishMergedFile(out, m, merged);
    if (rc != 0)
        return rc == RC_FAILED && out.Error() == 0 ? NotMerged(merged) : rc;

    // The parts are in the merged file whole: they go.
    if (removeParts)
        for (const FoundPart& p : parts)
            RemovePart(p.name);
    return 0;
}

int CKelvoApp::MergeAll()
{
    CCalc3D* calc = m_pCalc3D;
    if (!calc) {
        u_Error("Error! Only the results of a 3D method can be merged.\n");
        return 1;
    }
    const bool removeParts = !m_bMergeOnly;
    auto merge = [&](int kind, char component, double x) {
        const CString pattern = calc->GetFileName(kind, component, true, false, x);
        const CString merged = calc->GetFileName(kind, component, false, true, x);
        return MergeResults(merged, pattern, m_nFirstShot, m_nLastShot, removeParts);
    };

    int result = 0;
    for (const char* c = "XYZC"; *c; ++c) {
        u_Print("Merging component '%c'...\n", *c);
        const int rc = merge(FILE_GATHER, *c, 0);
        if (rc != 0) {
            result = rc;
            break;
        }
    }
    if (calc->m_nTimeFieldType != 0 && calc->m_bTimeMerge) {
        for (int k = 0; k < 2; ++k) {
            if (!(calc->m_nTimeFieldType & (1 << k)))
                continue;
            u_Print("Merging Time Field...%s\n", g_szTimeHuman[k]);
            const int rc = merge(FILE_TIME_FIELD, ' ', k);
            if (result == 0)
                result = rc;
        }
    }
    if (calc->m_nSnapEvery > 0) {
        u_Print("Merging Snapshots...\n");
        const int rc = merge(FILE_SNAPSHOT_2D, ' ', 0);
        if (result == 0)
            result = rc;
    }
    return result;
}
