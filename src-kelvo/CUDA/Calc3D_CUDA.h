#pragma once
// The GPU back-end of the 3D engine: the engine's model arrays live on the
// host until LoadModel hands them to the device module, which keeps the
// wavefields, seismograms and time fields of the shot on the device. Each
// operation is one or a few calls of the module; a failure is reported in
// an error box and its code passed back to the engine.
#include <cstdint>
#include <vector>

#include "engine3d/CCalc3D.h"

// The memory figures of one shot, in MB.
struct GpuMemoryEstimate {
    double cellMB = 0;
    int nModel = 0, nParticle = 0;
    double model = 0, particle = 0, viscoHost = 0, viscoDevice = 0;
    double seis1 = 0, section = 0, pmlHost = 0, pmlDevice = 0, timeHost = 0, timeDevice = 0;
    double hostTotal = 0, gpuTotal = 0;
};

class CCalc3D_CUDA : public CCalc3D {
public:
    explicit CCalc3D_CUDA(CKelvoAppSettings& app);
    ~CCalc3D_CUDA() override;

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

    // The figures of AllocateMemory, without report or allocation.
    GpuMemoryEstimate EstimateMemory() const;
    // The device's memory in MB: [modeling] GpuMemoryGB, else the driver
    // census figure of the device, else 0 (unknown).
    double GpuMemoryMB() const;

    float* m_pSeisHost = nullptr;       // one component, sample-major
    float* m_pTimeFieldHost = nullptr;  // one time-field cube

private:
    uint64_t Cells() const { return (uint64_t)m_nNx * m_nNy * m_nNz; }
    void PrintMemoryReport(const GpuMemoryEstimate& e, double hostAvail, double gpuAvail) const;
    int Step(bool bU, bool bSuppressSV, int z0, int y0, int x0, int z1, int y1, int x1, float shear);
    float* ReadBack(int rc, const char* what, char cComponent, float* buffer);

    // Plane buffers handed out by GetCalcPlane with their capacity in floats.
    struct PlaneBuffer {
        float* p;
        uint64_t capacity;
    };
    std::vector<PlaneBuffer> m_vPlanes;
};
