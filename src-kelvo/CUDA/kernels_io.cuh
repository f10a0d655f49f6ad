#pragma once
// Source injection, seismogram recording, time fields and the resampling
// of sections and snapshot cubes.
#include "CUDA/kernels_common.cuh"

namespace kdev {

constexpr float const_K_U = (float)kVelocityScale;  // stored to output particle velocity
constexpr float kOneThird = 0.33333334f;   // nearest float to 1/3

// The source cell of a source-kernel thread: entry i of pSrc with two or
// more cells (threads beyond them do nothing), else the single cell src.
KCU_HD bool SourceCell(const TMesh3D& g, const C3DShotPoint& src, const kcu::Thread& t,
                       int64_t& cell, bool& surface, int& i) {
    if (g.nSrc >= 2) {
        i = (int)t.bx * 64 + (int)t.tx;
        if (i >= g.nSrc)
            return false;
        cell = (int64_t)g.pSrc[i].m_nCell;
        surface = (g.pSrc[i].m_nFlags & 1) != 0;
    } else {
        i = 0;
        cell = (int64_t)src.m_nCell;
        surface = (src.m_nFlags & 1) != 0;
    }
    return true;
}

// Adds the sample to the named fields at the source cell; sign(surface)
// gives +1 or -1.
enum class Polarity { Plus, Minus, PlusOffSurface, MinusOffSurface };

KCU_HD float Signed(Polarity p, bool surface, float v) {
    switch (p) {
    case Polarity::Plus:
        return v;
    case Polarity::Minus:
        return -v;
    case Polarity::PlusOffSurface:
        return surface ? -v : v;
    default:
        return surface ? v : -v;
    }
}

KCU_HD void Inject(const kcu::Thread& t, const TMesh3D& g, const C3DShotPoint& src, float v, float* f1, float* f2,
                   float* f3, Polarity p) {
    int64_t c;
    bool surface;
    int i;
    if (!SourceCell(g, src, t, c, surface, i))
        return;
    const float s = Signed(p, surface, v);
    f1[c] = f1[c] + s;
    if (f2)
        f2[c] = f2[c] + s;
    if (f3)
        f3[c] = f3[c] + s;
}

// Moment-tensor sources: each stress grows by v times its component, one
// fused multiply-add each.
KCU_HD void InjectTensor(const kcu::Thread& t, const TMesh3D& g, const C3DShotPoint& src, float v, const TTauK* pK,
                         TMesh3DSignal sd, bool normal) {
    int64_t c;
    bool surface;
    int i;
    if (!SourceCell(g, src, t, c, surface, i))
        return;
    if (pK)
        sd = TMesh3DSignal{pK[i].xx, pK[i].yy, pK[i].zz, pK[i].xy, pK[i].xz, pK[i].yz};
    if (normal) {
        g.Txx[c] = fma(v, sd.xx, g.Txx[c]);
        g.Tyy[c] = fma(v, sd.yy, g.Tyy[c]);
        g.Tzz[c] = fma(v, sd.zz, g.Tzz[c]);
    }
    g.Txy[c] = fma(v, sd.xy, g.Txy[c]);
    g.Txz[c] = fma(v, sd.xz, g.Txz[c]);
    g.Tyz[c] = fma(v, sd.yz, g.Tyz[c]);
}

// The value of a resampled cell: one field times k, or the scaled mean of
// three.
KCU_HD float Sample(const float* u1, const float* u2, const float* u3, float k, int64_t c) {
    if (!u2)
        return u1[c] * k;
    return (k * (u3[c] + (u2[c] + u1[c]))) * kOneThird;
}

// Time-cube node (i, j, l) of a thread and its grid cell; false for nodes
// outside the cube and for cells whose forward neighbours along x, y or z
// lie outside the local grid. Level l is the whole grid's level
// nFirstLevel + l, whose plane lies nOriginZ planes below local plane 0
// plus its lattice offset.
KCU_HD bool TimeNode(const TMesh3DTime& a, int nOriginZ, int nFirstLevel, const kcu::Thread& t,
                     int64_t& r, int64_t& c) {
    const int i = 8 * (int)t.bx + (int)t.tx;
    const int j = 8 * (int)t.by + (int)t.ty;
    const int l = 8 * (int)t.bz + (int)t.tz;
    if (i >= a.ntx || j >= a.nty || l >= a.ntz)
        return false;
    const int ix = a.nAbsorb + (int)((a.fStepX / a.fDx) * (float)i);
    const int iy = a.nAbsorb + (int)((a.fStepY / a.fDx) * (float)j);
    const int iz = nOriginZ + (int)((a.fStepZ / a.fDx) * (float)(nFirstLevel + l));
    if (ix < 0 || iy < 0 || iz < 0 || ix + 1 >= a.nx || iy + 1 >= a.ny || iz + 1 >= a.nz)
        return false;
    r = i + (int64_t)a.ntx * j + (int64_t)a.ntx * a.nty * l;
    c = ix + (int64_t)a.nx * iy + (int64_t)a.nx * a.ny * iz;
    return true;
}

// Keeps the larger value and the time it was first reached.
KCU_HD void KeepMax(float value, float time, float* pMax, float* pTime, int64_t r) {
    if (value > pMax[r]) {
        pMax[r] = value;
        pTime[r] = time;
    }
}

}  // namespace kdev

// Source kernels: blocks of 64 threads, one per source cell.
__global__ void CUDA_ACO3D_Kernel_ApplySigOmniRicker(TMesh3D g, C3DShotPoint src, float v) {
    int64_t c;
    bool surface;
    int i;
    if (!kdev::SourceCell(g, src, KCU_THREAD(), c, surface, i))
        return;
    g.Txx[c] = surface ? g.Txx[c] - v : v;
}
__global__ void CUDA_ACO3D_Kernel_ApplySigOmni(TMesh3D g, C3DShotPoint src, float v) {
    kdev::Inject(KCU_THREAD(), g, src, v, g.Txx, nullptr, nullptr, kdev::Polarity::PlusOffSurface);
}
__global__ void CUDA_ELA3D_Kernel_ApplySigOmni(TMesh3D g, C3DShotPoint src, float v) {
    kdev::Inject(KCU_THREAD(), g, src, v, g.Txx, g.Tyy, g.Tzz, kdev::Polarity::PlusOffSurface);
}
__global__ void CUDA_ELA3D_Kernel_ApplySigDipX(TMesh3D g, C3DShotPoint src, float v) {
    kdev::Inject(KCU_THREAD(), g, src, v, g.Txx, nullptr, nullptr, kdev::Polarity::Plus);
}
__global__ void CUDA_ELA3D_Kernel_ApplySigDipY(TMesh3D g, C3DShotPoint src, float v) {
    kdev::Inject(KCU_THREAD(), g, src, v, g.Tyy, nullptr, nullptr, kdev::Polarity::Plus);
}
__global__ void CUDA_ELA3D_Kernel_ApplySigDipZ(TMesh3D g, C3DShotPoint src, float v) {
    kdev::Inject(KCU_THREAD(), g, src, v, g.Tzz, nullptr, nullptr, kdev::Polarity::Minus);
}
__global__ void CUDA_3DFD_Kernel_ApplySigMonX(TMesh3D g, C3DShotPoint src, float v) {
    kdev::Inject(KCU_THREAD(), g, src, v, g.Vx, nullptr, nullptr, kdev::Polarity::MinusOffSurface);
}
__global__ void CUDA_3DFD_Kernel_ApplySigMonY(TMesh3D g, C3DShotPoint src, float v) {
    kdev::Inject(KCU_THREAD(), g, src, v, g.Vy, nullptr, nullptr, kdev::Polarity::MinusOffSurface);
}
__global__ void CUDA_3DFD_Kernel_ApplySigMonZ(TMesh3D g, C3DShotPoint src, float v) {
    kdev::Inject(KCU_THREAD(), g, src, v, g.Vz, nullptr, nullptr, kdev::Polarity::Minus);
}
__global__ void CUDA_3DFD_Kernel_ApplySigDoubleCouple(TMesh3D g, C3DShotPoint src, float v,
                                                      TMesh3DSignal sd) {
    kdev::InjectTensor(KCU_THREAD(), g, src, v, nullptr, sd, false);
}
__global__ void CUDA_3DFD_Kernel_ApplySigArbitrary(TMesh3D g, C3DShotPoint src, float v,
                                                   TMesh3DSignal sd) {
    kdev::InjectTensor(KCU_THREAD(), g, src, v, nullptr, sd, true);
}
__global__ void CUDA_3DFD_Kernel_ApplySigFaultSlip(TMesh3D g, C3DShotPoint src, float v,
                                                   TTauK* pK) {
    kdev::InjectTensor(KCU_THREAD(), g, src, v, pK, TMesh3DSignal{}, true);
}

// One sample of every trace: blocks of 256 threads, one per trace.
__global__ void __launch_bounds__(256) CUDA_3DFD_Kernel_RecordSeis(TMesh3D g, TMesh3DSeis* ss,
                                                                   uint64_t nSeisStep) {
    const int t = (int)blockIdx.x * 256 + (int)threadIdx.x;
    if (t >= ss->nTraces || nSeisStep >= (uint64_t)ss->nSamples)
        return;
    const int64_t c = (int64_t)ss->pRcv[t];
    const int64_t o = (int64_t)nSeisStep * ss->nTraces + t;
    ss->pX[o] = g.Vx[c] * kdev::const_K_U;
    ss->pY[o] = g.Vy[c] * kdev::const_K_U;
    ss->pZ[o] = g.Vz[c] * kdev::const_K_U;
    if (!g.Tyy)
        ss->pC[o] = g.Txx[c];
    else
        ss->pC[o] = (float)((double)((g.Txx[c] + g.Tyy[c]) + g.Tzz[c]) / 3.0);
}

// Time fields: blocks of 8 x 8 x 8 over the time cube.
__global__ void __launch_bounds__(512) CUDA_3DFD_Kernel_TimeField_MaxEnergy(TMesh3DTime a,
                                                                            float* pTime,
                                                                            float* pEnergy,
                                                                            int nOriginZ,
                                                                            int nFirstLevel) {
    int64_t r, c;
    if (!kdev::TimeNode(a, nOriginZ, nFirstLevel, KCU_THREAD(), r, c))
        return;
    const float e = kcu::fma(a.Vz[c], a.Vz[c], kcu::fma(a.Vx[c], a.Vx[c], a.Vy[c] * a.Vy[c]));
    kdev::KeepMax(e, a.fTime, pEnergy, pTime, r);
}
__global__ void __launch_bounds__(512) CUDA_3DFD_Kernel_TimeField_MaxDivergence(TMesh3DTime a,
                                                                                float* pTime,
                                                                                float* pDiv,
                                                                                int nOriginZ,
                                                                            int nFirstLevel) {
    int64_t r, c;
    if (!kdev::TimeNode(a, nOriginZ, nFirstLevel, KCU_THREAD(), r, c))
        return;
    const int64_t nxy = (int64_t)a.nx * a.ny;
    const float d = ((a.Vy[c + a.nx] + (a.Vx[c + 1] - a.Vx[c])) - a.Vy[c]) + a.Vz[c + nxy] - a.Vz[c];
    kdev::KeepMax(d < 0.0f ? -d : d, a.fTime, pDiv, pTime, r);
}

// Sections: blocks of 16 x 16, x of the grid along the section, y in depth.
__global__ void __launch_bounds__(256) CUDA_3DFD_Kernel_MakeSnapXZ(TMesh3D g, float* u1, float* u2,
                                                                   float* u3, int y, float k,
                                                                   int nz) {
    const int x = 16 * (int)blockIdx.x + (int)threadIdx.x;
    const int z = 16 * (int)blockIdx.y + (int)threadIdx.y;
    if (x >= g.nx || z < 0 || z >= nz || y < 0 || y >= g.ny)
        return;
    const int64_t c = x + (int64_t)g.nx * y + (int64_t)g.nx * g.ny * z;
    g.p2D[x + (int64_t)g.nx * z] = kdev::Sample(u1, u2, u3, k, c);
}
__global__ void __launch_bounds__(256) CUDA_3DFD_Kernel_MakeSnapYZ(TMesh3D g, float* u1, float* u2,
                                                                   float* u3, int x, float k,
                                                                   int nz) {
    const int y = 16 * (int)blockIdx.x + (int)threadIdx.x;
    const int z = 16 * (int)blockIdx.y + (int)threadIdx.y;
    if (y >= g.ny || z < 0 || z >= nz || x < 0 || x >= g.nx)
        return;
    const int64_t c = x + (int64_t)g.nx * y + (int64_t)g.nx * g.ny * z;
    g.p2D[y + (int64_t)g.ny * z] = kdev::Sample(u1, u2, u3, k, c);
}

// 3D snapshot: blocks of 8 x 8 x 8 over the output cube; output cell
// (i, j, l) takes the grid cell at its position on the lattice of rx, ry, rz
// cells per node from cell (x0, y0, z0), in depth counted from the whole
// grid's level kz0 (the nearer cell, in double precision as on the host).
__global__ void __launch_bounds__(512)
    CUDA_3DFD_Kernel_Make3DSnap(float* p3DSnap, float* u1, float* u2, float* u3, float k, int nz,
                                int ny, int nx, int z0, int y0, int x0, int sz, int sy, int sx,
                                double rz, double ry, double rx, int kz0) {
    const int i = 8 * (int)blockIdx.x + (int)threadIdx.x;
    const int j = 8 * (int)blockIdx.y + (int)threadIdx.y;
    const int l = 8 * (int)blockIdx.z + (int)threadIdx.z;
    if (i >= sx || j >= sy || l >= sz)
        return;
    const int ix = x0 + (int)((double)i * rx + 0.5);
    const int iy = y0 + (int)((double)j * ry + 0.5);
    const int iz = z0 - (int)((double)kz0 * rz + 0.5) + (int)((double)(kz0 + l) * rz + 0.5);
    const int64_t o = i + (int64_t)sx * j + (int64_t)sx * sy * l;
    const int64_t s = ix + (int64_t)nx * iy + (int64_t)nx * ny * iz;
    const int64_t cells = (int64_t)nx * ny * nz;
    // Cells outside the local grid give 0.
    if (ix < 0 || ix >= nx || iy < 0 || iy >= ny || s < 0 || s >= cells)
        p3DSnap[o] = 0.0f;
    else
        p3DSnap[o] = kdev::Sample(u1, u2, u3, k, s);
}
