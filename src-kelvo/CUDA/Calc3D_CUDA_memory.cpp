// Memory of the GPU back-end: estimate, reports, host arrays, the device
// state, and the upload of a shot's model.
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <new>

#include "CUDA/Calc3D_CUDA.h"
#include "CUDA/cuda_error_box.h"
#include "CUDA/gpu_diagnostics.h"
#include "CUDA/kelvo_cuda.h"
#include "foundation/console.h"
#include "foundation/os_utils.h"

namespace
{
constexpr double kMB = 1048576.0;

// Nulls the pointer through the reference, so releasing the same array again does nothing.
void Release(float*& p)
{
    delete[] p;
    p = nullptr;
}

// A zero-filled heap array of n floats (null for n = 0); false when memory
// cannot be obtained.
bool AllocZeroed(float*& p, uint64_t n)
{
    p = nullptr;
    if (n == 0)
        return true;
    // The nothrow form turns a failed allocation into a false result, which AllocateMemory reports
    // in its own words.
    p = new (std::nothrow) float[n];
    if (!p)
        return false;
    std::fill(p, p + n, 0.0f);
    return true;
}

// Counts the two low bits of the type: 1 and 2 give one kind, 3 gives two, 0 gives none.
int TimeKinds(int type)
{
    return (type & 1) + ((type >> 1) & 1);
}
}  // namespace

namespace
{
// The device state is released at exit before the runtime is torn down:
// the engine object lives in a static object, whose destructor may run
// after the runtime's own static state is gone.
void ReleaseDeviceAtExit()
{
    // The engine's destructor makes the same call, so the module can be asked to free its state
    // twice.
    CUDA_3DFD_FreeMemory(true, true, true, true, true);
}
}  // namespace

CCalc3D_CUDA::CCalc3D_CUDA(CKelvoAppSettings& app) : CCalc3D(app)
{
    // FreeMemory deletes this pointer, and AllocateMemory starts with FreeMemory, so it must be
    // null before the first allocation.
    m_pScratch = nullptr;
    // A function-local static is initialised once, so the handler is registered a single time
    // however many engines are constructed.
    static const bool registered = std::atexit(ReleaseDeviceAtExit) == 0;
    (void)registered;
}

CCalc3D_CUDA::~CCalc3D_CUDA()
{
    // Plane buffers still out belong to their callers.
    FreeMemory(true, true, true, true, true);
    // Comes after FreeMemory, so the device arrays are given back before the reset.
    CUDA_Reset();
}

// Works from sizes alone and allocates nothing. The PML figures use the m_nPmlCells counts, which
// AllocateMemory sets just before it calls this; after FreeMemory with bModel they are zero.
GpuMemoryEstimate CCalc3D_CUDA::EstimateMemory() const
{
    GpuMemoryEstimate e;
    const int method = m_pApp->m_nMethod;
    const int L = m_nViscoL;
    const bool q = m_pApp->m_strModelQ.GetLength() > 0;
    e.cellMB = (double)Cells() * 4 / kMB;
    // The comparisons rely on the method constants rising from acoustic to anisotropic. Without Q
    // and mechanisms the counts are 2, 3, 2 + 1 + 7 = 10 and 10 + 12 = 22 grids. With L > 0 one
    // grid is taken off.
    e.nModel = 2 + (q ? 1 : 0) + (method >= METHOD_ELASTIC ? 1 : 0) + (method >= METHOD_ORTHORHOMBIC ? 7 : 0) +
               (method >= METHOD_ANISOTROPIC ? 12 : 0) - (L > 0 ? 1 : 0);
    e.nParticle = method == METHOD_ACOUSTIC ? 4 : 9;
    e.model = e.nModel * e.cellMB;
    e.particle = e.nParticle * e.cellMB;
    // Three grids per mechanism on the host and nine on the device: L = 3 gives 9 and 27.
    e.viscoHost = L > 0 ? 3 * L * e.cellMB : 0;
    e.viscoDevice = L > 0 ? 9 * L * e.cellMB : 0;
    e.seis1 = (double)m_vReceiverCells.size() * (double)m_nTraceLen * 4 / kMB;
    e.section = (double)std::max(m_nNx, m_nNy) * m_nNz * 4 / kMB;
    if (m_bPML) {
        // Each count is one side of one axis. The sum covers the three axes, so multiplying it by
        // a number of arrays per axis gives the total; 200^3 cells with 21 layers make 3 * 840000
        // cells, about 9.6 MB.
        const double face = (double)(m_nPmlCellsX + m_nPmlCellsY + m_nPmlCellsZ) * 4 / kMB;
        // 8 profiles per face on the host and the device, and a third of
        // the method's memory arrays on the device.
        const int f = 8 + MethodArrays(method).pmlMemory / 3;
        e.pmlHost = 8 * face;
        e.pmlDevice = f * face;
    }
    const double tf = (double)m_nTfSize[0] * m_nTfSize[1] * m_nTfSize[2] * 4 / kMB;
    e.timeHost = m_nTimeFieldType != 0 ? tf : 0;
    // Two cubes per kind on the device, so type 3 needs four, while the host holds one cube
    // whatever the type.
    e.timeDevice = 2 * tf * TimeKinds(m_nTimeFieldType);
    e.hostTotal = e.model + e.viscoHost + e.seis1 + (e.seis1 + e.section) + e.pmlHost + e.timeHost;
    e.gpuTotal = e.model + e.particle + e.viscoDevice + 4 * e.seis1 + e.pmlDevice + e.timeDevice;
    return e;
}

double CCalc3D_CUDA::GpuMemoryMB() const
{
    if (m_pApp->m_nGpuMemoryGB > 0)
        return m_pApp->m_nGpuMemoryGB * 1024.0;
    const int d = m_pApp->m_nDevice;
    if (d >= 0 && d < (int)os::m_arCUDA_Memory.size())
        return os::m_arCUDA_Memory[(size_t)d];
    // Zero also makes AllocateMemory skip its check of the GPU memory.
    return 0;
}

// Prints the figures as given and computes no estimate of its own. Optional parts are left out
// when their size is zero, and "(Configured)" marks an available size that comes from the
// settings.
void CCalc3D_CUDA::PrintMemoryReport(const GpuMemoryEstimate& e, double hostAvail, double gpuAvail) const
{
    const int L = m_nViscoL;
    u_LinePrint(" Memory on Host ");
    u_Print("Model grids (x,y,z)=(%dx%dx%d) %dx%1.2f MB = %1.0f MB.\n", m_nNx, m_nNy, m_nNz, e.nModel, e.cellMB,
            e.model);
    if (L > 0)
        u_Print("Visco-elastic model, L=%d, %dx%1.2f MB = %1.0f MB.\n", L, 3 * L, e.cellMB, e.viscoHost);
    if (e.timeHost > 0)
        u_Print("Time Field Grids %1.0f MB.\n", e.timeHost);
    if (m_bPML)
        u_Print("PML Profile = %1.0f MB\n", e.pmlHost);
    if (e.seis1 + e.section > 0)
        u_Print("Additioal Grids %1.0f MB.\n", 2 * e.seis1 + e.section);
    u_Print("Total Required = %1.0f MB, Available = %1.0f MB%s\n", e.hostTotal, hostAvail,
            m_pApp->m_nHostMemoryGB > 0 ? " (Configured)" : "");
    u_Line();

    u_LinePrint(" Memory on GPU ");
    u_Print("Model grids (x,y,z)=(%dx%dx%d) %dx%1.2f MB = %1.0f MB.\n", m_nNx, m_nNy, m_nNz, e.nModel, e.cellMB,
            e.model);
    u_Print("Particle components (x,y,z)=(%dx%dx%d) %dx%1.2f MB = %1.0f MB.\n", m_nNx, m_nNy, m_nNz, e.nParticle,
            e.cellMB, e.particle);
    if (L > 0)
        u_Print("Visco-elastic components, L=%d, %dx%1.2f MB = %1.0f MB.\n", L, 9 * L, e.cellMB, e.viscoDevice);
    if (4 * e.seis1 > 0)
        u_Print("Seismogram (n,t)=(%dx%d) %dx%1.2f MB = %1.0f MB.\n", (int)m_vReceiverCells.size(), (int)m_nTraceLen,
                4, e.seis1, 4 * e.seis1);
    if (e.timeDevice > 0)
        u_Print("Time Field Grids %1.0f MB.\n", e.timeDevice);
    if (e.pmlDevice > 0)
        u_Print("PML Grids = %1.0f MB\n", e.pmlDevice);
    if (e.section > 0)
        u_Print("Additioal Grids = %1.0f MB\n", e.seis1 + e.section);
    if (gpuAvail > 0)
        u_Print("Total Required = %1.0f MB, Available = %1.0f MB%s\n", e.gpuTotal, gpuAvail,
                m_pApp->m_nGpuMemoryGB > 0 ? " (Configured)" : "");
    else
        u_Print("Total Required = %1.0f MB\n", e.gpuTotal);
    u_Line();
    u_Print("\n");
}

// Sizes first, then host arrays, then the device state. Returns 0 on success, 1 when memory is
// short on the host or by the estimate, and otherwise the code from the error box. An
// estimate-only call keeps the existing arrays but still refreshes the PML counts.
int CCalc3D_CUDA::AllocateMemory(bool bEstimateOnly, bool bQuiet)
{
    if (!bEstimateOnly) {
        // Has to come before the PML counts are set, because FreeMemory zeroes them.
        FreeMemory(true, true, true, true, true);
        m_bUnstableReadBack = false;
    }
    if (m_bPML) {
        // Widened before the product, so the count does not overflow int on large grids.
        m_nPmlCellsX = (uint64_t)m_nNy * m_nNz * m_nPml;
        m_nPmlCellsY = (uint64_t)m_nNx * m_nNz * m_nPml;
        m_nPmlCellsZ = (uint64_t)m_nNx * m_nNy * m_nPml;
    }
    const GpuMemoryEstimate e = EstimateMemory();
    const double hostAvail = os::AvailableMemoryMB(m_pApp->m_nHostMemoryGB);
    const double gpuAvail = GpuMemoryMB();
    if (!bQuiet)
        PrintMemoryReport(e, hostAvail, gpuAvail);
    if (bEstimateOnly) {
        m_pApp->m_dMemAvailMB = gpuAvail;
        m_pApp->m_dMemNeededMB = e.gpuTotal;
        return 0;
    }
    // Both checks run before any array is requested, so a refused shot holds no new memory.
    if (e.hostTotal > hostAvail) {
        u_Error("Error! Not enough memory on the computer. Requested %g MB, but only %g MB is available.\n",
                e.hostTotal, hostAvail);
        return 1;
    }
    // An unknown size (0) passes; the device allocation further down then decides.
    if (gpuAvail > 0 && e.gpuTotal > gpuAvail) {
        u_Error("Error! Not enough memory on the GPU card. Requested %g MB, but only %g MB is available.\n",
                e.gpuTotal, gpuAvail);
        return 1;
    }

    const int method = m_pApp->m_nMethod;
    const int L = m_nViscoL;
    // Adapts AllocZeroed to the signature the engine's allocation helpers take; the last two
    // arguments are not used.
    const ArrayAlloc alloc = [](float*& p, uint64_t n, int, bool) { return AllocZeroed(p, n); };
    // The chain of ok stops at the first failure. Arrays obtained before it stay in their members
    // until the next FreeMemory, from a new AllocateMemory or the destructor.
    bool ok = AllocateModelArrays(alloc);
    // The larger of the two horizontal sizes, so one buffer fits a vertical section along either
    // axis.
    ok = ok && AllocZeroed(m_pScratch, (uint64_t)std::max(m_nNx, m_nNy) * m_nNz);
    ok = ok && AllocZeroed(m_pSeisHost, (uint64_t)m_vReceiverCells.size() * m_nTraceLen);
    if (m_nTimeFieldType != 0)
        ok = ok && AllocZeroed(m_pTimeFieldHost, (uint64_t)m_nTfSize[0] * m_nTfSize[1] * m_nTfSize[2]);
    if (m_bPML)
        ok = ok && AllocatePmlProfiles(alloc);
    if (!ok) {
        u_Error("Error! Not enough memory. Please, try to increase spatial steps.\n");
        return 1;
    }

    // Sections are kept on the device only in shots that write them.
    const int every = m_nSnapEvery;
    // Shots count from 1: every = 5 selects shots 1, 6, 11 and so on, 1 selects every shot, and 0
    // or less selects none.
    const bool b2DSnap = every == 1 || (every > 1 && (m_nShot - 1) % every == 0);
    // The Q grid counts only without relaxation mechanisms.
    const bool bQ = m_pQ != nullptr && L == 0;
    const int rc = CUDA_3DFD_AllocateMemory(method, m_nBorder, m_nNx, m_nNy, m_nNz, m_nZ0Global, m_nNzGlobal, L,
                                            b2DSnap, bQ);
    if (rc != 0)
        return CudaErrorBoxPlainDetails(rc, "Error! CUDA: Unable to allocate memory on GPU device!\n");
    return 0;
}

// Each flag frees one group on the host and is passed on to the device module. bWaves and bSeis
// touch no host array here: the host seismogram buffer goes with bPlane.
int CCalc3D_CUDA::FreeMemory(bool bModel, bool bWaves, bool bSeis, bool bTime, bool bPlane)
{
    if (bModel) {
        for (float** p : {&m_pVp, &m_pVs, &m_pDensity, &m_pQ, &m_pEpsilon, &m_pDelta, &m_pGamma, &m_pAngleAzimuth,
                          &m_pAnglePhi})
            Release(*p);
        for (float* CCalc3D::*c : kStiffnessArrays)
            Release(this->*c);
        // delete[] must see the element type the array was created with, hence the cast back to
        // float.
        delete[] reinterpret_cast<float*>(m_pVisco);
        m_pVisco = nullptr;
        for (float* CCalc3D::*profile : kPmlProfiles)
            Release(this->*profile);
        // Reset together with the profiles, so the counts never describe arrays that are gone.
        m_nPmlCellsX = m_nPmlCellsY = m_nPmlCellsZ = 0;
    }
    if (bPlane) {
        Release(m_pScratch);
        Release(m_pSeisHost);
    }
    if (bTime)
        Release(m_pTimeFieldHost);
    CUDA_3DFD_FreeMemory(bModel, bWaves, bSeis, bTime, bPlane);
    return 0;
}

int CCalc3D_CUDA::AllocateMemorySeismogram()
{
    // Also without receivers: the device module takes the shot's source and
    // trace counts here, and a count of an earlier shot must not remain.
    const uint64_t nrec = m_vReceiverCells.size();
    const int rc = CUDA_3DFD_AllocateMemorySeismogram((int)m_vSourceCells.size(), nrec, m_nTraceLen);
    if (rc != 0)
        return CudaErrorBox(rc, "Error! CUDA: Unable to allocate memory for seismogram on GPU device!\n");
    return 0;
}

// Uploads stiffness, PML profiles, grids with sources and receivers, and then the time field
// setup, stopping at the first failure. The host arrays must be allocated and filled before the
// call.
int CCalc3D_CUDA::LoadModel()
{
    const int method = m_pApp->m_nMethod;
    int rc = 0;
    if (method == METHOD_ORTHORHOMBIC)
        rc = CUDA_3DFD_LoadOrthorombicModel(m_pC11, m_pC12, m_pC13, m_pC22, m_pC23, m_pC33, m_pC44, m_pC55, m_pC66);
    else if (method == METHOD_ANISOTROPIC)
        rc = CUDA_3DFD_LoadAnisotropicModel(m_pC11, m_pC12, m_pC13, m_pC14, m_pC15, m_pC16, m_pC22, m_pC23, m_pC24,
                                            m_pC25, m_pC26, m_pC33, m_pC34, m_pC35, m_pC36, m_pC44, m_pC45, m_pC46,
                                            m_pC55, m_pC56, m_pC66);
    // For the acoustic and elastic methods rc is still 0 here, as they have no stiffness arrays to
    // send.
    if (rc != 0)
        return CudaErrorBox(rc, "Error! CUDA: Unable to copy stiffness coefficients from HOST to DEVICE memory!\n");

    if (m_bPML) {
        float* p[24];
        // The order of kPmlProfiles has to match the argument order of CUDA_3DFD_LoadPML, since
        // the profiles are passed by position.
        for (int i = 0; i < 24; ++i)
            p[i] = this->*kPmlProfiles[i];
        rc = CUDA_3DFD_LoadPML(method, m_nPml, p[0], p[1], p[2], p[3], p[4], p[5], p[6], p[7], p[8], p[9], p[10],
                               p[11], p[12], p[13], p[14], p[15], p[16], p[17], p[18], p[19], p[20], p[21], p[22],
                               p[23]);
        if (rc != 0)
            return CudaErrorBox(rc, "Error! CUDA: Unable to copy PML profiles from HOST to DEVICE memory!\n");
    }

    // Without source cells the shot point's column, one plane below the
    // halo, stands in; its cell is kept inside the local grid.
    const int n = (int)m_vSourceCells.size();
    // Declared outside the branch so that the pointer in cells stays valid until LoadData has been
    // called. The count n is still passed as 0 when this cell is used.
    C3DShotPoint fallback;
    const C3DShotPoint* cells = n >= 1 ? m_vSourceCells.data() : &fallback;
    if (n == 0) {
        // Clamped before the conversion, so no position overflows an int.
        const auto column = [](double offset, double step, int count) {
            // Adding 0.5 before the truncation rounds to the nearest cell: with step 10, offset
            // 1004 gives 100 and 1006 gives 101. The result is held within 0 and count - 1.
            const double i = std::min(std::max(offset / step + 0.5, 0.0), (double)std::max(count - 1, 0));
            return (int)i;
        };
        const int ix = column(m_ptShot.x - m_cubeGrid.x0, m_dStep, m_nNx);
        const int iy = column(m_ptShot.y - m_cubeGrid.y0, m_dStep, m_nNy);
        // With m_nHalf = 2 this is plane 3; a grid with fewer planes uses its last one.
        const int iz = std::min(m_nHalf + 1, std::max(m_nNz - 1, 0));
        fallback = C3DShotPoint((uint64_t)m_nNx * m_nNy * iz + (uint64_t)m_nNx * iy + ix, 0);
    }
    // Empty receiver and fault tensor lists are passed as null.
    rc = CUDA_3DFD_LoadData(m_pVp, m_pVs, m_pDensity, m_pQ, m_pVisco, m_nSourceType, (float)m_dStep, (float)m_dDt,
                            m_fK11, m_fK22, m_fK33, m_fK12, m_fK13, m_fK23, n, cells,
                            m_vReceiverCells.empty() ? nullptr : m_vReceiverCells.data(), m_Signal.m_pSamples,
                            m_fSponge, m_vFaultTensors.empty() ? nullptr : m_vFaultTensors.data());
    if (rc != 0)
        return CudaErrorBox(rc, "Error! CUDA: Unable to copy model from HOST to DEVICE memory!\n");

    if (m_nTimeFieldType != 0) {
        rc = CUDA_3DFD_TimeFieldInit(m_nTimeFieldType, m_nTfSize[0], m_nTfSize[1], m_nTfSize[2], (float)m_dTfStep[0],
                                     (float)m_dTfStep[1], (float)m_dTfStep[2]);
        if (rc != 0)
            return CudaErrorBox(rc, "Error! CUDA: Unable to init Time Field Cube (%d, %d, %d)!\n", m_nTfSize[0],
                                m_nTfSize[1], m_nTfSize[2]);
    }
    return 0;
}
