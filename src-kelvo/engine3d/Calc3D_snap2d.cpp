// 2D snapshots: the vertical x-z section through the shot point, resampled
// onto a regular grid and appended as frames to the shot's QVG file.
#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

#include "engine3d/CCalc3D.h"
#include "engine3d/group_tags.h"
#include "engine3d/work_comm.h"
#include "foundation/console.h"
#include "seisdata/SdsPC.h"
#include "seisdata/biline.h"

// Samples the wavefield section for up to four components, resamples each to the output step and
// appends the result as one frame. The buffer holds whole components one after another, each as z
// rows of nx values. In a group, every process resamples its own slab, then StackSnapshotRows
// sends the rows to the leader, which alone checks the values and writes the file.
int CCalc3D::AppendQvg2DSnapshot(const char* szFile, char cPlane, const char* szComponents, double dOutStep,
                                 bool /*bFlag*/)
{
    const CCubeR area = GetRealUserArea();
    const int nC = (int)std::min<size_t>(strlen(szComponents), 4);
    // The interval count is rounded to the nearest whole number: a width of 110 at step 25 gives
    // 4.4 + 1.5 = 5.9, so 5 nodes. They are then spread from edge to edge, 27.5 apart.
    const int nx = (int)((area.x1 - area.x0) / dOutStep + 1.5);
    const int nz = (int)((area.z1 - area.z0) / dOutStep + 1.5);
    // An empty slab gets a zero frame and skips the sampling, but still reaches the group
    // exchange, where the leader waits for its row count.
    const size_t frame = nx > 0 && nz > 0 ? (size_t)nx * (size_t)nz : 0;

    std::vector<float> frames;
    try {
        frames.assign((size_t)nC * frame, 0.0f);
    } catch (const std::bad_alloc&) {
        u_Error("Error! Memory Allocation Error in CCalc2D::AppendQvg2DSnapshot\n");
        return RC_FAILED;
    }
    const double gx0 = m_cubeGrid.x0, gx1 = m_cubeGrid.x1, gz0 = m_cubeGrid.z0, gz1 = m_cubeGrid.z1;
    const CSizeN sec(m_nNx, m_nNz);
    for (int k = 0; k < nC && frame > 0; ++k) {
        const float* section = Grab2DSnapshot(cPlane, szComponents[k]);
        // An unstable field has its own return code, so it is told apart from a failed read before
        // the general error is printed.
        if (!section && m_bUnstableReadBack)
            return RC_UNSTABLE;
        if (!section) {
            u_Error("Error! Unable to acquire 2D snapshot from compute device.\n");
            return RC_FAILED;
        }
        float* out = frames.data() + (size_t)k * frame;
        for (int j = 0; j < nz; ++j) {
            const double zz = nz > 1 ? j * (area.z1 - area.z0) / (nz - 1) : 0;
            // Converts a depth to a fractional plane index of the grid: with 11 planes over 0 to
            // 100, an area top of 20 and zz = 5 give 25 * 10 / 100 = 2.5.
            const double fz = (zz + (area.z0 - gz0)) * (m_nNz - 1) / (gz1 - gz0);
            for (int i = 0; i < nx; ++i) {
                const double xx = nx > 1 ? i * (area.x1 - area.x0) / (nx - 1) : 0;
                const double fx = (xx + (area.x0 - gx0)) * (m_nNx - 1) / (gx1 - gx0);
                out[(size_t)j * nx + i] = (float)biline(sec, section, fx, fz);
            }
        }
    }

    int outNz = nz;
    double bottom = area.z1;
    if (m_pApp->m_nGroupSize >= 2) {
        const int rc = StackSnapshotRows(frames, nC, nx, nz, dOutStep, outNz, bottom);
        // Members are done once their rows are sent; the leader goes on with the merged frame.
        if (rc != 0 || m_pApp->m_nGroupRank > 0)
            return rc;
    }
    const size_t outFrame = (size_t)nx * (size_t)std::max(outNz, 0);
    // A frame of an unstable field is not appended: the file keeps the
    // frames taken before.
    if (const int rc = RefuseNonFinite(frames.data(), (uint64_t)nC * outFrame))
        return rc;

    C3DSizeN size(nx, outNz, 1);
    const double t = m_dSnapNext;
    // Depth takes the box's second axis and the snapshot time its third, matching the size of nx
    // by outNz by 1.
    CCubeR box(area.x0, area.z0, t, area.x1, bottom, t);
    char letters[8] = {0};
    memcpy(letters, szComponents, (size_t)nC);
    CPointR point(m_ptShot.x, m_ptShot.z);
    float* f[4] = {nullptr, nullptr, nullptr, nullptr};
    for (int k = 0; k < nC && outFrame > 0; ++k)
        f[k] = frames.data() + (size_t)k * outFrame;
    CSdsPC file;
    return file.OnAddToQVG_SNAP(szFile, size, box, letters, point, f[0], f[1], f[2], f[3]) ? 0 : 1;
}

// Gathers the slabs' rows on the leader, whose node number is node - g. Each member sends its row
// count first, then the samples if it has rows. On success the leader's frames, outNz and bottom
// describe the full depth; on a member they stay unchanged.
int CCalc3D::StackSnapshotRows(std::vector<float>& frames, int nC, int nx, int nz, double dOutStep, int& outNz,
                               double& bottom)
{
    const CKelvoAppSettings& app = *m_pApp;
    const int G = app.m_nGroupSize, g = app.m_nGroupRank, node = app.m_nNode;
    IWorkComm* comm = Comm();
    if (!comm)
        return RC_FAILED;
    const int rows = nx > 0 && nz > 0 ? nz : 0;
    if (g > 0) {
        if (comm->Send(&rows, 1, CommType::Int, node - g, TAG_SNAP2D_ROWS) != 0)
            return RC_FAILED;
        if (rows > 0 && comm->Send(frames.data(), (int64_t)nC * nx * rows, CommType::Float, node - g,
                                   TAG_SNAP2D_ROWS + 1) != 0)
            return RC_FAILED;
        return 0;
    }

    // The leader's frame spans the whole depth of the user area.
    const CCubeR area = GetRealUserArea();
    bottom = area.z0 + (m_nNzGlobal - 2 * m_nBorder) * m_dStep;
    // With 120 global planes, a border of 10 and a step of 5, the depth is 500; an output step of
    // 20 then gives 26 rows.
    const int nzT = (int)((bottom - area.z0) / dOutStep + 1.5);
    const size_t total = (size_t)nC * (size_t)std::max(nx, 0) * (size_t)std::max(nzT, 0);
    std::vector<float> merged, part;
    try {
        // Rows that no slab fills stay zero.
        merged.assign(total, 0.0f);
    } catch (const std::bad_alloc&) {
        u_Error("Error! Memory Allocation Error in CCalc2D::AppendQvg2DSnapshot\n");
        return RC_FAILED;
    }
    // Source and target have different row counts per component, so each component is copied to
    // its own offset. Rows beyond nzT are dropped, though placed still advances: with nzT = 5 and
    // placed = 3, a part of 3 rows writes two and leaves placed at 6.
    auto place = [&](const float* src, int count, int& placed) {
        for (int k = 0; k < nC; ++k)
            for (int r = 0; r < count && placed + r < nzT; ++r)
                std::memcpy(&merged[((size_t)k * nzT + placed + r) * nx], src + ((size_t)k * count + r) * nx,
                            (size_t)nx * sizeof(float));
        placed += count;
    };
    int placed = 0;
    place(frames.data(), rows, placed);
    int failed = 0;
    // Ranks run downward in depth, so receiving them in order puts each part below the previous
    // one.
    for (int m = 1; m < G; ++m) {
        int r = 0;
        if (RecvExact(*comm, &r, 1, CommType::Int, node + m, TAG_SNAP2D_ROWS) != 0)
            return RC_FAILED;
        // A member without rows sends no samples, so waiting for them would hang.
        if (r <= 0)
            continue;
        const int64_t count = (int64_t)nC * nx * r;
        try {
            if ((size_t)count > part.size())
                part.resize((size_t)count);
        } catch (const std::bad_alloc&) {
            u_Error("Error! Memory Allocation Error in CCalc2D::AppendQvg2DSnapshot\n");
            return RC_FAILED;
        }
        // Rows of another width than the leader's are refused, not copied.
        if (RecvExact(*comm, part.data(), count, CommType::Float, node + m, TAG_SNAP2D_ROWS + 1) != 0) {
            // The failure is kept until the loop ends, so that the remaining members' messages are
            // still received.
            failed = RC_FAILED;
            continue;
        }
        place(part.data(), r, placed);
    }
    if (failed != 0)
        return failed;
    frames.swap(merged);
    outNz = nzT;
    return 0;
}
