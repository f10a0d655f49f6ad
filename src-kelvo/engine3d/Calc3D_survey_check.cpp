// Survey validation against the loaded model: sources and receivers in air
// move straight down to the first cell with material; points without
// material below them are dropped.
#include <algorithm>
#include <climits>
#include <new>
#include <set>
#include <vector>

#include "engine3d/CCalc3D.h"
#include "engine3d/group_tags.h"
#include "engine3d/work_comm.h"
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

namespace {

// A source cell record as it travels between slabs: the cell index over
// the whole grid, the flag word and padding (16 bytes).
struct BorderRecord {
    uint64_t cell;
    int32_t flags;
    int32_t pad;
};
static_assert(sizeof(BorderRecord) == 16, "border source records are 16 bytes");

const int kTensorFloats = 6;

void PutTensor(const CShotTauK& t, std::vector<float>& out)
{
    out.insert(out.end(), {t.m_fK11, t.m_fK22, t.m_fK33, t.m_fK12, t.m_fK13, t.m_fK23});
}

CShotTauK GetTensor(const float* f)
{
    CShotTauK t;
    t.m_fK11 = f[0];
    t.m_fK22 = f[1];
    t.m_fK33 = f[2];
    t.m_fK12 = f[3];
    t.m_fK13 = f[4];
    t.m_fK23 = f[5];
    return t;
}

}  // namespace

// Long, and kept whole on purpose: it is one message protocol between the
// slabs of a group (points handed down the chain, border points passed to
// both neighbours, totals gathered on the leader), and every member must
// send and receive in the same order. Split into pieces, that order would
// have to be checked across functions.
int CCalc3D::ValidateSurveyGeometryDistributed()
{
    const CKelvoAppSettings& app = *m_pApp;
    const int G = app.m_nGroupSize, g = app.m_nGroupRank, node = app.m_nNode;
    IWorkComm* comm = Comm();
    if (!comm)
        return RC_EMPTY_INTERSECTION;
    // Fault-slip tensors go wherever their source cells go.
    const bool tensors = m_nSourceType == SOURCE_FAULT_SLIP;
    const int up = node - 1, down = node + 1;
    const int64_t plane = (int64_t)m_nNx * m_nNy;
    const int64_t globalShift = (int64_t)m_nZ0Global * plane;
    auto commFailed = [&]() {
        u_Error("Error! Survey Geometry failure received from my group leader (node #%d).\n", node - g);
        return RC_EMPTY_INTERSECTION;
    };

    // The points handed down: x, y, z per source (with its tensor), seven
    // values per receiver.
    std::vector<double> src, rcv;
    std::vector<float> ten;
    if (g == 0) {
        if (tensors && m_vFaultTensors.size() != m_vSourcePoints.size()) {
            u_Error("Error! Shot #%d: Unexpected inconsistency (wrong excitement points count => %d!=%d) \n",
                    m_nShot, (int)m_vSourcePoints.size(), (int)m_vFaultTensors.size());
            return RC_SURVEY_LISTS;
        }
        for (size_t k = 0; k < m_vSourcePoints.size(); ++k) {
            src.insert(src.end(), {m_vSourcePoints[k].x, m_vSourcePoints[k].y, m_vSourcePoints[k].z});
            if (tensors)
                PutTensor(m_vFaultTensors[k], ten);
        }
        const size_t n = std::min({m_vReceivers.size(), m_vRcvInline.size(), m_vRcvCrossline.size(),
                                   m_vRcvTraceId.size(), m_vRcvFileId.size()});
        for (size_t j = 0; j < n; ++j)
            rcv.insert(rcv.end(), {m_vReceivers[j].x, m_vReceivers[j].y, m_vReceivers[j].z, (double)m_vRcvInline[j],
                                   (double)m_vRcvCrossline[j], (double)m_vRcvTraceId[j], (double)m_vRcvFileId[j]});
    } else {
        int counts[2] = {0, 0};
        if (RecvExact(*comm, counts, 2, CommType::Int, up, TAG_SURVEY_CHAIN) != 0 || counts[0] < 0 || counts[1] < 0)
            return commFailed();
        try {
            src.resize((size_t)counts[0] * 3);
            rcv.resize((size_t)counts[1] * 7);
            ten.resize(tensors ? (size_t)counts[0] * kTensorFloats : 0);
        } catch (const std::bad_alloc&) {
            return commFailed();
        }
        if ((counts[0] > 0 && RecvExact(*comm, src.data(), (int64_t)src.size(), CommType::Double, up,
                                      TAG_SURVEY_CHAIN + 1) != 0) ||
            (counts[1] > 0 && RecvExact(*comm, rcv.data(), (int64_t)rcv.size(), CommType::Double, up,
                                      TAG_SURVEY_CHAIN + 2) != 0) ||
            (!ten.empty() && RecvExact(*comm, ten.data(), (int64_t)ten.size(), CommType::Float, up,
                                     TAG_SURVEY_TENSORS) != 0))
            return commFailed();
    }

    std::vector<CShotTauK> keptTensors;
    ClearShotLists();
    m_vFaultTensors.clear();
    std::vector<double> srcDown, rcvDown;
    std::vector<float> tenDown;
    for (size_t k = 0; k < src.size() / 3; ++k) {
        C3DPointR p(src[3 * k], src[3 * k + 1], src[3 * k + 2]);
        const int v = ValidateTracePoint(p);
        if (v == 0) {
            const uint64_t cell = GetPtShift(p);
            if (cell == 0) {
                u_Warning("Warning! A shot point is unexpectedly is out of simulation zone (%g, %g, %g).\n", p.x, p.y,
                          p.z);
                continue;
            }
            u_Print("Shot %d: (nz=%ld, ny=%ld, nx=%ld)\n", m_nShot, (long)(cell / plane),
                    (long)((cell % plane) / m_nNx), (long)(cell % m_nNx));
            m_vSourceCells.push_back(C3DShotPoint(cell, 0));
            m_vSourcePoints.push_back(p);
            if (tensors)
                m_vFaultTensors.push_back(GetTensor(&ten[k * kTensorFloats]));
            if (p.x == m_ptShot.x && p.y == m_ptShot.y)
                m_ptShot.z = p.z;
        } else if (v == -2) {
            srcDown.insert(srcDown.end(), {p.x, p.y, p.z});
            if (tensors)
                tenDown.insert(tenDown.end(), &ten[k * kTensorFloats], &ten[k * kTensorFloats] + kTensorFloats);
        }
    }
    for (size_t j = 0; j < rcv.size() / 7; ++j) {
        const double* r = &rcv[7 * j];
        C3DPointR p(r[0], r[1], r[2]);
        const int v = ValidateTracePoint(p);
        if (v == 0) {
            const uint64_t cell = GetPtShift(p);
            if (cell == 0) {
                u_Warning("Warning! A trace point is unexpectedly is out of simulation zone (%g, %g, %g).\n", p.x, p.y,
                          p.z);
                continue;
            }
            m_vReceiverCells.push_back(cell);
            m_vReceivers.push_back(p);
            m_vRcvInline.push_back((int)r[3]);
            m_vRcvCrossline.push_back((int)r[4]);
            m_vRcvTraceId.push_back((int)r[5]);
            m_vRcvFileId.push_back((int)r[6]);
        } else if (v == -2) {
            rcvDown.insert(rcvDown.end(), {p.x, p.y, p.z, r[3], r[4], r[5], r[6]});
        }
    }
    if (g < G - 1) {
        const int counts[2] = {(int)(srcDown.size() / 3), (int)(rcvDown.size() / 7)};
        int rc = comm->Send(counts, 2, CommType::Int, down, TAG_SURVEY_CHAIN);
        if (rc == 0 && counts[0] > 0)
            rc = comm->Send(srcDown.data(), (int64_t)srcDown.size(), CommType::Double, down, TAG_SURVEY_CHAIN + 1);
        if (rc == 0 && counts[1] > 0)
            rc = comm->Send(rcvDown.data(), (int64_t)rcvDown.size(), CommType::Double, down, TAG_SURVEY_CHAIN + 2);
        if (rc == 0 && !tenDown.empty())
            rc = comm->Send(tenDown.data(), (int64_t)tenDown.size(), CommType::Float, down, TAG_SURVEY_TENSORS);
        if (rc != 0)
            return commFailed();
    }

    // Source cells in the planes two slabs share are applied by both.
    const bool debug = app.m_bDebug;
    auto collect = [&](bool lowest, std::vector<BorderRecord>& recs, std::vector<float>& recTen) {
        const int64_t lo = lowest ? (m_nNz - 2 * m_nHalf) * plane : 0;
        const int64_t hi = lowest ? m_nNz * plane : 2 * m_nHalf * plane;
        for (size_t k = 0; k < m_vSourceCells.size(); ++k) {
            const int64_t c = (int64_t)m_vSourceCells[k].m_nCell;
            if (c < lo || c >= hi)
                continue;
            const uint64_t gc = (uint64_t)(c + globalShift);
            recs.push_back({gc, m_vSourceCells[k].m_nFlags, 0});
            if (tensors)
                PutTensor(m_vFaultTensors[k], recTen);
            if (debug)
                u_Print("Border src %ld ; %ld (abs = z=%d, y=%d, x=%d)\n", (long)c, (long)gc, (int)(gc / plane),
                        (int)((gc % plane) / m_nNx), (int)(gc % m_nNx));
        }
    };
    auto sendBorder = [&](int to, int tagCount, const std::vector<BorderRecord>& recs, const std::vector<float>& t,
                          const char* what) {
        const int n = (int)recs.size();
        int rc = comm->Send(&n, 1, CommType::Int, to, tagCount);
        if (rc == 0 && n > 0) {
            u_Print(what, n, to - node + g);
            rc = comm->Send(recs.data(), (int64_t)n * 16, CommType::Byte, to, tagCount + 2);
            if (rc == 0 && tensors)
                rc = comm->Send(t.data(), (int64_t)t.size(), CommType::Float, to, TAG_SURVEY_TENSORS);
        }
        return rc;
    };
    auto recvBorder = [&](int from, int tagCount, std::vector<BorderRecord>& recs, std::vector<float>& t,
                          const char* what) -> int {
        int n = 0;
        if (RecvExact(*comm, &n, 1, CommType::Int, from, tagCount) != 0 || n < 0)
            return RC_FAILED;
        if (n == 0)
            return 0;
        u_Print(what, n, from - node + g);
        try {
            recs.resize((size_t)n);
            t.resize(tensors ? (size_t)n * kTensorFloats : 0);
        } catch (const std::bad_alloc&) {
            return RC_FAILED;
        }
        int rc = RecvExact(*comm, recs.data(), (int64_t)n * 16, CommType::Byte, from, tagCount + 2);
        if (rc == 0 && tensors)
            rc = RecvExact(*comm, t.data(), (int64_t)t.size(), CommType::Float, from, TAG_SURVEY_TENSORS);
        return rc;
    };
    std::vector<BorderRecord> fromUp, fromDown, toDown, toUp;
    std::vector<float> tFromUp, tFromDown, tToDown, tToUp;
    int rc = 0;
    if (g > 0)
        rc = recvBorder(up, TAG_BORDER_SRC, fromUp, tFromUp, "Receiving %d border sources from upper group worked node %d...\n");
    if (rc == 0 && g < G - 1) {
        collect(true, toDown, tToDown);
        rc = sendBorder(down, TAG_BORDER_SRC, toDown, tToDown, "Sending %d border sources to lower group worked node %d...\n");
        if (rc == 0)
            rc = recvBorder(down, TAG_BORDER_SRC + 1, fromDown, tFromDown,
                            "Receiving %d border sources from lower group worked node %d...\n");
    }
    if (rc == 0 && g > 0) {
        collect(false, toUp, tToUp);
        rc = sendBorder(up, TAG_BORDER_SRC + 1, toUp, tToUp, "Sending %d border sources to upper group worked node %d...\n");
    }
    if (rc != 0)
        return commFailed();
    const int64_t cells = plane * m_nNz;
    for (auto* part : {&fromUp, &fromDown}) {
        const std::vector<float>& t = part == &fromUp ? tFromUp : tFromDown;
        for (size_t k = 0; k < part->size(); ++k) {
            // A record must name a cell of this slab.
            const int64_t local = (int64_t)(*part)[k].cell - globalShift;
            if (local < 0 || local >= cells)
                continue;
            m_vSourceCells.push_back(C3DShotPoint((uint64_t)local, (*part)[k].flags));
            if (tensors)
                m_vFaultTensors.push_back(GetTensor(&t[k * kTensorFloats]));
            if (debug)
                u_Print("Border src %ld ; %ld (abs = z=%d, y=%d, x=%d)\n", (long)local, (long)(*part)[k].cell,
                        (int)((*part)[k].cell / plane), (int)(((*part)[k].cell % plane) / m_nNx),
                        (int)((*part)[k].cell % m_nNx));
        }
    }

    // Group totals on the leader.
    const int mine[2] = {(int)m_vSourceCells.size(), (int)m_vReceiverCells.size()};
    int total = 0;
    if (g > 0) {
        if (comm->Send(mine, 2, CommType::Int, node - g, TAG_TRACE_TOTAL) != 0 ||
            RecvExact(*comm, &total, 1, CommType::Int, node - g, TAG_TRACE_TOTAL + 1) != 0 || total <= 0)
            return commFailed();
    } else {
        int64_t sources = mine[0], receivers = mine[1];
        for (int k = 1; k < G; ++k) {
            int theirs[2] = {0, 0};
            if (RecvExact(*comm, theirs, 2, CommType::Int, node + k, TAG_TRACE_TOTAL) != 0)
                theirs[0] = theirs[1] = 0;
            sources += std::max(theirs[0], 0);
            receivers += std::max(theirs[1], 0);
        }
        total = sources >= 1 && receivers >= 1 && receivers <= INT_MAX ? (int)receivers : 0;
        for (int k = 1; k < G; ++k)
            comm->Send(&total, 1, CommType::Int, node + k, TAG_TRACE_TOTAL + 1);
        if (total == 0) {
            if (sources == 0)
                u_Error("Error! Survey Geometry failure. Not shot points inside the simulation zone.\n");
            if (receivers == 0)
                u_Error("Error! Survey Geometry failure. Not receivers inside the simulation zone.\n");
            return RC_EMPTY_INTERSECTION;
        }
    }
    m_nTracesTotal = total;
    u_Print("MPI Node: %d sources, %d receivers (%d traces across all worker nodes)\n", mine[0], mine[1], total);
    return 0;
}
