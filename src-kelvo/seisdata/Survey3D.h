#pragma once
// The acquisition survey of a run: the distinct shot points of the survey
// geometry file (a text file of source-receiver lines or a SEG-Y file), and,
// once a shot has been activated, its excitement points, moment tensors,
// receivers and observation zone.

#include <cstdint>
#include <vector>

#include "foundation/CString.h"
#include "foundation/geometry.h"

// Result of SetActiveShot when the survey has no shot with the requested id:
// the shot is skipped.
constexpr int RC_SHOT_UNKNOWN = -35;

// Moment tensor of one excitement point (fault-slip source). Unset when
// m_fK11 is UNDEF_VALUE.
struct CShotTauK
{
    float m_fK11 = float(UNDEF_VALUE);  // xx
    float m_fK22 = 0.0f;                // yy
    float m_fK33 = 0.0f;                // zz
    float m_fK12 = 0.0f;                // xy
    float m_fK13 = 0.0f;                // xz
    float m_fK23 = 0.0f;                // yz

    bool IsSet() const { return m_fK11 != float(UNDEF_VALUE); }
};

class CSurvey3D
{
public:
    CCubeR m_cubeObsZone;                     // observation zone of the active shot
    CString m_strPath;                        // geometry file loaded
    std::vector<C3DPointR> m_vShotPoints;     // distinct shot points, file order
    std::vector<C3DPointR> m_vExcitementPoints;  // of the active shot
    std::vector<int32_t> m_vShotIds;          // one per shot point, or empty
    std::vector<CShotTauK> m_vMomentTensors;  // one per excitement point (fault slip)
    std::vector<C3DPointR> m_vReceivers;      // of the active shot
    std::vector<int32_t> m_vRcvInline;
    std::vector<int32_t> m_vRcvCrossline;
    std::vector<int32_t> m_vRcvTraceId;       // one per receiver, or empty
    std::vector<int32_t> m_vRcvFileId;        // one per receiver, or empty
    int32_t m_nActiveShot = -1;               // number the caller gave; -1 none
    int32_t m_nActiveShotIndex = -1;          // index into m_vShotPoints
    bool m_bFaultSlip = false;
    bool m_bFromSgy = false;
    bool m_bUseShotId = false;                // shots addressed by id
    bool m_bShotsByCoords = false;            // distinct shots by source coordinates only
    // A text survey with lines that do not begin with six numbers is
    // refused instead of loaded with a warning ([modeling] Paranoid).
    bool m_bParanoid = false;

    // Coincidence distance of survey points: two points coincide when each
    // coordinate differs by strictly less than this.
    static double MIN_DIST;

    CSurvey3D();
    ~CSurvey3D();

    void Clear();

    // 0 on success, 1 on failure (reported here).
    int LoadSurvey(const char* path, bool bFaultSlip);
    int LoadFromSgy(const char* path);

    // Scans one text survey line into the 17 fields, defaults first.
    // 0 when at least the six coordinates converted, else 1.
    static int InterpretSurveyFileLine(const char* line,
                                       double& sx, double& sy, double& sz,
                                       double& rx, double& ry, double& rz,
                                       int& nInline, int& nCrossline, int& nShotId,
                                       float& k11, float& k22, float& k33,
                                       float& k12, float& k13, float& k23,
                                       int& nTraceId, int& nFileId);

    static void PrintErrorOnOpenFile(const char* path);

    int GetMinShot() const;
    int GetMaxShot() const;
    // The numbers of the survey's shots, ascending and distinct: the shot
    // ids when shots are numbered by id, else 1 to the shot count.
    std::vector<int> GetShotNumbers() const;

    // 0 success, 1 error (reported, the run stops), RC_SHOT_UNKNOWN: no shot
    // with this id, skip it. A negative number activates every distinct
    // receiver of the survey.
    int SetActiveShot(int nShot);

    C3DPointR GetActiveShotPt() const;
    CCubeR GetObsZone() const { return m_cubeObsZone; }
    int GetRcvInline(int i) const;
    int GetRcvCrossline(int i) const;
    int GetRcvTraceId(int i) const;
    int GetRcvFileId(int i) const;

private:
    int CollectFromSgy(const C3DPointR& P);
    int CollectFromText(const C3DPointR& P, CShotTauK& T);
    void AddReceiver(const C3DPointR& R, int nInline, int nCrossline);
};

// Set once the list of registered shot ids has been printed.
extern bool bShownList;
