#pragma once
// The 3D modelling engine of one process: settings, shot geometry, model
// arrays and the time loop. Wavefields and kernels belong to a back-end
// derived from this class (CPU or GPU), reached through the pure virtual
// operations below.

#include <cstdint>
#include <functional>
#include <vector>

#include "engine3d/AppSettings.h"
#include "engine3d/C3DShotPoint.h"
#include "engine3d/CSignal3D.h"
#include "engine3d/TViscoM.h"
#include "engine3d/codes.h"
#include "engine3d/grid_constants.h"
#include "engine3d/result_codes.h"
#include "foundation/CString.h"
#include "foundation/geometry.h"
#include "foundation/taskfile.h"
#include "seisdata/Survey3D.h"

class IWorkComm;

// Kinds of result file named by GetFileName.
enum RESULTFILEKIND {
    FILE_GATHER = 0,
    FILE_SNAPSHOT_2D = 1,
    FILE_TIME_FIELD = 2,
    FILE_SNAPSHOT_3D = 3,
};

// Display names of the time-field kinds and their file-name parts.
extern const char* const g_szTimeHuman[2];
extern const char* const g_szTimePostfix[2];

class CCalc3D {
public:
    // Counts and cubes
    int m_nTracesTotal = 0;
    CCubeR m_cubeModel;
    CCubeR m_cubeSim;
    CCubeR m_cubeSurvey;
    double m_dMargin = 0;
    uint64_t m_nTraceLen = 0;
    int m_nViscoL = 0;
    bool m_bApparentVelocity = false;

    CSignal3D m_Signal;

    // Source settings
    int m_nSourceType = SOURCE_OMNI;
    float m_fK11 = 0, m_fK22 = 0, m_fK33 = 0, m_fK12 = 0, m_fK13 = 0, m_fK23 = 0;
    bool m_bSuppressSV = true;
    int m_nSurfType = SURF_INVISIBLE;

    // Time and grid
    double m_dTimeStart = 0;
    double m_dTimeNow = 0;
    double m_dTimeEnd = 0;
    uint64_t m_nRecorded = 0;
    // Set by a back-end whose read-back of a gather or section found a NaN
    // or an infinity (it prints the instability warning then): the shot ends with
    // RC_UNSTABLE, as when an update finds it.
    bool m_bUnstableReadBack = false;
    double m_dStep = 0;
    double m_dDt = 0;
    int m_nTimeFieldType = 0;
    double m_dTfStep[3] = {0, 0, 0};
    int m_nTfSize[3] = {0, 0, 0};
    int m_nTfZ0 = 0;  // the whole grid's time-field level of this slab's first
    bool m_bTimeMerge = true;
    int m_nZ0Global = 0, m_nZ1Global = 0;
    int m_nNzGlobal = 0;
    int m_nNx = 0, m_nNy = 0, m_nNz = 0;
    int m_nBorder = kSpongeBorder;
    int m_nPml = kPmlCells;
    int m_nHalf = 2;

    // 2D and 3D snapshot settings
    int m_nSnapEvery = 0;
    double m_dSnapT0 = 0;
    double m_dSnapDt = 0.1;
    double m_dSnapNext = 0;
    double m_dSnapYOffset = 0;
    std::vector<int> m_vSnap3DShots;
    std::vector<double> m_vSnap3DTimes;
    // Every time the task gave, negative ones included, in its order.
    std::vector<double> m_vSnap3DTimesAsked;
    char m_szSnap3DComponents[12] = {0};
    double m_dSnap3DStep[3] = {0, 0, 0};

    // Shot geometry
    int m_nShot = 0;
    C3DPointR m_ptShot;
    std::vector<C3DPointR> m_vReceivers;
    std::vector<C3DPointR> m_vSourcePoints;
    std::vector<int> m_vRcvInline, m_vRcvCrossline, m_vRcvTraceId, m_vRcvFileId;
    std::vector<C3DShotPoint> m_vSourceCells;
    std::vector<uint64_t> m_vReceiverCells;
    std::vector<CShotTauK> m_vFaultTensors;
    CCubeR m_cubeGrid;

    // Model and coefficient arrays, allocated and released by the back-end.
    // InitModel converts the isotropic material in place, so after it these
    // hold something other than their names say (scaled by dt/dx and
    // kVelocityScale, see ConvertIsotropic):
    float* m_pVp = nullptr;       // P velocity, then the modulus rho vp^2
    float* m_pVs = nullptr;       // S velocity, then the shear modulus rho vs^2
    float* m_pDensity = nullptr;  // density, then the buoyancy 1/rho
    float* m_pQ = nullptr;        // quality factor, then the damping per step
    float* m_pEpsilon = nullptr;
    float* m_pDelta = nullptr;
    float* m_pGamma = nullptr;
    float* m_pAngleAzimuth = nullptr;
    float* m_pAnglePhi = nullptr;
    float *m_pC11 = nullptr, *m_pC12 = nullptr, *m_pC13 = nullptr, *m_pC22 = nullptr,
          *m_pC23 = nullptr, *m_pC33 = nullptr, *m_pC44 = nullptr, *m_pC55 = nullptr,
          *m_pC66 = nullptr;
    float *m_pC14 = nullptr, *m_pC15 = nullptr, *m_pC16 = nullptr, *m_pC24 = nullptr,
          *m_pC25 = nullptr, *m_pC26 = nullptr, *m_pC34 = nullptr, *m_pC35 = nullptr,
          *m_pC36 = nullptr, *m_pC45 = nullptr, *m_pC46 = nullptr, *m_pC56 = nullptr;
    // The stiffness arrays in member order; the first kOrthoStiffness are
    // those of the orthorhombic method.
    static constexpr int kOrthoStiffness = kStiffnessOrtho;
    static constexpr float* CCalc3D::*kStiffnessArrays[21] = {
        &CCalc3D::m_pC11, &CCalc3D::m_pC12, &CCalc3D::m_pC13, &CCalc3D::m_pC22, &CCalc3D::m_pC23,
        &CCalc3D::m_pC33, &CCalc3D::m_pC44, &CCalc3D::m_pC55, &CCalc3D::m_pC66, &CCalc3D::m_pC14,
        &CCalc3D::m_pC15, &CCalc3D::m_pC16, &CCalc3D::m_pC24, &CCalc3D::m_pC25, &CCalc3D::m_pC26,
        &CCalc3D::m_pC34, &CCalc3D::m_pC35, &CCalc3D::m_pC36, &CCalc3D::m_pC45, &CCalc3D::m_pC46,
        &CCalc3D::m_pC56};
    TViscoM* m_pVisco = nullptr;

    // Boundary and scratch state
    float m_fSvFactor = 1;
    bool m_bPML = true;
    uint64_t m_nPmlCellsX = 0, m_nPmlCellsY = 0, m_nPmlCellsZ = 0;
    float *m_pPmlAxLo = nullptr, *m_pPmlAxHi = nullptr, *m_pPmlBxLo = nullptr,
          *m_pPmlBxHi = nullptr, *m_pPmlAxLoHalf = nullptr, *m_pPmlAxHiHalf = nullptr,
          *m_pPmlBxLoHalf = nullptr, *m_pPmlBxHiHalf = nullptr;
    float *m_pPmlAyLo = nullptr, *m_pPmlAyHi = nullptr, *m_pPmlByLo = nullptr,
          *m_pPmlByHi = nullptr, *m_pPmlAyLoHalf = nullptr, *m_pPmlAyHiHalf = nullptr,
          *m_pPmlByLoHalf = nullptr, *m_pPmlByHiHalf = nullptr;
    float *m_pPmlAzLo = nullptr, *m_pPmlAzHi = nullptr, *m_pPmlBzLo = nullptr,
          *m_pPmlBzHi = nullptr, *m_pPmlAzLoHalf = nullptr, *m_pPmlAzHiHalf = nullptr,
          *m_pPmlBzLoHalf = nullptr, *m_pPmlBzHiHalf = nullptr;
    // The CPML profile arrays in member order: eight per face (x, y, z).
    static constexpr float* CCalc3D::*kPmlProfiles[24] = {
        &CCalc3D::m_pPmlAxLo,     &CCalc3D::m_pPmlAxHi,     &CCalc3D::m_pPmlBxLo,
        &CCalc3D::m_pPmlBxHi,     &CCalc3D::m_pPmlAxLoHalf, &CCalc3D::m_pPmlAxHiHalf,
        &CCalc3D::m_pPmlBxLoHalf, &CCalc3D::m_pPmlBxHiHalf, &CCalc3D::m_pPmlAyLo,
        &CCalc3D::m_pPmlAyHi,     &CCalc3D::m_pPmlByLo,     &CCalc3D::m_pPmlByHi,
        &CCalc3D::m_pPmlAyLoHalf, &CCalc3D::m_pPmlAyHiHalf, &CCalc3D::m_pPmlByLoHalf,
        &CCalc3D::m_pPmlByHiHalf, &CCalc3D::m_pPmlAzLo,     &CCalc3D::m_pPmlAzHi,
        &CCalc3D::m_pPmlBzLo,     &CCalc3D::m_pPmlBzHi,     &CCalc3D::m_pPmlAzLoHalf,
        &CCalc3D::m_pPmlAzHiHalf, &CCalc3D::m_pPmlBzLoHalf, &CCalc3D::m_pPmlBzHiHalf};
    float* m_pScratch = nullptr;
    float m_fSponge[kSpongeBorder] = {0};
    CKelvoAppSettings* m_pApp;
    // Messages of a depth-partitioned shot; null uses the installed working
    // communicator. Tests run a group as threads, one engine per rank.
    IWorkComm* m_pComm = nullptr;

    // 3D snapshot and active-box state
    bool m_bSnap3DOn = false;
    double m_dSnap3DLast = 0;
    int m_nSnap3DNz = 0;
    int m_nSnap3DZ0 = 0;  // the whole grid's 3D snapshot level of this slab's first
    bool m_bSnap3DTimesNamed = false;  // the times no step reaches have been named
    int m_rcSourceBox[4] = {0, 0, 0, 0};  // y-min, x-min, y-max, x-max
    int m_nFrozenSteps = 0;

    explicit CCalc3D(CKelvoAppSettings& app);
    virtual ~CCalc3D();
    CCalc3D(const CCalc3D&) = delete;
    CCalc3D& operator=(const CCalc3D&) = delete;

    // The engine's own virtual operation: this process's depth slab.
    virtual int InitDecomposition();

    // Back-end operations.
    virtual int AllocateMemory(bool bEstimateOnly, bool bQuiet) = 0;
    virtual int AllocateMemorySeismogram() = 0;
    virtual int FreeMemory(bool bModel, bool bWaves, bool bSeismograms, bool bTimeFields,
                           bool bScratch) = 0;
    virtual int LoadModel() = 0;
    virtual int ApplySignal(int nStep) = 0;
    virtual int PropagateAcoWaveU(int z0, int y0, int x0, int z1, int y1, int x1) = 0;
    virtual int PropagateAcoWaveTau(int z0, int y0, int x0, int z1, int y1, int x1) = 0;
    virtual int PropagateElaWaveU(int z0, int y0, int x0, int z1, int y1, int x1) = 0;
    virtual int PropagateElaWaveTau(int z0, int y0, int x0, int z1, int y1, int x1) = 0;
    virtual int PropagateOrtWaveTau(int z0, int y0, int x0, int z1, int y1, int x1) = 0;
    virtual int PropagateAniWaveTau(int z0, int y0, int x0, int z1, int y1, int x1) = 0;
    virtual int PropagateTimeField() = 0;
    virtual int RecordSeismogram() = 0;
    virtual float* GrabShotgather(char cComponent) = 0;
    virtual float* Grab2DSnapshot(char cPlane, char cComponent) = 0;
    virtual float* Grab3DSnapshot(CCubeN& box, C3DSizeN& size, char cComponent) = 0;
    virtual float* GrabTimeField(int nKind) = 0;
    virtual int GetCalcPlane(int nComponent, int z0, int z1, float** ppBuf, bool bReceiveOnly) = 0;
    virtual int SetCalcPlane(int nComponent, int z0, int z1, float* pBuf) = 0;
    virtual int FreeCalcPlane(float** ppBuf) = 0;

    // A back-end's allocation of a zero-filled array of n floats. planes:
    // the depth planes over which it is laid out; spread: one of the
    // arrays the stress steps read together. False when memory is short.
    using ArrayAlloc = std::function<bool(float*& p, uint64_t n, int planes, bool spread)>;
    // The model arrays the method needs, for both back-ends: P velocity,
    // density, the relaxation records (mechanisms in use), Q (a Q model
    // named), S velocity, the anisotropy parameters whose files are named
    // and the stiffness arrays. False at the first that cannot be had.
    bool AllocateModelArrays(const ArrayAlloc& alloc);
    // The 24 CPML profile arrays over their faces (m_nPmlCells*).
    bool AllocatePmlProfiles(const ArrayAlloc& alloc);

    // Settings and validation
    int ReadTask3D(const char* szSection, CTaskLines& lines);
    int ValidateCommon();

    // Wavelet and shot set-up
    int GenerateSignal();
    int PrepareSource(int nShot, CSurvey3D& survey, bool bQuiet);
    // One receiver of the shot with its cell and trace header values,
    // appended to the six receiver lists, which stay in step.
    void AppendReceiver(uint64_t cell, const C3DPointR& pt, int nInline, int nCrossline, int nTraceId, int nFileId);

    // Time loop
    int Calculate();
    int CalculateShared();
    // The time loop of one depth slab of a group, halo planes exchanged
    // with the neighbouring slabs every half-step.
    int CalculateDistributed();
    IWorkComm* Comm() const;

    // Stacks the depth parts of a cube of every process of a group on the
    // leader (rank in group 0): *ppMerged and *pLevels receive the merged
    // cube there. pPart may be null when the box has no levels; a null part
    // of a box with levels (the back-end could not give it) fails the merge
    // on that process and on the leader. -1 when the merge fails or the
    // leader cannot hold the merged cube (the parts are still taken in).
    static int MergeDistributedCube(CKelvoAppSettings* app, const CCubeN& box, int* pLevels, float* pPart,
                                    float** ppMerged, IWorkComm* comm = nullptr);

    // Grid areas
    CCubeN GetSampleUserArea() const;
    // Of the n levels of a depth lattice over the whole grid, level k on
    // global plane m_nBorder + cellOf(k, r): the first and the number of
    // those on this process's planes.
    void SlabLevels(int n, int (*cellOf)(int, double), double r, int& first, int& count) const;
    CCubeR GetRealUserArea() const;
    uint64_t GetPtShift(const C3DPointR& pt) const;
    int ValidateTracePoint(C3DPointR& pt) const;

    // Result file names
    CString GetFileName(int nKind, char cComponent, bool bShotPattern, bool bNoShot, double x) const;

    // Snapshot output used by the time loop
    int AppendQvg2DSnapshot(const char* szFile, char cPlane, const char* szComponents,
                            double dOutStep, bool bFlag);
    int Init3DSnapshots();
    // Once per process, after a shot's wavelet and set-up: names in one
    // warning the requested 3D snapshot times that no step of the time loop
    // reaches (at or below 0, or after its last step).
    void NameSnapshotTimesNotTaken();
    // Members send their snapshot rows to the leader, which stacks them
    // under its own (frames, outNz and bottom then describe the whole).
    int StackSnapshotRows(std::vector<float>& frames, int nC, int nx, int nz, double dOutStep, int& outNz,
                          double& bottom);
    int Save3DSnapshots();

protected:
    // Sets m_fSvFactor for the step that starts at m_dTimeNow.
    void UpdateSvFactor();
    // The method's velocity then stress half-step on one box, ORed.
    int PropagateStep(int z0, int y0, int x0, int z1, int y1, int x1);
    int PropagateU(int z0, int y0, int x0, int z1, int y1, int x1);
    int PropagateTau(int z0, int y0, int x0, int z1, int y1, int x1);
    // Widens the active box for step nStep (or ends its growth) and gives
    // the horizontal range to update.
    void GrowActiveBox(int nStep, int& y0, int& x0, int& y1, int& x1);
    void ClearShotLists();
    // Stages of PrepareSource, in order; each prints its own failure.
    int ActivateShot(int nShot, CSurvey3D& survey);
    int ValidateShotSteps();
    int CompleteModelBox();
    int BuildSimulationBox(int nShot, CSurvey3D& survey, int& steps);
    int PlaceSources(int nShot, CSurvey3D& survey, const C3DPointR*& outside);
    void PrintShotTables(int nShot, CSurvey3D& survey, int steps);
    int PlaceReceivers(int nShot, CSurvey3D& survey, bool bQuiet);
    // Step count of the shot and the 3D snapshot set-up, before a loop.
    int PrepareLoop(int& N);
    // The shot's step count alone (false: none can be formed).
    bool LoopStepCount(int& N) const;
    // What follows the update of step `step` of N: time field, recording,
    // snapshots and the progress line.
    int StepOutputs(int step, int N, double& nextRecord, bool group);

    // Stages of a step; each prints its own failure and returns its code.
    // RC_URGENT when the boss asked for an urgent stop.
    int CheckTerminateRequest();
    // The wavelet sample of the step at the source cells, while it lasts.
    int InjectSignal(int step, bool group);
    // One whole step of a single process on the active box; advances time.
    int AdvanceShared(int step, int z0, int y0, int x0, int z1, int y1, int x1);
    // The halo planes a depth slab exchanges with its neighbours.
    class CSlabHalo;
    // One whole step of a depth slab of a group, both half-steps; advances
    // time.
    int AdvanceDistributed(int step, CSlabHalo& halo, int y0, int x0, int y1, int x1);
    // The velocity or stress half-step of a slab: the planes its neighbours
    // need first, their exchange started, the rest of the slab updated while
    // the messages travel, then the received halo put into the wavefield.
    int HalfStepDistributed(bool velocity, CSlabHalo& halo, int y0, int x0, int y1, int x1);
    // Prints the failure of a step's update (instability or other); rc back.
    int ReportStepResult(int rc, int step);
    int AdvanceTimeField(int step);
    int RecordDueSample(int step, double& nextRecord, bool group);
    int WriteSnapshots(bool group);
    void ReportProgress(int step, int N);

public:
    // ---- result output of a shot (Calc3D_save.cpp, Calc3D_snap2d.cpp,
    // Calc3D_snap3d.cpp, Calc3D_recovery.cpp) -----------------------------
    // Gathers Z, X, Y, C, then the enabled time-field kinds.
    int SaveResults();
    int SaveShotgather(const char* szName, char cComponent);
    // A gather of a group shot: members send their parts, the leader
    // stacks them after its own traces and writes the file.
    int SaveShotgatherGroup(const char* szName, char cComponent);
    int SaveShotgatherBuf(const char* szName, uint64_t nTraces, uint64_t nSamples, float* pData,
                          const std::vector<C3DPointR>& points, const std::vector<int>* pInlines,
                          const std::vector<int>* pCrosslines, const std::vector<int>* pTraceIds,
                          const std::vector<int>* pFileIds);
    int SaveTimeField(const char* szName, int nKind);
    // RC_UNSTABLE, after the instability warning, when one of the n samples
    // about to be written is a NaN or an infinity; else 0. A file holding
    // such a sample is never written: the scheme has become unstable.
    static int RefuseNonFinite(const float* pData, uint64_t n);
    int Save3DSnapshot(const char* szName, char cComponent, double dx, double dy, double dz, bool bWholeGrid);
    // False when the shot's four gathers are already complete (Recovery).
    bool IsCalcNeeded(int nShot);

    // Model building
public:
    // Fills one material array of the local grid from a model cube file, or
    // derives S velocity (code 1) or density (code 2) from the P velocity.
    int LoadModelComponent(int nComponent, char const* szFile, float* pVp, float* pTarget,
                           float* pScratch);
    // Loads, validates, shapes, converts and smooths the material of a shot.
    int InitModel();
    // Relaxation records of every cell from its quality factor.
    int PrepareViscoElasticModel();
    // Refuses (RC_UNSTABLE) a time step at which the fastest mode of the
    // scheme grows; a group decides on its fastest cell. Runs on the
    // coefficients the loop steps with: converted, smoothed, and unrelaxed
    // in relaxing cells.
    int CheckStepLimit();
    // The velocity of the scheme's fastest mode in the local grid (m/s),
    // the one that alternates along every axis: the largest over the cells
    // of the speed along a grid diagonal of the fastest wave of the cell's
    // orthorhombic coefficients (P velocity of an isotropic cell), S-wave
    // suppression and relaxation included. 0 without material.
    double FastestVelocity() const;
    // Whether the stress step relaxes (elastic-class method, mechanisms).
    bool StepsRelaxed() const;
    // The largest stable step of the fourth-order staggered scheme for a
    // fastest velocity (m/s) on the grid step dx (m).
    static double LargestStableDt(double velocity, double dx);
    // CPML coefficients of the six faces; always 0.
    int InitPMLProfile();
    // Sponge factors by distance to the grid edge.
    void InitSpongeTable();
    int SmoothModel();
    int SmoothModelComponent(float* pData, int nPasses);
    int ValidateSurveyGeometryShared();
    int ValidateSurveyGeometryDistributed();
    int MakeSurface();
    // The warning that a group of this size computes the model without its
    // free surface (each process of the group, and the master once).
    static void WarnFreeSurfaceInGroup(int groupSize);
    int MakeSurfaceBottomDistributed();
    // The invisible top surface over the slabs of a group.
    int MakeSurfaceGroup();
    // Writes an array of the local grid as a SEG-Y cube (model dump). With
    // bSkipUncreated a file that cannot be created or opened is skipped.
    void Save3D_data(const char* szPath, const float* pData, bool bSkipUncreated = false);

protected:
    // Quality factor to per-step damping factor, in place.
    void MakeQualityDamping();
    // Velocities and density to scaled moduli and buoyancy.
    void ConvertIsotropic(float U, float Bs);
    // Stiffness coefficients from FormA, scaled.
    void ConvertAnisotropic(float U, float Bs);
};

// Rank g's slab of N depth planes split over G processes: first and last
// plane, or false when the split is undefined (G < 1, N < G, g outside).
bool getRange(int N, int G, int g, int& z0, int& z1);

// True when the SEG-Y file opens and holds exactly the traces its file
// header promises, each of the promised length (samples 0: any length).
bool SegyGatherComplete(const char* name, unsigned samples);
