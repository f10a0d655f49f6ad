#pragma once
// The vertical-incidence engine: one zero-offset trace per receiver, each
// computed on the model column under the receiver with a sixth-order 1D
// velocity-stress scheme, written as a velocity ('Z') and a stress ('C')
// SEG-Y gather.

#include <cstdint>
#include <cstdio>
#include <vector>

#include "engine3d/AppSettings.h"
#include "engine3d/CSignal3D.h"
#include "engine3d/grid_constants.h"
#include "engine3d/result_codes.h"
#include "foundation/CString.h"
#include "foundation/geometry.h"
#include "foundation/taskfile.h"
#include "seisdata/Survey3D.h"

class CSdsPC;

// Model component codes of LoadModelComponent and Get1DModel.
enum { COMP1D_VP = 0, COMP1D_DENSITY = 2, COMP1D_Q = 100 };

// The buffers of one trace computation, reused trace after trace: eleven
// columns of n floats in one block and the two recorded traces in another.
class CCalc1D_Worker {
public:
    int m_nTrace = -1;
    float* m_pModulus = nullptr;
    float* m_pBuoyancy = nullptr;
    float* m_pQFactor = nullptr;
    float* m_pVel = nullptr;
    float* m_pStress = nullptr;  // s[m] lies half a cell below v[m]
    float* m_pPmlAInt = nullptr;
    float* m_pPmlBInt = nullptr;
    float* m_pPmlAHalf = nullptr;
    float* m_pPmlBHalf = nullptr;
    float* m_pMemStress = nullptr;
    float* m_pMemVel = nullptr;
    float* m_pTraceZ = nullptr;
    float* m_pTraceC = nullptr;  // m_pTraceZ + trace length

    CCalc1D_Worker() = default;
    ~CCalc1D_Worker();
    CCalc1D_Worker(const CCalc1D_Worker&) = delete;
    CCalc1D_Worker& operator=(const CCalc1D_Worker&) = delete;

    // Allocates the blocks for columns of n cells and traces of nTraceLen
    // samples. An allocation failure prints its message and throws
    // std::bad_alloc.
    void Init(int n, int nTraceLen);

private:
    void Free();
};

class CCalc1D {
public:
    CCubeR m_cubeModel;
    CCubeR m_cubeSim;
    CCubeR m_cubeSurvey;
    CSignal3D m_Signal;
    int m_nSourceType = SOURCE_OMNI;
    int m_nSurfType = SURF_INVISIBLE;
    double m_dTimeStart = 0;
    double m_dTimeEnd = 0;
    uint64_t m_nTraceLen = 0;
    double m_dStep = 0;  // dz of the columns
    double m_dDt = 0;
    double m_dModelDx = 0, m_dModelDy = 0, m_dModelDz = 0;
    int m_nModelNx = 0, m_nModelNy = 0, m_nModelNz = 0;
    int m_nColumnLen = 0;  // n
    int m_nBorder = kSpongeBorder;  // N
    int m_nPml = kPmlCells;
    float* m_pVp = nullptr;       // P velocity, then the scaled modulus
    float* m_pDensity = nullptr;  // density, then the scaled buoyancy
    float* m_pQ = nullptr;        // quality factor, then the damping per step
    bool m_bPML = true;
    float m_fSponge[kSpongeBorder] = {0};
    CKelvoAppSettings* m_pApp;
    const std::vector<C3DPointR>* m_pReceivers = nullptr;  // owned by the survey

    explicit CCalc1D(CKelvoAppSettings& app);
    virtual ~CCalc1D();
    CCalc1D(const CCalc1D&) = delete;
    CCalc1D& operator=(const CCalc1D&) = delete;

    // ---- set-up (Calc1D_setup.cpp) ------------------------------------
    int ReadTask1D(CTaskLines& lines);
    int GenerateSignal();
    // dz and dt positive, else their message and -100 or -101.
    int CheckSteps() const;
    int PrepareSurvey(CSurvey3D& survey, bool bUnused);
    int ValidateCommon();
    int AllocateMemory(bool bUnused1, bool bUnused2);
    int FreeMemory();
    CString GetFileName(int nKind, char cComponent, bool b1, bool b2, double x) const;

    // ---- model columns (Calc1D_model.cpp) -----------------------------
    int InitModel();
    int LoadModelComponent(int nComponent, const char* szFile, float* pSource, float* pTarget);
    // Resamples volume nComponent under pt onto the n cells of a column;
    // j0 receives the first cell taken from a non-zero sample (N if none).
    int Get1DModel(int nComponent, CPointR pt, float* pColumn, int& j0) const;
    int SmoothModel();
    int SmoothModelComponent(float* pData, int nPasses, float* pScratch);

    // ---- time loop and output (Calc1D_calc.cpp) -----------------------
    int Calculate();
    int CalculateTrace(int nTrace, CCalc1D_Worker& w) const;
    int InitPMLProfile(const float* pM, const float* pB, float* pAInt, float* pBInt, float* pAHalf,
                       float* pBHalf) const;
    int WriteTrace(FILE* fp, const char* szName, CSdsPC& sgy, int nTrace, C3DPointR pt, double* axis,
                   const float* pData) const;

    // Traces first..first+count-1 computed by a team of T threads, ten
    // consecutive traces per thread slot into workers[slot*10 + l]; every
    // slot is computed whatever size the team actually gets. The result is
    // the OR of the trace results.
    int ComputeBatch(int first, int count, int T, CCalc1D_Worker* workers) const;

    // Time steps of every trace: int((end - start)/dt) + 1 (0 when no int
    // holds it).
    int StepCount() const;
    int TraceCount() const { return m_pReceivers ? (int)m_pReceivers->size() : 0; }
};
