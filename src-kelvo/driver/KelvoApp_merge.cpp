// Joining the per-shot result files of a run into one file per kind.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>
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

// The 2D snapshot parts of shots 1..last are joined by the trace-file
// object; a run whose shots recorded no frame has nothing to join, which is
// not a failure.
int JoinSnapshots(const char* merged, const char* pattern, int last)
{
    bool any = false;
    for (int shot = 1; shot <= last && !any; ++shot)
        any = access((const char*)FormatShotName(pattern, shot), F_OK) == 0;
    if (!any) {
        u_Print("No 2D snapshot frame was recorded: '%s' is not written.\n", merged);
        return 0;
    }
    CSdsPC joiner;
    if (joiner.OnSaveNQvg2QVG(merged, last, 1))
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

// What the merge carries from part to part: the first readable part fixes
// the samples per trace (n) and the axis that every later part is
// resampled onto; the unit is the last part's.
struct MergeState {
    std::vector<float> buf;
    int n = 0;  // samples per output trace; 0 until fixed
    double axis[3] = {0, 0, 0};
    DATAUNIT unit = UNIT_MSEC;
    int written = 0;
    std::vector<int> whole;  // shots whose part was copied in full
};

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

// The traces of shot's part appended. A part that does not open, or has
// no trace to fix the length by, is skipped; one that loses a trace is not
// whole. RC_FAILED when no buffer is had or the merged file cannot take a
// trace (it is then removed).
int AppendPart(sdsw::OutFile& out, MergeState& m, const char* merged, const CString& part, int shot)
{
    CSdsPC in;
    if (!in.OnOpen(part, 0, 0, 0, 0)) {
        u_Print("Unable to open file '%s'. Skipped.\n", (const char*)part);
        return 0;
    }
    m.unit = in.m_Unit;
    if (m.n == 0) {
        const int len = in.m_pSR ? in.m_nTraceLen : 0;
        if (len <= 0) {
            u_Print("Unable to read file '%s'. Skipped.\n", (const char*)part);
            return 0;
        }
        try {
            m.buf.assign((size_t)len, 0.0f);
        } catch (const std::bad_alloc&) {
            out.Discard();
            u_Print("Unable to create a buffer!\n");
            return RC_FAILED;
        }
        m.n = len;
        in.GetTraceParam(m.axis);
    }
    double partAxis[3] = {0, 0, 0};
    in.GetTraceParam(partAxis);
    const bool same = SameAxis(partAxis, m.axis);
    const int count = in.m_pSR ? in.m_nTraceCount : 0;
    bool complete = true;
    for (int i = 0; i < count; ++i) {
        const bool ok = same ? in.GetTrace(i, m.buf.data(), m.n) : in.GetTrace(i, m.buf.data(), m.axis, nullptr, 0.0f);
        if (!ok) {
            complete = false;
            continue;
        }
        if (!WriteMergedTrace(out, m, in, i)) {
            u_Print("Unable to write to '%s'.\n", merged);
            out.Fail();
            return RC_FAILED;
        }
        ++m.written;
    }
    if (complete)
        m.whole.push_back(shot);
    return 0;
}

// The header again with the trace count, then the merged file takes its
// name. Without a trace, an existing merged file stays as it is.
int FinishMergedFile(sdsw::OutFile& out, MergeState& m, const char* merged, int first, int last)
{
    if (m.written == 0) {
        out.Discard();
        u_Error("Error! No trace of shots %d..%d could be read for '%s': the results have not been merged.\n",
                first, last, merged);
        return RC_FAILED;
    }
    SGY_FILEHEADER fh = CSdsPC::CreateSGYHeaderFile(m.written, m.axis, m.unit, 0);
    errno = 0;
    if (fseek(out.Stream(), 0, SEEK_SET) != 0) {
        out.Keep(errno);
        u_Print("Unable to write to '%s'.\n", merged);
        out.Fail();
        return RC_FAILED;
    }
    if (!out.Write(&fh, sizeof(fh)) || !out.Close()) {
        u_Print("Unable to write to '%s'.\n", merged);
        out.Fail();
        return RC_FAILED;
    }
    if (rename(out.Path().c_str(), merged) != 0) {
        out.Keep(errno);
        u_Print("Unable to write to '%s'.\n", merged);
        out.Fail();
        return RC_FAILED;
    }
    return 0;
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
        return JoinSnapshots(merged, pattern, last);

    sdsw::OutFile out(std::string(merged) + ".tmp");
    int rc = StartMergedFile(out, merged);
    MergeState m;
    for (int shot = first; shot <= last && rc == 0; ++shot)
        rc = AppendPart(out, m, merged, FormatShotName(pattern, shot), shot);
    if (rc == 0)
        rc = FinishMergedFile(out, m, merged, first, last);
    if (rc != 0)
        return rc;

    // Only parts that went into the merged file whole are removed: a part
    // that was skipped or lost a trace is the only copy of its data.
    if (removeParts)
        for (int shot : m.whole)
            RemovePart(FormatShotName(pattern, shot));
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
