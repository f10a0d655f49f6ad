// Memory of the CPU back-end: estimate, report, allocation and release.
#include <unistd.h>

#include <algorithm>
#include <new>

#include "cpu/Calc3D_OMP.h"
#include "cpu/huge_pages.h"
#include "cpu/psi_layout.h"
#include "foundation/console.h"
#include "foundation/os_utils.h"

namespace {

// Decides whether a shot fits in host memory, allocates its arrays and later releases them.
// AllocateMemory frees the previous shot, sizes the CPML faces, compares the total of
// EstimateMemory with the available memory and the configured limit, and only then allocates;
// AllocZeroed zeroes each array by depth slices. FreeMemory returns the arrays by group. Estimate,
// allocation and release each list the arrays separately, so a new array has to be entered in all
// three.
constexpr double kMB = 1048576.0;

void Release(float*& p) {
    delete[] p;
    p = nullptr;
}

// Counterpart of kcpu::alloc_spread. An array allocated with the spread flag must come here and a
// plain one must go to Release; both null the pointer, so a repeated FreeMemory finds nothing to
// free.
void ReleaseSpread(float*& p) {
    kcpu::free_spread(p);
    p = nullptr;
}

// Counts the two low bits, one per time-field kind: 3 gives 2, 2 gives 1. Higher bits are ignored,
// as in the allocation loop over k < 2.
int BitCount2(int v) { return (v & 1) + ((v >> 1) & 1); }

// The methods' CPML memory counts are the slots of the CPU's table.
static_assert(MethodArrays(METHOD_ACOUSTIC).pmlMemory == kcpu::kPsiAcousticCount &&
                  MethodArrays(METHOD_ELASTIC).pmlMemory == kcpu::kPsiElasticCount &&
                  MethodArrays(METHOD_ORTHORHOMBIC).pmlMemory == kcpu::kPsiElasticCount &&
                  MethodArrays(METHOD_ANISOTROPIC).pmlMemory == kcpu::kPsiCount,
              "CPML memory counts");

}  // namespace

// The first factor is widened so that the products are formed in 64 bits. FreeMemory zeroes these
// sizes along with the wavefields, so AllocateMemory has to call this after the release and before
// it sizes the memory arrays.
void CCalc3D_OMP::ComputePmlCells() {
    m_nPmlCellsX = (uint64_t)m_nNy * m_nNz * m_nPml;
    m_nPmlCellsY = (uint64_t)m_nNx * m_nNz * m_nPml;
    m_nPmlCellsZ = (uint64_t)m_nNx * m_nNy * m_nPml;
}

CpuMemoryEstimate CCalc3D_OMP::EstimateMemory() const {
    CpuMemoryEstimate e;
    const int method = m_pApp->m_nMethod;
    const int L = m_nViscoL;
    const double cells = (double)m_nNx * m_nNy * m_nNz;
    // Four bytes per cell: a grid of 500 x 400 x 300 cells takes 240,000,000 bytes, or about 228.9
    // MB. The arithmetic is in double, so large grids do not overflow it.
    e.cellMB = cells * 4 / kMB;
    // Every array AllocateMemory makes, counted by what it really holds.
    const METHODARRAYS need = MethodArrays(method);
    // Starts from two grids for every method plus the stiffness arrays. The S velocity is added
    // when the method needs it, the quality and anisotropy grids only when their model strings are
    // not empty.
    e.nModel = 2 + need.stiffness;
    if (!(m_pApp->m_strModelQ.GetLength() == 0))
        e.nModel += 1;
    if (need.sVelocity)
        e.nModel += 1;
    if (need.anisotropy)
        for (const CString* s : {&m_pApp->m_strAnisEpsilon, &m_pApp->m_strAnisDelta,
                                 &m_pApp->m_strAnisGamma, &m_pApp->m_strAnisAzimuth,
                                 &m_pApp->m_strAnisPhi})
            e.nModel += (s->GetLength() == 0) ? 0 : 1;
    // Nine is three velocities and six stresses; four is three velocities and Txx alone. The
    // wavefield loops of AllocateMemory follow the same flag.
    e.nParticle = need.shearStress ? 9 : 4;
    // The spread arrays (buoyancy, stiffness, wavefields) take a little
    // slack each.
    const double slackMB = kcpu::kSpreadSlack / kMB;
    e.model = e.nModel * e.cellMB + (1 + need.stiffness) * slackMB;
    e.particle = e.nParticle * (e.cellMB + slackMB);
    // Of the nine floats per cell and mechanism, six are the memory variables of m_pViscoMem. Two
    // mechanisms therefore cost as much as 18 grids.
    e.visco = L > 0 ? 9.0 * L * e.cellMB : 0.0;
    e.relaxIndex = L > 0 ? cells * 2 / kMB : 0.0;
    const double nrec = (double)Receivers(), nt = (double)m_nTraceLen;
    // Sixteen bytes are one float for each of four components. For 1000 receivers and 5000 samples
    // the big mode keeps 16,000 bytes during the time loop and needs about 19.1 MB to read one
    // component back; the normal mode holds about 76.3 MB throughout.
    if (m_pApp->m_bBigSeismogram) {
        e.seismogram = nrec * 16 / kMB;
        e.readBack = nrec * nt * 4 / kMB;
    } else {
        e.seismogram = nrec * nt * 16 / kMB;
    }
    const double nodes = (double)m_nTfSize[0] * m_nTfSize[1] * m_nTfSize[2];
    // The factor 2 stands for the time cube and the maximum cube of each selected kind.
    e.timeField = BitCount2(m_nTimeFieldType) * 2.0 * nodes * 4 / kMB;
    e.scratch = (double)std::max(m_nNx, m_nNy) * m_nNz * 4 / kMB;
    if (m_bPML) {
        const double faces = (double)m_nNy * m_nNz * m_nPml + (double)m_nNx * m_nNz * m_nPml +
                             (double)m_nNx * m_nNy * m_nPml;
        // 8 profiles per face, and a third of the method's memory arrays.
        const double perFace = 8 + need.pmlMemory / 3;
        // The three faces are summed first, so perFace is an average per face. The division by
        // three is an integer one: the figure is exact only while the method's memory arrays are a
        // multiple of three, shared equally among the faces.
        e.pml = faces * perFace * 4 / kMB;
    }
    // The read-back buffer of Big Seismogram mode exists only after the
    // model and wavefields have been released.
    const double loop = e.model + e.particle + e.visco + e.seismogram + e.timeField + e.scratch + e.pml +
                        e.relaxIndex;
    // Seismograms, time cubes and the scratch plane outlive the model and wavefields, so they
    // count in both phases.
    const double saving = e.seismogram + e.timeField + e.scratch + e.readBack;
    // The phases do not overlap, so the larger one decides: a loop of 3000 MB and a saving phase
    // of 4010 MB need 4010 MB, not 7010.
    e.total = std::max(loop, saving);
    return e;
}

double CCalc3D_OMP::AvailableMemoryMB() const {
    return os::AvailableMemoryMB(m_pApp->m_nHostMemoryGB);
}

// Figures are rounded to whole MB, so a small term can show as 0 and still be part of the total.
// The model and particle sums include the slack of the spread arrays and can exceed count times
// grid size slightly.
void CCalc3D_OMP::PrintMemoryReport(const CpuMemoryEstimate& e, double avail) const {
    const int L = m_nViscoL;
    u_LinePrint(" Memory ");
    u_Print("Model grids (x,y,z)=(%dx%dx%d) %dx%1.2f MB = %1.0f MB.\n", m_nNx, m_nNy, m_nNz,
            e.nModel, e.cellMB, e.model);
    u_Print("Particle components (x,y,z)=(%dx%dx%d) %dx%1.2f MB = %1.0f MB.\n", m_nNx, m_nNy,
            m_nNz, e.nParticle, e.cellMB, e.particle);
    if (L > 0)
        u_Print("Visco-elastic components, L=%d, %dx%1.2f MB = %1.0f MB.\n", L, 9 * L, e.cellMB,
                e.visco);
    const int nrec = (int)Receivers();
    if (e.seismogram > 0) {
        if (m_pApp->m_bBigSeismogram)
            u_Print("Seismogram (n)=(%d) %dx%1.2f MB = %1.0f MB.\n", nrec, 4, nrec * 4 / kMB,
                    e.seismogram);
        else
            u_Print("Seismogram (n,t)=(%dx%d) %dx%1.2f MB = %1.0f MB.\n", nrec, (int)m_nTraceLen, 4,
                    (double)nrec * m_nTraceLen * 4 / kMB, e.seismogram);
    }
    if (e.timeField > 0)
        u_Print("Time Field Grids %1.0f MB.\n", e.timeField);
    // The additional grids: the scratch planes and the relaxation index.
    if (e.scratch + e.relaxIndex > 0)
        u_Print("Additioal Grids %1.0f MB.\n", e.scratch + e.relaxIndex);
    if (e.pml > 0)
        u_Print("PML Grids = %1.0f MB\n", e.pml);
    if (m_pApp->m_nHostMemoryGB > 0)
        u_Print("Total Required = %1.0f MB, Available = %1.0f MB (Configured)\n", e.total, avail);
    else
        u_Print("Total Required = %1.0f MB, Available = %1.0f MB\n", e.total, avail);
    u_Line();
    u_Print("\n");
}

namespace {

// Zeroes the n elements of p, first touched by the same static split over
// planes as the updates.
template <class T>
void FirstTouchZero(T* p, uint64_t n, int planes) {
    // The advice has to come before the first write, because the system chooses the page size when
    // a page is first touched.
    kcpu::advise_huge_pages(p, n * sizeof(T));
    const int np = std::max(planes, 1);
#pragma omp parallel for schedule(static)
    for (int z = 0; z < np; ++z) {
        // When n is a multiple of the plane count, slice z is exactly plane z: 6000 elements over
        // 100 planes give 60 elements starting at 60*z. Each thread then first touches the planes
        // it later updates.
        const uint64_t b = n * (uint64_t)z / np, e = n * (uint64_t)(z + 1) / np;
        std::fill(p + b, p + e, T(0));
    }
}

}  // namespace

// Overwrites p without freeing it, so the caller must have released the old array. A length of
// zero counts as success and leaves p null; a null from either allocator gives false.
bool CCalc3D_OMP::AllocZeroed(float*& p, uint64_t n, int planes, bool spread) {
    p = nullptr;
    if (n == 0)
        return true;
    p = spread ? kcpu::alloc_spread(n) : new (std::nothrow) float[n];
    if (!p)
        return false;
    FirstTouchZero(p, n, planes);
    return true;
}

bool CCalc3D_OMP::AllocZeroed(uint16_t*& p, uint64_t n, int planes) {
    p = n ? new (std::nothrow) uint16_t[n] : nullptr;
    if (p)
        FirstTouchZero(p, n, planes);
    return p || n == 0;
}

// Returns 0 on success or after an estimate, 1 when memory is short or an allocation fails, and 2
// above the configured limit. An estimate keeps the current arrays. After a failed allocation the
// arrays already obtained stay until the next FreeMemory, which the next allocation and the
// destructor both call.
int CCalc3D_OMP::AllocateMemory(bool bEstimateOnly, bool bQuiet) {
    if (!bEstimateOnly)
        FreeMemory(true, true, true, true, true);
    if (m_bPML)
        ComputePmlCells();
    const CpuMemoryEstimate e = EstimateMemory();
    const double avail = AvailableMemoryMB();
    if (!bQuiet)
        PrintMemoryReport(e, avail);
    if (bEstimateOnly) {
        m_pApp->m_dMemAvailMB = avail;
        m_pApp->m_dMemNeededMB = e.total;
        return 0;
    }
    // A shot that does not fit is refused before anything is allocated: the
    // system would kill the process part way through instead.
    if (e.total > avail) {
        u_Error("Error! Not enough memory the on computer. Requested %g MB, but only %g MB is available.\n",
                e.total, avail);
        return 1;
    }
    // The limit is checked before anything is allocated.
    if (m_pApp->m_nMemoryLimit > 0 && (double)m_pApp->m_nMemoryLimit < (double)(int64_t)e.total) {
        // The total is cut to whole MB before the comparison: with a limit of 4000, a need of
        // 4000.7 MB passes and 4001 MB stops here. A limit of 0 or less switches the check off.
        u_Print("Error! Required memory exceeds %d MB. Compuataion stops.\n", m_pApp->m_nMemoryLimit);
        return 2;
    }
    m_bSnapClipWarned = false;
    const METHODARRAYS need = MethodArrays(m_pApp->m_nMethod);
    const int L = m_nViscoL;
    const uint64_t cells = Cells();
    const int nz = m_nNz;
    // Lets the shared model set-up allocate through this class. The set-up chooses the spread flag
    // for its arrays, and that choice must agree with the release call FreeMemory uses for each of
    // them.
    const ArrayAlloc alloc = [this](float*& p, uint64_t n, int planes, bool spread) {
        return AllocZeroed(p, n, planes, spread);
    };
    // Spread: the buoyancy, the wavefields and the stiffness arrays, which
    // the shared model set-up never frees.
    bool ok = AllocateModelArrays(alloc);
    // From here on "ok &&" skips every further allocation after the first failure; the skipped
    // pointers remain null from the release at the start.
    if (L > 0)
        ok = ok && AllocZeroed(m_pViscoMem, cells * 6 * L, nz) &&
             AllocZeroed(m_pRelaxIndex, cells, nz);
    ok = ok && AllocZeroed(m_pScratch, (uint64_t)std::max(m_nNx, m_nNy) * m_nNz, nz);
    for (float** p : {&m_pVx, &m_pVy, &m_pVz, &m_pTxx})
        ok = ok && AllocZeroed(*p, cells, nz, true);
    if (need.shearStress)
        for (float** p : {&m_pTyy, &m_pTzz, &m_pTxy, &m_pTxz, &m_pTyz})
            ok = ok && AllocZeroed(*p, cells, nz, true);
    const uint64_t nodes = (uint64_t)m_nTfSize[0] * m_nTfSize[1] * m_nTfSize[2];
    for (int k = 0; k < 2; ++k)
        if (m_nTimeFieldType & (1 << k))
            ok = ok && AllocZeroed(m_pTfTime[k], nodes, m_nTfSize[2]) &&
                 AllocZeroed(m_pTfMax[k], nodes, m_nTfSize[2]);
    if (m_bPML) {
        ok = ok && AllocatePmlProfiles(alloc);
        const uint64_t face[3] = {m_nPmlCellsX, m_nPmlCellsY, m_nPmlCellsZ};
        // The x and y faces run through the full depth, the z face only through the m_nPml layers,
        // so its slices are split over those.
        const int facePlanes[3] = {nz, nz, m_nPml};
        // Slots are filled from 0 up to the method's count. The others stay null, which is how
        // LoadModel knows to pass over them.
        for (int i = 0; i < need.pmlMemory; ++i) {
            const int a = kcpu::psi_face(i);
            ok = ok && AllocZeroed(m_pPsi[i], face[a], facePlanes[a]);
        }
    }
    if (!ok) {
        u_Print("Error! Not enough memory. Please, try to increase spatial steps.\n");
        return 1;
    }
    return 0;
}

// Each flag releases one group. The relaxation index and table go with the model, while the
// relaxation memory and all CPML arrays go with the wavefields.
int CCalc3D_OMP::FreeMemory(bool bModel, bool bWaves, bool bSeis, bool bTime, bool bPlane) {
    if (bModel) {
        for (float** p : {&m_pVp, &m_pQ, &m_pVs, &m_pEpsilon, &m_pDelta, &m_pGamma,
                          &m_pAngleAzimuth, &m_pAnglePhi})
            Release(*p);
        ReleaseSpread(m_pDensity);
        for (float* CCalc3D::*c : kStiffnessArrays)
            ReleaseSpread(this->*c);
        // The cast gives delete[] the element type float, which must be the type the records were
        // allocated with.
        delete[] reinterpret_cast<float*>(m_pVisco);
        m_pVisco = nullptr;
        delete[] m_pRelaxIndex;
        m_pRelaxIndex = nullptr;
        // The table and the index describe the same records, so both go together and LoadModel
        // builds them again for the next shot.
        m_RelaxTable = kcpu::RelaxTable();
    }
    if (bWaves) {
        for (float** p : {&m_pVx, &m_pVy, &m_pVz, &m_pTxx, &m_pTyy, &m_pTzz, &m_pTxy, &m_pTxz,
                          &m_pTyz})
            ReleaseSpread(*p);
        Release(m_pViscoMem);
        for (float* CCalc3D::*profile : kPmlProfiles)
            Release(this->*profile);
        m_nPmlCellsX = m_nPmlCellsY = m_nPmlCellsZ = 0;
        for (float*& p : m_pPsi)
            Release(p);
    }
    if (bSeis)
        for (float** p : {&m_pSeisReadBack, &m_pSeisX, &m_pSeisY, &m_pSeisZ, &m_pSeisC})
            Release(*p);
    if (bTime)
        for (int k = 0; k < 2; ++k) {
            Release(m_pTfTime[k]);
            Release(m_pTfMax[k]);
        }
    if (bPlane)
        Release(m_pScratch);
    return 0;
}
