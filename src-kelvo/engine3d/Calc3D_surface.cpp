// Model surfaces: the top by the surface type (invisible: the model goes on
// upward; free: the top border is emptied) and the bottom fill (every column
// goes on downward below its deepest material cell).
#include <algorithm>
#include <new>
#include <vector>

#include "engine3d/CCalc3D.h"
#include "engine3d/group_tags.h"
#include "engine3d/work_comm.h"
#include "foundation/console.h"

namespace {

// The model arrays present, P velocity first.
std::vector<float*> PresentArrays(CCalc3D& c)
{
    std::vector<float*> out;
    for (float* a : {c.m_pVp, c.m_pDensity, c.m_pVs, c.m_pEpsilon, c.m_pDelta, c.m_pGamma, c.m_pAngleAzimuth,
                     c.m_pAnglePhi, c.m_pQ})
        if (a)
            out.push_back(a);
    return out;
}

// Copies the values of cell `from` into planes z0..z1 of the column of
// (iy, ix) in every array.
void FillColumn(const std::vector<float*>& arrays, uint64_t plane, uint64_t column, int from, int z0, int z1)
{
    for (float* a : arrays) {
        const float v = a[(uint64_t)from * plane + column];
        for (int iz = z0; iz <= z1; ++iz)
            a[(uint64_t)iz * plane + column] = v;
    }
}

// The column buffers of a surface pipeline: per column the global plane of
// the cell found (-1 none) and that cell's value in every present array.
// Each array has its tags in the first and the return pass.
struct ColumnPipeline {
    struct Entry {
        float* array;
        int tag1, tag2;
        std::vector<float> values;
    };
    std::vector<int> plane;
    std::vector<Entry> entries;

    // False when memory is short.
    bool Init(CCalc3D& c, uint64_t columns)
    {
        const struct {
            float* array;
            int tag1, tag2;
        } all[] = {{c.m_pVp, 141, 145},           {c.m_pDensity, 143, 147},    {c.m_pVs, 142, 146},
                   {c.m_pEpsilon, 245, 240},      {c.m_pDelta, 246, 241},      {c.m_pGamma, 247, 242},
                   {c.m_pAngleAzimuth, 248, 243}, {c.m_pAnglePhi, 249, 244},   {c.m_pQ, 148, 149}};
        try {
            plane.assign(columns, -1);
            for (const auto& a : all)
                if (a.array)
                    entries.push_back({a.array, a.tag1, a.tag2, std::vector<float>(columns, 0.0f)});
        } catch (const std::bad_alloc&) {
            return false;
        }
        return true;
    }
    void Take(uint64_t column, uint64_t cell, int globalPlane)
    {
        plane[column] = globalPlane;
        for (auto& e : entries)
            e.values[column] = e.array[cell];
    }
    // For each column not settled yet, the first (downward) or the deepest
    // material cell in planes H..nz-1 of the slab.
    void Search(const float* vp, int nx, int ny, int nz, int H, int z0g, bool downward)
    {
        const uint64_t planeSize = (uint64_t)nx * (uint64_t)ny;
#pragma omp parallel for schedule(static)
        for (int iy = 0; iy < ny; ++iy)
            for (int ix = 0; ix < nx; ++ix) {
                const uint64_t column = (uint64_t)iy * nx + ix;
                if (plane[column] >= 0)
                    continue;
                for (int k = 0; k < nz - H; ++k) {
                    const int iz = downward ? H + k : nz - 1 - k;
                    if (vp[(uint64_t)iz * planeSize + column] > 0) {
                        Take(column, (uint64_t)iz * planeSize + column, iz + z0g);
                        break;
                    }
                }
            }
    }
    void Fill(uint64_t planeSize, uint64_t column, int z0, int z1)
    {
        for (auto& e : entries)
            for (int iz = z0; iz <= z1; ++iz)
                e.array[(uint64_t)iz * planeSize + column] = e.values[column];
    }
    int Send(IWorkComm& comm, int to, bool first)
    {
        const int64_t n = (int64_t)plane.size();
        int rc = comm.Send(plane.data(), n, CommType::Int, to, first ? TAG_SURF_PASS1 : TAG_SURF_PASS2);
        for (auto& e : entries)
            if (rc == 0)
                rc = comm.Send(e.values.data(), n, CommType::Float, to, first ? e.tag1 : e.tag2);
        return rc;
    }
    // Every buffer must arrive whole, with as many columns as this slab has.
    int Recv(IWorkComm& comm, int from, bool first)
    {
        const int64_t n = (int64_t)plane.size();
        int rc = RecvExact(comm, plane.data(), n, CommType::Int, from, first ? TAG_SURF_PASS1 : TAG_SURF_PASS2);
        for (auto& e : entries)
            if (rc == 0)
                rc = RecvExact(comm, e.values.data(), n, CommType::Float, from, first ? e.tag1 : e.tag2);
        return rc;
    }
};

int PipelineBroken()
{
    u_Error("Error! Unable to exchange the model surface with the neighbouring group node.\n");
    return RC_FAILED;
}

}  // namespace

void CCalc3D::WarnFreeSurfaceInGroup(int groupSize)
{
    u_Warning("Warning! The free surface is not applied in depth-partitioned runs (group size %d): "
              "the model is computed as loaded.\n",
              groupSize);
}

int CCalc3D::MakeSurface()
{
    const bool group = m_pApp->m_nGroupSize >= 2;
    const int nx = m_nNx, ny = m_nNy, nz = m_nNz;
    const uint64_t plane = (uint64_t)nx * (uint64_t)ny;
    const std::vector<float*> arrays = PresentArrays(*this);

    if (m_nSurfType == SURF_FREE) {
        if (group) {
            // A group keeps the arrays as loaded: the same task gives other
            // physics than on one process, so every process says so.
            WarnFreeSurfaceInGroup(m_pApp->m_nGroupSize);
            return 0;
        }
        const int planes = std::min(m_nBorder, nz);
        for (float* a : arrays)
            std::fill(a, a + (uint64_t)std::max(planes, 0) * plane, 0.0f);
        return 0;
    }
    if (group)
        return MakeSurfaceGroup();

    const float* vp = m_pVp;
#pragma omp parallel for schedule(static)
    for (int iy = 0; iy < ny; ++iy) {
        for (int ix = 0; ix < nx; ++ix) {
            const uint64_t column = (uint64_t)iy * nx + ix;
            int first = -1;
            for (int iz = 0; iz <= nz - 2; ++iz)
                if (vp[(uint64_t)iz * plane + column] > 0) {
                    first = iz;
                    break;
                }
            if (first > 0)
                FillColumn(arrays, plane, column, first, 0, first - 1);
        }
    }
    return 0;
}

int CCalc3D::MakeSurfaceGroup()
{
    const CKelvoAppSettings& app = *m_pApp;
    const int G = app.m_nGroupSize, g = app.m_nGroupRank, node = app.m_nNode;
    const int nx = m_nNx, ny = m_nNy, nz = m_nNz, H = m_nHalf, z0g = m_nZ0Global;
    const uint64_t plane = (uint64_t)nx * (uint64_t)ny;
    IWorkComm* comm = Comm();
    ColumnPipeline pipe;
    if (!comm || !pipe.Init(*this, plane)) {
        u_Error("Error! Unable to allocate temporary memory to build model's invisible surface.\n");
        return RC_NO_TEMP_MEMORY;
    }
    u_Print("MPI Node: Applying Invisible Surface\n");
    // The first material cell of each column, searched down the slab chain.
    if (g > 0 && pipe.Recv(*comm, node - 1, true) != 0)
        return PipelineBroken();
    pipe.Search(m_pVp, nx, ny, nz, H, z0g, true);
    if (g < G - 1 && (pipe.Send(*comm, node + 1, true) != 0 || pipe.Recv(*comm, node + 1, false) != 0))
        return PipelineBroken();
#pragma omp parallel for schedule(static)
    for (int iy = 0; iy < ny; ++iy)
        for (int ix = 0; ix < nx; ++ix) {
            const uint64_t column = (uint64_t)iy * nx + ix;
            const int f = pipe.plane[column];
            if (f < 0 || f < z0g)
                continue;
            // Down to the cell itself, or the whole slab when it lies
            // below; planes under the cell keep their own material, as on
            // one process.
            pipe.Fill(plane, column, 0, std::min(f - z0g, nz - 1));
        }
    if (g > 0 && pipe.Send(*comm, node - 1, false) != 0)
        return PipelineBroken();
    return 0;
}

int CCalc3D::MakeSurfaceBottomDistributed()
{
    const CKelvoAppSettings& app = *m_pApp;
    const int G = std::max(app.m_nGroupSize, 1), g = G > 1 ? app.m_nGroupRank : 0, node = app.m_nNode;
    const int nx = m_nNx, ny = m_nNy, nz = m_nNz, H = m_nHalf;
    const int z0g = m_nZ0Global, z1g = m_nZ1Global;
    const uint64_t plane = (uint64_t)nx * (uint64_t)ny;
    IWorkComm* comm = G > 1 ? Comm() : nullptr;
    ColumnPipeline pipe;
    if ((G > 1 && !comm) || !pipe.Init(*this, plane)) {
        u_Error("Error! Unable to allocate temporary memory to build model's bottom surface.\n");
        return RC_NO_TEMP_MEMORY;
    }
    u_Print("MPI Node: Applying Bottom Surface\n");
    // The deepest material cell of each column, searched up the slab chain.
    // The first H planes are not searched: on a slab below the top they
    // are the halo the upper slab searches.
    if (g < G - 1 && pipe.Recv(*comm, node + 1, true) != 0)
        return PipelineBroken();
    pipe.Search(m_pVp, nx, ny, nz, H, z0g, false);
    if (g > 0 && (pipe.Send(*comm, node - 1, true) != 0 || pipe.Recv(*comm, node - 1, false) != 0))
        return PipelineBroken();
#pragma omp parallel for schedule(static)
    for (int iy = 0; iy < ny; ++iy)
        for (int ix = 0; ix < nx; ++ix) {
            const uint64_t column = (uint64_t)iy * nx + ix;
            const int d = pipe.plane[column];
            if (d < 0 || d > z1g)
                continue;
            // A cell in the grid's planes H and H + 1 fills the whole
            // column; below the top slab the slab's own planes above the
            // cell keep their material, as on one process.
            int l = d - z0g;
            if (g == 0 ? l <= H + 1 : l < 0)
                l = 0;
            pipe.Fill(plane, column, l, nz - 1);
        }
    if (g < G - 1 && pipe.Send(*comm, node + 1, false) != 0)
        return PipelineBroken();
    return 0;
}
