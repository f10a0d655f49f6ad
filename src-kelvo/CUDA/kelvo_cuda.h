#pragma once
// The device module: the state of one shot on the GPU and the operations
// the GPU back-end drives it with. Results: 0 success, a positive runtime
// error code, or one of the module's own codes (-1, -2, -10, -11, -12, -13,
// 4, and -150 for a NaN or an infinity in data read back).
#include <cstdint>

struct C3DShotPoint;
struct CShotTauK;
struct TViscoM;

// The module's own result codes. Code 4 is also a runtime code; the module
// tells which of the two it gave (CUDA_3DFD_OwnCodeText).
constexpr int kCudaNaN = -150;               // a NaN or an infinity in data read back
constexpr int kCudaMissing = -1;             // a needed argument, array or cube is missing
constexpr int kCudaNoSamples = -2;           // a gather without traces or samples
constexpr int kCudaNoHostBuffer = -10;       // no host buffer for a snapshot cube
constexpr int kCudaNoComponent = -11;        // the component is not allocated for the method
constexpr int kCudaNoSectionBuffer = -12;    // no section buffer in this shot
constexpr int kCudaEmptyCube = -13;          // a snapshot cube of no cells
constexpr int kCudaNoRelaxationArrays = 4;   // mechanisms recorded, their arrays missing

// The explanation of a code the module gave as its own, in the runtime's
// form ("name:\ndescription\n"); null for a runtime code.
const char* CUDA_3DFD_OwnCodeText(int code);

// Last nonzero runtime error code taken by CheckError.
extern int g_nLastError;

int CheckError();

int CUDA_3DFD_AllocateMemory(int nType, int nAbsorb, int nx, int ny, int nz, int nAddZ0,
                             int nzGlobal, int nViscoL, bool b2DSnap, bool bQ);
int CUDA_3DFD_AllocateMemorySeismogram(int nSrc, uint64_t nTraces, uint64_t nSamples);
int CUDA_3DFD_LoadOrthorombicModel(const float* c11, const float* c12, const float* c13,
                                   const float* c22, const float* c23, const float* c33,
                                   const float* c44, const float* c55, const float* c66);
int CUDA_3DFD_LoadAnisotropicModel(const float* c11, const float* c12, const float* c13,
                                   const float* c14, const float* c15, const float* c16,
                                   const float* c22, const float* c23, const float* c24,
                                   const float* c25, const float* c26, const float* c33,
                                   const float* c34, const float* c35, const float* c36,
                                   const float* c44, const float* c45, const float* c46,
                                   const float* c55, const float* c56, const float* c66);
// The eight profiles of the x face, then y, then z, each face in the order
// a low, a high, b low, b high at integer nodes, then the same at half nodes.
int CUDA_3DFD_LoadPML(int nType, int nPML, const float* x0, const float* x1, const float* x2,
                      const float* x3, const float* x4, const float* x5, const float* x6,
                      const float* x7, const float* y0, const float* y1, const float* y2,
                      const float* y3, const float* y4, const float* y5, const float* y6,
                      const float* y7, const float* z0, const float* z1, const float* z2,
                      const float* z3, const float* z4, const float* z5, const float* z6,
                      const float* z7);
int CUDA_3DFD_LoadData(const float* M, const float* mu, const float* B, const float* Q,
                       const TViscoM* visco, int nSrcType, float dx, float dt, float kxx,
                       float kyy, float kzz, float kxy, float kxz, float kyz, int nSrc,
                       const C3DShotPoint* points, const uint64_t* receivers,
                       const float* signal, const float* sponge, const CShotTauK* tensors);
int CUDA_3DFD_TimeFieldInit(int nFlags, int ntx, int nty, int ntz, float fStepX, float fStepY,
                            float fStepZ);
int CUDA_3DFD_FreeMemory(bool bModel, bool bWave, bool bSeis, bool bTime, bool b2D);
int CUDA_3DFD_FreePML();

int CUDA_3DFD_ModelStep(bool bU, bool bSuppressSV, int z0, int y0, int x0, int z1, int y1, int x1,
                        float fShear);
int CUDA_3DFD_ApplySignal(int64_t step);
int CUDA_3DFD_RecordSeismogram(uint64_t nSeisStep);
// nFirstLevel: the whole grid's time-cube level of the cube's first level
// (0 without depth partitioning).
int CUDA_3DFD_TimeFieldPropagate(int nFirstLevel, float fTime);
int CUDA_3DFD_GrabShotgather(float* host, char component);
int CUDA_3DFD_Grab2DSnapshot(float* host, char plane, char component, int offset);
// Output cell (i, j, l) takes cell (x0 + int(i rx + 0.5), y0 + int(j ry + 0.5),
// z0 + int((kz0 + l) rz + 0.5) - int(kz0 rz + 0.5)).
int CUDA_3DFD_Grab3DSnapshot(float* host, int z0, int y0, int x0, int sz, int sy, int sx, double rz,
                             double ry, double rx, int kz0, char component);
int CUDA_3DFD_TimeFieldGrabCube(float* host, int kind);
int CUDA_3DFD_GetCalcPlane(int code, int zFirst, int zLast, float* host);
int CUDA_3DFD_SetCalcPlane(int code, int zFirst, int zLast, const float* host);
