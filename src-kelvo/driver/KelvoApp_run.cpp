// The run of one active process: task, survey, shots, merging, final lines.
#include <cstdio>
#include <new>
#include <set>
#include <vector>
#include <sys/time.h>
#include <unistd.h>

#include "driver/KelvoApp.h"
#include "driver/engine_factory.h"
#include "driver/scheduling.h"
#include "driver/shot_name.h"
#include "driver/start_check.h"
#include "engine1d/CCalc1D.h"
#include "engine3d/CCalc3D.h"
#include "engine3d/work_comm.h"
#include "foundation/console.h"
#include "foundation/os_utils.h"
#include "foundation/process_globals.h"
#include "foundation/taskfile.h"

CKelvoApp m_job;

namespace {

double WallSeconds()
{
    struct timeval tv;
    gettimeofday(&tv, nullptr);
    return (double)tv.tv_sec + (double)tv.tv_usec / 1000000.0;
}

// With several processes, whether every one started (see start_check.h):
// rc is this process's own start; a failure elsewhere stops this one too.
int StartedEverywhere(int rc)
{
    IWorkComm* comm = GetWorkComm();
    if (!comm || comm->Size() < 2)
        return rc;
    const int verdict = AgreeOnStart(*comm, rc, os::GetHostName().c_str());
    return rc != 0 ? rc : verdict != 0 ? RC_FAILED : 0;
}

void PrintFinalLines(int result, double start)
{
    const double elapsed = WallSeconds() - start;
    char text[64] = {0};
    os::SecToString(elapsed, text);
    if (result == 0)
        u_Success("Simulation finished successfully.\n");
    u_Print("Elapsed Time: %s (%g seconds).\n", text, elapsed);
}

}  // namespace

int CKelvoApp::LoadSurveyGeometry()
{
    const int rc = LoadSurveyFile();
    if (rc != 0)
        return rc;
    if (SettleShotRange() != 0)
        return 1;
    return m_pCalc3D->ValidateCommon() != 0 ? 1 : 0;
}

int CKelvoApp::LoadSurveyFile()
{
    CCalc3D* calc = m_pCalc3D;
    CSurvey3D::MIN_DIST = calc->m_dStep >= 1 ? 1 : 0.001;
    m_Survey.m_bUseShotId = m_bUseShotId;
    m_Survey.m_bShotsByCoords = m_bShotsByCoords;
    m_Survey.m_bParanoid = m_bParanoid;
    return m_Survey.LoadSurvey(m_strGeometry, calc->m_nSourceType == SOURCE_FAULT_SLIP);
}

int CKelvoApp::SettleShotRange()
{
    int largest = (int)m_Survey.m_vShotPoints.size();
    int smallest = 1;
    if (m_bUseShotId && !m_bShotsByCoords && !m_Survey.m_vShotIds.empty()) {
        largest = 1;
        smallest = m_Survey.m_vShotIds[0];
        for (int id : m_Survey.m_vShotIds) {
            if (id > largest)
                largest = id;
            if (id < smallest)
                smallest = id;
        }
    }

    if (m_nFirstShot != 0 && m_nLastShot != 0) {
        if (m_nFirstShot > largest) {
            u_Error("Error! Incorrect range of shot points specified (%d..%d). Maximal shot point number is %d.\n",
                    m_nFirstShot, m_nLastShot, largest);
            u_Print("The computation is stopped.\n");
            return 1;
        }
        if (m_nLastShot > largest)
            m_nLastShot = largest;
    } else {
        m_nFirstShot = smallest;
        m_nLastShot = largest;
    }
    if (m_nFirstShot > m_nLastShot) {
        u_Error("Error! Incorrect range of shot points specified (%d..%d). Real range is (%d..%d)\n", m_nFirstShot,
                m_nLastShot, m_Survey.GetMinShot(), largest);
        u_Print("The computation is stopped.\n");
        return 1;
    }
    if (m_nStartShot == 0 || m_nStartShot < m_nFirstShot || m_nStartShot > m_nLastShot)
        m_nStartShot = m_nFirstShot;
    return 0;
}

// Shot ids may have gaps: the numbers of the range that name no shot of
// the survey are no shots, as a modelling run finds shot by shot.
void CKelvoApp::NoteNumbersWithoutShot()
{
    const std::vector<int32_t>& ids = m_Survey.m_vShotIds;
    if (!m_bUseShotId || m_bShotsByCoords || ids.empty())
        return;
    const std::set<int32_t> known(ids.begin(), ids.end());
    for (int shot = m_nFirstShot; shot <= m_nLastShot; ++shot)
        if (!known.count(shot))
            m_sNoShot.insert(shot);
}

int CKelvoApp::RunShot(int shot, ShotOutcome* outcome)
{
    CCalc3D* calc = m_pCalc3D;
    ShotOutcome dummy;
    ShotOutcome& out = outcome ? *outcome : dummy;
    out = ShotOutcome::Complete;
    m_nCurrentShot = shot;
    if (!calc->IsCalcNeeded(shot))
        return 0;
    int rc = calc->GenerateSignal();
    if (rc != 0)
        return rc;
    rc = calc->PrepareSource(shot, m_Survey, false);
    // A shot that cannot be computed is passed over; the others go on.
    if (rc == RC_SHOT_OUTSIDE || rc == RC_NO_RECEIVERS || rc == RC_SHOT_UNKNOWN) {
        out = rc == RC_SHOT_UNKNOWN ? ShotOutcome::Unknown
                                    : rc == RC_NO_RECEIVERS ? ShotOutcome::NoReceivers : ShotOutcome::Outside;
        return 0;
    }
    if (rc != 0)
        return rc;
    if ((rc = calc->InitDecomposition()) != 0)
        return rc;
    if (calc->AllocateMemory(false, false) != 0)
        return RC_FAILED;
    if ((rc = calc->InitModel()) != 0)
        return rc;
    if (calc->AllocateMemorySeismogram() != 0)
        return RC_FAILED;
    if ((rc = calc->Calculate()) != 0)
        return rc;
    if ((rc = calc->FreeMemory(true, true, false, false, false)) != 0)
        return rc;
    if ((rc = calc->SaveResults()) != 0)
        return rc;
    if (m_bBigSeismogram)
        remove((const char*)GetBigSeisFileName());
    out = ShotOutcome::Computed;
    return 0;
}

namespace {

const char* const kOutsideReason = "the shot lies outside the model";
const char* const kNoReceiversReason = "its receivers all lie outside the model";

// Why the shot set-up passed over a shot the survey has (null: it did not).
const char* SkippedShotReason(int prepareResult)
{
    return prepareResult == RC_SHOT_OUTSIDE    ? kOutsideReason
           : prepareResult == RC_NO_RECEIVERS ? kNoReceiversReason
                                               : nullptr;
}

}  // namespace

int CKelvoApp::RunShotsSingle()
{
    for (int shot = m_nStartShot; shot <= m_nLastShot; ++shot) {
        ShotOutcome outcome;
        const int rc = RunShot(shot, &outcome);
        if (rc != 0)
            return rc;
        // A number the survey lacks is no shot of the range (shot ids may
        // have gaps); a shot outside the model is one not computed.
        if (outcome == ShotOutcome::Unknown)
            m_sNoShot.insert(shot);
        else if (outcome == ShotOutcome::Outside || outcome == ShotOutcome::NoReceivers)
            m_vMissed.push_back(
                MissedShot{shot, outcome == ShotOutcome::Outside ? kOutsideReason : kNoReceiversReason});
    }
    return NothingComputed();
}

int CKelvoApp::NothingComputed() const
{
    const int outside = (int)m_vMissed.size(), unknown = (int)m_sNoShot.size();
    if (outside + unknown < m_nLastShot - m_nStartShot + 1)
        return 0;
    // The run must not end as a success, nor its merge replace earlier
    // results with empty files.
    ReportMissedShots();
    u_Error("Error! No shot of the range %d..%d was computed: %d outside the model, %d not in the survey.\n",
            m_nStartShot, m_nLastShot, outside, unknown);
    return 1;
}

void CKelvoApp::FindMissedShots()
{
    CCalc3D* calc = m_pCalc3D;
    std::vector<CString> patterns;
    for (const char* c = "XYZC"; *c; ++c)
        patterns.push_back(calc->GetFileName(FILE_GATHER, *c, true, false, 0));
    for (int shot = m_nStartShot; shot <= m_nLastShot; ++shot) {
        // A shot passed over writes no gather: one with any of its gathers
        // was computed, and a gather of it gone is a missing part, which
        // its merge names.
        bool written = false;
        for (const CString& pattern : patterns)
            written = written || access(FormatShotName(pattern, shot), F_OK) == 0;
        bool listed = false;
        for (const MissedShot& m : m_vMissed)
            listed = listed || m.shot == shot;
        if (written || listed)
            continue;
        // Whether the workers passed it over the survey says; a shot they
        // computed whose gathers all went is missing from the merge alike.
        int rc = calc->GenerateSignal();
        if (rc == 0)
            rc = calc->PrepareSource(shot, m_Survey, true);
        if (rc == RC_SHOT_UNKNOWN)
            m_sNoShot.insert(shot);
        else if (const char* why = SkippedShotReason(rc))
            m_vMissed.push_back(MissedShot{shot, why});
    }
}

bool CKelvoApp::ReportMissedShots() const
{
    for (const MissedShot& m : m_vMissed)
        u_Error("Shot #%d was not computed: %s.\n", m.shot, m.why.c_str());
    if (!m_vMissed.empty())
        u_Error("Error! %d shot(s) of the range %d..%d were not computed.\n", (int)m_vMissed.size(), m_nStartShot,
                m_nLastShot);
    return !m_vMissed.empty();
}

namespace {

// "<label> = <figure> MB" rounded up to tens, or "<label> < 100 MB".
void PrintMemoryFigure(const char* label, double mb)
{
    long long rounded = 0;
    if (RoundedMemoryMB(mb, &rounded))
        u_Print("%s = %lld MB\n", label, rounded);
    else
        u_Print("%s < 100 MB\n", label);
}

}  // namespace

int CKelvoApp::MPI_RunMaster()
{
    IWorkComm* comm = GetWorkComm();
    if (!comm)
        return RC_FAILED;
    const int workers = comm->Size() - 1;
    CCalc3D* calc = m_pCalc3D;

    // Memory of every tenth of the survey's own shots (shot ids may leave
    // gaps); shots outside the model are passed over.
    u_Print("Probing for maximum needed memory for the simulation...\n");
    double needed = 0;
    try {
        for (int shot : ProbedShots(m_Survey.GetShotNumbers(), m_nStartShot, m_nLastShot)) {
            int rc = calc->GenerateSignal();
            if (rc == 0) {
                rc = calc->PrepareSource(shot, m_Survey, true);
                if (SkippedShotReason(rc))
                    continue;
            }
            if (rc == 0)
                rc = calc->AllocateMemory(true, true);
            if (rc != 0) {
                u_Error("Error! Probing shot #%d on node %d failed with result %d.\n", shot, comm->Rank(), rc);
                SendGiveUp(*comm, workers);
                return RC_FAILED;
            }
            if (m_dMemNeededMB > needed)
                needed = m_dMemNeededMB;
        }
        // The workers name them in their logs; the console shows the master's.
        calc->NameSnapshotTimesNotTaken();
    } catch (...) {
        // The workers wait for their groups: they give up before the
        // exception ends this process.
        SendGiveUp(*comm, workers);
        throw;
    }

    const double available = GroupAvailableMB(m_dMemAvailMB, m_nMemoryLimit);
    if (m_nMemoryLimit > 0)
        u_Warning("Memory limit is set. Assuming %d MB available per node instead of actual %g MB\n",
                  m_nMemoryLimit, GroupAvailableMB(m_dMemAvailMB, 0));
    const int size = GroupSizeFor(needed, available, m_nGroupSize);
    m_nGroupSize = size;

    std::vector<GroupRow> rows;
    if (size == 1) {
        rows = PartitionWorkers(workers, 1);
    } else {
        u_LinePrint(" MPI Distributed Computing ");
        if (available > 0) {
            PrintMemoryFigure("Maximum Total Memory Needed  ", needed);
            PrintMemoryFigure("Memory Available on each Node", available);
            PrintMemoryFigure("Maximum Memory Per Node      ", needed / size);
        }
        u_Print("MPI Total Number of Nodes     = %d\n", workers);
        u_Print("MPI Nodes Per Group           = %d\n", size);
        if (size > workers) {
            u_Error("Error! Total cluster memory on %d nodes is not enough to run the computations.\nPlease, either "
                    "increase the number of worker nodes or use bigger spacial steps.\n",
                    workers);
            SendGiveUp(*comm, workers);
            return RC_FAILED;
        }
        u_Print("MPI Total Number of Groups    = %d\n", workers / size);
        u_Line();
        u_LinePrint(" MPI Partitioning ");
        u_Print("  Rank    |  Group # | Group Size | Group Rank\n");
        rows = PartitionWorkers(workers, size);
        for (const GroupRow& r : rows)
            u_Print("%9d |%9d |%11d |%11d\n", r.rank, r.group, r.size, r.rankInGroup);
        u_Line();
        // The groups say so in their logs; the console is the master's.
        if (calc->m_nSurfType == SURF_FREE)
            CCalc3D::WarnFreeSurfaceInGroup(size);
    }
    if (SendGroups(*comm, rows) != 0) {
        u_Error("Error! Message exchange with the workers failed.\n");
        return RESULT_GROUP_FAILED;
    }

    if (size == 1)
        u_Print("Running as a Master Node! Assign jobs from %d to %d\n", m_nStartShot, m_nLastShot);
    else
        u_Print("Running as a Supervisor Node! Assign jobs from %d to %d\n", m_nStartShot, m_nLastShot);
    PrintModelingMethod();
    ScheduleReport report;
    const int rc = ScheduleShots(*comm, rows, m_nStartShot, m_nLastShot, m_bDebug, &report);
    for (const ShotFailure& f : report.failed) {
        const std::string why = "it failed on node " + std::to_string(f.node) +
                                (f.reason.empty() ? std::string() : ": " + f.reason);
        if (f.shot >= 0)
            m_vMissed.push_back(MissedShot{f.shot, why});
    }
    if (!report.failed.empty())
        for (long long shot = report.firstUnsent; shot <= m_nLastShot; ++shot)
            m_vMissed.push_back(MissedShot{(int)shot, "it was not started after the failure"});
    if (rc != 0) {
        // A failure in a group ends every process at once.
        if (rc != RESULT_GROUP_FAILED)
            ReportMissedShots();
        return rc;
    }
    FindMissedShots();
    return NothingComputed();
}

int CKelvoApp::MPI_RunSlave()
{
    IWorkComm* comm = GetWorkComm();
    if (!comm)
        return RC_FAILED;
    return WorkerLoop(*comm, m_bDebug, &m_nGroupSize, &m_nGroupRank, [this](int shot) { return RunShot(shot); });
}

int CKelvoApp::Run1DShot()
{
    // The vertical-incidence engine, made by the task reading with its keys,
    // lives for this run only.
    struct EngineOwner {
        CCalc1D*& p;
        ~EngineOwner()
        {
            delete p;
            p = nullptr;
        }
    } owner{m_pCalc1D};
    if (!m_pCalc1D) {
        u_Error("Error! Computation object not being created.\n");
        return 1;
    }
    CCalc1D& calc = *m_pCalc1D;
    const double start = WallSeconds();
    int rc = calc.GenerateSignal();
    if (rc != 0)
        return rc;
    m_Survey.m_bUseShotId = m_bUseShotId;
    m_Survey.m_bShotsByCoords = m_bShotsByCoords;
    m_Survey.m_bParanoid = m_bParanoid;
    const CString& geometry = m_strGeometry.GetLength() > 0 ? m_strGeometry : m_strModelP;
    if ((rc = m_Survey.LoadSurvey(geometry, false)) != 0)
        return rc;
    if ((rc = calc.PrepareSurvey(m_Survey, false)) != 0)
        return rc;
    if (calc.AllocateMemory(false, false) != 0)
        return RC_FAILED;
    if ((rc = calc.InitModel()) != 0)
        return rc;
    PrintModelingMethod();
    if ((rc = calc.Calculate()) != 0)
        return rc;
    calc.FreeMemory();
    PrintFinalLines(0, start);
    return 0;
}

int kelvo_run(int first, int last)
{
    CKelvoApp& app = m_job;
    u_FaceTitle("3D Modeling");
    CString version;
    os::GetAppVersionString(version);
    u_Print("3D %d-bit Computation Engine %s running on %d-bit Linux%s\n", 64, (const char*)version, 64, "/MPI");
    if (!BuildHasGpuBackend())
        u_Print("This version will run on CPU only (no GPU support).\n");

    app.m_nNode = g_nNode;
    app.m_nSize = g_nSize;
    app.m_nFirstShot = first;
    app.m_nStartShot = first;
    app.m_nLastShot = last;

    // Every process agrees on its start once, where its role begins; a
    // process that cannot read its task or claim the output folder stops
    // every other one there.
    if (app.ReadTask("runtask.ini") != 0 || app.ClaimOutputDir() != 0)
        return StartedEverywhere(RC_FAILED);
    if (app.m_bDebug)
        PrintSystemDetails();
    const double start = WallSeconds();

    int result = 0;
    if (app.m_bMergeOnly) {
        // Without a whole range the merge covers the survey's shots, as a
        // modelling run without a range computes them.
        if (app.m_pCalc3D && (app.m_nFirstShot == 0 || app.m_nLastShot == 0)) {
            if (app.LoadSurveyFile() != 0 || app.SettleShotRange() != 0)
                result = RC_FAILED;
            else
                app.NoteNumbersWithoutShot();
        }
        if ((result = StartedEverywhere(result)) != 0)
            return result;
        // Every active process would write the same files: rank 0 alone
        // merges.
        if (g_nNode == 0)
            result = app.MergeAll();
        PrintFinalLines(result, start);
        return result;
    }
    if (app.m_nMethod == METHOD_1D) {
        if ((result = StartedEverywhere(0)) != 0)
            return result;
        return g_nNode == 0 ? app.Run1DShot() : 0;
    }

    if ((result = StartedEverywhere(app.LoadSurveyGeometry() != 0 ? RC_FAILED : 0)) != 0)
        return result;
    if (g_nSize > 1)
        result = g_nNode == 0 ? app.MPI_RunMaster() : app.MPI_RunSlave();
    else
        result = app.RunShotsSingle();
    if (result != 0)
        return result;

    app.m_pCalc3D->FreeMemory(true, true, true, true, true);
    if (g_nNode == 0 && app.m_bMerge)
        result = app.MergeAll();
    // A shot of the range that was not computed fails the run: its results
    // are missing, though the others are kept and merged.
    if (app.ReportMissedShots() && result == 0)
        result = 1;
    PrintFinalLines(result, start);
    return result;
}
