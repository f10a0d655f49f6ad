#pragma once
// The application object: the one process-wide holder of the task settings,
// the survey and the engine objects. Its settings part is what the engines
// see (engine3d/AppSettings.h); this class adds what only the driver uses.

#include "engine3d/AppSettings.h"

class CCalc1D;

class CKelvoApp : public CKelvoAppSettings {
public:
    CCalc1D* m_pCalc1D = nullptr;  // owned 1D engine object

    CKelvoApp() = default;
    ~CKelvoApp();

    // ---- driver operations (driver/KelvoApp_*.cpp) ----------------------
    // Reads "runtask.ini" of the working directory (the argument is not
    // consulted), fills the settings and creates the engine object.
    int ReadTask(const char* szFile);
    // Loads the survey and settles the shot range.
    int LoadSurveyGeometry();
    // The whole vertical-incidence task.
    int Run1DShot();
    // One shot on this process: 0 when it is done or skipped, else the
    // failing step's result.
    int RunShot(int shot);
    // Shots m_nStartShot..m_nLastShot on this process alone.
    int RunShotsSingle();
    // Rank 0 of several: probes memory, forms the groups, hands out the
    // shots and collects them.
    int MPI_RunMaster();
    // Every other rank: computes the shots the master hands out.
    int MPI_RunSlave();
    // Joins the per-shot files named by pattern ("%d" for the shot) into
    // merged; see KelvoApp_merge.cpp.
    int MergeResults(const char* merged, const char* pattern, int first, int last, bool removeParts);
    // Gathers, time fields and 2D snapshots merged one after another; the
    // result is the first failure, else 0.
    int MergeAll();
};

// The application object of the process.
extern CKelvoApp m_job;

// The run of one active process (shot range from the command line, 0 when
// absent); the result is the process's exit status.
int kelvo_run(int first, int last);
