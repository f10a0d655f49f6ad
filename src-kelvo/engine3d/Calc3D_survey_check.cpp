// Survey validation against the loaded model: sources and receivers in air
// move straight down to the first cell with material; points without
// material below them are dropped.
#include <set>
#include <vector>

#include "engine3d/CCalc3D.h"
#include "foundation/console.h"

namespace {

// Moves a point down from its cell while the cell holds no material (P
// velocity below 1). False when it reaches the bottom border: the point is
// dropped. cell and z are updated as the point moves.
bool SearchDown(const float* vp, int nx, int ny, int nz, int border, double dx, uint64_t& cell, double& z)
{
    const uint64_t plane = (uint64_t)nx * (uint64_t)ny;
    const int limit = nz - border;
    if (plane == 0)
        return false;
    const uint64_t iz0 = cell / plane;
    if (iz0 >= (uint64_t)(nz > 0 ? nz : 0))
        return false;  // not a cell of the grid
    int iz = (int)iz0;
    while (iz < limit && vp[cell] < 1.0f) {
        z += dx;
        cell += plane;
        ++iz;
    }
    return iz != limit;
}

}  // namespace

int CCalc3D::ValidateSurveyGeometryShared()
{
    const size_t nSrc = m_vSourceCells.size();
    if (nSrc != m_vSourcePoints.size()) {
        u_Error("Error! Shot #%d: Unexpected inconsistency (wrong excitement points count => %d!=%d) \n", m_nShot,
                (int)nSrc, (int)m_vSourcePoints.size());
        return RC_SURVEY_LISTS;
    }
    // Fault-slip tensors belong to their source cells one by one.
    const bool tensors = !m_vFaultTensors.empty();
    if (tensors && m_vFaultTensors.size() != nSrc) {
        u_Error("Error! Shot #%d: Unexpected inconsistency (wrong excitement points count => %d!=%d) \n", m_nShot,
                (int)nSrc, (int)m_vFaultTensors.size());
        return RC_SURVEY_LISTS;
    }
    const size_t nRcv = m_vReceiverCells.size();
    if (m_vReceivers.size() != nRcv || m_vRcvInline.size() != nRcv || m_vRcvCrossline.size() != nRcv ||
        m_vRcvTraceId.size() != nRcv || m_vRcvFileId.size() != nRcv) {
        u_Error("Error! Shot #%d: Unexpected inconsistency (wrong trace count => %d!=%d!=%d!=%d!=%d!=%d) \n", m_nShot,
                (int)nRcv, (int)m_vReceivers.size(), (int)m_vRcvInline.size(), (int)m_vRcvCrossline.size(),
                (int)m_vRcvTraceId.size(), (int)m_vRcvFileId.size());
        return RC_SURVEY_LISTS;
    }

    std::vector<C3DPointR> points;
    std::vector<C3DShotPoint> cells;
    std::vector<CShotTauK> kept;
    std::set<uint64_t> used;
    for (size_t k = 0; k < nSrc; ++k) {
        C3DPointR p = m_vSourcePoints[k];
        const C3DPointR before = p;
        uint64_t cell = m_vSourceCells[k].m_nCell;
        if (!SearchDown(m_pVp, m_nNx, m_nNy, m_nNz, m_nBorder, m_dStep, cell, p.z)) {
            if (nSrc == 1) {
                u_Error("Error! No suitable depth position for shot #%d (%.0f, %.0f).\n", m_nShot, p.x, p.y);
                return RC_NO_MATERIAL;
            }
            continue;
        }
        // Two points moved down into one cell: the first keeps it, as the
        // shot set-up keeps one source per distinct cell.
        if (!used.insert(cell).second)
            continue;
        points.push_back(p);
        cells.push_back(C3DShotPoint(cell, m_nSurfType == SURF_FREE ? 1 : 0));
        if (tensors)
            kept.push_back(m_vFaultTensors[k]);
        if (before.x == m_ptShot.x && before.y == m_ptShot.y && before.z == m_ptShot.z)
            m_ptShot = p;
    }
    m_vSourcePoints.swap(points);
    m_vSourceCells.swap(cells);
    if (tensors)
        m_vFaultTensors.swap(kept);
    if (m_vSourcePoints.empty()) {
        u_Error("Error! Error validating survey geometry (shot point %d [%.0f, %0.f, %0.f] is outside model "
                "boundaries).\n",
                m_nShot, m_ptShot.x, m_ptShot.y, m_ptShot.z);
        return RC_NO_MATERIAL;
    }

    size_t n = 0;
    for (size_t j = 0; j < nRcv; ++j) {
        uint64_t cell = m_vReceiverCells[j];
        C3DPointR p = m_vReceivers[j];
        if (!SearchDown(m_pVp, m_nNx, m_nNy, m_nNz, m_nBorder, m_dStep, cell, p.z))
            continue;
        m_vReceiverCells[n] = cell;
        m_vReceivers[n] = p;
        m_vRcvInline[n] = m_vRcvInline[j];
        m_vRcvCrossline[n] = m_vRcvCrossline[j];
        m_vRcvTraceId[n] = m_vRcvTraceId[j];
        m_vRcvFileId[n] = m_vRcvFileId[j];
        ++n;
    }
    m_vReceiverCells.resize(n);
    m_vReceivers.resize(n);
    m_vRcvInline.resize(n);
    m_vRcvCrossline.resize(n);
    m_vRcvTraceId.resize(n);
    m_vRcvFileId.resize(n);
    if (n == 0) {
        u_Error("Error! All traces are outside the model. Shot Point #%d (%g, %g).\n", m_nShot, m_ptShot.x,
                m_ptShot.y);
        return RC_EMPTY_INTERSECTION;
    }
    m_nTracesTotal = (int)n;
    return 0;
}

int CCalc3D::ValidateSurveyGeometryDistributed()
{
    // The slab chain of a depth-partitioned group is not built yet: the
    // group is refused as the time loop refuses it.
    u_Error("Error! Depth-partitioned computation (group size %d) is not supported by this engine.\n",
            m_pApp->m_nGroupSize);
    return RC_DECOMPOSITION;
}
