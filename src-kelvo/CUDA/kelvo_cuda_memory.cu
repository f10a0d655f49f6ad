// Device module state: allocation, upload and release of one shot.
// Element and byte counts are 64-bit throughout.
#include <array>

#include "CUDA/kelvo_cuda_state.h"

int g_nLastError = 0;

namespace {
// The module's own positive code last returned; cleared when a runtime
// error is taken, so that a runtime code of the same number is not taken
// for it.
int g_nOwnPositiveCode = 0;

int OwnCode(int code) {
    g_nOwnPositiveCode = code;
    return code;
}
}  // namespace

const char* CUDA_3DFD_OwnCodeText(int code) {
    switch (code) {
    case kCudaMissing:
        return "kelvoErrorMissingInput:\nA source cell array, a time-field cube of at least one cell, a "
               "component, a time-field kind or a depth-plane range the operation needs is missing or not "
               "valid.\n";
    case kCudaNoSamples:
        return "kelvoErrorNoSamples:\nThe seismogram has no traces or no samples.\n";
    case kCudaNoHostBuffer:
        return "kelvoErrorNoHostBuffer:\nNo host buffer was given for the 3D snapshot.\n";
    case kCudaNoComponent:
        return "kelvoErrorNoComponent:\nThe wavefield component is not allocated for the modelling method.\n";
    case kCudaNoSectionBuffer:
        return "kelvoErrorNoSectionBuffer:\nNo 2D snapshot buffer was allocated for this shot.\n";
    case kCudaEmptyCube:
        return "kelvoErrorEmptyCube:\nThe 3D snapshot cube has no cells.\n";
    case kCudaNaN:
        return "kelvoErrorNaN:\nThe data read back from the device hold a NaN or an infinity: the scheme is unstable.\n";
    case kCudaNoRelaxationArrays:
        if (g_nOwnPositiveCode == code)
            return "kelvoErrorNoRelaxationArrays:\nRelaxation mechanisms are in use, but their device arrays "
                   "were not allocated.\n";
        return nullptr;
    default:
        return nullptr;
    }
}

namespace kelvo_cuda {

TMesh3D a;
TMesh3DLocal a3cfg;
TMesh3DTime a3Time;
TimeCubes a3TimeAr[2];
TMesh3DSeis seis_h;
TMesh3DSeis* seis_d;
TMesh3DSignal sig_h;
TMesh3DOrthorombic ort_h;
TMesh3DOrthorombic* ort_d;
TMesh3DAnisotropic anis_h;
TMesh3DAnisotropic* anis_d;
TViscoM* pVisM;
TViscoG* pVisG;
TTauK* pFaultSlipTauK_d;
TPML3D pmlH;
TPML3D* pmlD;

int64_t PmlFaceCells(int face) {
    const int64_t n = a.nPML;
    if (face == 0)
        return n * a3cfg.ny * a3cfg.nz;
    if (face == 1)
        return n * a3cfg.nx * a3cfg.nz;
    return n * a3cfg.nx * a3cfg.ny;
}

namespace {

constexpr int64_t kMaxInt32 = 0x7fffffff;

// A runtime call's result, then the runtime's pending error: the first
// nonzero one is the operation's result.
int Check(int rc) {
    const int e = CheckError();
    if (e)
        return e;
    if (rc) {
        g_nLastError = rc;
        g_nOwnPositiveCode = 0;
    }
    return rc;
}

int Sync() { return Check(kcu::Synchronize()); }

template <class T>
int Alloc(T*& p, int64_t count) {
    void* q = nullptr;
    const int rc = kcu::Malloc(&q, (size_t)count * sizeof(T));
    p = static_cast<T*>(q);
    return Check(rc);
}

template <class T>
int Zero(T* p, int64_t count) {
    return Check(kcu::Memset(p, 0, (size_t)count * sizeof(T)));
}

template <class T>
int AllocZero(T*& p, int64_t count) {
    if (int rc = Alloc(p, count))
        return rc;
    return Zero(p, count);
}

template <class T>
int Upload(T* dst, const T* src, int64_t count) {
    return Check(kcu::CopyToDevice(dst, src, (size_t)count * sizeof(T)));
}

template <class T>
void Release(T*& p) {
    if (p)
        kcu::Free(p);
    p = nullptr;
}

// The nine orthorhombic array fields, in table order.
std::array<float**, 9> OrtArrays() {
    return {&ort_h.c11, &ort_h.c12, &ort_h.c13, &ort_h.c22, &ort_h.c23,
            &ort_h.c33, &ort_h.c44, &ort_h.c55, &ort_h.c66};
}

// Face (0 x, 1 y, 2 z) of CPML memory entries 36 to 113.
int MemoryEntryFace(int e) {
    static const signed char f[24] = {0, 0, 1, 1, 0, 0, 2, 2, 1, 1, 2, 2,
                                      1, 1, 2, 2, 0, 0, 2, 2, 0, 0, 1, 1};
    if (e < 60)
        return f[e - 36];
    return e < 78 ? 2 : (e < 96 ? 1 : 0);
}

}  // namespace

}  // namespace kelvo_cuda

using namespace kelvo_cuda;

int CheckError() {
    const int e = kcu::LastError();
    if (e) {
        g_nLastError = e;
        g_nOwnPositiveCode = 0;
    }
    return e;
}

int CUDA_3DFD_AllocateMemory(int nType, int nAbsorb, int nx, int ny, int nz, int nAddZ0,
                             int nzGlobal, int nViscoL, bool b2DSnap, bool bQ) {
    a = TMesh3D();
    a3cfg = TMesh3DLocal();
    a3Time = TMesh3DTime();
    pmlH = TPML3D();
    ort_h = TMesh3DOrthorombic();
    anis_h = TMesh3DAnisotropic();
    pmlD = nullptr;

    a3cfg.nType = nType;
    a3cfg.nAbsorb = nAbsorb;
    a3cfg.nx = nx;
    a3cfg.ny = ny;
    a3cfg.nz = nz;
    a3cfg.nAddZ0 = nAddZ0;
    a3cfg.nzGlobal = nzGlobal;
    a3Time.nAbsorb = nAbsorb;
    a3Time.nx = nx;
    a3Time.ny = ny;
    a3Time.nz = nz;
    a.nAbsorb = nAbsorb;
    a.nx = nx;
    a.ny = ny;
    a.nAddZ0 = nAddZ0;
    a.nzGlobal = nzGlobal;
    if (nx < 1 || ny < 1 || nz < 1)
        return -1;
    const int64_t n = GridCells();
    const METHODARRAYS need = MethodArrays(nType);

    int rc;
    if ((rc = Alloc(a.Vx, n)) || (rc = Alloc(a.Vy, n)) || (rc = Alloc(a.Vz, n)) ||
        (rc = Alloc(a.Txx, n)))
        return rc;
    if (need.pModulus && (rc = Alloc(a.pM, n)))
        return rc;
    if ((rc = Alloc(a.pB, n)))
        return rc;
    if (bQ && (rc = Alloc(a.pQ, n)))
        return rc;
    // The section buffer starts zeroed: a section that writes nothing must
    // not read back whatever the memory held.
    if (b2DSnap && (rc = AllocZero(a.p2D, (int64_t)(ny > nx ? ny : nx) * nz)))
        return rc;

    if (need.shearStress) {
        float** stress[5] = {&a.Tyy, &a.Tzz, &a.Txy, &a.Txz, &a.Tyz};
        for (float** s : stress)
            if ((rc = AllocZero(*s, n)))
                return rc;
        if (need.shearModulus && (rc = AllocZero(a.pMu, n)))
            return rc;
    }

    if (need.stiffness == kStiffnessOrtho) {
        if ((rc = Alloc(ort_d, 1)))
            return rc;
        for (float** p : OrtArrays())
            if ((rc = AllocZero(*p, n)))
                return rc;
        if ((rc = Upload(ort_d, &ort_h, 1)))
            return rc;
    }

    if ((rc = Sync()))
        return rc;
    if (need.stiffness == kStiffnessGeneral) {
        if ((rc = Alloc(anis_d, 1)))
            return rc;
        float* block = nullptr;
        if ((rc = Alloc(block, 21 * n)))
            return rc;
        anis_h.c[0] = block;  // the block is released through its first entry
        if ((rc = Zero(block, 21 * n)))
            return rc;
        for (int i = 0; i < 21; ++i)
            anis_h.c[i] = block + i * n;
        if ((rc = Upload(anis_d, &anis_h, 1)))
            return rc;
    }

    if ((rc = Sync()))
        return rc;
    a3cfg.nViscoL = 0;
    if (nViscoL > 0 && need.relaxation) {
        a3cfg.nViscoL = nViscoL;
        const int64_t records = n * nViscoL;
        if ((rc = AllocZero(pVisM, records)) || (rc = AllocZero(pVisG, records)))
            return rc;
    }

    if ((rc = Sync()))
        return rc;
    if ((rc = Zero(a.Vx, n)) || (rc = Zero(a.Vy, n)) || (rc = Zero(a.Vz, n)) ||
        (rc = Zero(a.Txx, n)))
        return rc;
    if (need.pModulus && (rc = Zero(a.pM, n)))
        return rc;
    if ((rc = Zero(a.pB, n)) || (rc = Sync()))
        return rc;

    a3Time.Vx = a.Vx;
    a3Time.Vy = a.Vy;
    a3Time.Vz = a.Vz;
    return 0;
}

int CUDA_3DFD_AllocateMemorySeismogram(int nSrc, uint64_t nTraces, uint64_t nSamples) {
    // The record keeps 32-bit counts: larger ones are refused.
    if (nTraces > (uint64_t)kMaxInt32 || nSamples > (uint64_t)kMaxInt32 || nSrc < 0)
        return -1;
    seis_h.nSamples = (int32_t)nSamples;
    seis_h.nTraces = (int32_t)nTraces;
    a.nSrc = nSrc;
    int rc;
    a.pSrc = nullptr;
    if (nSrc >= 2 && (rc = Alloc(a.pSrc, nSrc)))
        return rc;
    const int64_t c = (int64_t)nTraces * (int64_t)nSamples;
    if (c != 0) {
        if ((rc = Alloc(seis_h.pRcv, (int64_t)nTraces)) || (rc = Alloc(seis_h.pX, c)) ||
            (rc = Alloc(seis_h.pY, c)) || (rc = Alloc(seis_h.pZ, c)) ||
            (rc = Alloc(seis_h.pC, c)) || (rc = Sync()))
            return rc;
        if ((rc = Zero(seis_h.pRcv, (int64_t)nTraces)) || (rc = Zero(seis_h.pX, c)) ||
            (rc = Zero(seis_h.pY, c)) || (rc = Zero(seis_h.pZ, c)) || (rc = Zero(seis_h.pC, c)))
            return rc;
    } else {
        seis_h.pRcv = nullptr;
        seis_h.pX = seis_h.pY = seis_h.pZ = seis_h.pC = nullptr;
    }
    if ((rc = Alloc(seis_d, 1)) || (rc = Upload(seis_d, &seis_h, 1)))
        return rc;
    return Sync();
}

int CUDA_3DFD_LoadOrthorombicModel(const float* c11, const float* c12, const float* c13,
                                   const float* c22, const float* c23, const float* c33,
                                   const float* c44, const float* c55, const float* c66) {
    const int64_t n = GridCells();
    const float* src[9] = {c11, c12, c13, c22, c23, c33, c44, c55, c66};
    const std::array<float**, 9> dst = OrtArrays();
    for (int i = 0; i < 9; ++i)
        if (int rc = Upload(*dst[i], src[i], n))
            return rc;
    return Sync();
}

int CUDA_3DFD_LoadAnisotropicModel(const float* c11, const float* c12, const float* c13,
                                   const float* c14, const float* c15, const float* c16,
                                   const float* c22, const float* c23, const float* c24,
                                   const float* c25, const float* c26, const float* c33,
                                   const float* c34, const float* c35, const float* c36,
                                   const float* c44, const float* c45, const float* c46,
                                   const float* c55, const float* c56, const float* c66) {
    const int64_t n = GridCells();
    const float* src[21] = {c11, c12, c13, c14, c15, c16, c22, c23, c24, c25, c26,
                            c33, c34, c35, c36, c44, c45, c46, c55, c56, c66};
    for (int i = 0; i < 21; ++i)
        if (int rc = Upload(anis_h.c[i], src[i], n))
            return rc;
    return Sync();
}

int CUDA_3DFD_LoadPML(int nType, int nPML, const float* x0, const float* x1, const float* x2,
                      const float* x3, const float* x4, const float* x5, const float* x6,
                      const float* x7, const float* y0, const float* y1, const float* y2,
                      const float* y3, const float* y4, const float* y5, const float* y6,
                      const float* y7, const float* z0, const float* z1, const float* z2,
                      const float* z3, const float* z4, const float* z5, const float* z6,
                      const float* z7) {
    a.nPML = nPML;
    a3cfg.nType = nType;
    if (nPML == 0)
        return 0;
    if (nPML < 0)
        return -1;
    const float* prof[24] = {x0, x1, x2, x3, x4, x5, x6, x7, y0, y1, y2, y3,
                             y4, y5, y6, y7, z0, z1, z2, z3, z4, z5, z6, z7};
    int rc;
    if ((rc = Alloc(pmlD, 1)))
        return rc;
    pmlH = TPML3D();
    for (int face = 0; face < 3; ++face) {
        const int64_t s = PmlFaceCells(face);
        for (int e = 8 * face; e < 8 * face + 8; ++e)
            if ((rc = Alloc(pmlH.p[e], s)))
                return rc;
        for (int e = 24 + 4 * face; e < 28 + 4 * face; ++e)
            if ((rc = Alloc(pmlH.p[e], s)))
                return rc;
    }
    for (int e = 0; e < 24; ++e)
        if ((rc = Upload(pmlH.p[e], prof[e], PmlFaceCells(e / 8))))
            return rc;
    for (int e = 24; e < 36; ++e)
        if ((rc = Zero(pmlH.p[e], PmlFaceCells((e - 24) / 4))))
            return rc;
    // The memory arrays beyond the normal derivatives' twelve, in entry
    // order; entries 24 + i hold memory array i.
    const int memory = 24 + MethodArrays(nType).pmlMemory;
    for (int e = 36; e < memory; ++e)
        if ((rc = AllocZero(pmlH.p[e], PmlFaceCells(MemoryEntryFace(e)))))
            return rc;
    return Upload(pmlD, &pmlH, 1);
}

int CUDA_3DFD_LoadData(const float* M, const float* mu, const float* B, const float* Q,
                       const TViscoM* visco, int nSrcType, float dx, float dt, float kxx,
                       float kyy, float kzz, float kxy, float kxz, float kyz, int nSrc,
                       const C3DShotPoint* points, const uint64_t* receivers,
                       const float* signal, const float* sponge, const CShotTauK* tensors) {
    if (!points)
        return -1;
    sig_h = TMesh3DSignal{kxx, kyy, kzz, kxy, kxz, kyz};
    a3Time.fDx = dx;
    a3cfg.fDx = dx;
    a3cfg.fDt = dt;
    a3cfg.src = points[0];
    a3cfg.nSrcType = nSrcType;
    a3cfg.pSignal = signal;
    const int64_t n = GridCells();
    int rc;
    if (nSrc > 1) {
        // The cells go into the array sized by the seismogram allocation.
        if (nSrc != a.nSrc || !a.pSrc)
            return -1;
        if ((rc = Upload(a.pSrc, points, nSrc)))
            return rc;
    }
    // The engine's sponge table has kSpongeBorder entries; a wider border
    // reads no further (the kernels damp only within the table).
    const int64_t spongeLen = a.nAbsorb > 0 ? a.nAbsorb : 0;
    const int64_t spongeCopy = spongeLen < kSpongeBorder ? spongeLen : kSpongeBorder;
    // A repeated upload replaces the arrays of the previous one.
    Release(a.pSponge);
    if ((rc = AllocZero(a.pSponge, spongeLen)) || (rc = Upload(a.pSponge, sponge, spongeCopy)))
        return rc;
    const METHODARRAYS need = MethodArrays(a3cfg.nType);
    if (need.pModulus && (rc = Upload(a.pM, M, n)))
        return rc;
    if ((rc = Upload(a.pB, B, n)))
        return rc;
    if (need.shearModulus && (rc = Upload(a.pMu, mu, n)))
        return rc;
    if ((int64_t)seis_h.nTraces * seis_h.nSamples != 0) {
        if (!receivers)
            return -1;
        if ((rc = Upload(seis_h.pRcv, receivers, seis_h.nTraces)))
            return rc;
    }
    if (Q && a.pQ && (rc = Upload(a.pQ, Q, n)))
        return rc;
    bool tensorsUploaded = false;
    Release(pFaultSlipTauK_d);
    if (nSrcType == SOURCE_FAULT_SLIP && tensors && nSrc >= 1) {
        if ((rc = Alloc(pFaultSlipTauK_d, nSrc)) ||
            (rc = Check(kcu::CopyToDevice(pFaultSlipTauK_d, tensors, (size_t)nSrc * sizeof(TTauK)))))
            return rc;
        tensorsUploaded = true;
    }
    if (nSrcType == SOURCE_FAULT_SLIP && !tensorsUploaded)
        a3cfg.nSrcType = SOURCE_OMNI;
    if (a3cfg.nViscoL > 0) {
        if (!pVisM || !pVisG)
            return OwnCode(kCudaNoRelaxationArrays);
        if ((rc = Upload(pVisM, visco, n * a3cfg.nViscoL)))
            return rc;
    }
    return Sync();
}

int CUDA_3DFD_TimeFieldInit(int nFlags, int ntx, int nty, int ntz, float fStepX, float fStepY,
                            float fStepZ) {
    if (nFlags <= 0)
        return 0;
    a3Time.nFlags = nFlags;
    a3Time.ntx = ntx;
    a3Time.nty = nty;
    a3Time.ntz = ntz;
    a3Time.fStepX = fStepX;
    a3Time.fStepY = fStepY;
    a3Time.fStepZ = fStepZ;
    if (ntx < 1 || nty < 1 || ntz < 1)
        return -1;
    const int64_t cells = (int64_t)ntx * nty * ntz;
    for (int k = 0; k < 2; ++k) {
        TimeCubes& t = a3TimeAr[k];
        if (!(nFlags & (1 << k))) {
            t.pMax = t.pTime = nullptr;
            continue;
        }
        int rc;
        if ((rc = Alloc(t.pTime, cells)) || (rc = Sync()) || (rc = Alloc(t.pMax, cells)) ||
            (rc = Sync()) || (rc = Zero(t.pTime, cells)) || (rc = Zero(t.pMax, cells)))
            return rc;
    }
    return 0;
}

int CUDA_3DFD_FreeMemory(bool bModel, bool bWave, bool bSeis, bool bTime, bool b2D) {
    if (bWave) {
        Release(a.Vx);
        Release(a.Vy);
        Release(a.Vz);
        Release(a.Txx);
        Release(a.Tyy);
        Release(a.Tzz);
        Release(a.Txy);
        Release(a.Txz);
        Release(a.Tyz);
        Release(pVisG);
        a3Time.Vx = a3Time.Vy = a3Time.Vz = nullptr;
    }
    if (bModel) {
        Release(a.pM);
        Release(a.pMu);
        Release(a.pB);
        Release(a.pQ);
        Release(a.pSponge);
        for (float** p : OrtArrays())
            Release(*p);
        Release(ort_d);
        Release(anis_h.c[0]);
        for (float*& p : anis_h.c)
            p = nullptr;
        Release(anis_d);
        Release(pVisM);
        Release(pFaultSlipTauK_d);
    }
    if (bSeis) {
        Release(seis_d);
        Release(seis_h.pRcv);
        Release(a.pSrc);
        Release(seis_h.pX);
        Release(seis_h.pY);
        Release(seis_h.pZ);
        Release(seis_h.pC);
    }
    if (b2D)
        Release(a.p2D);
    if (bTime)
        for (TimeCubes& t : a3TimeAr) {
            Release(t.pMax);
            Release(t.pTime);
        }
    if (bWave)
        CUDA_3DFD_FreePML();
    return 0;
}

int CUDA_3DFD_FreePML() {
    for (float*& p : pmlH.p)
        Release(p);
    Release(pmlD);
    return 0;
}
