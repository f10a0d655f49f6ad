// Loading the survey from the trace geometry of a SEG-Y file.

#include <cstdint>
#include <unordered_set>

#include "foundation/console.h"
#include "seisdata/SdsPC.h"
#include "seisdata/Survey3D.h"
#include "seisdata/SurveyInternal.h"
#include "seisdata/SurveySgyHeader.h"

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
    const int nTraces = pSR ? sds.m_nTraceCount : 0;

    CSurveyDistinctPoints distinct;
    std::unordered_set<int32_t> ids;
    bool bReadIds = true;       // every id read so far is distinct and readable
    bool bDuplicate = false;
    for (int i = 0; i < nTraces; ++i)
    {
        const C3DPointR p = C3DPointR(pSR[i].SrcX, pSR[i].SrcY, pSR[i].SrcZ);
        if (!distinct.Add(p))
            continue;
        if (bReadIds)
        {
            SGY_TRACEHEADER header;
            const bool bRead = ReadSurveyTraceHeader(sds, i, header);
            const int32_t id = SurveyHeaderInt(header, SGY_SHOT_ID_BYTE);
            if (!bRead)
            {
                u_Warning("Warning! Unable to read the trace header #%d of survey file %s. Shot point IDs will be ignored.\n",
                          i + 1, path);
                bReadIds = false;
                m_vShotIds.clear();
            }
            else if (!ids.insert(id).second)
            {
                bReadIds = false;
                bDuplicate = true;
            }
            else
                m_vShotIds.push_back(id);
        }
        m_vShotPoints.push_back(p);
    }

    if (bDuplicate)
    {
        u_Warning("Duplicate shot point number found in survey file %s. Shot point IDs will be ignored.\n", path);
        m_vShotIds.clear();
    }

    m_bFromSgy = true;
    return 0;
}
