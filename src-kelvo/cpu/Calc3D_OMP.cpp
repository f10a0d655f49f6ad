// CPU back-end object: construction, release, per-shot reset and the views
// the kernels work on.
#include "cpu/Calc3D_OMP.h"

#include <algorithm>

// Prepares the host arrays of one shot for the CPU kernels and hands them over as views. LoadModel
// runs once the arrays exist and the model and relaxation records are filled in: it builds the
// relaxation table, zeroes the wavefields, memory variables and seismograms, and marks the surface
// rows. MakeFrame, MakeFields and MakeMaterial then copy pointers into small records that own
// nothing, so a view has to be made again after FreeMemory, a new allocation or another LoadModel.
CCalc3D_OMP::CCalc3D_OMP(CKelvoAppSettings& app) : CCalc3D(app) { m_pScratch = nullptr; }

CCalc3D_OMP::~CCalc3D_OMP() {
    FreeMemory(true, true, true, true, true);
    m_fpBigSeis.reset();
}

namespace {

// n is the length of the whole array, not of one plane. Slice z covers [n*z/np, n*(z+1)/np), so 10
// elements over 4 planes split into 2, 3, 2 and 3, with none missed or written twice.
void Clear(float* p, uint64_t n, int planes) {
    if (!p || n == 0)
        return;
    const int np = std::max(planes, 1);
#pragma omp parallel for schedule(static)
    for (int z = 0; z < np; ++z)
        std::fill(p + n * (uint64_t)z / np, p + n * (uint64_t)(z + 1) / np, 0.0f);
}

}  // namespace

int CCalc3D_OMP::LoadModel() {
    if (!m_pVx || !m_pVy || !m_pVz || !m_pTxx)
        return 0;
    // The records are final for the shot now; without a table (too many
    // distinct sets) the cells read their own.
    kcpu::build_relax_table(reinterpret_cast<const float*>(m_pVisco), m_nViscoL, (float)m_dDt,
                            (int64_t)m_nNx * m_nNy, m_nNz, m_pRelaxIndex, m_RelaxTable);
    const uint64_t cells = Cells();
    for (float* p : {m_pVx, m_pVy, m_pVz, m_pTxx, m_pTyy, m_pTzz, m_pTxy, m_pTxz, m_pTyz})
        Clear(p, cells, m_nNz);
    Clear(m_pViscoMem, cells * 6 * (uint64_t)std::max(m_nViscoL, 0), m_nNz);
    // Emptied first, so that without a buoyancy array MakeMaterial passes null instead of the
    // flags of the previous shot.
    m_vSurfaceRows.clear();
    if (m_pDensity) {
        m_vSurfaceRows.resize((size_t)m_nNz * m_nNy);
        kcpu::mark_surface_rows(m_pDensity, m_nNx, m_nNy, m_nNz, m_vSurfaceRows.data());
    }
    // With the big-seismogram file open the arrays hold one sample per receiver, otherwise whole
    // traces: 100 receivers with 2000 samples mean 100 or 200000 floats per component.
    const uint64_t seis = m_fpBigSeis ? Receivers() : Receivers() * m_nTraceLen;
    for (float* p : {m_pSeisX, m_pSeisY, m_pSeisZ, m_pSeisC})
        Clear(p, seis, 1);
    if (m_bPML) {
        const uint64_t face[3] = {m_nPmlCellsX, m_nPmlCellsY, m_nPmlCellsZ};
        for (int i = 0; i < kcpu::kPsiCount; ++i)
            if (m_pPsi[i])
                Clear(m_pPsi[i], face[kcpu::psi_face(i)], m_nNz);
    }
    return 0;
}

static_assert(kcpu::kSpongeSize == sizeof(CCalc3D::m_fSponge) / sizeof(CCalc3D::m_fSponge[0]),
              "the kernels read the whole sponge table");

kcpu::Frame CCalc3D_OMP::MakeFrame() const {
    kcpu::Frame f;
    f.nx = m_nNx;
    f.ny = m_nNy;
    f.nz = m_nNz;
    f.z0Global = m_nZ0Global;
    f.nzGlobal = m_nNzGlobal;
    f.half = m_nHalf;
    f.pml = m_nPml;
    // The kernels get the table of kSpongeSize factors with this width, so a wider border is cut
    // to the entries that exist.
    f.border = std::min(m_nBorder, kcpu::kSpongeSize);
    f.pmlOn = m_bPML;
    f.sponge = m_fSponge;
    // Eight profiles per face, in the order of kcpu::PmlFace.
    for (int a = 0; a < 3; ++a) {
        float* CCalc3D::*const* p = kPmlProfiles + 8 * a;
        f.face[a] = {this->*p[0], this->*p[1], this->*p[2], this->*p[3],
                     this->*p[4], this->*p[5], this->*p[6], this->*p[7]};
    }
    f.psi = m_pPsi;
    return f;
}

kcpu::Fields CCalc3D_OMP::MakeFields() const {
    kcpu::Fields w;
    w.vx = m_pVx;
    w.vy = m_pVy;
    w.vz = m_pVz;
    w.txx = m_pTxx;
    w.tyy = m_pTyy;
    w.tzz = m_pTzz;
    w.txy = m_pTxy;
    w.txz = m_pTxz;
    w.tyz = m_pTyz;
    return w;
}

kcpu::Material CCalc3D_OMP::MakeMaterial() const {
    kcpu::Material m;
    m.b = m_pDensity;
    m.M = m_pVp;
    m.mu = m_pVs;
    m.Q = m_pQ;
    m.visco = reinterpret_cast<const float*>(m_pVisco);
    m.viscoMem = m_pViscoMem;
    m.surfaceRows = m_vSurfaceRows.empty() ? nullptr : m_vSurfaceRows.data();
    m.L = m_nViscoL;
    m.suppressSV = m_bSuppressSV;
    m.svFactor = m_fSvFactor;
    m.dt = (float)m_dDt;
    kcpu::attach_relax_table(m, m_RelaxTable, m_pRelaxIndex);
    return m;
}
