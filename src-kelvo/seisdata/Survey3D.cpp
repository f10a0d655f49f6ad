// The survey object: construction, clearing, shot range and per-receiver
// getters.

#include "seisdata/Survey3D.h"

#include <algorithm>

#include "foundation/console.h"

double CSurvey3D::MIN_DIST = 0.001;
// Global rather than per survey: Clear does not reset it.
bool bShownList = false;

CSurvey3D::CSurvey3D() = default;

CSurvey3D::~CSurvey3D() = default;

// Keeps m_bUseShotId, m_bShotsByCoords and m_bParanoid, and leaves m_cubeObsZone to be reset by
// the next SetActiveShot that gets as far as collecting.
void CSurvey3D::Clear()
{
    m_vShotPoints.clear();
    m_vExcitementPoints.clear();
    m_vShotIds.clear();
    m_vMomentTensors.clear();
    m_vReceivers.clear();
    m_vRcvInline.clear();
    m_vRcvCrossline.clear();
    m_vRcvTraceId.clear();
    m_vRcvFileId.clear();
    m_strPath.Empty();
    m_nActiveShot = -1;
    m_nActiveShotIndex = 0;
    m_bFaultSlip = false;
    m_bFromSgy = false;
}

void CSurvey3D::PrintErrorOnOpenFile(const char* path)
{
    u_Error("Error! Unable to read the survey acquisition geometry file %s.\n"
            "Please make sure the file exists and you have permissions to read it.\n",
            path ? path : "");
    u_Print("The computation is stopped.\n");
}

// Shots are numbered by ordinal unless ids are used and complete.
static bool NumberedByOrdinal(const CSurvey3D& s)
{
    // The empty test also protects GetMinShot and GetMaxShot, which dereference the result of a
    // search over the ids.
    return !s.m_bUseShotId || s.m_bShotsByCoords || s.m_vShotIds.empty();
}

int CSurvey3D::GetMinShot() const
{
    if (NumberedByOrdinal(*this))
        return 1;
    return *std::min_element(m_vShotIds.begin(), m_vShotIds.end());
}

int CSurvey3D::GetMaxShot() const
{
    // Without shot points this gives 0, below the 1 of GetMinShot, so a loop from minimum to
    // maximum does nothing.
    if (NumberedByOrdinal(*this))
        return int(m_vShotPoints.size());
    return std::max(1, *std::max_element(m_vShotIds.begin(), m_vShotIds.end()));
}

std::vector<int> CSurvey3D::GetShotNumbers() const
{
    std::vector<int> numbers;
    if (NumberedByOrdinal(*this)) {
        for (int n = 1; n <= int(m_vShotPoints.size()); ++n)
            numbers.push_back(n);
        return numbers;
    }
    numbers.assign(m_vShotIds.begin(), m_vShotIds.end());
    std::sort(numbers.begin(), numbers.end());
    // unique drops only adjacent repeats, hence the sort before it: ids 7, 3, 7 become 3, 7.
    numbers.erase(std::unique(numbers.begin(), numbers.end()), numbers.end());
    return numbers;
}

C3DPointR CSurvey3D::GetActiveShotPt() const
{
    // No active shot point (none loaded, or an empty SEG-Y survey): the
    // undefined point.
    if (m_nActiveShotIndex < 0 || size_t(m_nActiveShotIndex) >= m_vShotPoints.size())
        return C3DPointR();
    return m_vShotPoints[size_t(m_nActiveShotIndex)];
}

template <typename T>
static int EntryOr(const std::vector<T>& v, int i, int fallback)
{
    // The sign is tested before the cast, which would turn a negative index into a huge one.
    return (i < 0 || size_t(i) >= v.size()) ? fallback : int(v[size_t(i)]);
}

int CSurvey3D::GetRcvInline(int i) const { return EntryOr(m_vRcvInline, i, 0); }
int CSurvey3D::GetRcvCrossline(int i) const { return EntryOr(m_vRcvCrossline, i, 0); }
// Gives -1 for every receiver when SetActiveShot has dropped an incomplete id list.
int CSurvey3D::GetRcvTraceId(int i) const { return EntryOr(m_vRcvTraceId, i, -1); }
int CSurvey3D::GetRcvFileId(int i) const { return EntryOr(m_vRcvFileId, i, -1); }
