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

}  // namespace

// Long because it writes one file in a single pass: header, the traces of
// every part in shot order, then the rename and removal of the parts;
// the write state of the output file runs through all of it.
int CKelvoApp::MergeResults(const char* merged, const char* pattern, int first, int last, bool removeParts)
{
    if (strlen(merged) <= 4)
        return RC_MERGE_NAME;
    TYPEFILE type;
    if (!CSdsPC::GetTypeFromFileName(merged, type) || type == NOFILE)
        return RC_MERGE_TYPE;
    if (type == QVG)
        return JoinSnapshots(merged, pattern, last);

    // The merged file is written under a temporary name and takes its own
    // name only when complete: an earlier merged file is never replaced by
    // a partial or an empty one.
    struct stat st;
    if (stat(merged, &st) == 0 && S_ISDIR(st.st_mode)) {
        u_Print("Unable to open file '%s' for writing! The results has not been merged!\n", merged);
        sdsw::ReportWriteError(merged, EISDIR);
        return RC_FAILED;
    }
    sdsw::OutFile out(std::string(merged) + ".tmp");
    if (!out.Open()) {
        u_Print("Unable to open file '%s' for writing! The results has not been merged!\n", merged);
        sdsw::ReportWriteError(out.Path().c_str(), out.Error());
        return RC_FAILED;
    }
    double axis[3] = {0, 0, 0};
    DATAUNIT unit = UNIT_MSEC;
    SGY_FILEHEADER fh = CSdsPC::CreateSGYHeaderFile(0, axis, UNIT_MSEC, 0);
    if (!out.Write(&fh, sizeof(fh))) {
        u_Print("Unable to write to results file '%s'! The results has not been merged!\n", merged);
        out.Fail();
        return RC_FAILED;
    }

    std::vector<float> buf;
    std::vector<int> whole;  // shots whose part was copied in full
    int n = 0;               // samples per output trace; 0 until fixed
    int written = 0;
    for (int shot = first; shot <= last; ++shot) {
        const CString part = FormatShotName(pattern, shot);
        CSdsPC in;
        if (!in.OnOpen(part, 0, 0, 0, 0)) {
            u_Print("Unable to open file '%s'. Skipped.\n", (const char*)part);
            continue;
        }
        unit = in.m_Unit;
        if (n == 0) {
            const int len = in.m_pSR ? in.m_nTraceLen : 0;
            if (len <= 0) {
                u_Print("Unable to read file '%s'. Skipped.\n", (const char*)part);
                continue;
            }
            try {
                buf.assign((size_t)len, 0.0f);
            } catch (const std::bad_alloc&) {
                out.Discard();
                u_Print("Unable to create a buffer!\n");
                return RC_FAILED;
            }
            n = len;
            in.GetTraceParam(axis);
        }
        double partAxis[3] = {0, 0, 0};
        in.GetTraceParam(partAxis);
        const bool same = SameAxis(partAxis, axis);
        const int count = in.m_pSR ? in.m_nTraceCount : 0;
        bool complete = true;
        for (int i = 0; i < count; ++i) {
            const bool ok = same ? in.GetTrace(i, buf.data(), n) : in.GetTrace(i, buf.data(), axis, nullptr, 0.0f);
            if (!ok) {
                complete = false;
                continue;
            }
            int seq[2] = {written + 1, i + 1};
            SDS_TRACEINFO rec;
            memset(&rec, 0, sizeof(rec));
            in.Set_pSR(i, &rec);
            unsigned char* bytes = reinterpret_cast<unsigned char*>(buf.data());
            for (int s = 0; s < n; ++s) {
                unsigned char ibm[4];
                IeeeToIbmFloat(buf[(size_t)s], ibm);
                memcpy(bytes + 4 * (size_t)s, ibm, 4);
            }
            SGY_TRACEHEADER th = CSdsPC::CreateSGYHeaderTrace(seq, rec, axis, in.m_Unit);
            if (in.m_Type == SGY) {
                SGY_TRACEHEADER own;
                if (in.GetTraceHeader(i, own, 0)) {
                    memcpy(th.b + 16, own.b + 16, 4);
                    memcpy(th.b + 188, own.b + 188, 8);
                }
            }
            if (!out.Write(&th, sizeof(th)) || !out.Write(buf.data(), 4 * (size_t)n)) {
                u_Print("Unable to write to '%s'.\n", merged);
                out.Fail();
                return RC_FAILED;
            }
            ++written;
        }
        if (complete)
            whole.push_back(shot);
    }

    if (written == 0) {
        // An existing merged file stays as it is.
        out.Discard();
        u_Error("Error! No trace of shots %d..%d could be read for '%s': the results have not been merged.\n",
                first, last, merged);
        return RC_FAILED;
    }
    fh = CSdsPC::CreateSGYHeaderFile(written, axis, unit, 0);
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

    // Only parts that went into the merged file whole are removed: a part
    // that was skipped or lost a trace is the only copy of its data.
    if (removeParts)
        for (int shot : whole)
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
