// Joining the per-shot result files of a run into one file per kind.
#include <cstdio>
#include <cstring>
#include <new>
#include <vector>

#include "driver/KelvoApp.h"
#include "driver/shot_name.h"
#include "engine3d/CCalc3D.h"
#include "foundation/console.h"
#include "seisdata/SdsPC.h"

namespace {

bool SameAxis(const double* a, const double* b)
{
    return a[0] == b[0] && a[1] == b[1] && a[2] == b[2];
}

bool WriteAll(FILE* f, const void* data, size_t bytes)
{
    return fwrite(data, 1, bytes, f) == bytes;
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

}  // namespace

int CKelvoApp::MergeResults(const char* merged, const char* pattern, int first, int last, bool removeParts)
{
    if (strlen(merged) <= 4)
        return -10;
    TYPEFILE type;
    if (!CSdsPC::GetTypeFromFileName(merged, type) || type == NOFILE)
        return -11;
    if (type == QVG) {
        CSdsPC joiner;
        return joiner.OnSaveNQvg2QVG(merged, last, 1) ? 0 : 1;
    }

    FILE* out = fopen(merged, "wb");
    if (!out) {
        u_Print("Unable to open file '%s' for writing! The results has not been merged!\n", merged);
        return -1;
    }
    double axis[3] = {0, 0, 0};
    DATAUNIT unit = UNIT_MSEC;
    SGY_FILEHEADER fh = CSdsPC::CreateSGYHeaderFile(0, axis, UNIT_MSEC, 0);
    if (!WriteAll(out, &fh, sizeof(fh))) {
        fclose(out);
        u_Print("Unable to write to results file '%s'! The results has not been merged!\n", merged);
        return -1;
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
                fclose(out);
                u_Print("Unable to create a buffer!\n");
                return -1;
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
            if (!WriteAll(out, &th, sizeof(th)) || !WriteAll(out, buf.data(), 4 * (size_t)n)) {
                fclose(out);
                u_Print("Unable to write to '%s'.\n", merged);
                return -1;
            }
            ++written;
        }
        if (complete)
            whole.push_back(shot);
    }

    fh = CSdsPC::CreateSGYHeaderFile(written, axis, unit, 0);
    if (fseek(out, 0, SEEK_SET) != 0 || !WriteAll(out, &fh, sizeof(fh))) {
        fclose(out);
        u_Print("Unable to write to '%s'.\n", merged);
        return -1;
    }
    if (fclose(out) != 0) {
        u_Print("Unable to write to '%s'.\n", merged);
        return -1;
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
        const int rc = merge(0, *c, 0);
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
            const int rc = merge(2, ' ', k);
            if (result == 0)
                result = rc;
        }
    }
    if (calc->m_nSnapEvery > 0) {
        u_Print("Merging Snapshots...\n");
        const int rc = merge(1, ' ', 0);
        if (result == 0)
            result = rc;
    }
    return result;
}
