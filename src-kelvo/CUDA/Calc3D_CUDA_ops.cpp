// The GPU back-end's time-loop operations, read-backs and plane access:
// each a thin layer over the device module.
#include <algorithm>
#include <new>

#include "CUDA/Calc3D_CUDA.h"
#include "CUDA/cuda_error_box.h"
#include "CUDA/kelvo_cuda.h"
#include "engine3d/grid_index.h"
#include "foundation/console.h"

namespace
{
const char* const kUnstable =
    "!!!WARNING: The calculation scheme is unstable: further calculations are impossible! Please decrease dt.\n";
}  // namespace

int CCalc3D_CUDA::ApplySignal(int nStep)
{
    const int rc = CUDA_3DFD_ApplySignal(nStep);
    if (rc != 0)
        return CudaErrorBox(rc, "Error! CUDA: Unable to apply signal on step %d.\n", nStep);
    return 0;
}

int CCalc3D_CUDA::Step(bool bU, bool bSuppressSV, int z0, int y0, int x0, int z1, int y1, int x1, float shear)
{
    const int rc = CUDA_3DFD_ModelStep(bU, bSuppressSV, z0, y0, x0, z1, y1, x1, shear);
    if (rc != 0)
        return CudaErrorBox(rc, bU ? "Error! CUDA: Unable to run simulation step (U).\n"
                                   : "Error! CUDA: Unable to run simulation step (Tau).\n");
    return 0;
}

// The device module chose its kernels by the method at allocation, so the
// stress steps of the three elastic-class methods are one call.
int CCalc3D_CUDA::PropagateAcoWaveU(int z0, int y0, int x0, int z1, int y1, int x1)
{
    return Step(true, true, z0, y0, x0, z1, y1, x1, 1.0f);
}

int CCalc3D_CUDA::PropagateAcoWaveTau(int z0, int y0, int x0, int z1, int y1, int x1)
{
    return Step(false, false, z0, y0, x0, z1, y1, x1, 1.0f);
}

int CCalc3D_CUDA::PropagateElaWaveU(int z0, int y0, int x0, int z1, int y1, int x1)
{
    return Step(true, m_bSuppressSV, z0, y0, x0, z1, y1, x1, m_fSvFactor);
}

int CCalc3D_CUDA::PropagateElaWaveTau(int z0, int y0, int x0, int z1, int y1, int x1)
{
    return Step(false, m_bSuppressSV, z0, y0, x0, z1, y1, x1, m_fSvFactor);
}

int CCalc3D_CUDA::PropagateOrtWaveTau(int z0, int y0, int x0, int z1, int y1, int x1)
{
    return Step(false, m_bSuppressSV, z0, y0, x0, z1, y1, x1, m_fSvFactor);
}

int CCalc3D_CUDA::PropagateAniWaveTau(int z0, int y0, int x0, int z1, int y1, int x1)
{
    return Step(false, m_bSuppressSV, z0, y0, x0, z1, y1, x1, m_fSvFactor);
}

int CCalc3D_CUDA::PropagateTimeField()
{
    // A slab of a group samples the whole grid's levels from m_nTfZ0 on.
    const int rc = CUDA_3DFD_TimeFieldPropagate(m_nTfZ0, (float)m_dTimeNow);
    if (rc != 0)
        return CudaErrorBox(rc, "Error! CUDA: Unable to propagate Time Field.\n");
    return 0;
}

int CCalc3D_CUDA::RecordSeismogram()
{
    if (m_nRecorded >= m_nTraceLen || m_vReceiverCells.empty())
        return 0;
    const int rc = CUDA_3DFD_RecordSeismogram(m_nRecorded);
    if (rc != 0)
        return CudaErrorBox(rc, "Error! CUDA: Unable to record seismogram.\n");
    ++m_nRecorded;
    return 0;
}

// The buffer of a successful read-back; on -150 the instability warning,
// on another failure the error box; null for both. A NaN or an infinity
// read back ends the shot as an unstable one (-150), like the CPU
// back-end's update that finds it: the GPU finds it only in what it reads
// back.
float* CCalc3D_CUDA::ReadBack(int rc, const char* what, char cComponent, float* buffer)
{
    if (rc == 0)
        return buffer;
    if (rc == kCudaNaN) {
        u_Error("%s", kUnstable);
        m_bUnstableReadBack = true;
    }
    else
        CudaErrorBox(rc, "Error! CUDA: Unable to copy %s (%c) from DEVICE to HOST.\n", what, cComponent);
    return nullptr;
}

// A read-back into a buffer that was never allocated fails as the module
// fails a null pointer (-1).
float* CCalc3D_CUDA::GrabShotgather(char cComponent)
{
    const int rc = m_pSeisHost ? CUDA_3DFD_GrabShotgather(m_pSeisHost, cComponent) : -1;
    return ReadBack(rc, "seismogram", cComponent, m_pSeisHost);
}

float* CCalc3D_CUDA::Grab2DSnapshot(char cPlane, char cComponent)
{
    // An offset beyond the grid reads back as zeros; the bound keeps the
    // conversion inside the int range.
    const double span = (double)m_nNx + m_nNy;
    const int offset = (int)std::min(std::max(m_dSnapYOffset / m_dStep + 0.5, -span), span);
    const int rc = m_pScratch ? CUDA_3DFD_Grab2DSnapshot(m_pScratch, cPlane, cComponent, offset) : -1;
    return ReadBack(rc, "2D snapshot", cComponent, m_pScratch);
}

float* CCalc3D_CUDA::Grab3DSnapshot(CCubeN& box, C3DSizeN& size, char cComponent)
{
    // Sizes and box are checked before anything is allocated.
    if (size.nx < 1 || size.ny < 1 || size.nz < 1 || box.x0 < 0 || box.y0 < 0 || box.z0 < 0 ||
        box.x1 >= m_nNx || box.y1 >= m_nNy || box.z1 >= m_nNz || box.x0 > box.x1 || box.y0 > box.y1 ||
        box.z0 > box.z1) {
        u_Error("Error! CUDA: Unable to copy 3D snapshot (%c) from DEVICE to HOST.\n", cComponent);
        return nullptr;
    }
    const uint64_t n = (uint64_t)size.nx * size.ny * size.nz;
    float* cube = new (std::nothrow) float[n];
    if (!cube) {
        u_Error("Error! Unable to allocate temporary host memory for 3D Snapshot (%g MB).\n",
                (double)n * sizeof(float) / 1048576.0);
        return nullptr;
    }
    // The nodes lie on the snapshot steps (see the CPU back-end).
    const int rc = CUDA_3DFD_Grab3DSnapshot(cube, box.z0, box.y0, box.x0, size.nz, size.ny, size.nx,
                                            LatticeCells(m_dSnap3DStep[2], m_dStep),
                                            LatticeCells(m_dSnap3DStep[1], m_dStep),
                                            LatticeCells(m_dSnap3DStep[0], m_dStep), m_nSnap3DZ0, cComponent);
    if (rc != 0) {
        CudaErrorBox(rc, "Error! CUDA: Unable to copy 3D snapshot (%c) from DEVICE to HOST.\n", cComponent);
        delete[] cube;
        return nullptr;
    }
    return cube;
}

float* CCalc3D_CUDA::GrabTimeField(int nKind)
{
    const int rc = m_pTimeFieldHost ? CUDA_3DFD_TimeFieldGrabCube(m_pTimeFieldHost, nKind) : -1;
    if (rc != 0) {
        CudaErrorBox(rc, "Error! CUDA: Unable to copy Time Field from DEVICE to HOST.\n");
        return nullptr;
    }
    return m_pTimeFieldHost;
}

int CCalc3D_CUDA::GetCalcPlane(int nComponent, int z0, int z1, float** ppBuf, bool bReceiveOnly)
{
    if (!ppBuf || nComponent < 1 || nComponent > 9 || z0 < 0 || z1 < z0 || z1 >= m_nNz)
        return -1;
    const uint64_t n = (uint64_t)m_nNx * m_nNy * (uint64_t)(z1 - z0 + 1);
    // A buffer of ours is reused while it is large enough; a pointer that
    // did not come from here has no known size and is refused.
    auto it = std::find_if(m_vPlanes.begin(), m_vPlanes.end(), [&](const PlaneBuffer& b) { return b.p == *ppBuf; });
    if (*ppBuf && it == m_vPlanes.end())
        return -1;
    if (!*ppBuf || it->capacity < n) {
        float* p = new (std::nothrow) float[n];
        if (!p) {
            u_Line();
            u_Error("Error! Memory Allocation Error on host (Temp grid memory).\n");
            u_Line();
            return -1;
        }
        if (*ppBuf) {
            delete[] it->p;
            *it = PlaneBuffer{p, n};
        } else {
            m_vPlanes.push_back(PlaneBuffer{p, n});
        }
        *ppBuf = p;
    }
    if (bReceiveOnly) {
        std::fill(*ppBuf, *ppBuf + n, 0.0f);
        return 0;
    }
    const int rc = CUDA_3DFD_GetCalcPlane(nComponent, z0, z1, *ppBuf);
    if (rc != 0)
        return CudaErrorBox(rc, "Error! CUDA: Unable to copy planes %d..%d of field %d from DEVICE to HOST.\n", z0,
                            z1, nComponent);
    return 0;
}

int CCalc3D_CUDA::SetCalcPlane(int nComponent, int z0, int z1, float* pBuf)
{
    const int rc = CUDA_3DFD_SetCalcPlane(nComponent, z0, z1, pBuf);
    if (rc != 0)
        return CudaErrorBox(rc, "Error! CUDA: Unable to copy planes %d..%d of field %d from HOST to DEVICE.\n", z0,
                            z1, nComponent);
    return 0;
}

int CCalc3D_CUDA::FreeCalcPlane(float** ppBuf)
{
    if (!ppBuf)
        return 0;
    if (*ppBuf) {
        m_vPlanes.erase(std::remove_if(m_vPlanes.begin(), m_vPlanes.end(),
                                       [&](const PlaneBuffer& b) { return b.p == *ppBuf; }),
                        m_vPlanes.end());
        delete[] *ppBuf;
        *ppBuf = nullptr;
    }
    return 0;
}
