// Results of a group shot collected on its leader: the members' parts of
// each gather and the depth parts of time fields and 3D snapshots. Every
// count that arrives in a message is checked before it sizes or indexes
// memory, and a leader that cannot hold the result still takes in what its
// members send, so that no member is left blocked.
#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "engine3d/CCalc3D.h"
#include "engine3d/group_tags.h"
#include "engine3d/work_comm.h"
#include "foundation/console.h"

namespace {

// A zero-filled float array, or null when memory is short.
std::unique_ptr<float[]> ZeroFloats(uint64_t n)
{
    if (n > (uint64_t)(SIZE_MAX / sizeof(float)))
        return nullptr;
    return std::unique_ptr<float[]>(new (std::nothrow) float[(size_t)std::max<uint64_t>(n, 1)]());
}

// Takes in a message the caller has no room for.
int Discard(IWorkComm& comm, int source, int tag)
{
    CommStatus st;
    if (comm.Probe(source, tag, &st) != 0 || st.count < 0)
        return RC_FAILED;
    std::vector<unsigned char> sink;
    try {
        sink.resize((size_t)std::max<int64_t>(st.count, 1));
    } catch (const std::bad_alloc&) {
        return RC_FAILED;
    }
    return comm.Recv(sink.data(), st.count, CommType::Byte, source, tag);
}

}  // namespace

int CCalc3D::MergeDistributedCube(CKelvoAppSettings* app, const CCubeN& box, int* pLevels, float* pPart,
                                  float** ppMerged, IWorkComm* comm)
{
    *pLevels = 0;
    if (!comm)
        comm = GetWorkComm();
    if (!comm)
        return RC_FAILED;
    const int G = app->m_nGroupSize, g = app->m_nGroupRank, node = app->m_nNode;
    const int levels = std::max(box.z1 - box.z0 + 1, 0);
    const int64_t plane = (int64_t)std::max(box.y1 - box.y0 + 1, 0) * std::max(box.x1 - box.x0 + 1, 0);
    const bool hasPart = pPart && levels > 0 && plane > 0;

    // A process with levels but no part (its back-end has said why) fails
    // the group's cube: the leader stacks no part of it, so that no level
    // moves up in place of the missing ones.
    const bool missing = !pPart && levels > 0 && plane > 0;
    if (g > 0) {
        const int leader = node - g;
        if (missing)
            u_Warning("Warning! MergeDistributedCube(): Unable to acquire a cube from compute device.\n");
        const int count = hasPart ? levels : missing ? -1 : 0;
        if (comm->Send(&count, 1, CommType::Int, leader, TAG_CUBE_SLAB) != 0)
            return RC_FAILED;
        if (count > 0 && comm->Send(pPart, count * plane, CommType::Float, leader, TAG_CUBE_SLAB + 1) != 0)
            return RC_FAILED;
        return missing ? RC_FAILED : 0;
    }

    std::vector<int> counts((size_t)std::max(G - 1, 0), 0);
    int64_t sum = 0;
    int largest = hasPart ? levels : 0;
    bool failed = missing;
    for (int k = 1; k < G; ++k) {
        int c = 0;
        if (RecvExact(*comm, &c, 1, CommType::Int, node + k, TAG_CUBE_SLAB) != 0)
            return RC_FAILED;
        if (c < 0) {
            c = 0;
            failed = true;
            u_Warning("Warning! MergeDistributedCube(): Unable to acquire a cube from compute device (Node #%d).\n",
                      node + k);
        }
        counts[(size_t)k - 1] = c;
        sum += c;
        largest = std::max(largest, c);
    }
    if (failed) {
        for (int k = 1; k < G; ++k)
            if (counts[(size_t)k - 1] > 0)
                Discard(*comm, node + k, TAG_CUBE_SLAB + 1);
        return RC_FAILED;
    }
    if (sum == 0)
        return 0;

    const int64_t total = sum + (hasPart ? levels : 0);
    std::unique_ptr<float[]> merged = ZeroFloats((uint64_t)(total * plane));
    std::unique_ptr<float[]> part = merged ? ZeroFloats((uint64_t)((int64_t)largest * plane)) : nullptr;
    if (!merged || !part) {
        u_Error("Error! Memory allocation error merging a cube (additional %g MB requested).\n",
                (double)(total + largest) * (double)plane * 4.0 / 1048576.0);
        merged.reset();
        part.reset();
        for (int k = 1; k < G; ++k)
            if (counts[(size_t)k - 1] > 0)
                Discard(*comm, node + k, TAG_CUBE_SLAB + 1);
        return RC_FAILED;
    }
    int64_t placed = 0;
    if (hasPart) {
        std::memcpy(merged.get(), pPart, (size_t)(levels * plane) * sizeof(float));
        placed = levels;
    }
    for (int k = 1; k < G; ++k) {
        const int c = counts[(size_t)k - 1];
        if (c == 0)
            continue;
        // A part whose planes differ in size from the leader's fails here.
        if (RecvExact(*comm, part.get(), c * plane, CommType::Float, node + k, TAG_CUBE_SLAB + 1) != 0) {
            u_Error("Error! MergeDistributedCube(): unexpected cube part from node #%d.\n", node + k);
            for (int j = k + 1; j < G; ++j)
                if (counts[(size_t)j - 1] > 0)
                    Discard(*comm, node + j, TAG_CUBE_SLAB + 1);
            return RC_FAILED;
        }
        std::memcpy(merged.get() + placed * plane, part.get(), (size_t)(c * plane) * sizeof(float));
        placed += c;
    }
    if (total < 3)
        return 0;
    *ppMerged = merged.release();
    *pLevels = (int)total;
    return 0;
}

namespace {

// A trace's point as it travels from a member to the leader: x, y, z as
// doubles at byte 8 of a 32-byte record.
const int64_t kPointRecordBytes = 32;
const size_t kPointOffset = 8;
// Tags of a member's gather part after its count, in the order it sends
// them: points, inlines, crosslines, trace ids, file ids, samples.
const int kPartTags[6] = {TAG_GATHER_PART + 1, TAG_GATHER_PART + 2, TAG_GATHER_PART + 3,
                          TAG_GATHER_PART + 5, TAG_GATHER_PART + 6, TAG_GATHER_PART + 4};
const int kPointTag = kPartTags[0], kSampleTag = kPartTags[5];
const int* const kIdTags = kPartTags + 1;
const int kIdLists = 4;

// A member sends its trace count (-1 when its gather cannot be had) and,
// when it has traces, their points, the four id lists and the samples.
int SendGatherPart(CCalc3D& calc, IWorkComm& comm, int leader, char c)
{
    u_Print("MPI Node: Merging the distributed Shotgather (%c-Component)\n", c);
    int n = (int)calc.m_vReceiverCells.size();
    const float* data = nullptr;
    if (n > 0) {
        data = calc.GrabShotgather(c);
        if (!data)
            n = -1;
    }
    if (comm.Send(&n, 1, CommType::Int, leader, TAG_GATHER_PART) != 0)
        return RC_URGENT;
    if (n < 0) {
        u_Error("Error! MPI Node: Merge gather: unexpected trace count (%d)!\n", n);
        return RC_URGENT;
    }
    if (n == 0)
        return 0;
    std::vector<unsigned char> points((size_t)n * kPointRecordBytes, 0);
    for (int t = 0; t < n; ++t) {
        const C3DPointR& r = calc.m_vReceivers[(size_t)t];
        const double xyz[3] = {r.x, r.y, r.z};
        std::memcpy(points.data() + (size_t)t * kPointRecordBytes + kPointOffset, xyz, sizeof(xyz));
    }
    const std::vector<int>* ids[kIdLists] = {&calc.m_vRcvInline, &calc.m_vRcvCrossline, &calc.m_vRcvTraceId,
                                             &calc.m_vRcvFileId};
    int rc = comm.Send(points.data(), (int64_t)points.size(), CommType::Char, leader, kPointTag);
    for (int k = 0; k < kIdLists && rc == 0; ++k)
        rc = comm.Send(ids[k]->data(), n, CommType::Int, leader, kIdTags[k]);
    if (rc == 0)
        rc = comm.Send(data, (int64_t)n * (int64_t)calc.m_nTraceLen, CommType::Float, leader, kSampleTag);
    return rc == 0 ? 0 : RC_URGENT;
}

// The group's gather on the leader: sample s of trace t at s * total + t,
// with the point and the four ids of every trace; part holds one member's
// samples as they arrive.
struct MergedGather {
    uint64_t total = 0, samples = 0;
    std::unique_ptr<float[]> data, part;
    std::vector<C3DPointR> points;
    std::vector<int> ids[kIdLists];

    // False, with the error printed, when memory is short.
    bool Allocate(uint64_t traces, uint64_t T, int largestPart)
    {
        total = traces;
        samples = T;
        const uint64_t E = total * T;
        data = ZeroFloats(E);
        part = data ? ZeroFloats((uint64_t)largestPart * T) : nullptr;
        bool ok = data && part;
        if (ok) {
            try {
                points.resize(total);
                for (auto& l : ids)
                    l.assign(total, 0);
            } catch (const std::bad_alloc&) {
                ok = false;
            }
        }
        if (!ok)
            u_Error("Error! Memory allocation error saving seismogram (additional %g MB requested).\n",
                    (4.0 * (double)E + 4.0 * (double)largestPart * (double)T) / 1048576.0);
        return ok;
    }
};

// The members' trace counts in rank order, and the largest of them.
int ReceivePartCounts(IWorkComm& comm, int node, int G, std::vector<int>& counts, int& largest)
{
    counts.assign((size_t)std::max(G - 1, 0), 0);
    largest = 0;
    for (int k = 1; k < G; ++k) {
        if (RecvExact(comm, &counts[(size_t)k - 1], 1, CommType::Int, node + k, TAG_GATHER_PART) != 0)
            return RC_URGENT;
        largest = std::max(largest, counts[(size_t)k - 1]);
    }
    return 0;
}

// The leader's own first nLead traces open the merged gather.
int PlaceLeaderTraces(CCalc3D& calc, char c, uint64_t nLead, MergedGather& m)
{
    const float* data = calc.GrabShotgather(c);
    if (!data) {
        u_Error("Error! Unable to acquire a seismogram from compute device!\n");
        return RC_FAILED;
    }
    const uint64_t own = calc.m_vReceiverCells.size();
    for (uint64_t t = 0; t < nLead; ++t) {
        m.points[t] = calc.m_vReceivers[t];
        m.ids[0][t] = calc.m_vRcvInline[t];
        m.ids[1][t] = calc.m_vRcvCrossline[t];
        m.ids[2][t] = calc.m_vRcvTraceId[t];
        m.ids[3][t] = calc.m_vRcvFileId[t];
        for (uint64_t s = 0; s < m.samples; ++s)
            m.data[s * m.total + t] = data[s * own + t];
    }
    return 0;
}

// A part of n traces from member src goes to the merged gather from trace
// p on; traces past the total are dropped with a warning. p advances past
// what was kept.
int ReceiveMemberPart(IWorkComm& comm, int src, int n, MergedGather& m, uint64_t& p)
{
    const uint64_t T = m.samples, total = m.total;
    std::vector<unsigned char> rec;
    std::vector<int> ints[kIdLists];
    try {
        rec.resize((size_t)n * kPointRecordBytes);
        for (auto& l : ints)
            l.resize((size_t)n);
    } catch (const std::bad_alloc&) {
        u_Error("Error! Memory allocation error saving seismogram (additional %g MB requested).\n",
                (double)n * (kPointRecordBytes + 16) / 1048576.0);
        return RC_URGENT;
    }
    int rc = RecvExact(comm, rec.data(), (int64_t)rec.size(), CommType::Char, src, kPointTag);
    for (int j = 0; j < kIdLists && rc == 0; ++j)
        rc = RecvExact(comm, ints[j].data(), n, CommType::Int, src, kIdTags[j]);
    if (rc == 0)
        rc = RecvExact(comm, m.part.get(), (int64_t)n * (int64_t)T, CommType::Float, src, kSampleTag);
    if (rc != 0) {
        u_Error("Error! MPI Group Leader: unexpected gather part from node #%d.\n", src);
        return RC_URGENT;
    }
    uint64_t keep = (uint64_t)n;
    if (p + keep > total) {
        u_Warning("Warning! Received an unexpected trace #%d (maximum #%d expected).\n", (int)(p + n - 1),
                  (int)total - 1);
        keep = total > p ? total - p : 0;
    }
    for (uint64_t k = 0; k < keep; ++k) {
        double xyz[3];
        std::memcpy(xyz, rec.data() + k * kPointRecordBytes + kPointOffset, sizeof(xyz));
        m.points[p + k] = C3DPointR(xyz[0], xyz[1], xyz[2]);
        for (int j = 0; j < kIdLists; ++j)
            m.ids[j][p + k] = ints[j][k];
    }
    for (uint64_t s = 0; s < T; ++s)
        for (uint64_t k = 0; k < keep; ++k)
            m.data[s * total + p + k] = m.part[s * (uint64_t)n + k];
    p += keep;
    return 0;
}

// A part the leader cannot keep is still taken in.
int DiscardMemberPart(IWorkComm& comm, int src)
{
    for (int tag : kPartTags)
        if (Discard(comm, src, tag) != 0)
            return RC_URGENT;
    return 0;
}

// Each member's part in rank order, placed after the leader's nLead
// traces, or only taken in when the leader keeps nothing. RC_URGENT when a
// member's part failed, there or on the member.
int TakeMemberParts(IWorkComm& comm, int node, const std::vector<int>& counts, bool keep, uint64_t nLead,
                    MergedGather& m)
{
    uint64_t p = nLead;
    bool memberFailed = false;
    for (size_t k = 0; k < counts.size(); ++k) {
        const int n = counts[k];
        const int src = node + 1 + (int)k;
        if (n < 0) {
            memberFailed = true;
            continue;
        }
        if (n == 0)
            continue;
        const int rc = keep ? ReceiveMemberPart(comm, src, n, m, p) : DiscardMemberPart(comm, src);
        if (rc != 0)
            return rc;
    }
    return memberFailed ? RC_URGENT : 0;
}

}  // namespace

int CCalc3D::SaveShotgatherGroup(const char* szName, char c)
{
    const CKelvoAppSettings& app = *m_pApp;
    IWorkComm* comm = Comm();
    if (!comm)
        return RC_URGENT;
    if (app.m_nGroupRank > 0)
        return SendGatherPart(*this, *comm, app.m_nNode - app.m_nGroupRank, c);

    u_Print("MPI Group Leader: Merging the distributed Shotgather (%c-Component)\n", c);
    std::vector<int> counts;
    int largest = 0;
    if (ReceivePartCounts(*comm, app.m_nNode, app.m_nGroupSize, counts, largest) != 0)
        return RC_URGENT;
    const uint64_t total = (uint64_t)std::max(m_nTracesTotal, 0);
    MergedGather merged;
    int result = merged.Allocate(total, m_nTraceLen, largest) ? 0 : RC_FAILED;
    const uint64_t nLead = std::min<uint64_t>(m_vReceiverCells.size(), total);
    if (result == 0 && nLead > 0)
        result = PlaceLeaderTraces(*this, c, nLead, merged);
    const int rc = TakeMemberParts(*comm, app.m_nNode, counts, result == 0, nLead, merged);
    if (rc != 0)
        return rc;
    if (result != 0)
        return result;
    return SaveShotgatherBuf(szName, total, m_nTraceLen, merged.data.get(), merged.points, &merged.ids[0],
                             &merged.ids[1], &merged.ids[2], &merged.ids[3]);
}
