// The result files of a shot: the four gathers and the time fields.
#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "engine3d/CCalc3D.h"
#include "foundation/console.h"
#include "seisdata/SdsPC.h"

namespace {

// A list counts only when it has one entry per trace.
const std::vector<int>* Usable(const std::vector<int>* list, uint64_t traces)
{
    return list && list->size() == traces ? list : nullptr;
}

void PutInt32(SGY_TRACEHEADER& h, int byte, int value)
{
    // byte counts from 1, as SEG-Y header positions do, so position 189 lands at offset 188. The
    // value goes in with the byte order of the host.
    memcpy(h.b + byte - 1, &value, 4);
}

}  // namespace

int CCalc3D::SaveResults()
{
    // The Z gather goes first, and its failure ends the save before another gather or a time field
    // is tried.
    int rc = SaveShotgather(GetFileName(FILE_GATHER, 'Z', false, false, 0), 'Z');
    if (rc != 0)
        return rc;
    // Every gather is written; the first failure is the result.
    bool unstable = false;
    for (const char* c = "XYC"; *c; ++c) {
        const int r = SaveShotgather(GetFileName(FILE_GATHER, *c, false, false, 0), *c);
        if (rc == 0)
            rc = r;
        // Instability is kept apart from rc, because an earlier failure would hide it there. If X
        // returns RC_FAILED and Y returns RC_UNSTABLE, rc stays RC_FAILED, yet the files are still
        // removed and RC_UNSTABLE is returned.
        unstable = unstable || r == RC_UNSTABLE;
    }
    if (unstable) {
        // The gathers of an unstable shot are no results: those already
        // written go, so that neither a merge nor a recovery run takes
        // them for the shot's.
        for (const char* c = "ZXYC"; *c; ++c)
            remove((const char*)GetFileName(FILE_GATHER, *c, false, false, 0));
        return RC_UNSTABLE;
    }
    if (rc != 0)
        return rc;
    int timeRc = 0;
    for (int k = 0; k < 2; ++k) {
        // Bit k of the type selects field k, so a type of 3 writes both. The same k goes to
        // GetFileName as x, where it picks the postfix of the name.
        if (!(m_nTimeFieldType & (1 << k)))
            continue;
        const int r = SaveTimeField(GetFileName(FILE_TIME_FIELD, ' ', false, false, k), k);
        if (timeRc == 0)
            timeRc = r;
    }
    return timeRc;
}

int CCalc3D::SaveShotgather(const char* szName, char cComponent)
{
    if (m_pApp->m_nGroupSize >= 2 && (uint64_t)m_nTracesTotal * m_nTraceLen != 0)
        return SaveShotgatherGroup(szName, cComponent);
    float* data = GrabShotgather(cComponent);
    // This test must precede the general one: SaveResults removes the shot's gathers only on
    // RC_UNSTABLE, not on RC_FAILED.
    if (!data && m_bUnstableReadBack)
        return RC_UNSTABLE;
    if (!data) {
        u_Error("Error! Unable to acquire a seismogram from compute device!\n");
        return RC_FAILED;
    }
    return SaveShotgatherBuf(szName, m_vReceiverCells.size(), m_nTraceLen, data, m_vReceivers, &m_vRcvInline,
                             &m_vRcvCrossline, &m_vRcvTraceId, &m_vRcvFileId);
}

int CCalc3D::SaveShotgatherBuf(const char* szName, uint64_t nTraces, uint64_t nSamples, float* pData,
                               const std::vector<C3DPointR>& points, const std::vector<int>* pInlines,
                               const std::vector<int>* pCrosslines, const std::vector<int>* pTraceIds,
                               const std::vector<int>* pFileIds)
{
    // Both factors are limited before they are multiplied, so the 64-bit product cannot wrap and
    // slip under the limit.
    if (nTraces < 1 || nTraces > (uint64_t)INT_MAX || nSamples > (uint64_t)INT_MAX ||
        nTraces * nSamples > (uint64_t)INT_MAX) {
        u_Print("Invalid Trace Count in CCalc2D::SaveSingleShotgatherSGY\n");
        return RC_FAILED;
    }
    const int traces = (int)nTraces, samples = (int)nSamples;
    const std::vector<int>* inl = Usable(pInlines, nTraces);
    const std::vector<int>* xl = Usable(pCrosslines, nTraces);
    const std::vector<int>* tid = Usable(pTraceIds, nTraces);
    const std::vector<int>* fid = Usable(pFileIds, nTraces);
    const bool pointsOk = points.size() == nTraces;
    // The samples are checked before the file is opened, so a refused gather writes nothing under
    // this name.
    if (const int rc = RefuseNonFinite(pData, nTraces * nSamples))
        return rc;

    // The first axis is the trace number from 1, the second the time of the first and last sample.
    // With T0 = 0, 501 samples at 0.002 end at 1.0.
    const CRectR rect(1, m_pApp->m_dTraceT0, traces, m_pApp->m_dTraceT0 + (samples - 1) * m_pApp->m_dTraceDt);
    const CSizeN size(traces, samples);

    std::vector<SDS_TRACEINFO> recs;
    try {
        recs.resize(nTraces);
    } catch (const std::bad_alloc&) {
        u_Error("Error! Memory Allocation Error in CCalc2D::SaveSingleShotgatherSGY\n");
        return RC_FAILED;
    }
    bool lines = false, ids = false;
    for (int j = 0; j < traces; ++j) {
        SDS_TRACEINFO& r = recs[(size_t)j];
        memset(&r, 0, sizeof(r));
        r.SrcX = (float)m_ptShot.x;
        r.SrcY = (float)m_ptShot.y;
        r.SrcZ = (float)m_ptShot.z;
        if (pointsOk) {
            r.RecX = (float)points[(size_t)j].x;
            r.RecY = (float)points[(size_t)j].y;
            r.RecZ = (float)points[(size_t)j].z;
        }
        r.Part = m_nShot;
        // A negative identifier means that the trace has none. Its field stays 0 from the memset
        // and does not by itself call for the second pass over the headers.
        if (tid && (*tid)[(size_t)j] >= 0) {
            r.TraceId = (*tid)[(size_t)j];
            ids = true;
        }
        if (fid && (*fid)[(size_t)j] >= 0) {
            r.FileId = (*fid)[(size_t)j];
            ids = true;
        }
        // Line numbers count from 1 and only as a pair. One trace with both is enough to have the
        // line fields written for the whole gather.
        if (inl && xl && (*inl)[(size_t)j] >= 1 && (*xl)[(size_t)j] >= 1)
            lines = true;
    }

    {
        // The inner block destroys this object before the same file is opened again below to
        // complete its headers.
        CSdsPC file;
        if (!file.OnSave(szName, pData, rect, size, 0, 0, false, recs.data(), UNIT_SEC))
            return 1;
    }
    if (!lines && !ids)
        return 0;

    const CSurvey3D& s = m_pApp->m_Survey;
    // The active shot number serves as identifier unless the survey has one identifier per shot
    // point and a valid active index.
    int shotId = s.m_nActiveShot;
    if (s.m_vShotIds.size() == s.m_vShotPoints.size() && s.m_nActiveShotIndex >= 0 &&
        (size_t)s.m_nActiveShotIndex < s.m_vShotIds.size())
        shotId = s.m_vShotIds[(size_t)s.m_nActiveShotIndex];

    // The gather is written; headers that cannot be completed make the save
    // a failure, since the file would carry wrong identifiers. Such a file is
    // removed: a recovery run would take it for a finished gather.
    CSdsPC file;
    auto incomplete = [&]() {
        u_Error("Error! Unable to complete the trace headers of '%s'.\n", szName);
        // Reset comes before remove because some platforms refuse to delete a file that is still
        // open.
        file.Reset();
        remove(szName);
        return 1;
    };
    // The trace count must match, since header j is filled from entry j of the receiver lists.
    if (!file.OnOpen(szName, 1, 0, 0, 0) || file.m_nTraceCount != traces)
        return incomplete();
    for (int j = 0; j < traces; ++j) {
        SGY_TRACEHEADER h;
        // Each header is read, changed in a few fields and written back, so what OnSave put in the
        // other fields is kept.
        if (!file.GetTraceHeader(j, h, 1))
            return incomplete();
        if (fid && (*fid)[(size_t)j] >= 0)
            PutInt32(h, 9, (*fid)[(size_t)j]);
        if (tid && (*tid)[(size_t)j] >= 0)
            PutInt32(h, 13, (*tid)[(size_t)j]);
        PutInt32(h, 17, shotId);
        if (lines) {
            // lines is set only when both lists passed Usable, so neither pointer is null here.
            PutInt32(h, 189, (*inl)[(size_t)j]);
            PutInt32(h, 193, (*xl)[(size_t)j]);
        }
        if (!file.SetTraceHeader(j, h, 1))
            return incomplete();
    }
    return 0;
}

int CCalc3D::SaveTimeField(const char* szName, int nKind)
{
    const CCubeR area = GetRealUserArea();
    // The sizes and steps come from BuildSimulationBox, which must have run for this shot. Each x,
    // y column of this grid becomes one trace and its depth levels become the samples.
    const int nx = m_nTfSize[0], ny = m_nTfSize[1], nz = m_nTfSize[2];
    const double dx = m_dTfStep[0], dy = m_dTfStep[1], dz = m_dTfStep[2];
    if ((int64_t)nx * ny <= 0 || (int64_t)nx * ny > INT_MAX) {
        u_Print("Invalid Trace Count in CCalc2D::SaveTimeField\n");
        return RC_FAILED;
    }
    float* data = GrabTimeField(nKind);
    std::unique_ptr<float[]> merged;
    int levels = nz;
    if (m_pApp->m_nGroupSize >= 2) {
        // Every slab takes part in the merge, also one without levels.
        if (!data && nz > 0)
            u_Warning("Warning! SaveTimeField(): Unable to acquire time field from compute device.\n");
        float* cube = nullptr;
        // levels goes in as this slab's level count and comes back as the count for the merged
        // cube, which is used from here on.
        const int rc = MergeDistributedCube(m_pApp, CCubeN(0, 0, 0, nz - 1, ny - 1, nx - 1), &levels, data, &cube,
                                            Comm());
        // merged takes the cube before rc is looked at, so the early returns free it too.
        merged.reset(cube);
        if (rc != 0)
            return rc;
        if (levels <= 0 || !cube) {
            if (m_pApp->m_nGroupRank == 0)
                u_Warning("Warning! The time field '%s' is not written: the group's slabs hold fewer than 3 of its "
                          "levels.\n",
                          szName);
            return 0;  // a member, or a leader that has nothing to write
        }
        data = cube;
    } else if (!data) {
        u_Error("Error! Unable to acquire the time field from compute device.\n");
        return RC_FAILED;
    }
    const int traces = nx * ny;
    if (const int rc = RefuseNonFinite(data, (uint64_t)traces * (uint64_t)std::max(levels, 0)))
        return rc;
    // The sample axis is depth here, not time: 101 levels at a step of 10 from z0 = 0 end at 1000.
    const CRectR rect(1, area.z0, traces, area.z0 + (levels - 1) * dz);
    const CSizeN size(traces, levels);
    std::vector<SDS_TRACEINFO> recs;
    try {
        recs.resize((size_t)traces);
    } catch (const std::bad_alloc&) {
        u_Error("Error! Memory Allocation Error in CCalc2D::SaveTimeField\n");
        return RC_FAILED;
    }
    for (int iy = 0; iy < ny; ++iy) {
        for (int ix = 0; ix < nx; ++ix) {
            // x runs fastest, in step with the trace order of the data: with nx = 200, iy = 2 and
            // ix = 5 give record 405.
            SDS_TRACEINFO& r = recs[(size_t)iy * nx + ix];
            memset(&r, 0, sizeof(r));
            r.SrcX = (float)m_ptShot.x;
            r.SrcY = (float)m_ptShot.y;
            r.SrcZ = (float)m_ptShot.z;
            r.RecX = (float)area.x0 + (float)ix * (float)dx;
            r.RecY = (float)area.y0 + (float)iy * (float)dy;
            r.RecZ = (float)area.z0;
            r.Part = m_nShot;
        }
    }
    CSdsPC file;
    if (!file.OnSave(szName, data, rect, size, 0, 0, false, recs.data(), UNIT_SEC)) {
        u_Error("Error! Unable to write the time field '%s'.\n", szName);
        return 1;
    }
    return 0;
}
