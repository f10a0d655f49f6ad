// Joining the per-shot result files of a run into one file per kind.
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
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

// Shot numbers in ascending order as ranges: "1..2, 4, 6..9".
std::string ShotList(std::vector<long long> shots)
{
    std::sort(shots.begin(), shots.end());
    std::string text;
    for (size_t i = 0; i < shots.size();) {
        size_t j = i;
        while (j + 1 < shots.size() && shots[j + 1] <= shots[j] + 1)
            ++j;
        if (!text.empty())
            text += ", ";
        text += std::to_string(shots[i]);
        if (shots[j] != shots[i])
            text += ".." + std::to_string(shots[j]);
        i = j + 1;
    }
    return text;
}

// The clause that says why a merge failed; the first one found is told.
void Note(std::string& why, const CString& clause)
{
    if (why.empty())
        why = (const char*)clause;
}

CString CannotWrite(const char* merged)
{
    return CString(0, "'%s' cannot be written", merged);
}

const char* UnitWord(DATAUNIT unit)
{
    return unit == UNIT_SEC ? "s" : unit == UNIT_DEPTH ? "m" : "ms";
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

// The trace axis of a SEG-Y file of this program as its own headers give
// it. The reader rescales an axis ending below 50 or beyond 100000 by a
// guess from the numbers alone (seconds or microseconds); this program's
// files never need it, and a merged file must keep its parts' interval.
// Returns the reader's axis over the own one (1 when there was no guess).
double OwnAxis(CSdsPC& in, double* axis, DATAUNIT* unit)
{
    in.GetTraceParam(axis);
    *unit = in.m_Unit;
    SGY_TRACEHEADER h;
    if (in.m_Type != SGY || !(axis[2] > 0) || !in.GetTraceHeader(0, h, 0))
        return 1;
    const unsigned interval = (unsigned)h.b[116] << 8 | h.b[117];
    if (interval == 0)
        return 1;
    const double scale = axis[2] / (interval * 0.001);
    for (double guess : {1000.0, 0.001}) {
        if (std::fabs(scale / guess - 1) < 1e-6) {
            for (int k = 0; k < 3; ++k)
                axis[k] /= scale;
            if (*unit == UNIT_SEC)
                *unit = UNIT_MSEC;
            return scale;
        }
    }
    return 1;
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
    std::string why;  // of a failure
    // The text header of the first source, which states its axis in the
    // figures and unit its writer chose; empty: the source is not a SEG-Y
    // file of this program.
    std::vector<unsigned char> text;
    int n = 0;  // samples per output trace; 0 until fixed
    double axis[3] = {0, 0, 0};
    DATAUNIT unit = UNIT_MSEC;
    int written = 0;
    long long axisShot = 0;  // the shot whose axis was taken
    DATAUNIT axisUnit = UNIT_MSEC;
    // Shots of another axis: ending earlier, later, or only sampled otherwise.
    std::vector<long long> padded, cut, resampled;
};

// The text header of a SEG-Y file this program wrote (its first card is
// the one this program writes); empty for any other file.
std::vector<unsigned char> OwnTextHeader(const char* path)
{
    std::vector<unsigned char> text(SGY_TEXTHEADER_SIZE);
    FILE* f = fopen(path, "rb");
    const bool read = f && fread(text.data(), 1, text.size(), f) == text.size();
    if (f)
        fclose(f);
    double axis[3] = {0, 0, 1};
    const SGY_FILEHEADER own = CSdsPC::CreateSGYHeaderFile(0, axis, UNIT_MSEC, 0);
    if (!read || memcmp(text.data(), own.b, 80) != 0)
        text.clear();
    return text;
}

// The first source, path, fixes the layout: n samples on its axis. The
// merged file keeps its text header: the reader's axis may be stated in
// another unit than the one the source's writer chose.
bool FixLayout(sdsw::OutFile& out, MergeState& m, int n, const double* axis, long long shot, const char* path)
{
    m.axisShot = shot;
    m.axisUnit = m.unit;
    try {
        m.buf.assign((size_t)n, 0.0f);
        m.text = OwnTextHeader(path);
    } catch (const std::bad_alloc&) {
        out.Discard();
        u_Print("Unable to create a buffer!\n");
        Note(m.why, "no buffer could be had");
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
    SGY_TRACEHEADER th = CSdsPC::CreateSGYHeaderTrace(seq, rec, m.axis, m.unit);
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

// Returns why the merge fails.
CString ReportUnreadablePart(const CString& part, int shot)
{
    u_Error("Error! The part '%s' of shot %d cannot be read whole.\n", (const char*)part, shot);
    return CString(0, "the part '%s' of shot %d cannot be read whole", (const char*)part, shot);
}

// The traces of shot's part appended. RC_FAILED when the part cannot be
// read whole or holds a NaN or an infinity (a shot whose scheme became
// unstable), no buffer is had or the merged file cannot take a trace (the
// merged file is then removed).
int AppendPart(sdsw::OutFile& out, MergeState& m, const char* merged, const CString& part, int shot)
{
    CSdsPC in;
    if (!OpenWholePart(in, part)) {
        Note(m.why, ReportUnreadablePart(part, shot));
        out.Discard();
        return RC_FAILED;
    }
    double partAxis[3] = {0, 0, 0};
    const double scale = OwnAxis(in, partAxis, &m.unit);
    if (m.n == 0 && !FixLayout(out, m, in.m_nTraceLen, partAxis, shot, part))
        return RC_FAILED;
    const bool same = SameAxis(partAxis, m.axis);
    if (!same)
        (partAxis[1] < m.axis[1] ? m.padded : partAxis[1] > m.axis[1] ? m.cut : m.resampled).push_back(shot);
    // The output axis as the reader sees this part.
    double onto[3] = {m.axis[0] * scale, m.axis[1] * scale, m.axis[2] * scale};
    const int64_t nonFinite = in.m_nNonFiniteSamples;
    for (int i = 0; i < in.m_nTraceCount; ++i) {
        const bool ok = same ? in.GetTrace(i, m.buf.data(), m.n) : in.GetTrace(i, m.buf.data(), onto, nullptr, 0.0f);
        if (!ok) {
            Note(m.why, ReportUnreadablePart(part, shot));
            out.Discard();
            return RC_FAILED;
        }
        if (in.m_nNonFiniteSamples != nonFinite) {
            u_Error("Error! The part '%s' of shot %d holds samples that are not finite numbers.\n", (const char*)part,
                    shot);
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
        OwnAxis(in, axis, &unit);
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
        Note(m.why, "the earlier merged file cannot be read whole");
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
        Note(m.why, "no buffer could be had");
        return RC_FAILED;
    }
    int rc = 0;
    for (size_t i = 0; i < old.keys.size() && rc == 0; ++i) {
        if (old.keys[i] != key)
            continue;
        if (fseeko(in, (off_t)(3600 + i * traceBytes), SEEK_SET) != 0 ||
            fread(trace.data(), 1, traceBytes, in) != traceBytes) {
            u_Error("Error! Unable to read '%s' whole.\n", merged);
            Note(m.why, "the earlier merged file cannot be read whole");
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
    if (m.text.size() == SGY_TEXTHEADER_SIZE)
        memcpy(fh.b, m.text.data(), SGY_TEXTHEADER_SIZE);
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

// How the shot keys of a merged file name their shots: by the shot number
// or by the survey's shot id. Until parts tell which (Either), a shot is
// held when a key is its number or its id.
struct KeyRule {
    enum Kind { Either, Number, Id } kind = Either;
    const std::vector<int32_t>* ids = nullptr;  // the survey's, one per shot point, or null

    bool SurveyKey(int shot, int32_t* key) const
    {
        if (!ids || shot < 1 || (size_t)shot > ids->size())
            return false;
        *key = (*ids)[(size_t)shot - 1];
        return true;
    }
    long long ShotOf(int32_t k) const
    {
        if (kind == Number)
            return k;
        const auto at = std::find(ids->begin(), ids->end(), k);
        return at == ids->end() ? -1LL : (long long)(at - ids->begin()) + 1;
    }
    bool Holds(int32_t k, int shot) const
    {
        if (kind != Either)
            return ShotOf(k) == shot;
        int32_t id = 0;
        return k == shot || (SurveyKey(shot, &id) && id == k);
    }
};

// What one merge into a SEG-Y file works from, stage by stage.
struct MergePlan {
    MergePlan(const char* m, const char* p, int f, int l) : merged(m), pattern(p), first(f), last(l) {}
    const char* merged;
    const char* pattern;
    int first, last;
    std::vector<FoundPart> parts;  // the parts of the range, each whole
    std::set<int32_t> partKeys;    // their shot keys
    std::vector<int> absent;       // shots without a part that this run did not skip
    bool unreadable = false;       // a part is there but cannot be read
    std::string why;               // of a failure
    EarlierMerge old;
    std::vector<int32_t> kept;     // the earlier file's keys of shots without a part
    KeyRule rule;
    std::vector<Source> order;
};

// The parts of the range. A shot this run skipped, or a number the survey
// has no shot for, has none; any other part must be there and readable.
void FindParts(MergePlan& plan, const std::set<int>& skipped)
{
    for (int shot = plan.first; shot <= plan.last; ++shot) {
        const CString name = FormatShotName(plan.pattern, shot);
        if (access(name, F_OK) != 0) {
            if (errno != ENOENT) {
                const int err = errno;
                u_Error("Error! Unable to open the part '%s' of shot %d: %s.\n", (const char*)name, shot,
                        strerror(err));
                Note(plan.why, CString(0, "the part '%s' of shot %d cannot be opened: %s", (const char*)name, shot,
                                       strerror(err)));
                plan.unreadable = true;
            } else if (!skipped.count(shot)) {
                plan.absent.push_back(shot);
            }
            continue;
        }
        CSdsPC in;
        SGY_TRACEHEADER h;
        memset(&h, 0, sizeof(h));
        if (!OpenWholePart(in, name) || (in.m_Type == SGY && !in.GetTraceHeader(0, h, 0))) {
            Note(plan.why, ReportUnreadablePart(name, shot));
            plan.unreadable = true;
            continue;
        }
        plan.parts.push_back(FoundPart{shot, name, in.m_Type == SGY ? GetBe32(h.b + kKeyAt) : in.m_pSR[0].Part});
    }
}

// The earlier merged file, and the keys of the shots it holds besides
// those of the parts, which are carried over. False (after the message)
// when it cannot be read whole.
bool LoadEarlierFile(MergePlan& plan)
{
    if (!plan.old.Load(plan.merged)) {
        u_Error("Error! The earlier merged file '%s' cannot be read whole.\n", plan.merged);
        Note(plan.why, "the earlier merged file cannot be read whole");
        return false;
    }
    for (const FoundPart& p : plan.parts)
        plan.partKeys.insert(p.key);
    for (int32_t k : plan.old.keys)
        if (!plan.partKeys.count(k) && std::find(plan.kept.begin(), plan.kept.end(), k) == plan.kept.end())
            plan.kept.push_back(k);
    return true;
}

// The shot numbers of the kept keys follow from the rule the parts' keys
// obey: the shot number, or the survey's shot id. False (after the
// message) when the parts obey neither.
bool PlaceEarlierShots(MergePlan& plan)
{
    if (plan.kept.empty() || plan.parts.empty())
        return true;
    bool byNumber = plan.partKeys.size() == plan.parts.size(), byId = byNumber && plan.rule.ids;
    for (const FoundPart& p : plan.parts) {
        int32_t id = 0;
        byNumber = byNumber && p.key == p.shot;
        byId = byId && plan.rule.SurveyKey(p.shot, &id) && id == p.key;
    }
    if (!byNumber && !byId) {
        u_Error("Error! '%s' holds shots that cannot be placed among the parts of shots %d..%d.\n", plan.merged,
                plan.first, plan.last);
        Note(plan.why, "the earlier merged file holds shots that cannot be placed among the parts");
        return false;
    }
    plan.rule.kind = byNumber ? KeyRule::Number : KeyRule::Id;
    return true;
}

// The shots without a part that the earlier merged file does not hold
// either, each named.
std::vector<long long> MissingShots(const MergePlan& plan)
{
    std::vector<long long> missing;
    for (int shot : plan.absent) {
        bool held = false;
        for (int32_t k : plan.kept)
            held = held || plan.rule.Holds(k, shot);
        if (!held) {
            u_Error("Error! Unable to open the part '%s' of shot %d: %s.\n",
                    (const char*)FormatShotName(plan.pattern, shot), shot, strerror(ENOENT));
            missing.push_back(shot);
        }
    }
    return missing;
}

// The parts and the kept shots in shot order. Carried-over traces are
// copied as they are: the merged file must keep their time axis, so a
// first part of another axis fails the merge (after the message).
bool OrderBlocks(MergePlan& plan)
{
    for (const FoundPart& p : plan.parts)
        plan.order.push_back(Source{p.shot, &p, p.key});
    for (int32_t k : plan.kept)
        plan.order.push_back(Source{plan.rule.ShotOf(k), nullptr, k});
    std::stable_sort(plan.order.begin(), plan.order.end(),
                     [](const Source& a, const Source& b) { return a.shot < b.shot; });
    if (plan.kept.empty() || !plan.order.front().part)
        return true;
    CSdsPC in;
    double axis[3] = {0, 0, 0};
    DATAUNIT unit = UNIT_MSEC;
    if (OpenWholePart(in, plan.order.front().part->name))
        OwnAxis(in, axis, &unit);
    if (SameAxis(axis, plan.old.axis) && in.m_nTraceLen == plan.old.ns)
        return true;
    u_Error("Error! The time axis of the parts of shots %d..%d differs from that of '%s'.\n", plan.first, plan.last,
            plan.merged);
    Note(plan.why, "the time axis of the parts differs from that of the earlier merged file");
    return false;
}

// One line for the shots whose traces were padded, cut or resampled onto
// the axis of the first block.
void ReportOtherAxes(const char* merged, const MergeState& m)
{
    std::string which;
    const std::pair<const std::vector<long long>*, const char*> groups[] = {
        {&m.padded, "padded"}, {&m.cut, "cut"}, {&m.resampled, "resampled"}};
    for (const auto& g : groups)
        if (!g.first->empty())
            which += (which.empty() ? "" : ", ") + ShotList(*g.first) + " " + g.second;
    if (which.empty())
        return;
    const char* unit = UnitWord(m.axisUnit);
    u_Warning("Warning! The traces of '%s' follow the time axis of shot %lld (%g..%g %s, step %g %s): shot(s) %s.\n",
              merged, m.axisShot, m.axis[0], m.axis[1], unit, m.axis[2], unit, which.c_str());
}

// One line for the shots the earlier merged file still gives.
void ReportKeptShots(const MergePlan& plan)
{
    if (plan.kept.empty())
        return;
    std::vector<long long> shots;
    for (int32_t k : plan.kept)
        shots.push_back(plan.rule.ShotOf(k));
    u_Warning("Warning! %d shot(s) of the earlier merged file '%s' are kept: %s.\n", (int)shots.size(), plan.merged,
              ShotList(shots).c_str());
}

// The blocks written in order under the temporary name, which the merged
// file then takes.
int WriteBlocks(MergePlan& plan)
{
    sdsw::OutFile out(std::string(plan.merged) + ".tmp");
    int rc = StartMergedFile(out, plan.merged);
    MergeState m;
    for (size_t i = 0; i < plan.order.size() && rc == 0; ++i) {
        const Source& s = plan.order[i];
        if (s.part) {
            rc = AppendPart(out, m, plan.merged, s.part->name, s.part->shot);
        } else {
            m.unit = plan.old.unit;
            if (m.n == 0 && !FixLayout(out, m, plan.old.ns, plan.old.axis, s.shot, plan.merged))
                rc = RC_FAILED;
            else
                rc = CopyEarlierTraces(out, m, plan.merged, plan.old, s.key);
        }
    }
    if (rc == 0)
        rc = FinishMergedFile(out, m, plan.merged);
    if (rc != 0) {
        // Without a reason of its own the merged file could not be written.
        Note(m.why, CannotWrite(plan.merged));
        Note(plan.why, m.why.c_str());
        return rc == RC_FAILED && out.Error() == 0 ? NotMerged(plan.merged) : rc;
    }
    ReportOtherAxes(plan.merged, m);
    ReportKeptShots(plan);
    return 0;
}

}  // namespace

int CKelvoApp::MergeResults(const char* merged, const char* pattern, int first, int last, bool removeParts,
                            MergeOutcome* outcome)
{
    MergeOutcome unused;
    MergeOutcome& result = outcome ? *outcome : unused;
    result = MergeOutcome();
    TYPEFILE type = NOFILE;
    if (strlen(merged) <= 4 || !CSdsPC::GetTypeFromFileName(merged, type) || type == NOFILE) {
        result.why = "its name is not that of a trace file";
        return strlen(merged) <= 4 ? RC_MERGE_NAME : RC_MERGE_TYPE;
    }
    if (type == QVG) {
        const int rc = JoinSnapshots(merged, pattern, first, last);
        if (rc != 0)
            result.why = "its parts could not be joined";
        return rc;
    }

    MergePlan plan(merged, pattern, first, last);
    auto fail = [&](int rc) {
        Note(plan.why, CString(0, "no part of shots %d..%d is there", first, last));
        result.why = plan.why;
        return rc;
    };
    std::set<int> skipped = m_sNoShot;
    for (const MissedShot& s : m_vMissed)
        skipped.insert(s.shot);
    FindParts(plan, skipped);
    if (!LoadEarlierFile(plan))
        return fail(NotMerged(merged));
    if (plan.parts.empty() && !plan.unreadable && !plan.old.present) {
        u_Error("Error! No trace of shots %d..%d could be read for '%s': the results have not been merged.\n",
                first, last, merged);
        return fail(RC_FAILED);
    }
    const std::vector<int32_t>& ids = m_Survey.m_vShotIds;
    if (!ids.empty() && ids.size() == m_Survey.m_vShotPoints.size())
        plan.rule.ids = &ids;
    if (!PlaceEarlierShots(plan))
        return fail(NotMerged(merged));
    const std::vector<long long> missing = MissingShots(plan);
    if (plan.parts.empty() && missing.empty() && !plan.unreadable) {
        ReportAlreadyMerged(merged, first, last);
        return 0;
    }
    if (plan.parts.empty() || plan.unreadable || !OrderBlocks(plan))
        return fail(NotMerged(merged));
    const int rc = WriteBlocks(plan);
    if (rc != 0)
        return fail(rc);
    // Shots without a part are left out; the parts stay for a later merge
    // of those shots, and the merge is not a success.
    if (!missing.empty()) {
        u_Error("Error! '%s' is merged without shot(s) %s: every part is kept.\n", merged, ShotList(missing).c_str());
        result.incomplete = true;
        result.why = ShotList(missing);
        return RC_FAILED;
    }

    // The parts are in the merged file whole: they go.
    if (removeParts)
        for (const FoundPart& p : plan.parts)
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
    // The SEG-Y parts of a modelling run go only once every merge has
    // taken them in: a run stopped or failing in a later merge leaves each
    // shot's results whole on disk, and Recovery does not compute it again.
    // A merge that fails does not stop the others: each file is merged as
    // far as it can be.
    std::vector<CString> mergedPatterns;
    std::vector<std::pair<std::string, MergeOutcome>> failed;  // what, and why
    int result = 0;
    auto merge = [&](int kind, char component, double x, const std::string& what) {
        const CString pattern = calc->GetFileName(kind, component, true, false, x);
        const CString merged = calc->GetFileName(kind, component, false, true, x);
        MergeOutcome outcome;
        const int rc = MergeResults(merged, pattern, m_nFirstShot, m_nLastShot, false, &outcome);
        if (rc == 0 && kind != FILE_SNAPSHOT_2D)
            mergedPatterns.push_back(pattern);
        if (rc != 0)
            failed.emplace_back(what, outcome);
        if (result == 0)
            result = rc;
    };

    for (const char* c = "XYZC"; *c; ++c) {
        u_Print("Merging component '%c'...\n", *c);
        merge(FILE_GATHER, *c, 0, std::string("Component '") + *c + "'");
    }
    if (calc->m_nTimeFieldType != 0 && calc->m_bTimeMerge) {
        for (int k = 0; k < 2; ++k) {
            if (!(calc->m_nTimeFieldType & (1 << k)))
                continue;
            u_Print("Merging Time Field...%s\n", g_szTimeHuman[k]);
            merge(FILE_TIME_FIELD, ' ', k, std::string("Time field '") + g_szTimeHuman[k] + "'");
        }
    }
    if (calc->m_nSnapEvery > 0) {
        u_Print("Merging Snapshots...\n");
        merge(FILE_SNAPSHOT_2D, ' ', 0, "The 2D snapshot file");
    }
    if (result == 0 && !m_bMergeOnly)
        for (const CString& pattern : mergedPatterns)
            for (int shot = m_nFirstShot; shot <= m_nLastShot; ++shot)
                RemovePart(FormatShotName(pattern, shot));
    for (const auto& f : failed) {
        if (f.second.incomplete)
            u_Error("%s is merged without shot(s) %s.\n", f.first.c_str(), f.second.why.c_str());
        else
            u_Error("%s is not merged: %s.\n", f.first.c_str(), f.second.why.c_str());
    }
    return result;
}
