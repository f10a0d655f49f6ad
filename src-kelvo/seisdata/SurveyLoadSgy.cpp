// Loading the survey from the trace geometry of a SEG-Y file.

#include <cstdint>
#include <unordered_set>

#include "foundation/console.h"
#include "seisdata/SdsPC.h"
#include "seisdata/Survey3D.h"
#include "seisdata/SurveyInternal.h"
#include "seisdata/SurveySgyHeader.h"

// Gathers the distinct source positions of a SEG-Y file's traces into m_vShotPoints, in trace
// order, and reads the trace header of a new position to collect its shot id and to look for a
// source depth. Ids are kept all or none: m_vShotIds ends up either parallel to m_vShotPoints or
// empty. A failed header read or a repeated id costs the ids but not the load.
int CSurvey3D::LoadFromSgy(const char* path)
{
    Clear();

    if (path == nullptr || path[0] == '\0')
    {
        PrintMissingSurveyPath();
        return 1;
    }

    CSdsPC sds;
    if (!sds.OnOpen(path, 0, 0, 0, 0))
    {
        PrintErrorOnOpenFile(path);
        return 1;
    }
    m_strPath = path;

    const SDS_TRACEINFO* pSR = sds.m_pSR;
    // Without a trace table the count is taken as 0, so the loop never indexes a null pSR.
    const int nTraces = pSR ? sds.m_nTraceCount : 0;

    CSurveyDistinctPoints distinct;
    std::unordered_set<int32_t> ids;
    bool bReadIds = true;       // every id read so far is distinct and readable
    bool bDuplicate = false;
    // Source depths in bytes 49-52 are looked for until one is found.
    bool bCheckDepth = !SurveyMapReadsSourceDepth(sds);
    for (int i = 0; i < nTraces; ++i)
    {
        const C3DPointR p = C3DPointR(pSR[i].SrcX, pSR[i].SrcY, pSR[i].SrcZ);
        if (!distinct.Add(p))
            continue;
        m_vShotPoints.push_back(p);
        // Once the ids are given up and no depth is sought, the header has nothing left to give,
        // but positions are still collected.
        if (!bReadIds && !bCheckDepth)
            continue;
        SGY_TRACEHEADER header;
        const bool bRead = ReadSurveyTraceHeader(sds, i, header);
        if (bCheckDepth && bRead && SurveySourceDepth(header) != 0)
        {
            u_Warning("Warning! Survey file %s gives source depths in trace-header bytes 49-52 (%g m in trace #%d), "
                      "which are not read: source and receiver depths are taken from the elevation bytes 45-48 and "
                      "41-44, negated.\n",
                      path, SurveySourceDepth(header), i + 1);
            // Ends the search, so the warning comes at most once per load; a zero depth keeps it
            // going.
            bCheckDepth = false;
        }
        if (!bReadIds)
            continue;
        const int32_t id = SurveyHeaderInt(header, SGY_SHOT_ID_BYTE);
        if (!bRead)
        {
            u_Warning("Warning! Unable to read the trace header #%d of survey file %s. Shot point IDs will be ignored.\n",
                      i + 1, path);
            // bDuplicate stays false here, so this failure is not also reported as a duplicate.
            bReadIds = false;
            m_vShotIds.clear();
        }
        else if (!ids.insert(id).second)
        {
            // Ids 5, 6, 5 at three different positions stop here on the third; the 5 and 6 already
            // stored are cleared after the loop.
            bReadIds = false;
            bDuplicate = true;
        }
        else
            m_vShotIds.push_back(id);
    }

    if (bDuplicate)
    {
        u_Warning("Duplicate shot point number found in survey file %s. Shot point IDs will be ignored.\n", path);
        m_vShotIds.clear();
    }

    m_bFromSgy = true;
    return 0;
}
