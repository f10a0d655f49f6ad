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

const int64_t kPointRecordBytes = 32;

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

    if (g > 0) {
        const int leader = node - g;
        if (!pPart && levels > 0 && plane > 0)
            u_Warning("Warning! MergeDistributedCube(): Unable to acquire a cube from compute device.\n");
        const int count = hasPart ? levels : 0;
        if (comm->Send(&count, 1, CommType::Int, leader, TAG_CUBE_SLAB) != 0)
            return RC_FAILED;
        if (count > 0 && comm->Send(pPart, count * plane, CommType::Float, leader, TAG_CUBE_SLAB + 1) != 0)
            return RC_FAILED;
        return 0;
    }

    std::vector<int> counts((size_t)std::max(G - 1, 0), 0);
    int64_t sum = 0;
    int largest = hasPart ? levels : 0;
    for (int k = 1; k < G; ++k) {
        int c = 0;
        if (RecvExact(*comm, &c, 1, CommType::Int, node + k, TAG_CUBE_SLAB) != 0)
            return RC_FAILED;
        if (c <= 0) {
            c = 0;
            u_Warning("Warning! MergeDistributedCube(): Unable to acquire a cube from compute device (Node #%d).\n",
                      node + k);
        }
        counts[(size_t)k - 1] = c;
        sum += c;
        largest = std::max(largest, c);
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

// Long, and kept whole on purpose: the member side and the leader side of
// one exchange (counts, traces and header values of each member's part in
// rank order) stay side by side, so that their message order can be read
// and checked in one place.
int CCalc3D::SaveShotgatherGroup(const char* szName, char c)
{
    const CKelvoAppSettings& app = *m_pApp;
    const int G = app.m_nGroupSize, g = app.m_nGroupRank, node = app.m_nNode;
    const uint64_t T = m_nTraceLen;
    IWorkComm* comm = Comm();
    if (!comm)
        return RC_URGENT;

    if (g > 0) {
        u_Print("MPI Node: Merging the distributed Shotgather (%c-Component)\n", c);
        const int leader = node - g;
        int n = (int)m_vReceiverCells.size();
        const float* data = nullptr;
        if (n > 0) {
            data = GrabShotgather(c);
            if (!data)
                n = -1;
        }
        if (comm->Send(&n, 1, CommType::Int, leader, TAG_GATHER_PART) != 0)
            return RC_URGENT;
        if (n < 0) {
            u_Error("Error! MPI Node: Merge gather: unexpected trace count (%d)!\n", n);
            return RC_URGENT;
        }
        if (n == 0)
            return 0;
        std::vector<unsigned char> points((size_t)n * kPointRecordBytes, 0);
        for (int t = 0; t < n; ++t) {
            const double xyz[3] = {m_vReceivers[(size_t)t].x, m_vReceivers[(size_t)t].y, m_vReceivers[(size_t)t].z};
            std::memcpy(points.data() + (size_t)t * kPointRecordBytes + 8, xyz, sizeof(xyz));
        }
        const std::vector<int>* lists[4] = {&m_vRcvInline, &m_vRcvCrossline, &m_vRcvTraceId, &m_vRcvFileId};
        const int listTags[4] = {TAG_GATHER_PART + 2, TAG_GATHER_PART + 3, TAG_GATHER_PART + 5, TAG_GATHER_PART + 6};
        int rc = comm->Send(points.data(), (int64_t)points.size(), CommType::Char, leader, TAG_GATHER_PART + 1);
        for (int k = 0; k < 4 && rc == 0; ++k)
            rc = comm->Send(lists[k]->data(), n, CommType::Int, leader, listTags[k]);
        if (rc == 0)
            rc = comm->Send(data, (int64_t)n * (int64_t)T, CommType::Float, leader, TAG_GATHER_PART + 4);
        return rc == 0 ? 0 : RC_URGENT;
    }

    u_Print("MPI Group Leader: Merging the distributed Shotgather (%c-Component)\n", c);
    std::vector<int> counts((size_t)std::max(G - 1, 0), 0);
    int M = 0;
    for (int k = 1; k < G; ++k) {
        if (RecvExact(*comm, &counts[(size_t)k - 1], 1, CommType::Int, node + k, TAG_GATHER_PART) != 0)
            return RC_URGENT;
        M = std::max(M, counts[(size_t)k - 1]);
    }
    const uint64_t total = (uint64_t)std::max(m_nTracesTotal, 0);
    const uint64_t E = total * T;
    std::unique_ptr<float[]> merged = ZeroFloats(E);
    std::unique_ptr<float[]> part = merged ? ZeroFloats((uint64_t)M * T) : nullptr;
    std::vector<C3DPointR> points;
    std::vector<int> lists[4];
    bool ok = merged && part;
    if (ok) {
        try {
            points.resize(total);
            for (auto& l : lists)
                l.assign(total, 0);
        } catch (const std::bad_alloc&) {
            ok = false;
        }
    }
    int result = 0;
    if (!ok) {
        u_Error("Error! Memory allocation error saving seismogram (additional %g MB requested).\n",
                (4.0 * (double)E + 4.0 * (double)M * (double)T) / 1048576.0);
        result = RC_FAILED;
    }

    // The leader's own traces first.
    const uint64_t nLead = std::min<uint64_t>(m_vReceiverCells.size(), total);
    if (ok && nLead > 0) {
        const float* data = GrabShotgather(c);
        if (!data) {
            u_Error("Error! Unable to acquire a seismogram from compute device!\n");
            result = RC_FAILED;
            ok = false;
        } else {
            const uint64_t own = m_vReceiverCells.size();
            for (uint64_t t = 0; t < nLead; ++t) {
                points[t] = m_vReceivers[t];
                lists[0][t] = m_vRcvInline[t];
                lists[1][t] = m_vRcvCrossline[t];
                lists[2][t] = m_vRcvTraceId[t];
                lists[3][t] = m_vRcvFileId[t];
                for (uint64_t s = 0; s < T; ++s)
                    merged[s * total + t] = data[s * own + t];
            }
        }
    }

    // Each member's part in rank order; a leader that cannot keep it still
    // takes it in.
    uint64_t p = nLead;
    bool memberFailed = false;
    const int tags[6] = {TAG_GATHER_PART + 1, TAG_GATHER_PART + 2, TAG_GATHER_PART + 3,
                         TAG_GATHER_PART + 5, TAG_GATHER_PART + 6, TAG_GATHER_PART + 4};
    for (int k = 1; k < G; ++k) {
        const int n = counts[(size_t)k - 1];
        const int src = node + k;
        if (n < 0) {
            memberFailed = true;
            continue;
        }
        if (n == 0)
            continue;
        if (!ok) {
            for (int tag : tags)
                if (Discard(*comm, src, tag) != 0)
                    return RC_URGENT;
            continue;
        }
        std::vector<unsigned char> rec;
        std::vector<int> ints[4];
        try {
            rec.resize((size_t)n * kPointRecordBytes);
            for (auto& l : ints)
                l.resize((size_t)n);
        } catch (const std::bad_alloc&) {
            u_Error("Error! Memory allocation error saving seismogram (additional %g MB requested).\n",
                    (double)n * (kPointRecordBytes + 16) / 1048576.0);
            return RC_URGENT;
        }
        int rc = RecvExact(*comm, rec.data(), (int64_t)rec.size(), CommType::Char, src, tags[0]);
        for (int j = 0; j < 4 && rc == 0; ++j)
            rc = RecvExact(*comm, ints[j].data(), n, CommType::Int, src, tags[1 + j]);
        if (rc == 0)
            rc = RecvExact(*comm, part.get(), (int64_t)n * (int64_t)T, CommType::Float, src, tags[5]);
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
        for (uint64_t m = 0; m < keep; ++m) {
            double xyz[3];
            std::memcpy(xyz, rec.data() + m * kPointRecordBytes + 8, sizeof(xyz));
            points[p + m] = C3DPointR(xyz[0], xyz[1], xyz[2]);
            for (int j = 0; j < 4; ++j)
                lists[j][p + m] = ints[j][m];
        }
        for (uint64_t s = 0; s < T; ++s)
            for (uint64_t m = 0; m < keep; ++m)
                merged[s * total + p + m] = part[s * (uint64_t)n + m];
        p += keep;
    }
    if (memberFailed)
        return RC_URGENT;
    if (result != 0)
        return result;
    return SaveShotgatherBuf(szName, total, T, merged.get(), points, &lists[0], &lists[1], &lists[2], &lists[3]);
}
