// 2D snapshots: the vertical x-z section through the shot point, resampled
// onto a regular grid and appended as frames to the shot's QVG file.
#include <cstring>
#include <new>
#include <vector>

#include "engine3d/CCalc3D.h"
#include "foundation/console.h"
#include "seisdata/SdsPC.h"
#include "seisdata/biline.h"

int CCalc3D::AppendQvg2DSnapshot(const char* szFile, char cPlane, const char* szComponents, double dOutStep,
                                 bool /*bFlag*/)
{
    if (m_pApp->m_nGroupSize >= 2) {
        u_Error("Error! Depth-partitioned computation (group size %d) is not supported by this engine.\n",
                m_pApp->m_nGroupSize);
        return -1;
    }
    const CCubeR area = GetRealUserArea();
    const int nC = (int)std::min<size_t>(strlen(szComponents), 4);
    const int nx = (int)((area.x1 - area.x0) / dOutStep + 1.5);
    const int nz = (int)((area.z1 - area.z0) / dOutStep + 1.5);
    const size_t frame = nx > 0 && nz > 0 ? (size_t)nx * (size_t)nz : 0;

    std::vector<float> frames;
    try {
        frames.assign((size_t)nC * frame, 0.0f);
    } catch (const std::bad_alloc&) {
        u_Error("Error! Memory Allocation Error in CCalc2D::AppendQvg2DSnapshot\n");
        return -1;
    }
    const double gx0 = m_cubeGrid.x0, gx1 = m_cubeGrid.x1, gz0 = m_cubeGrid.z0, gz1 = m_cubeGrid.z1;
    const CSizeN sec(m_nNx, m_nNz);
    for (int k = 0; k < nC && frame > 0; ++k) {
        const float* section = Grab2DSnapshot(cPlane, szComponents[k]);
        if (!section) {
            u_Error("Error! Unable to acquire 2D snapshot from compute device.\n");
            return -1;
        }
        float* out = frames.data() + (size_t)k * frame;
        for (int j = 0; j < nz; ++j) {
            const double zz = nz > 1 ? j * (area.z1 - area.z0) / (nz - 1) : 0;
            const double fz = (zz + (area.z0 - gz0)) * (m_nNz - 1) / (gz1 - gz0);
            for (int i = 0; i < nx; ++i) {
                const double xx = nx > 1 ? i * (area.x1 - area.x0) / (nx - 1) : 0;
                const double fx = (xx + (area.x0 - gx0)) * (m_nNx - 1) / (gx1 - gx0);
                out[(size_t)j * nx + i] = (float)biline(sec, section, fx, fz);
            }
        }
    }

    C3DSizeN size(nx, nz, 1);
    const double t = m_dSnapNext;
    CCubeR box(area.x0, area.z0, t, area.x1, area.z1, t);
    char letters[8] = {0};
    memcpy(letters, szComponents, (size_t)nC);
    CPointR point(m_ptShot.x, m_ptShot.z);
    float* f[4] = {nullptr, nullptr, nullptr, nullptr};
    for (int k = 0; k < nC && frame > 0; ++k)
        f[k] = frames.data() + (size_t)k * frame;
    CSdsPC file;
    return file.OnAddToQVG_SNAP(szFile, size, box, letters, point, f[0], f[1], f[2], f[3]) ? 0 : 1;
}
