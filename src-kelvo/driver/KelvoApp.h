#pragma once
// The application object: the one process-wide holder of the task settings,
// the survey and the engine objects. Its settings part is what the engines
// see (engine3d/AppSettings.h); this class adds what only the driver uses.

#include "driver/startup_checks.h"
#include "engine3d/AppSettings.h"

#include <set>
#include <string>
#include <vector>

class CCalc1D;

class CKelvoApp : public CKelvoAppSettings {
public:
    CCalc1D* m_pCalc1D = nullptr;  // owned 1D engine object
    // Index of this process among the working ranks above 0 of its host
    // (-1: rank 0 or not known); set by main, used to choose the GPU.
    int m_nWorkerOnHost = -1;
    // Rank 0's lock on the output folder, held until the process ends.
    COutputLock m_outputLock;

    // The shots of the run's range that were not computed, and why; their
    // parts are not looked for when the results are merged.
    struct MissedShot {
        int shot;
        std::string why;
    };
    std::vector<MissedShot> m_vMissed;
    // The numbers of the range the survey has no shot for (shot ids may
    // have gaps): no shot, so no part either.
    std::set<int> m_sNoShot;

    CKelvoApp() = default;
    ~CKelvoApp();

    // ---- driver operations (driver/KelvoApp_*.cpp) ----------------------
    // Reads "runtask.ini" of the working directory (the argument is not
    // consulted), fills the settings and creates the engine object.
    int ReadTask(const char* szFile);
    // Before the first shot, on every process: the output folder can be
    // written, and rank 0 takes its lock. 0 to go on, 1 (after the
    // messages) to stop.
    int ClaimOutputDir();
    // Loads the survey and settles the shot range.
    int LoadSurveyGeometry();
    // Its two first steps: the survey file, then the shot range (the
    // survey's whole range when either bound is 0); 0 or a failure code.
    int LoadSurveyFile();
    int SettleShotRange();
    void NoteNumbersWithoutShot();
    // The whole vertical-incidence task.
    int Run1DShot();
    // One shot on this process: 0 when it is done or skipped, else the
    // failing step's result; outcome tells which.
    enum class ShotOutcome { Computed, Complete, Outside, NoReceivers, Unknown };
    int RunShot(int shot, ShotOutcome* outcome = nullptr);
    // Shots m_nStartShot..m_nLastShot on this process alone.
    int RunShotsSingle();
    // Rank 0 of several: probes memory, forms the groups, hands out the
    // shots and collects them.
    int MPI_RunMaster();
    // Rank 0 after the shots: the shots of the range whose gathers are not
    // there, with the reason the survey gives, added to m_vMissed.
    void FindMissedShots();
    // Names every missed shot; true when there is one.
    bool ReportMissedShots() const;
    // After the shots, by the process that ran or handed them out: 1
    // (after naming the shots) when no shot of the range was computed, as
    // every one was passed over; else 0.
    int NothingComputed() const;
    // Every other rank: computes the shots the master hands out.
    int MPI_RunSlave();
    // How a failed merge ended: why (a clause), or, when the merged file
    // was written without the shots that have no part, which shots.
    struct MergeOutcome {
        std::string why;
        bool incomplete = false;
    };
    // Joins the per-shot files named by pattern ("%d" for the shot) into
    // merged; see KelvoApp_merge.cpp. outcome, when given, receives why a
    // failed merge failed.
    int MergeResults(const char* merged, const char* pattern, int first, int last, bool removeParts,
                     MergeOutcome* outcome = nullptr);
    // Gathers, time fields and 2D snapshots merged one after another, each
    // as far as it can be, then a line for each one that failed, with why;
    // the result is the first failure, else 0. A modelling run removes the
    // SEG-Y parts only when every merge succeeded.
    int MergeAll();
    // GPU builds only (driver/KelvoApp_gpu.cpp): finds, selects and checks
    // this process's GPU; 0 to go on (m_bUseCUDA says on which back-end),
    // 1 to stop the run.
    int InitGPU();
};

// The application object of the process.
extern CKelvoApp m_job;

// The run of one active process (shot range from the command line, 0 when
// absent); the result is the process's exit status.
int kelvo_run(int first, int last);
