// Loading the survey: the distinct shot points of a text survey geometry
// file (a SEG-Y survey is handed to LoadFromSgy).

#include <cmath>
#include <cstdio>
#include <iterator>
#include <map>
#include <unordered_set>
#include <vector>

#include "foundation/console.h"
#include "seisdata/SdsPC.h"
#include "seisdata/Survey3D.h"
#include "seisdata/SurveyInternal.h"
#include "seisdata/SurveyTextFile.h"

namespace {

// Answers "does any accepted point coincide with p" without scanning every
// accepted point: points are kept ordered by x, then y, and only those
// within a window of 2*MIN_DIST around p in x and y are tested exactly.
class CCoincidenceIndex
{
public:
    bool Contains(const C3DPointR& p) const
    {
        if (std::isnan(p.x) || std::isnan(p.y) || std::isnan(p.z))
            return false;  // a NaN coordinate coincides with nothing
        const double w = 2.0 * CSurvey3D::MIN_DIST;
        for (auto ix = m_pts.lower_bound(p.x - w); ix != m_pts.end() && ix->first <= p.x + w; ++ix)
        {
            const auto& byY = ix->second;
            for (auto iy = byY.lower_bound(p.y - w); iy != byY.end() && iy->first <= p.y + w; ++iy)
                for (double z : iy->second)
                    if (SurveyPointsCoincide(p, C3DPointR(ix->first, iy->first, z)))
                        return true;
        }
        return false;
    }

    void Insert(const C3DPointR& p)
    {
        if (std::isnan(p.x) || std::isnan(p.y) || std::isnan(p.z))
            return;  // never found again anyway; NaN keys would break the order
        m_pts[p.x][p.y].push_back(p.z);
    }

private:
    std::map<double, std::map<double, std::vector<double>>> m_pts;
};

}  // namespace

void PrintMissingSurveyPath()
{
    u_Error("Error! Survey acquisition geometry file has not been provided.\n");
    u_Print("Please specify survey acquisition geometry file in '[Survey]/Geometry' section in 'runtask.ini'.\n");
    u_Print("The computation is stopped.\n");
}

int CSurvey3D::LoadSurvey(const char* path, bool bFaultSlip)
{
    Clear();
    m_bFaultSlip = bFaultSlip;

    if (path == nullptr || path[0] == '\0')
    {
        PrintMissingSurveyPath();
        return 1;
    }

    FILE* fp = fopen(path, "rt");
    if (fp == nullptr)
    {
        PrintErrorOnOpenFile(path);
        return 1;
    }

    TYPEFILE type;
    if (CSdsPC::GetTypeFromFileName(path, type) && type == SGY)
    {
        fclose(fp);
        return LoadFromSgy(path);
    }

    m_strPath = path;

    std::vector<C3DPointR> accepted;
    CCoincidenceIndex index;
    std::unordered_set<int32_t> knownIds;
    CSurveyLine line;
    CSurveySkippedLines skipped;
    CSurveyLineReader reader(fp, &skipped);
    while (reader.Next(line))
    {
        const C3DPointR& p = line.src;
        const bool byCoords = m_bShotsByCoords || line.nShotId < 0 ||
                              m_vShotIds.size() < accepted.size();
        bool isNew;
        if (byCoords)
            isNew = !index.Contains(p);
        else
            isNew = knownIds.count(line.nShotId) == 0;
        if (!isNew)
            continue;

        accepted.push_back(p);
        index.Insert(p);
        if (line.nShotId >= 0)
        {
            m_vShotIds.push_back(line.nShotId);
            knownIds.insert(line.nShotId);
        }
    }
    fclose(fp);

    if (!skipped.empty())
    {
        ReportSkippedSurveyLines(path, skipped, m_bParanoid);
        if (m_bParanoid)
        {
            m_vShotIds.clear();
            return 1;
        }
    }

    if (!m_vShotIds.empty() && m_vShotIds.size() != accepted.size())
    {
        u_Warning("Inconsistent shot point id in survey geometry file '%s'. Shot point IDs will be ignored.\n",
                  path);
        m_vShotIds.clear();
    }

    if (accepted.empty())
    {
        u_Error("Error! No source points in the survey acquisition geometry file %s.\n"
                "Please make sure it is properly formatted file.\n",
                path);
        u_Print("The computation is stopped.\n");
        return 1;
    }

    m_vShotPoints.insert(m_vShotPoints.end(), accepted.begin(), accepted.end());
    return 0;
}
