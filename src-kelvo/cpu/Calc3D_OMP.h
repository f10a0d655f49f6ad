#pragma once
// CPU back-end of the 3D engine: every array of a shot in host memory,
// updated in place by OpenMP teams over depth planes.
#include <cstdint>
#include <cstdio>
#include <vector>

#include "cpu/fd_kernels.h"
#include "cpu/relax_table.h"
#include "engine3d/CCalc3D.h"
#include "foundation/shared_ptr1.h"

// Factor from the stored particle velocities to output velocities.
inline constexpr float const_K_U = (float)kVelocityScale;

// Memory one shot needs, by term, in MB (2^20 bytes).
struct CpuMemoryEstimate {
    int nModel = 0;        // model grids
    int nParticle = 0;     // wavefields
    double cellMB = 0;
    double model = 0, particle = 0, visco = 0, seismogram = 0, timeField = 0;
    double scratch = 0, pml = 0, readBack = 0;
    double relaxIndex = 0;  // the 2-byte record index of the relaxation table
    double total = 0;      // peak of the time loop and of the saving phase
};

class CCalc3D_OMP : public CCalc3D {
public:
    explicit CCalc3D_OMP(CKelvoAppSettings& app);
    ~CCalc3D_OMP() override;

    int AllocateMemory(bool bEstimateOnly, bool bQuiet) override;
    int AllocateMemorySeismogram() override;
    int FreeMemory(bool bModel, bool bWaves, bool bSeismograms, bool bTimeFields,
                   bool bScratch) override;
    int LoadModel() override;
    int ApplySignal(int nStep) override;
    int PropagateAcoWaveU(int z0, int y0, int x0, int z1, int y1, int x1) override;
    int PropagateAcoWaveTau(int z0, int y0, int x0, int z1, int y1, int x1) override;
    int PropagateElaWaveU(int z0, int y0, int x0, int z1, int y1, int x1) override;
    int PropagateElaWaveTau(int z0, int y0, int x0, int z1, int y1, int x1) override;
    int PropagateOrtWaveTau(int z0, int y0, int x0, int z1, int y1, int x1) override;
    int PropagateAniWaveTau(int z0, int y0, int x0, int z1, int y1, int x1) override;
    int PropagateTimeField() override;
    int RecordSeismogram() override;
    float* GrabShotgather(char cComponent) override;
    float* Grab2DSnapshot(char cPlane, char cComponent) override;
    float* Grab3DSnapshot(CCubeN& box, C3DSizeN& size, char cComponent) override;
    float* GrabTimeField(int nKind) override;
    int GetCalcPlane(int nComponent, int z0, int z1, float** ppBuf, bool bReceiveOnly) override;
    int SetCalcPlane(int nComponent, int z0, int z1, float* pBuf) override;
    int FreeCalcPlane(float** ppBuf) override;

    // The estimate of AllocateMemory, without report or allocation.
    CpuMemoryEstimate EstimateMemory() const;

    // Wavefields (velocities stored divided by const_K_U).
    float* m_pVx = nullptr;
    float* m_pVy = nullptr;
    float* m_pVz = nullptr;
    float* m_pTxx = nullptr;
    float* m_pTyy = nullptr;
    float* m_pTzz = nullptr;
    float* m_pTxy = nullptr;
    float* m_pTxz = nullptr;
    float* m_pTyz = nullptr;
    // Seismograms, sample-major (sample t of receiver r at t*nrec + r).
    float* m_pSeisX = nullptr;
    float* m_pSeisY = nullptr;
    float* m_pSeisZ = nullptr;
    float* m_pSeisC = nullptr;
    float* m_pViscoMem = nullptr;  // (cell*L + l)*6 + {xx, yy, zz, yz, xz, xy}
    // The relaxation records in compact form, built by LoadModel from
    // m_pVisco as it then stands (records changed later are not seen).
    uint16_t* m_pRelaxIndex = nullptr;
    kcpu::RelaxTable m_RelaxTable;
    float* m_pTfTime[2] = {nullptr, nullptr};
    float* m_pTfMax[2] = {nullptr, nullptr};
    float* m_pPsi[kcpu::kPsiCount] = {};
    shared_ptr1<FILE> m_fpBigSeis;
    float* m_pSeisReadBack = nullptr;
    // Rows holding a cell at the free surface, marked when the model is
    // loaded (see kcpu::mark_surface_rows).
    std::vector<uint8_t> m_vSurfaceRows;

private:
    uint64_t Cells() const { return (uint64_t)m_nNx * m_nNy * m_nNz; }
    uint64_t Receivers() const { return m_vReceiverCells.size(); }
    kcpu::Frame MakeFrame() const;
    kcpu::Fields MakeFields() const;
    kcpu::Material MakeMaterial() const;
    // The stress step of the orthorhombic or (bGeneral) the general
    // anisotropic method on the box; -1 when the method's arrays are missing.
    int AnisoStressStep(bool bGeneral, const kcpu::Box& box);
    // Heap array of n floats zeroed by the threads that update it; false
    // when memory cannot be obtained (the pointer stays null). The arrays
    // the stress steps read together are spread over the cache sets
    // (kcpu::alloc_spread; only FreeMemory releases them).
    bool AllocZeroed(float*& p, uint64_t n, int planes, bool spread = false);
    bool AllocZeroed(uint16_t*& p, uint64_t n, int planes);
    void PrintMemoryReport(const CpuMemoryEstimate& e, double availMB) const;
    double AvailableMemoryMB() const;
    void ComputePmlCells();
    bool SnapshotArrays(char cComponent, const float*& a, const float*& b, const float*& c,
                        float& scale) const;

    bool m_bSnapClipWarned = false;
};
