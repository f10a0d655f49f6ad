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

// One line per shot for the receivers that found no material below them.
void ReportReceiversWithoutMaterial(int shot, int64_t dropped, int64_t total)
{
    if (dropped > 0)
        u_Warning("Warning! Shot #%d: %lld of %lld receivers dropped (no material below them in the model).\n", shot,
                  (long long)dropped, (long long)total);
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
    if (n > 0)
        ReportReceiversWithoutMaterial(m_nShot, (int64_t)(nRcv - n), (int64_t)nRcv);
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
// Values per point handed down the chain: x, y, z of a source; x, y, z,
// inline, crossline, trace id and file id of a receiver.
const size_t kSourceValues = 3, kReceiverValues = 7;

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

// This slab's place in the chain of its group, and the grid facts the
// stages of the distributed validation share.
struct SlabChain {
    IWorkComm* comm;
    int G, g, node;
    bool tensors;  // fault-slip tensors go wherever their source cells go
    int64_t plane, globalShift;

    bool HasUpper() const { return g > 0; }
    bool HasLower() const { return g < G - 1; }
    int Upper() const { return node - 1; }
    int Lower() const { return node + 1; }
    int Leader() const { return node - g; }
};

// Points handed down the chain, kSourceValues per source (with its tensor
// when tensors travel) and kReceiverValues per receiver.
struct ChainPoints {
    std::vector<double> src, rcv;
    std::vector<float> ten;
};

// Border source cells for a neighbour, with their tensors.
struct BorderBatch {
    std::vector<BorderRecord> recs;
    std::vector<float> ten;
};

// Any failure of the group's messages, as this slab reports it.
int ChainFailed(const SlabChain& s)
{
    u_Error("Error! Survey Geometry failure received from my group leader (node #%d).\n", s.Leader());
    return RC_EMPTY_INTERSECTION;
}

// The top slab starts the chain with the shot's own points.
int PackOwnPoints(const CCalc3D& calc, bool tensors, ChainPoints& out)
{
    if (tensors && calc.m_vFaultTensors.size() != calc.m_vSourcePoints.size()) {
        u_Error("Error! Shot #%d: Unexpected inconsistency (wrong excitement points count => %d!=%d) \n",
                calc.m_nShot, (int)calc.m_vSourcePoints.size(), (int)calc.m_vFaultTensors.size());
        return RC_SURVEY_LISTS;
    }
    for (size_t k = 0; k < calc.m_vSourcePoints.size(); ++k) {
        const C3DPointR& p = calc.m_vSourcePoints[k];
        out.src.insert(out.src.end(), {p.x, p.y, p.z});
        if (tensors)
            PutTensor(calc.m_vFaultTensors[k], out.ten);
    }
    const size_t n = std::min({calc.m_vReceivers.size(), calc.m_vRcvInline.size(), calc.m_vRcvCrossline.size(),
                               calc.m_vRcvTraceId.size(), calc.m_vRcvFileId.size()});
    for (size_t j = 0; j < n; ++j)
        out.rcv.insert(out.rcv.end(), {calc.m_vReceivers[j].x, calc.m_vReceivers[j].y, calc.m_vReceivers[j].z,
                                       (double)calc.m_vRcvInline[j], (double)calc.m_vRcvCrossline[j],
                                       (double)calc.m_vRcvTraceId[j], (double)calc.m_vRcvFileId[j]});
    return 0;
}

// The points the upper neighbour handed down.
int ReceiveChainPoints(const SlabChain& s, ChainPoints& in)
{
    IWorkComm& comm = *s.comm;
    int counts[2] = {0, 0};
    if (RecvExact(comm, counts, 2, CommType::Int, s.Upper(), TAG_SURVEY_CHAIN) != 0 || counts[0] < 0 ||
        counts[1] < 0)
        return ChainFailed(s);
    try {
        in.src.resize((size_t)counts[0] * kSourceValues);
        in.rcv.resize((size_t)counts[1] * kReceiverValues);
        in.ten.resize(s.tensors ? (size_t)counts[0] * kTensorFloats : 0);
    } catch (const std::bad_alloc&) {
        return ChainFailed(s);
    }
    if ((counts[0] > 0 && RecvExact(comm, in.src.data(), (int64_t)in.src.size(), CommType::Double, s.Upper(),
                                    TAG_SURVEY_CHAIN + 1) != 0) ||
        (counts[1] > 0 && RecvExact(comm, in.rcv.data(), (int64_t)in.rcv.size(), CommType::Double, s.Upper(),
                                    TAG_SURVEY_CHAIN + 2) != 0) ||
        (!in.ten.empty() && RecvExact(comm, in.ten.data(), (int64_t)in.ten.size(), CommType::Float, s.Upper(),
                                      TAG_SURVEY_TENSORS) != 0))
        return ChainFailed(s);
    return 0;
}

// Sources in this slab become its source cells; those below it go down.
void SortSources(CCalc3D& calc, const SlabChain& s, const ChainPoints& in, ChainPoints& down)
{
    for (size_t k = 0; k < in.src.size() / kSourceValues; ++k) {
        C3DPointR p(in.src[3 * k], in.src[3 * k + 1], in.src[3 * k + 2]);
        const int v = calc.ValidateTracePoint(p);
        if (v == 0) {
            const uint64_t cell = calc.GetPtShift(p);
            if (cell == 0) {
                u_Warning("Warning! A shot point is unexpectedly is out of simulation zone (%g, %g, %g).\n", p.x, p.y,
                          p.z);
                continue;
            }
            u_Print("Shot %d: (nz=%ld, ny=%ld, nx=%ld)\n", calc.m_nShot, (long)(cell / s.plane),
                    (long)((cell % s.plane) / calc.m_nNx), (long)(cell % calc.m_nNx));
            calc.m_vSourceCells.push_back(C3DShotPoint(cell, 0));
            calc.m_vSourcePoints.push_back(p);
            if (s.tensors)
                calc.m_vFaultTensors.push_back(GetTensor(&in.ten[k * kTensorFloats]));
            if (p.x == calc.m_ptShot.x && p.y == calc.m_ptShot.y)
                calc.m_ptShot.z = p.z;
        } else if (v == -2) {
            down.src.insert(down.src.end(), {p.x, p.y, p.z});
            if (s.tensors)
                down.ten.insert(down.ten.end(), &in.ten[k * kTensorFloats], &in.ten[k * kTensorFloats] + kTensorFloats);
        }
    }
}

// Receivers in this slab become its traces; those below it go down.
void SortReceivers(CCalc3D& calc, const ChainPoints& in, ChainPoints& down)
{
    for (size_t j = 0; j < in.rcv.size() / kReceiverValues; ++j) {
        const double* r = &in.rcv[kReceiverValues * j];
        C3DPointR p(r[0], r[1], r[2]);
        const int v = calc.ValidateTracePoint(p);
        if (v == 0) {
            const uint64_t cell = calc.GetPtShift(p);
            if (cell == 0) {
                u_Warning("Warning! A trace point is unexpectedly is out of simulation zone (%g, %g, %g).\n", p.x, p.y,
                          p.z);
                continue;
            }
            calc.AppendReceiver(cell, p, (int)r[3], (int)r[4], (int)r[5], (int)r[6]);
        } else if (v == -2) {
            down.rcv.insert(down.rcv.end(), {p.x, p.y, p.z, r[3], r[4], r[5], r[6]});
        }
    }
}

// The points below this slab, to the lower neighbour.
int PassPointsDown(const SlabChain& s, const ChainPoints& down)
{
    IWorkComm& comm = *s.comm;
    const int counts[2] = {(int)(down.src.size() / kSourceValues), (int)(down.rcv.size() / kReceiverValues)};
    int rc = comm.Send(counts, 2, CommType::Int, s.Lower(), TAG_SURVEY_CHAIN);
    if (rc == 0 && counts[0] > 0)
        rc = comm.Send(down.src.data(), (int64_t)down.src.size(), CommType::Double, s.Lower(), TAG_SURVEY_CHAIN + 1);
    if (rc == 0 && counts[1] > 0)
        rc = comm.Send(down.rcv.data(), (int64_t)down.rcv.size(), CommType::Double, s.Lower(), TAG_SURVEY_CHAIN + 2);
    if (rc == 0 && !down.ten.empty())
        rc = comm.Send(down.ten.data(), (int64_t)down.ten.size(), CommType::Float, s.Lower(), TAG_SURVEY_TENSORS);
    return rc == 0 ? 0 : ChainFailed(s);
}

// The source cells in the planes this slab shares with its lower
// (lowest) or upper neighbour, by their index over the whole grid.
void CollectBorderSources(const CCalc3D& calc, const SlabChain& s, bool lowest, bool debug, BorderBatch& out)
{
    const int64_t plane = s.plane;
    const int64_t lo = lowest ? (calc.m_nNz - 2 * calc.m_nHalf) * plane : 0;
    const int64_t hi = lowest ? calc.m_nNz * plane : 2 * calc.m_nHalf * plane;
    for (size_t k = 0; k < calc.m_vSourceCells.size(); ++k) {
        const int64_t c = (int64_t)calc.m_vSourceCells[k].m_nCell;
        if (c < lo || c >= hi)
            continue;
        const uint64_t gc = (uint64_t)(c + s.globalShift);
        out.recs.push_back({gc, calc.m_vSourceCells[k].m_nFlags, 0});
        if (s.tensors)
            PutTensor(calc.m_vFaultTensors[k], out.ten);
        if (debug)
            u_Print("Border src %ld ; %ld (abs = z=%d, y=%d, x=%d)\n", (long)c, (long)gc, (int)(gc / plane),
                    (int)((gc % plane) / calc.m_nNx), (int)(gc % calc.m_nNx));
    }
}

// `what` is a fixed message with the count and the neighbour's slab.
int SendBorderSources(const SlabChain& s, int to, int tagCount, const BorderBatch& b, const char* what)
{
    const int n = (int)b.recs.size();
    int rc = s.comm->Send(&n, 1, CommType::Int, to, tagCount);
    if (rc == 0 && n > 0) {
        u_Print(what, n, to - s.node + s.g);
        rc = s.comm->Send(b.recs.data(), (int64_t)n * 16, CommType::Byte, to, tagCount + 2);
        if (rc == 0 && s.tensors)
            rc = s.comm->Send(b.ten.data(), (int64_t)b.ten.size(), CommType::Float, to, TAG_SURVEY_TENSORS);
    }
    return rc;
}

int ReceiveBorderSources(const SlabChain& s, int from, int tagCount, BorderBatch& b, const char* what)
{
    int n = 0;
    if (RecvExact(*s.comm, &n, 1, CommType::Int, from, tagCount) != 0 || n < 0)
        return RC_FAILED;
    if (n == 0)
        return 0;
    u_Print(what, n, from - s.node + s.g);
    try {
        b.recs.resize((size_t)n);
        b.ten.resize(s.tensors ? (size_t)n * kTensorFloats : 0);
    } catch (const std::bad_alloc&) {
        return RC_FAILED;
    }
    int rc = RecvExact(*s.comm, b.recs.data(), (int64_t)n * 16, CommType::Byte, from, tagCount + 2);
    if (rc == 0 && s.tensors)
        rc = RecvExact(*s.comm, b.ten.data(), (int64_t)b.ten.size(), CommType::Float, from, TAG_SURVEY_TENSORS);
    return rc;
}

// A neighbour's border sources that name cells of this slab join its own.
void AdoptBorderSources(CCalc3D& calc, const SlabChain& s, const BorderBatch& b, bool debug)
{
    const int64_t plane = s.plane;
    const int64_t cells = plane * calc.m_nNz;
    for (size_t k = 0; k < b.recs.size(); ++k) {
        const uint64_t gc = b.recs[k].cell;
        const int64_t local = (int64_t)gc - s.globalShift;
        if (local < 0 || local >= cells)
            continue;
        calc.m_vSourceCells.push_back(C3DShotPoint((uint64_t)local, b.recs[k].flags));
        if (s.tensors)
            calc.m_vFaultTensors.push_back(GetTensor(&b.ten[k * kTensorFloats]));
        if (debug)
            u_Print("Border src %ld ; %ld (abs = z=%d, y=%d, x=%d)\n", (long)local, (long)gc, (int)(gc / plane),
                    (int)((gc % plane) / calc.m_nNx), (int)(gc % calc.m_nNx));
    }
}

// Source cells in the planes two slabs share are applied by both: each
// slab takes its upper neighbour's, sends its lowest planes' down, takes
// its lower neighbour's and sends its top planes' up, in that order.
int ExchangeBorderSources(CCalc3D& calc, const SlabChain& s, bool debug)
{
    BorderBatch fromUp, fromDown, toDown, toUp;
    int rc = 0;
    if (s.HasUpper())
        rc = ReceiveBorderSources(s, s.Upper(), TAG_BORDER_SRC, fromUp,
                                  "Receiving %d border sources from upper group worked node %d...\n");
    if (rc == 0 && s.HasLower()) {
        CollectBorderSources(calc, s, true, debug, toDown);
        rc = SendBorderSources(s, s.Lower(), TAG_BORDER_SRC, toDown,
                               "Sending %d border sources to lower group worked node %d...\n");
        if (rc == 0)
            rc = ReceiveBorderSources(s, s.Lower(), TAG_BORDER_SRC + 1, fromDown,
                                      "Receiving %d border sources from lower group worked node %d...\n");
    }
    if (rc == 0 && s.HasUpper()) {
        CollectBorderSources(calc, s, false, debug, toUp);
        rc = SendBorderSources(s, s.Upper(), TAG_BORDER_SRC + 1, toUp,
                               "Sending %d border sources to upper group worked node %d...\n");
    }
    if (rc != 0)
        return ChainFailed(s);
    AdoptBorderSources(calc, s, fromUp, debug);
    AdoptBorderSources(calc, s, fromDown, debug);
    return 0;
}

// A member reports its source and receiver counts and learns the group's
// receiver total.
int TotalFromLeader(const SlabChain& s, const int mine[2], int& total)
{
    if (s.comm->Send(mine, 2, CommType::Int, s.Leader(), TAG_TRACE_TOTAL) != 0 ||
        RecvExact(*s.comm, &total, 1, CommType::Int, s.Leader(), TAG_TRACE_TOTAL + 1) != 0 || total <= 0)
        return ChainFailed(s);
    return 0;
}

// The leader adds up the members' counts and announces the total, 0 when
// the group has no source or no receiver.
int CountGroupTotal(const SlabChain& s, const int mine[2], int& total)
{
    int64_t sources = mine[0], receivers = mine[1];
    for (int k = 1; k < s.G; ++k) {
        int theirs[2] = {0, 0};
        if (RecvExact(*s.comm, theirs, 2, CommType::Int, s.node + k, TAG_TRACE_TOTAL) != 0)
            theirs[0] = theirs[1] = 0;
        sources += std::max(theirs[0], 0);
        receivers += std::max(theirs[1], 0);
    }
    total = sources >= 1 && receivers >= 1 && receivers <= INT_MAX ? (int)receivers : 0;
    for (int k = 1; k < s.G; ++k)
        s.comm->Send(&total, 1, CommType::Int, s.node + k, TAG_TRACE_TOTAL + 1);
    if (total == 0) {
        if (sources == 0)
            u_Error("Error! Survey Geometry failure. Not shot points inside the simulation zone.\n");
        if (receivers == 0)
            u_Error("Error! Survey Geometry failure. Not receivers inside the simulation zone.\n");
        return RC_EMPTY_INTERSECTION;
    }
    return 0;
}

int AgreeTraceTotal(CCalc3D& calc, const SlabChain& s)
{
    const int mine[2] = {(int)calc.m_vSourceCells.size(), (int)calc.m_vReceiverCells.size()};
    int total = 0;
    const int rc = s.HasUpper() ? TotalFromLeader(s, mine, total) : CountGroupTotal(s, mine, total);
    if (rc != 0)
        return rc;
    calc.m_nTracesTotal = total;
    u_Print("MPI Node: %d sources, %d receivers (%d traces across all worker nodes)\n", mine[0], mine[1], total);
    return 0;
}

}  // namespace

// Every slab of the group runs these stages in this order, which is the
// order of the group's messages: points handed down the chain, border
// sources passed to both neighbours, totals agreed on the leader.
int CCalc3D::ValidateSurveyGeometryDistributed()
{
    const CKelvoAppSettings& app = *m_pApp;
    IWorkComm* comm = Comm();
    if (!comm)
        return RC_EMPTY_INTERSECTION;
    const int64_t plane = (int64_t)m_nNx * m_nNy;
    const SlabChain s = {comm,  app.m_nGroupSize, app.m_nGroupRank, app.m_nNode, m_nSourceType == SOURCE_FAULT_SLIP,
                         plane, (int64_t)m_nZ0Global * plane};

    ChainPoints in, down;
    int rc = s.HasUpper() ? ReceiveChainPoints(s, in) : PackOwnPoints(*this, s.tensors, in);
    if (rc != 0)
        return rc;
    // The leader holds every receiver of the shot before the chain sorts them.
    const int64_t offered = s.HasUpper() ? 0 : (int64_t)(in.rcv.size() / 7);
    ClearShotLists();
    m_vFaultTensors.clear();
    SortSources(*this, s, in, down);
    SortReceivers(*this, in, down);
    if (s.HasLower()) {
        rc = PassPointsDown(s, down);
        if (rc != 0)
            return rc;
    }
    rc = ExchangeBorderSources(*this, s, app.m_bDebug);
    if (rc != 0)
        return rc;
    rc = AgreeTraceTotal(*this, s);
    if (rc == 0 && !s.HasUpper())
        ReportReceiversWithoutMaterial(m_nShot, offered - m_nTracesTotal, offered);
    return rc;
}
