#pragma once
// Records of the device module, shared by its host side and its kernels.
// TMesh3D, TMesh3DTime and TMesh3DSignal travel to the kernels by value,
// the tables by device pointer. Every array field is a device address, null
// when the array is not allocated.
#include <cstdint>

#include "engine3d/C3DShotPoint.h"
#include "engine3d/TViscoM.h"

// Grid record of the shot.
struct TMesh3D {
    int32_t nAbsorb;          // absorbing border width; length of pSponge
    uint32_t z0, y0, x0;      // first cell of the update region
    int32_t x1, y1, z1;       // last cell of the update region (inclusive)
    int32_t nx, ny;           // local grid sizes along x and y
    int32_t nSrc;             // source cells; 0 or 1: the single cell of the configuration
    int32_t nPML;             // CPML layers, 0 when off
    float fShear;             // shear factor of the current step
    int32_t nAddZ0;           // global depth of local plane 0
    int32_t nzGlobal;         // depth planes of the whole grid
    float* pM;                // scaled P modulus (acoustic and elastic methods)
    float* pMu;               // scaled shear modulus (elastic method)
    float* pB;                // scaled buoyancy
    float* pQ;                // per-step quality damping, or null
    float *Vx, *Vy, *Vz;
    float *Txx, *Tyy, *Tzz, *Txy, *Txz, *Tyz;  // acoustic: Txx only
    C3DShotPoint* pSrc;       // source cells when nSrc >= 2
    float* p2D;               // section buffer, max(nx, ny) * nz floats
    float* pSponge;           // nAbsorb sponge factors
};

// Host-only configuration of the shot.
struct TMesh3DLocal {
    int32_t nType;            // method (MODELMETHOD)
    int32_t nAbsorb, nx, ny, nz, nAddZ0, nzGlobal;
    float fDx, fDt;
    const float* pSignal;     // the engine's wavelet, one sample per step
    C3DShotPoint src;         // first source cell of the shot
    int32_t nSrcType;         // source type (SOURCETYPE)
    int32_t nViscoL;          // relaxation mechanisms in use
};

// Time-field record.
struct TMesh3DTime {
    int32_t nFlags;           // bit 0 maximum energy, bit 1 maximum divergence
    int32_t nAbsorb, nx, ny, nz;
    float fDx;
    float fTime;              // current time, s
    float *Vx, *Vy, *Vz;
    int32_t ntx, nty, ntz;    // time-cube sizes
    float fStepX, fStepY, fStepZ;
};

// Seismogram record; components are sample-major (sample s of trace t at
// s * nTraces + t).
struct TMesh3DSeis {
    int32_t nSamples;
    int32_t nTraces;
    uint64_t* pRcv;           // receiver cells, one per trace
    float *pX, *pY, *pZ, *pC;
};

// Moment tensor of the source.
struct TMesh3DSignal {
    float xx, yy, zz, xy, xz, yz;
};

// Moment tensor of one source cell (the layout of the engine's per-cell
// tensors: six floats xx, yy, zz, xy, xz, yz).
struct TTauK {
    float xx, yy, zz, xy, xz, yz;
};

struct TMesh3DOrthorombic {
    float *c11, *c12, *c13, *c22, *c23, *c33, *c44, *c55, *c66;
};

// The 21 coefficients in upper-triangle order; all lie in one block.
struct TMesh3DAnisotropic {
    float* c[21];
};

// CPML table: entries 0-23 the profiles (x, y, z face, eight each), entry
// 24 + i the memory array i of the CPU back-end's table.
constexpr int kPmlEntries = 114;
struct TPML3D {
    float* p[kPmlEntries];
};

// Relaxation memory of one cell and mechanism: xx, yy, zz, yz, xz, xy.
struct TViscoG {
    float s[6];
};
