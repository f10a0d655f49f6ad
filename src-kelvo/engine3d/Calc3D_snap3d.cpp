// 3D snapshots: the wavefield of the user area at requested times, one
// SEG-Y grid file per time and component.
#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

#include "engine3d/CCalc3D.h"
#include "engine3d/grid_file_fill.h"
#include "engine3d/grid_index.h"
#include "foundation/console.h"
#include "seisdata/SdsPC.h"

int CCalc3D::Init3DSnapshots()
{
    m_bSnap3DOn = false;
    if (m_vSnap3DShots.empty() || m_vSnap3DTimes.empty() || m_szSnap3DComponents[0] == 0)
        return 0;
    const bool listed = std::find(m_vSnap3DShots.begin(), m_vSnap3DShots.end(), m_nShot) != m_vSnap3DShots.end() ||
                        std::find(m_vSnap3DShots.begin(), m_vSnap3DShots.end(), 0) != m_vSnap3DShots.end();
    if (!listed)
        return 0;
    m_bSnap3DOn = true;
    m_dSnap3DLast = 0;
    for (double& s : m_dSnap3DStep)
        if (s < m_dStep)
            s = m_dStep;
    // Levels of the whole grid's user area, dz apart from its top; a slab of
    // a group takes those on its own planes.
    const int planes = (m_pApp->m_nGroupSize > 1 ? m_nNzGlobal : m_nNz) - 2 * m_nBorder;
    const int whole = (int)(planes * (m_dStep / m_dSnap3DStep[2]));
    SlabLevels(whole, [](int k, double r) { return SnapLatticeCell(k, r); }, LatticeCells(m_dSnap3DStep[2], m_dStep),
               m_nSnap3DZ0, m_nSnap3DNz);
    return 0;
}

void CCalc3D::NameSnapshotTimesNotTaken()
{
    int N = 0;
    if (m_bSnap3DTimesNamed || m_vSnap3DShots.empty() || m_szSnap3DComponents[0] == 0 || !LoopStepCount(N))
        return;
    m_bSnap3DTimesNamed = true;
    // The times of the steps add up as the loop adds them.
    double last = m_dTimeStart;
    for (int step = 0; step < N; ++step)
        last += m_dDt;
    // A time is taken once the loop's time exceeds the previous snapshot's,
    // which starts at 0, and reaches it.
    CString never;
    for (double t : m_vSnap3DTimesAsked)
        if (!(t > 0 && t <= last))
            never.AppendFormat(never.GetLength() == 0 ? "%g" : ", %g", t);
    if (never.GetLength() > 0)
        u_Warning("Warning! No 3D snapshot is taken at [3DSnapshot] Times %s: they lie outside the computed times "
                  "(above 0 s, up to %g s).\n",
                  (const char*)never, last);
}

int CCalc3D::Save3DSnapshots()
{
    if (!m_bSnap3DOn)
        return 0;
    const double* due = nullptr;
    for (const double& t : m_vSnap3DTimes) {
        if (m_dSnap3DLast < t && t <= m_dTimeNow) {
            due = &t;
            break;
        }
    }
    if (!due)
        return 0;
    const double t = *due;
    m_dSnap3DLast = m_dTimeNow;
    int result = 0;
    for (const char* c = m_szSnap3DComponents; *c; ++c) {
        const int rc = Save3DSnapshot(GetFileName(FILE_SNAPSHOT_3D, *c, false, false, t), *c, m_dSnap3DStep[0], m_dSnap3DStep[1],
                                      m_dSnap3DStep[2], m_pApp->m_bDebug);
        if (result == 0)
            result = rc;
    }
    return result;
}

int CCalc3D::Save3DSnapshot(const char* szName, char cComponent, double dx, double dy, double dz, bool bWholeGrid)
{
    const bool group = m_pApp->m_nGroupSize >= 2;
    CCubeR area = GetRealUserArea();
    CCubeN cells = GetSampleUserArea();
    if (bWholeGrid) {
        area = m_cubeGrid;
        cells = CCubeN(0, 0, 0, m_nNz - 1, m_nNy - 1, m_nNx - 1);
    }
    const int nx = (int)((cells.x1 - cells.x0 + 1) * (m_dStep / dx));
    const int ny = (int)((cells.y1 - cells.y0 + 1) * (m_dStep / dy));
    int nz = m_nSnap3DNz;
    // A slab of a group may hold no levels; it still takes part in the merge.
    if (nx <= 0 || ny <= 0 || (nz <= 0 && !group)) {
        u_Error("Error! Empty 3D snapshot (%d x %d x %d) for '%s'.\n", nx, ny, nz, szName);
        return RC_FAILED;
    }
    std::unique_ptr<float[]> cube;
    if (nz > 0) {
        // Node (i, j, k) takes the cell at its position: the lattice of the
        // steps from the area's corner, in depth from the whole grid's
        // level m_nSnap3DZ0 on, so that the slabs of a group sample the
        // cells one process samples. The box spans the cells taken.
        const double rx = LatticeCells(dx, m_dStep), ry = LatticeCells(dy, m_dStep), rz = LatticeCells(dz, m_dStep);
        const int origin = bWholeGrid ? 0 : m_nBorder - m_nZ0Global;
        CCubeN box;
        box.x0 = cells.x0;
        box.y0 = cells.y0;
        box.z0 = origin + SnapLatticeCell(m_nSnap3DZ0, rz);
        box.x1 = box.x0 + SnapLatticeCell(nx - 1, rx);
        box.y1 = box.y0 + SnapLatticeCell(ny - 1, ry);
        box.z1 = origin + SnapLatticeCell(m_nSnap3DZ0 + nz - 1, rz);
        C3DSizeN part(nx, ny, nz);
        cube.reset(Grab3DSnapshot(box, part, cComponent));
    }
    if (group) {
        float* merged = nullptr;
        int levels = 0;
        const int rc = MergeDistributedCube(m_pApp, CCubeN(0, 0, 0, nz - 1, ny - 1, nx - 1), &levels, cube.get(),
                                            &merged, Comm());
        cube.reset(merged);
        if (rc != 0)
            return rc;
        if (levels < 1 || !merged) {
            if (m_pApp->m_nGroupRank == 0)
                u_Warning("Warning! The 3D snapshot '%s' is not written: the group's slabs hold fewer than 3 of its "
                          "levels.\n",
                          szName);
            return 0;  // a member, or a leader that has nothing to write
        }
        nz = levels;
    }
    if (!cube) {
        // The back-end has said why; no file is made.
        u_Error("Error! The 3D snapshot '%s' is not written.\n", szName);
        return RC_FAILED;
    }
    if (const int rc = RefuseNonFinite(cube.get(), (uint64_t)nx * (uint64_t)ny * (uint64_t)nz))
        return rc;
    const CCubeR box(area.x0, area.y0, area.z0, area.x0 + (nx - 1) * dx, area.y0 + (ny - 1) * dy,
                     area.z0 + (nz - 1) * dz);
    C3DSizeN size(nx, ny, nz);

    C3DPointR shot = m_ptShot;
    bool made = false;
    {
        CSdsPC maker;
        made = maker.Create3D_file(szName, size, box, 0.0f, UNIT_DEPTH, 0, &shot);
    }
    CSdsPC file;
    if (!made || !file.OnOpen(szName, 1, 1, 0, 0) || file.m_nTraceCount != nx * ny || file.m_nTraceLen < nz) {
        u_Error("Error! Unable to create the 3D snapshot file '%s'.\n", szName);
        return RC_FAILED;
    }
    if (AddCubeToGridFile(file, szName, cube.get(), nx, ny, nz))
        return 0;
    // A partly filled cube is not left under its name.
    file.Reset();
    remove(szName);
    return RC_FAILED;
}
