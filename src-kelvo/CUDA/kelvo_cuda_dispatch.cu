// Device module dispatch: the half-steps, source injection, recording,
// time fields and the read-back of results. Each operation picks a kernel,
// sets its launch geometry, launches it on the default stream and reports
// the runtime's error, if any.
#include "CUDA/kelvo_cuda_state.h"
#include "CUDA/kernels_aniso.cuh"
#include "CUDA/kernels_io.cuh"

using namespace kelvo_cuda;

namespace {

// The first failing check, or 0.
int SyncCheck() {
    kcu::Synchronize();
    return CheckError();
}

// The arrays and scale of a read-back component.
struct Component {
    float *u1, *u2, *u3;
    float k;
};

Component SnapshotComponent(char component, bool cube) {
    switch (component) {
    case 'X':
        return {a.Vx, nullptr, nullptr, kdev::const_K_U};
    case 'Y':
        return {a.Vy, nullptr, nullptr, kdev::const_K_U};
    case 'C':
        // An acoustic run has the pressure alone.
        return a.Tyy && a.Tzz ? Component{a.Txx, a.Tyy, a.Tzz, 1.0f}
                              : Component{a.Txx, nullptr, nullptr, 1.0f};
    default:
        break;
    }
    if (cube && component >= '0' && component <= '5') {
        float* const t[6] = {a.Txx, a.Tyy, a.Tzz, a.Txy, a.Txz, a.Tyz};
        return {t[component - '0'], nullptr, nullptr, 1.0f};
    }
    return {a.Vz, nullptr, nullptr, kdev::const_K_U};
}

// The first NaN of n values ends the scan with the instability code.
int ScanNaN(const float* p, int64_t n) {
    for (int64_t i = 0; i < n; ++i)
        if (p[i] != p[i])
            return kCudaNaN;
    return 0;
}

// Component of a depth-plane code (1 Vx ... 9 Tyz), null when unknown.
float* PlaneComponent(int code) {
    float* const f[9] = {a.Vx, a.Vy, a.Vz, a.Tzz, a.Txx, a.Tyy, a.Txy, a.Txz, a.Tyz};
    return code >= 1 && code <= 9 ? f[code - 1] : nullptr;
}

// The planes zFirst..zLast of a component: false when the code, the
// component or the range is not valid for the grid.
bool PlaneRange(int code, int zFirst, int zLast, float*& u, int64_t& offset, int64_t& count) {
    u = PlaneComponent(code);
    if (!u || zFirst < 0 || zLast < zFirst || zLast >= a3cfg.nz)
        return false;
    const int64_t plane = (int64_t)a3cfg.nx * a3cfg.ny;
    offset = zFirst * plane;
    count = (int64_t)(zLast - zFirst + 1) * plane;
    return true;
}

}  // namespace

int CUDA_3DFD_ModelStep(bool bU, bool bSuppressSV, int z0, int y0, int x0, int z1, int y1, int x1,
                        float fShear) {
    z0 = z0 < 2 ? 2 : z0;
    y0 = y0 < 2 ? 2 : y0;
    x0 = x0 < 2 ? 2 : x0;
    z1 = z1 > a3cfg.nz - 3 ? a3cfg.nz - 3 : z1;
    y1 = y1 > a3cfg.ny - 3 ? a3cfg.ny - 3 : y1;
    x1 = x1 > a3cfg.nx - 3 ? a3cfg.nx - 3 : x1;
    a.z0 = (uint32_t)z0;
    a.y0 = (uint32_t)y0;
    a.x0 = (uint32_t)x0;
    a.x1 = x1;
    a.y1 = y1;
    a.z1 = z1;
    a.fShear = fShear;
    const int64_t cz = (int64_t)z1 - z0 + 1, cy = (int64_t)y1 - y0 + 1, cx = (int64_t)x1 - x0 + 1;
    // An empty box has nothing to update.
    if (cz <= 0 || cy <= 0 || cx <= 0)
        return 0;
    const kcu::Dim block(8, 8, 8);
    const kcu::Dim grid(kcu::Blocks(cx, 8), kcu::Blocks(cy, 8), kcu::Blocks(cz, 8));
    const bool pml = a.nPML != 0;
    const int L = a3cfg.nViscoL;
    const bool sw = !bSuppressSV;
    const float fdt = a3cfg.fDt;
    const int type = a3cfg.nType;
    if (type == 101) {
        if (bU) {
            if (pml)
                KCU_LAUNCH(CUDA_ACO3D_Kernel_U_PML, grid, block, a, pmlD);
            else
                KCU_LAUNCH(CUDA_ACO3D_Kernel_U, grid, block, a);
        } else {
            if (pml)
                KCU_LAUNCH(CUDA_ACO3D_Kernel_Tau_PML, grid, block, a, pmlD);
            else
                KCU_LAUNCH(CUDA_ACO3D_Kernel_Tau, grid, block, a);
        }
    } else if (type >= 102 && type <= 104 && bU) {
        if (sw) {
            if (pml)
                KCU_LAUNCH(CUDA_ELA3D_Kernel_U_SW_PML, grid, block, a, pmlD);
            else
                KCU_LAUNCH(CUDA_ELA3D_Kernel_U_SW, grid, block, a);
        } else {
            if (pml)
                KCU_LAUNCH(CUDA_ELA3D_Kernel_U_PML, grid, block, a, pmlD);
            else
                KCU_LAUNCH(CUDA_ELA3D_Kernel_U, grid, block, a);
        }
    } else if (type == 102) {
        if (L > 0) {
            if (pml)
                KCU_LAUNCH(CUDA_ELA3D_Kernel_Tau_Visco_PML, grid, block, a, pmlD, pVisM, pVisG,
                           fdt, L, sw);
            else
                KCU_LAUNCH(CUDA_ELA3D_Kernel_Tau_Visco, grid, block, a, pVisM, pVisG, fdt, L, sw);
        } else if (sw) {
            if (pml)
                KCU_LAUNCH(CUDA_ELA3D_Kernel_Tau_SW_PML, grid, block, a, pmlD);
            else
                KCU_LAUNCH(CUDA_ELA3D_Kernel_Tau_SW, grid, block, a);
        } else {
            if (pml)
                KCU_LAUNCH(CUDA_ELA3D_Kernel_Tau_PML, grid, block, a, pmlD);
            else
                KCU_LAUNCH(CUDA_ELA3D_Kernel_Tau, grid, block, a);
        }
    } else if (type == 103) {
        if (L > 0) {
            if (pml)
                KCU_LAUNCH(CUDA_ORT3D_Kernel_Tau_Visco_PML, grid, block, a, ort_d, pmlD, pVisM,
                           pVisG, fdt, L, sw);
            else
                KCU_LAUNCH(CUDA_ORT3D_Kernel_Tau_Visco, grid, block, a, ort_d, pVisM, pVisG, fdt,
                           L, sw);
        } else if (sw) {
            if (pml)
                KCU_LAUNCH(CUDA_ORT3D_Kernel_Tau_SW_PML, grid, block, a, ort_d, pmlD);
            else
                KCU_LAUNCH(CUDA_ORT3D_Kernel_Tau_SW, grid, block, a, ort_d);
        } else {
            if (pml)
                KCU_LAUNCH(CUDA_ORT3D_Kernel_Tau_PML, grid, block, a, ort_d, pmlD);
            else
                KCU_LAUNCH(CUDA_ORT3D_Kernel_Tau, grid, block, a, ort_d);
        }
    } else if (type == 104) {
        // Without relaxation mechanisms the kernels get no records.
        TViscoM* m = L > 0 ? pVisM : nullptr;
        if (pml)
            KCU_LAUNCH(CUDA_ANIS3D_Kernel_Tau_PML, grid, block, a, anis_d, pmlD, m, pVisG, fdt, L,
                       sw);
        else
            KCU_LAUNCH(CUDA_ANIS3D_Kernel_Tau, grid, block, a, anis_d, m, pVisG, fdt, L, sw);
    }
    return SyncCheck();
}

int CUDA_3DFD_ApplySignal(int64_t step) {
    const int type = a3cfg.nType;
    if (type < 101)
        return SyncCheck();
    if (!a3cfg.pSignal || step < 0)
        return -1;
    const bool many = a.nSrc >= 2;
    const kcu::Dim block(many ? 64 : 1);
    const kcu::Dim grid(many ? (unsigned)(a.nSrc / 64 + 1) : 1u);
    const float v = a3cfg.pSignal[step];
    const C3DShotPoint src = a3cfg.src;
    const int st = a3cfg.nSrcType;
    if (type == 101) {
        if (st == 1)
            KCU_LAUNCH(CUDA_3DFD_Kernel_ApplySigMonX, grid, block, a, src, v);
        else if (st == 2)
            KCU_LAUNCH(CUDA_3DFD_Kernel_ApplySigMonY, grid, block, a, src, v);
        else if (st == 3)
            KCU_LAUNCH(CUDA_3DFD_Kernel_ApplySigMonZ, grid, block, a, src, v);
        else if (st == 7)
            KCU_LAUNCH(CUDA_ACO3D_Kernel_ApplySigOmniRicker, grid, block, a, src, v);
        else
            KCU_LAUNCH(CUDA_ACO3D_Kernel_ApplySigOmni, grid, block, a, src, v);
    } else {
        switch (st) {
        case 1:
            KCU_LAUNCH(CUDA_3DFD_Kernel_ApplySigMonX, grid, block, a, src, v);
            break;
        case 2:
            KCU_LAUNCH(CUDA_3DFD_Kernel_ApplySigMonY, grid, block, a, src, v);
            break;
        case 3:
            KCU_LAUNCH(CUDA_3DFD_Kernel_ApplySigMonZ, grid, block, a, src, v);
            break;
        case 4:
            KCU_LAUNCH(CUDA_ELA3D_Kernel_ApplySigDipX, grid, block, a, src, v);
            break;
        case 5:
            KCU_LAUNCH(CUDA_ELA3D_Kernel_ApplySigDipY, grid, block, a, src, v);
            break;
        case 6:
            KCU_LAUNCH(CUDA_ELA3D_Kernel_ApplySigDipZ, grid, block, a, src, v);
            break;
        case 8:
            KCU_LAUNCH(CUDA_3DFD_Kernel_ApplySigDoubleCouple, grid, block, a, src, v, sig_h);
            break;
        case 9:
            KCU_LAUNCH(CUDA_3DFD_Kernel_ApplySigArbitrary, grid, block, a, src, v, sig_h);
            break;
        case 10:
            KCU_LAUNCH(CUDA_3DFD_Kernel_ApplySigFaultSlip, grid, block, a, src, v,
                       pFaultSlipTauK_d);
            break;
        default:
            KCU_LAUNCH(CUDA_ELA3D_Kernel_ApplySigOmni, grid, block, a, src, v);
            break;
        }
    }
    return SyncCheck();
}

int CUDA_3DFD_RecordSeismogram(uint64_t nSeisStep) {
    if (seis_h.nTraces == 0 || seis_h.nSamples == 0)
        return 0;
    KCU_LAUNCH(CUDA_3DFD_Kernel_RecordSeis, kcu::Dim(kcu::Blocks(seis_h.nTraces, 256)),
               kcu::Dim(256), a, seis_d, nSeisStep);
    return SyncCheck();
}

int CUDA_3DFD_TimeFieldPropagate(int nFirstLevel, float fTime) {
    const kcu::Dim block(8, 8, 8);
    const kcu::Dim grid(kcu::Blocks(a3Time.ntx, 8), kcu::Blocks(a3Time.nty, 8),
                        kcu::Blocks(a3Time.ntz, 8));
    a3Time.fTime = fTime;
    // The whole grid's level 0 lies on global plane nAbsorb.
    const int nOriginZ = a.nAbsorb - a.nAddZ0;
    if ((a3Time.nFlags & 1) && a3TimeAr[0].pTime) {
        KCU_LAUNCH(CUDA_3DFD_Kernel_TimeField_MaxEnergy, grid, block, a3Time, a3TimeAr[0].pTime,
                   a3TimeAr[0].pMax, nOriginZ, nFirstLevel);
        if (int rc = CheckError())
            return rc;
    }
    if ((a3Time.nFlags & 2) && a3TimeAr[1].pTime) {
        KCU_LAUNCH(CUDA_3DFD_Kernel_TimeField_MaxDivergence, grid, block, a3Time,
                   a3TimeAr[1].pTime, a3TimeAr[1].pMax, nOriginZ, nFirstLevel);
        if (int rc = CheckError())
            return rc;
    }
    return 0;
}

int CUDA_3DFD_GrabShotgather(float* host, char component) {
    float* u = component == 'X' ? seis_h.pX
             : component == 'Y' ? seis_h.pY
             : component == 'C' ? seis_h.pC
                                : seis_h.pZ;
    if (!u || !host)
        return -1;
    if (seis_h.nTraces == 0 || seis_h.nSamples == 0)
        return -2;
    const int64_t n = (int64_t)seis_h.nSamples * seis_h.nTraces;
    kcu::CopyToHost(host, u, (size_t)n * sizeof(float));
    if (int rc = CheckError())
        return rc;
    return ScanNaN(host, n);
}

int CUDA_3DFD_Grab2DSnapshot(float* host, char plane, char component, int offset) {
    const Component u = SnapshotComponent(component, false);
    if (!u.u1)
        return -11;
    if (!a.p2D)
        return -12;
    const int nx = a3cfg.nx, ny = a3cfg.ny, nz = a3cfg.nz;
    const int64_t cell = (int64_t)a3cfg.src.m_nCell;
    const bool yz = plane == 'Y';
    const int w = yz ? ny : nx;
    const int64_t fixed64 = yz ? cell % nx + offset : (cell % ((int64_t)nx * ny)) / nx + offset;
    const bool inside = fixed64 >= 0 && fixed64 < (yz ? nx : ny);
    const int fixed = inside ? (int)fixed64 : -1;
    // A section outside the grid reads back as zeros.
    if (!inside && kcu::Memset(a.p2D, 0, (size_t)w * nz * sizeof(float)))
        return CheckError();
    const kcu::Dim block(16, 16, 1);
    const kcu::Dim grid(kcu::Blocks(w, 16), kcu::Blocks(nz, 16), 1);
    if (yz)
        KCU_LAUNCH(CUDA_3DFD_Kernel_MakeSnapYZ, grid, block, a, u.u1, u.u2, u.u3, fixed, u.k, nz);
    else
        KCU_LAUNCH(CUDA_3DFD_Kernel_MakeSnapXZ, grid, block, a, u.u1, u.u2, u.u3, fixed, u.k, nz);
    if (int rc = CheckError())
        return rc;
    const int64_t n = (int64_t)w * nz;
    kcu::CopyToHost(host, a.p2D, (size_t)n * sizeof(float));
    if (int rc = CheckError())
        return rc;
    return ScanNaN(host, n);
}

int CUDA_3DFD_Grab3DSnapshot(float* host, int z0, int y0, int x0, int sz, int sy, int sx, double rz,
                             double ry, double rx, int kz0, char component) {
    const Component u = SnapshotComponent(component, true);
    if (!host)
        return -10;
    if (!u.u1)
        return -11;
    if (sz < 1 || sy < 1 || sx < 1)
        return -13;
    const int64_t n = (int64_t)sz * sy * sx;
    void* p = nullptr;
    kcu::Malloc(&p, (size_t)n * sizeof(float));
    kcu::Synchronize();
    if (int rc = CheckError())
        return rc;
    float* cube = static_cast<float*>(p);
    // From here on the temporary cube is released on every path.
    kcu::Memset(cube, 0, (size_t)n * sizeof(float));
    int rc = CheckError();
    if (rc == 0) {
        KCU_LAUNCH(CUDA_3DFD_Kernel_Make3DSnap, kcu::Dim(kcu::Blocks(sx, 8), kcu::Blocks(sy, 8),
                                                         kcu::Blocks(sz, 8)),
                   kcu::Dim(8, 8, 8), cube, u.u1, u.u2, u.u3, u.k, a3cfg.nz, a3cfg.ny, a3cfg.nx,
                   z0, y0, x0, sz, sy, sx, rz, ry, rx, kz0);
        rc = CheckError();
    }
    if (rc == 0) {
        kcu::CopyToHost(host, cube, (size_t)n * sizeof(float));
        kcu::Synchronize();
        rc = CheckError();
    }
    kcu::Free(cube);
    const int rcFree = CheckError();
    return rc ? rc : rcFree;
}

int CUDA_3DFD_TimeFieldGrabCube(float* host, int kind) {
    if (kind < 0 || kind > 1 || !a3TimeAr[kind].pTime || !host)
        return -1;
    const int64_t n = (int64_t)a3Time.ntx * a3Time.nty * a3Time.ntz;
    kcu::CopyToHost(host, a3TimeAr[kind].pTime, (size_t)n * sizeof(float));
    return CheckError();
}

int CUDA_3DFD_GetCalcPlane(int code, int zFirst, int zLast, float* host) {
    float* u;
    int64_t offset, count;
    if (!host || !PlaneRange(code, zFirst, zLast, u, offset, count))
        return -1;
    kcu::CopyToHost(host, u + offset, (size_t)count * sizeof(float));
    return CheckError();
}

int CUDA_3DFD_SetCalcPlane(int code, int zFirst, int zLast, const float* host) {
    float* u;
    int64_t offset, count;
    if (!host || !PlaneRange(code, zFirst, zLast, u, offset, count))
        return -1;
    kcu::CopyToDevice(u + offset, host, (size_t)count * sizeof(float));
    return CheckError();
}
