// Activating one shot of the survey (or every receiver, for a negative
// number): its excitement points, moment tensors, receivers and zone.

#include <algorithm>
#include <cstdio>

#include "foundation/console.h"
#include "seisdata/SdsPC.h"
#include "seisdata/Survey3D.h"
#include "seisdata/SurveyInternal.h"
#include "seisdata/SurveySgyHeader.h"
#include "seisdata/SurveyTextFile.h"

// Works in stages: resolve n to a point P, clear the previous shot's data, collect from the survey
// file, then check the result. An unknown id or an ordinal out of range returns before any member
// changes, so the earlier shot stays active; a failure after that leaves the new number set and
// the lists possibly empty or partly filled.
int CSurvey3D::SetActiveShot(int n)
{
    const int nPoints = int(m_vShotPoints.size());
    C3DPointR P = C3DPointR(0.0, 0.0, 0.0);
    bool bOrdinal = false;

    if (n < 0)
    {
        // The collectors read a negative m_nActiveShot as a request for all receivers; P stays at
        // the origin.
        m_nActiveShot = -1;
        m_nActiveShotIndex = 0;
    }
    else if (m_bUseShotId)
    {
        // Ids are usable only when there is one per shot point, because the position of an id is
        // used as the index of its point.
        if (m_vShotIds.size() != m_vShotPoints.size())
        {
            u_Warning("Warning! ShotId information is not present in the survey file. Use ordinal shot numbers from 1 to %d.\n",
                      nPoints);
            bOrdinal = true;
        }
        else
        {
            // Takes the first point with this id. Other points sharing it are picked up in
            // CollectFromText as further excitement points.
            auto it = std::find(m_vShotIds.begin(), m_vShotIds.end(), n);
            if (it == m_vShotIds.end())
            {
                u_Warning("Warning! Incorrect shot point #%d specified. No such shot point in file '%s'.\n",
                          n, static_cast<const char*>(m_strPath));
                if (!bShownList)
                {
                    bShownList = true;
                    CString list;
                    for (size_t k = 0; k < m_vShotIds.size(); ++k)
                        list.AppendFormat(k ? ", %d" : "%d", m_vShotIds[k]);
                    u_Print("List of registeres shot points: %s\n", static_cast<const char*>(list));
                }
                u_Print("Shot point skipped.\n");
                return RC_SHOT_UNKNOWN;
            }
            const size_t k = size_t(it - m_vShotIds.begin());
            m_nActiveShot = n;
            m_nActiveShotIndex = int32_t(k);
            P = m_vShotPoints[k];
        }
    }
    else
        bOrdinal = true;

    if (bOrdinal)
    {
        // Zero lands here too, as it is not negative. With 5 points, 1 to 5 are accepted and
        // become indices 0 to 4.
        if (n < 1 || n > nPoints)
        {
            u_Error("Error! Incorrect shot point #%d specified. Shot points in range 1..%d.\n", n, nPoints);
            u_Print("The computation is stopped.\n");
            return 1;
        }
        m_nActiveShot = n;
        m_nActiveShotIndex = n - 1;
        P = m_vShotPoints[size_t(n - 1)];
    }

    m_vReceivers.clear();
    m_vRcvInline.clear();
    m_vRcvCrossline.clear();
    m_vRcvTraceId.clear();
    m_vRcvFileId.clear();
    m_vExcitementPoints.clear();
    m_vMomentTensors.clear();
    m_cubeObsZone = CCubeR();
    // The source enters the zone with its z replaced by 0; with a negative number there is no
    // source to include.
    if (m_nActiveShot >= 0)
        m_cubeObsZone.Expand(C3DPointR(P.x, P.y, 0.0));

    CShotTauK T;  // the shot's tensor in coordinate matching: first one found
    const int rc = m_bFromSgy ? CollectFromSgy(P) : CollectFromText(P, T);
    if (rc != 0)
        return rc;

    // Only text lines matched by id fill this list. After coordinate matching, a SEG-Y survey or a
    // negative number it is empty, and P becomes the single excitement point, with the tensor left
    // in T if one was found.
    if (m_vExcitementPoints.empty())
    {
        m_vExcitementPoints.push_back(P);
        if (m_bFaultSlip && T.IsSet())
            m_vMomentTensors.push_back(T);
    }
    else
    {
        for (const C3DPointR& e : m_vExcitementPoints)
            m_cubeObsZone.Expand(e);
    }

    // Tensors belong to points by index, so a missing one would shift those after it; three points
    // with two tensors stop the run.
    if (m_bFaultSlip && m_vMomentTensors.size() != m_vExcitementPoints.size())
    {
        u_Error("Error! Moment tensor specified for %d of %d excitement points of shot point #%d (%g,%g,%g) in file '%s'.\n",
                int(m_vMomentTensors.size()), int(m_vExcitementPoints.size()), n, P.x, P.y, P.z,
                static_cast<const char*>(m_strPath));
        u_Print("The computation is stopped.\n");
        return 1;
    }

    if (m_vReceivers.empty())
    {
        u_Error("Error! No receivers corresponds to source point #%d (%g,%g,%g).\n", n, P.x, P.y, P.z);
        u_Print("The computation is stopped.\n");
        return 1;
    }

    // A text line adds an id only when it has one. With 10 receivers and 9 ids, nothing tells
    // which receiver lacks its id, so the whole list is dropped.
    if (m_vRcvTraceId.size() != m_vReceivers.size())
        m_vRcvTraceId.clear();
    if (m_vRcvFileId.size() != m_vReceivers.size())
        m_vRcvFileId.clear();
    return 0;
}

// Reads the survey file again from the start and decides line by line whether it belongs to the
// active shot, by id or by source position.
int CSurvey3D::CollectFromText(const C3DPointR& P, CShotTauK& T)
{
    FILE* fp = fopen(m_strPath, "rt");
    if (fp == nullptr)
    {
        PrintErrorOnOpenFile(m_strPath);
        return 1;
    }

    const bool bAll = m_nActiveShot < 0;
    const bool bIdsComplete = m_vShotIds.size() == m_vShotPoints.size();
    CSurveyDistinctPoints distinct;
    CSurveyLine l;
    CSurveyLineReader reader(fp);
    while (reader.Next(l))
    {
        // In a survey numbered by id, a line that carries no id of its own is still matched by
        // comparing its source with P.
        const bool bIdLine = !bAll && m_bUseShotId && l.nShotId >= 0 && bIdsComplete;
        if (bIdLine)
        {
            if (l.nShotId != m_nActiveShot)
                continue;
            // Many lines repeat a source, one per receiver, so a point is stored once. Its tensor
            // is taken only from the line that introduces it, which keeps the two lists in step; a
            // tensor first given on a later line of that point is not used.
            const bool bKnown = std::any_of(m_vExcitementPoints.begin(), m_vExcitementPoints.end(),
                                            [&](const C3DPointR& e) { return SurveyPointsCoincide(e, l.src); });
            if (!bKnown)
            {
                m_vExcitementPoints.push_back(l.src);
                if (m_bFaultSlip && l.tau.IsSet())
                    m_vMomentTensors.push_back(l.tau);
            }
        }
        else if (!bAll)
        {
            if (!SurveyPointsCoincide(l.src, P))
                continue;
            if (m_bFaultSlip && !T.IsSet() && l.tau.IsSet())
                T = l.tau;
        }

        // Every receiver of all shots, and of an id-numbered shot, counts
        // once; a coordinate-matched shot keeps every line's receiver.
        if ((bAll || bIdLine) && !distinct.Add(l.rcv))
            continue;
        AddReceiver(l.rcv, l.nInline, l.nCrossline);
        if (l.nTraceId >= 0)
            m_vRcvTraceId.push_back(l.nTraceId);
        if (l.nFileId >= 0)
            m_vRcvFileId.push_back(l.nFileId);
    }
    fclose(fp);
    return 0;
}

int CSurvey3D::CollectFromSgy(const C3DPointR& P)
{
    CSdsPC sds;
    if (!sds.OnOpen(m_strPath, 0, 0, 0, 0))
    {
        PrintErrorOnOpenFile(m_strPath);
        return 1;
    }

    const bool bAll = m_nActiveShot < 0;
    const SDS_TRACEINFO* pSR = sds.m_pSR;
    // A missing trace table counts as no traces: this method still returns 0, and SetActiveShot
    // then reports that there are no receivers.
    const int nTraces = pSR ? sds.m_nTraceCount : 0;
    CSurveyDistinctPoints distinct;
    bool bWarned = false;
    for (int i = 0; i < nTraces; ++i)
    {
        const SDS_TRACEINFO& r = pSR[i];
        const C3DPointR R = C3DPointR(r.RecX, r.RecY, r.RecZ);
        int32_t nInline = 0, nCrossline = 0;
        if (bAll)
        {
            // Trace headers are not read in this branch, so inline and crossline stay 0 when all
            // receivers are requested.
            if (!distinct.Add(R))
                continue;
        }
        else
        {
            // Compares exactly, where the text path uses SurveyPointsCoincide. This test comes
            // before the header read, so only traces of the active shot cost one.
            if (double(r.SrcX) != P.x || double(r.SrcY) != P.y || double(r.SrcZ) != P.z)
                continue;
            SGY_TRACEHEADER header;
            if (ReadSurveyTraceHeader(sds, i, header))
            {
                nInline = SurveyHeaderInt(header, SGY_INLINE_BYTE);
                nCrossline = SurveyHeaderInt(header, SGY_CROSSLINE_BYTE);
            }
            else
            {
                // An unreadable header does not drop the receiver; it is warned about once per
                // call, naming the first such trace counted from 1.
                if (!bWarned)
                    u_Warning("Warning! Unable to read the trace header #%d of survey file %s. Inline and crossline numbers set to 0.\n",
                              i + 1, static_cast<const char*>(m_strPath));
                bWarned = true;
            }
        }
        AddReceiver(R, nInline, nCrossline);
        // Stored for each receiver added, so both id lists match the receiver count and survive
        // the size check in SetActiveShot.
        m_vRcvTraceId.push_back(r.TraceId);
        m_vRcvFileId.push_back(r.FileId);
    }
    return 0;
}

// The three lists must grow together, as the getters use one index for all of them; trace and file
// ids are left to the callers.
void CSurvey3D::AddReceiver(const C3DPointR& R, int nInline, int nCrossline)
{
    m_vReceivers.push_back(R);
    m_vRcvInline.push_back(nInline);
    m_vRcvCrossline.push_back(nCrossline);
    m_cubeObsZone.Expand(R);
}
