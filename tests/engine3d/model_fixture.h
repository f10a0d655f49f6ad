#pragma once
// Model-building fixture: an engine on a tiny grid whose arrays a small
// allocator makes the way a back-end does (zero-filled new[] arrays by
// method, Q file, anisotropy files and L), and depth model files written
// as SEG-Y through the trace-file writer.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "recording_calc3d.h"
#include "scratch_dir.h"
#include "seisdata/SdsPC.h"

class CModelCalc3D : public CRecordingCalc3D {
public:
    explicit CModelCalc3D(CKelvoAppSettings& app) : CRecordingCalc3D(app) {}
    using CCalc3D::ConvertAnisotropic;
    using CCalc3D::ConvertIsotropic;
    using CCalc3D::MakeQualityDamping;
    ~CModelCalc3D() override { ReleaseAll(); }

    uint64_t Cells() const { return (uint64_t)m_nNx * m_nNy * m_nNz; }
    uint64_t Cell(int x, int y, int z) const { return ((uint64_t)z * m_nNy + y) * m_nNx + x; }

    // Arrays as a back-end allocates them for the settings of the task.
    void Allocate()
    {
        ReleaseAll();
        const ArrayAlloc alloc = [](float*& p, uint64_t n, int, bool) {
            p = n ? New(n) : nullptr;
            return true;
        };
        AllocateModelArrays(alloc);
        if (m_bPML) {
            m_nPmlCellsX = (uint64_t)m_nNy * m_nNz * m_nPml;
            m_nPmlCellsY = (uint64_t)m_nNx * m_nNz * m_nPml;
            m_nPmlCellsZ = (uint64_t)m_nNx * m_nNy * m_nPml;
            AllocatePmlProfiles(alloc);
        }
        m_pScratch = New((uint64_t)std::max(m_nNx, m_nNy) * m_nNz);
    }
    void ReleaseAll()
    {
        std::vector<float**> all = {&m_pVp,      &m_pVs,    &m_pDensity,      &m_pQ,         &m_pEpsilon,
                                    &m_pDelta,   &m_pGamma, &m_pAngleAzimuth, &m_pAnglePhi, &m_pScratch};
        for (float* CCalc3D::*c : kStiffnessArrays)
            all.push_back(&(this->*c));
        for (float* CCalc3D::*profile : kPmlProfiles)
            all.push_back(&(this->*profile));
        for (float** p : all) {
            delete[] *p;
            *p = nullptr;
        }
        delete[] reinterpret_cast<float*>(m_pVisco);
        m_pVisco = nullptr;
    }
    // Fills an array cell by cell.
    void Fill(float* a, const std::function<float(int x, int y, int z)>& f)
    {
        for (int z = 0; z < m_nNz; ++z)
            for (int y = 0; y < m_nNy; ++y)
                for (int x = 0; x < m_nNx; ++x)
                    a[Cell(x, y, z)] = f(x, y, z);
    }

private:
    static float* New(uint64_t n) { return new float[n](); }
};

inline bool Exists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

// A scratch directory under the test temp dir, removed with its files;
// Dir() ends in '/', as the output-folder setting wants.
class ModelDir : public kelvo_test::ScratchDir {
public:
    ModelDir() : ScratchDir("kelvo_model_") {}
    std::string Dir() const { return path() + "/"; }
};

// Base of the model-building tests: a grid of nx x ny x nz cells with a
// border of B cells, step dx, its user area starting at (0, 0, kTop).
class ModelTest : public ::testing::Test {
protected:
    // Depth of the first user plane (model files need a depth axis that
    // does not look like seconds).
    static constexpr double kTop = 100;
    CKelvoAppSettings app;
    CModelCalc3D calc{app};
    ModelDir dir;
    std::string out;

    void Grid(int nx, int ny, int nz, int border, double dx = 10, double dt = 0.001)
    {
        calc.m_nNx = nx;
        calc.m_nNy = ny;
        calc.m_nNz = nz;
        calc.m_nBorder = border;
        calc.m_dStep = dx;
        calc.m_dDt = dt;
        calc.m_cubeGrid = CCubeR(-border * dx, -border * dx, kTop - border * dx, (nx - 1 - border) * dx,
                                 (ny - 1 - border) * dx, kTop + (nz - 1 - border) * dx);
        ASSERT_EQ(calc.InitDecomposition(), 0);
    }
    // A depth model file holding one trace per user-area node, f(ix, iy, iz)
    // in user-area cells.
    std::string ModelFile(const std::string& name, const std::function<float(int, int, int)>& f)
    {
        const int B = calc.m_nBorder;
        const int snx = calc.m_nNx - 2 * B, sny = calc.m_nNy - 2 * B, snz = calc.m_nNz - 2 * B;
        const double dx = calc.m_dStep;
        const int traces = snx * sny;
        std::vector<float> data((size_t)traces * snz);
        std::vector<SDS_TRACEINFO> recs(traces);
        for (int iy = 0; iy < sny; ++iy)
            for (int ix = 0; ix < snx; ++ix) {
                const int t = iy * snx + ix;
                memset(&recs[t], 0, sizeof(SDS_TRACEINFO));
                recs[t].SrcX = recs[t].RecX = (float)(ix * dx);
                recs[t].SrcY = recs[t].RecY = (float)(iy * dx);
                for (int iz = 0; iz < snz; ++iz)
                    data[(size_t)iz * traces + t] = f(ix, iy, iz);
            }
        const std::string path = dir(name);
        CSdsPC w;
        EXPECT_TRUE(w.OnSave(path.c_str(), data.data(), CRectR(0, kTop, 1, kTop + (snz - 1) * dx), CSizeN(traces, snz), 0, 0,
                             false, recs.data(), UNIT_DEPTH));
        return path;
    }
    // A SEG-Y cube dump read back as an array of the local grid.
    std::vector<float> ReadDump(const std::string& path)
    {
        CSdsPC r;
        std::vector<float> a(calc.Cells(), -1);
        if (!r.OnOpen(path.c_str(), 0, 0, 0, 0)) {
            ADD_FAILURE() << "cannot open " << path;
            return a;
        }
        EXPECT_EQ(r.m_nTraceCount, calc.m_nNx * calc.m_nNy);
        std::vector<float> tr(calc.m_nNz);
        for (int y = 0; y < calc.m_nNy; ++y)
            for (int x = 0; x < calc.m_nNx; ++x) {
                EXPECT_TRUE(r.GetTrace(y * calc.m_nNx + x, tr.data(), calc.m_nNz));
                for (int z = 0; z < calc.m_nNz; ++z)
                    a[calc.Cell(x, y, z)] = tr[z];
            }
        return a;
    }
    // The centre of cell (x, y, z).
    C3DPointR Point(int x, int y, int z) const
    {
        return C3DPointR(calc.m_cubeGrid.x0 + x * calc.m_dStep, calc.m_cubeGrid.y0 + y * calc.m_dStep,
                         calc.m_cubeGrid.z0 + z * calc.m_dStep);
    }
    // Shot 1 with one source cell and one receiver cell.
    void OneShot(int x, int y, int z)
    {
        calc.m_nShot = 1;
        calc.m_ptShot = Point(x, y, z);
        calc.m_vSourcePoints = {Point(x, y, z)};
        calc.m_vSourceCells = {C3DShotPoint(calc.Cell(x, y, z), 0)};
        AddReceiver(x, y, z, 1);
    }
    void AddReceiver(int x, int y, int z, int id)
    {
        calc.m_vReceivers.push_back(Point(x, y, z));
        calc.m_vReceiverCells.push_back(calc.Cell(x, y, z));
        calc.m_vRcvInline.push_back(id);
        calc.m_vRcvCrossline.push_back(10 + id);
        calc.m_vRcvTraceId.push_back(20 + id);
        calc.m_vRcvFileId.push_back(30 + id);
    }
    void Capture() { ::testing::internal::CaptureStdout(); }
    void EndCapture() { out = ::testing::internal::GetCapturedStdout(); }
    bool Printed(const std::string& s) const { return out.find(s) != std::string::npos; }
    size_t Count(const std::string& s) const
    {
        size_t n = 0;
        for (size_t p = out.find(s); p != std::string::npos; p = out.find(s, p + 1))
            ++n;
        return n;
    }
};
