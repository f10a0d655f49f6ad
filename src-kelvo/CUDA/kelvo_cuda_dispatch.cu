// Device module dispatch: the half-steps, source injection, recording,
// time fields and the read-back of results. Each operation picks a kernel,
// sets its launch geometry, launches it on the default stream and reports
// the runtime's error, if any.
#include "CUDA/kelvo_cuda_state.h"
#include "CUDA/kernels_aniso.cuh"
#include "CUDA/kernels_io.cuh"
#include "engine3d/finite_samples.h"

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
    case COMP_X:
        return {a.Vx, nullptr, nullptr, kdev::const_K_U};
    case COMP_Y:
        return {a.Vy, nullptr, nullptr, kdev::const_K_U};
    case COMP_C:
        // An acoustic run has the pressure alone.
        return a.Tyy && a.Tzz ? Component{a.Txx, a.Tyy, a.Tzz, 1.0f}
                              : Component{a.Txx, nullptr, nullptr, 1.0f};
    default:
        break;
    }
    if (cube && component >= SNAP_STRESS_FIRST && component < SNAP_STRESS_FIRST + 6) {
        float* const t[6] = {a.Txx, a.Tyy, a.Tzz, a.Txy, a.Txz, a.Tyz};
        return {t[component - SNAP_STRESS_FIRST], nullptr, nullptr, 1.0f};
    }
    return {a.Vz, nullptr, nullptr, kdev::const_K_U};
}

// The instability code when one of the n values read back is a NaN or an
// infinity (a value that overflowed), else 0.
int ScanNonFinite(const float* p, int64_t n) {
    return AllSamplesFinite(p, (uint64_t)n) ? 0 : kCudaNaN;
}

// Component of a depth-plane code, null when unknown.
float* PlaneComponent(int code) {
    float* const f[9] = {a.Vx, a.Vy, a.Vz, a.Tzz, a.Txx, a.Tyy, a.Txy, a.Txz, a.Tyz};
    return code >= PLANE_VX && code <= PLANE_TYZ ? f[code - PLANE_VX] : nullptr;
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

namespace kelvo_cuda {

// Arguments of a stencil kernel launch beyond the module state.
struct StepLaunch {
    kcu::Dim grid, block;
    float fdt;
    int nViscoL;
    bool suppressSV;
};

using StepLauncher = void (*)(const StepLaunch&);

// A launcher of one stencil kernel with the arguments that kernel takes.
#define STEP_LAUNCHER(kernel, ...) \
    [](const StepLaunch& s) { KCU_LAUNCH(kernel, s.grid, s.block, __VA_ARGS__); }

// A condition of the selection table: either value, or the one given.
enum class When { Any, No, Yes };

constexpr bool Meets(When w, bool value) { return w == When::Any || (w == When::Yes) == value; }

// The stencil kernels and the conditions that select them. Without
// relaxation mechanisms the tilted anisotropic kernels get no records; the
// acoustic kernels know neither relaxation nor suppression; the velocity
// half-step of the elastic-class methods is the isotropic one.
struct StepKernel {
    int method;        // 0: every elastic-class method
    bool velocity;     // U, else Tau
    When relaxing;     // relaxation mechanisms in use
    When suppressSV;   // shear-wave suppression at the source
    bool pml;          // CPML layers, else the sponge
    const char* name;
    StepLauncher launch;
};

namespace {

const StepKernel kStepKernels[] = {
    {METHOD_ACOUSTIC, true, When::Any, When::Any, false, "CUDA_ACO3D_Kernel_U",
     STEP_LAUNCHER(CUDA_ACO3D_Kernel_U, a)},
    {METHOD_ACOUSTIC, true, When::Any, When::Any, true, "CUDA_ACO3D_Kernel_U_PML",
     STEP_LAUNCHER(CUDA_ACO3D_Kernel_U_PML, a, pmlD)},
    {METHOD_ACOUSTIC, false, When::Any, When::Any, false, "CUDA_ACO3D_Kernel_Tau",
     STEP_LAUNCHER(CUDA_ACO3D_Kernel_Tau, a)},
    {METHOD_ACOUSTIC, false, When::Any, When::Any, true, "CUDA_ACO3D_Kernel_Tau_PML",
     STEP_LAUNCHER(CUDA_ACO3D_Kernel_Tau_PML, a, pmlD)},
    {0, true, When::Any, When::Yes, false, "CUDA_ELA3D_Kernel_U", STEP_LAUNCHER(CUDA_ELA3D_Kernel_U, a)},
    {0, true, When::Any, When::Yes, true, "CUDA_ELA3D_Kernel_U_PML",
     STEP_LAUNCHER(CUDA_ELA3D_Kernel_U_PML, a, pmlD)},
    {0, true, When::Any, When::No, false, "CUDA_ELA3D_Kernel_U_SW", STEP_LAUNCHER(CUDA_ELA3D_Kernel_U_SW, a)},
    {0, true, When::Any, When::No, true, "CUDA_ELA3D_Kernel_U_SW_PML",
     STEP_LAUNCHER(CUDA_ELA3D_Kernel_U_SW_PML, a, pmlD)},
    {METHOD_ELASTIC, false, When::Yes, When::Any, false, "CUDA_ELA3D_Kernel_Tau_Visco",
     STEP_LAUNCHER(CUDA_ELA3D_Kernel_Tau_Visco, a, pVisM, pVisG, s.fdt, s.nViscoL, s.suppressSV)},
    {METHOD_ELASTIC, false, When::Yes, When::Any, true, "CUDA_ELA3D_Kernel_Tau_Visco_PML",
     STEP_LAUNCHER(CUDA_ELA3D_Kernel_Tau_Visco_PML, a, pmlD, pVisM, pVisG, s.fdt, s.nViscoL, s.suppressSV)},
    {METHOD_ELASTIC, false, When::No, When::Yes, false, "CUDA_ELA3D_Kernel_Tau",
     STEP_LAUNCHER(CUDA_ELA3D_Kernel_Tau, a)},
    {METHOD_ELASTIC, false, When::No, When::Yes, true, "CUDA_ELA3D_Kernel_Tau_PML",
     STEP_LAUNCHER(CUDA_ELA3D_Kernel_Tau_PML, a, pmlD)},
    {METHOD_ELASTIC, false, When::No, When::No, false, "CUDA_ELA3D_Kernel_Tau_SW",
     STEP_LAUNCHER(CUDA_ELA3D_Kernel_Tau_SW, a)},
    {METHOD_ELASTIC, false, When::No, When::No, true, "CUDA_ELA3D_Kernel_Tau_SW_PML",
     STEP_LAUNCHER(CUDA_ELA3D_Kernel_Tau_SW_PML, a, pmlD)},
    {METHOD_ORTHORHOMBIC, false, When::Yes, When::Any, false, "CUDA_ORT3D_Kernel_Tau_Visco",
     STEP_LAUNCHER(CUDA_ORT3D_Kernel_Tau_Visco, a, ort_d, pVisM, pVisG, s.fdt, s.nViscoL, s.suppressSV)},
    {METHOD_ORTHORHOMBIC, false, When::Yes, When::Any, true, "CUDA_ORT3D_Kernel_Tau_Visco_PML",
     STEP_LAUNCHER(CUDA_ORT3D_Kernel_Tau_Visco_PML, a, ort_d, pmlD, pVisM, pVisG, s.fdt, s.nViscoL, s.suppressSV)},
    {METHOD_ORTHORHOMBIC, false, When::No, When::Yes, false, "CUDA_ORT3D_Kernel_Tau",
     STEP_LAUNCHER(CUDA_ORT3D_Kernel_Tau, a, ort_d)},
    {METHOD_ORTHORHOMBIC, false, When::No, When::Yes, true, "CUDA_ORT3D_Kernel_Tau_PML",
     STEP_LAUNCHER(CUDA_ORT3D_Kernel_Tau_PML, a, ort_d, pmlD)},
    {METHOD_ORTHORHOMBIC, false, When::No, When::No, false, "CUDA_ORT3D_Kernel_Tau_SW",
     STEP_LAUNCHER(CUDA_ORT3D_Kernel_Tau_SW, a, ort_d)},
    {METHOD_ORTHORHOMBIC, false, When::No, When::No, true, "CUDA_ORT3D_Kernel_Tau_SW_PML",
     STEP_LAUNCHER(CUDA_ORT3D_Kernel_Tau_SW_PML, a, ort_d, pmlD)},
    {METHOD_ANISOTROPIC, false, When::Any, When::Any, false, "CUDA_ANIS3D_Kernel_Tau",
     STEP_LAUNCHER(CUDA_ANIS3D_Kernel_Tau, a, anis_d, s.nViscoL > 0 ? pVisM : nullptr, pVisG, s.fdt,
                   s.nViscoL, s.suppressSV)},
    {METHOD_ANISOTROPIC, false, When::Any, When::Any, true, "CUDA_ANIS3D_Kernel_Tau_PML",
     STEP_LAUNCHER(CUDA_ANIS3D_Kernel_Tau_PML, a, anis_d, pmlD, s.nViscoL > 0 ? pVisM : nullptr, pVisG,
                   s.fdt, s.nViscoL, s.suppressSV)},
};

#undef STEP_LAUNCHER

}  // namespace

const StepKernel* FindStepKernel(int method, bool bU, bool relaxing, bool suppressSV, bool pml) {
    if (!IsMethod3D(method))
        return nullptr;
    const int group = bU && method != METHOD_ACOUSTIC ? 0 : method;
    for (const StepKernel& k : kStepKernels)
        if (k.method == group && k.velocity == bU && Meets(k.relaxing, relaxing) &&
            Meets(k.suppressSV, suppressSV) && k.pml == pml)
            return &k;
    return nullptr;
}

const char* StepKernelName(int method, bool bU, bool relaxing, bool suppressSV, bool pml) {
    const StepKernel* k = FindStepKernel(method, bU, relaxing, suppressSV, pml);
    return k ? k->name : nullptr;
}

}  // namespace kelvo_cuda

namespace {

// Arguments of a source kernel launch beyond the module state.
struct SourceLaunch {
    kcu::Dim grid, block;
    C3DShotPoint src;
    float v;
};

using SourceLauncher = void (*)(const SourceLaunch&);

#define SOURCE_LAUNCHER(kernel) [](const SourceLaunch& s) { KCU_LAUNCH(kernel, s.grid, s.block, a, s.src, s.v); }
// The moment-tensor kernels take their tensor as well.
#define TENSOR_LAUNCHER(kernel, tensor) \
    [](const SourceLaunch& s) { KCU_LAUNCH(kernel, s.grid, s.block, a, s.src, s.v, tensor); }

// The source kernel of a source type in an acoustic or an elastic-class
// run; a type no method takes injects as the omnidirectional source.
SourceLauncher SourceKernel(bool acoustic, int type) {
    const SourceLauncher aco = SOURCE_LAUNCHER(CUDA_ACO3D_Kernel_ApplySigOmni);
    const SourceLauncher omni = acoustic ? aco : SOURCE_LAUNCHER(CUDA_ELA3D_Kernel_ApplySigOmni);
    if (type < SOURCE_OMNI || type > SOURCE_FAULT_SLIP)
        return omni;
    switch (static_cast<SOURCETYPE>(type)) {
    case SOURCE_OMNI: return omni;
    case SOURCE_X: return SOURCE_LAUNCHER(CUDA_3DFD_Kernel_ApplySigMonX);
    case SOURCE_Y: return SOURCE_LAUNCHER(CUDA_3DFD_Kernel_ApplySigMonY);
    case SOURCE_Z: return SOURCE_LAUNCHER(CUDA_3DFD_Kernel_ApplySigMonZ);
    case SOURCE_X_DIPOLE: return acoustic ? aco : SOURCE_LAUNCHER(CUDA_ELA3D_Kernel_ApplySigDipX);
    case SOURCE_Y_DIPOLE: return acoustic ? aco : SOURCE_LAUNCHER(CUDA_ELA3D_Kernel_ApplySigDipY);
    case SOURCE_Z_DIPOLE: return acoustic ? aco : SOURCE_LAUNCHER(CUDA_ELA3D_Kernel_ApplySigDipZ);
    case SOURCE_HARD_PRESSURE: return acoustic ? SOURCE_LAUNCHER(CUDA_ACO3D_Kernel_ApplySigOmniRicker) : omni;
    case SOURCE_DOUBLE_COUPLE:
        return acoustic ? aco : TENSOR_LAUNCHER(CUDA_3DFD_Kernel_ApplySigDoubleCouple, sig_h);
    case SOURCE_ARBITRARY: return acoustic ? aco : TENSOR_LAUNCHER(CUDA_3DFD_Kernel_ApplySigArbitrary, sig_h);
    case SOURCE_FAULT_SLIP:
        return acoustic ? aco : TENSOR_LAUNCHER(CUDA_3DFD_Kernel_ApplySigFaultSlip, pFaultSlipTauK_d);
    }
    return omni;
}

#undef SOURCE_LAUNCHER
#undef TENSOR_LAUNCHER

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
    const StepKernel* kernel = FindStepKernel(a3cfg.nType, bU, a3cfg.nViscoL > 0, bSuppressSV, a.nPML != 0);
    if (kernel) {
        StepLaunch s;
        s.block = kcu::Dim(8, 8, 8);
        s.grid = kcu::Dim(kcu::Blocks(cx, 8), kcu::Blocks(cy, 8), kcu::Blocks(cz, 8));
        s.fdt = a3cfg.fDt;
        s.nViscoL = a3cfg.nViscoL;
        s.suppressSV = bSuppressSV;
        kernel->launch(s);
    }
    return SyncCheck();
}

int CUDA_3DFD_ApplySignal(int64_t step) {
    const int type = a3cfg.nType;
    if (type < METHOD_ACOUSTIC)
        return SyncCheck();
    if (!a3cfg.pSignal || step < 0)
        return -1;
    const bool many = a.nSrc >= 2;
    SourceLaunch s;
    s.block = kcu::Dim(many ? 64 : 1);
    s.grid = kcu::Dim(many ? (unsigned)(a.nSrc / 64 + 1) : 1u);
    s.v = a3cfg.pSignal[step];
    s.src = a3cfg.src;
    SourceKernel(type == METHOD_ACOUSTIC, a3cfg.nSrcType)(s);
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
    float* u = component == COMP_X ? seis_h.pX
             : component == COMP_Y ? seis_h.pY
             : component == COMP_C ? seis_h.pC
                                   : seis_h.pZ;
    if (!u || !host)
        return -1;
    if (seis_h.nTraces == 0 || seis_h.nSamples == 0)
        return -2;
    const int64_t n = (int64_t)seis_h.nSamples * seis_h.nTraces;
    kcu::CopyToHost(host, u, (size_t)n * sizeof(float));
    if (int rc = CheckError())
        return rc;
    return ScanNonFinite(host, n);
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
    return ScanNonFinite(host, n);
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
