// The run of one active process: task, survey, shots, merging, final lines.
#include <cstdio>
#include <sys/time.h>

#include "driver/KelvoApp.h"
#include "engine3d/CCalc3D.h"
#include "foundation/console.h"
#include "foundation/os_utils.h"
#include "foundation/process_globals.h"

CKelvoApp m_job;

namespace {

double WallSeconds()
{
    struct timeval tv;
    gettimeofday(&tv, nullptr);
    return (double)tv.tv_sec + (double)tv.tv_usec / 1000000.0;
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

int CKelvoApp::RunShotsSingle()
{
    CCalc3D* calc = m_pCalc3D;
    int done = 0, outside = 0, unknown = 0;  // shots computed or complete; skipped
    for (int shot = m_nStartShot; shot <= m_nLastShot; ++shot) {
        m_nCurrentShot = shot;
        if (!calc->IsCalcNeeded(shot)) {
            ++done;
            continue;
        }
        int rc = calc->GenerateSignal();
        if (rc != 0)
            return rc;
        rc = calc->PrepareSource(shot, m_Survey, false);
        if (rc == RC_SHOT_OUTSIDE || rc == RC_SHOT_UNKNOWN) {
            ++(rc == RC_SHOT_OUTSIDE ? outside : unknown);
            continue;
        }
        if (rc != 0)
            return rc;
        if ((rc = calc->InitDecomposition()) != 0)
            return rc;
        if (calc->AllocateMemory(false, false) != 0)
            return -1;
        if ((rc = calc->InitModel()) != 0)
            return rc;
        if (calc->AllocateMemorySeismogram() != 0)
            return -1;
        if ((rc = calc->Calculate()) != 0)
            return rc;
        if ((rc = calc->FreeMemory(true, true, false, false, false)) != 0)
            return rc;
        if ((rc = calc->SaveResults()) != 0)
            return rc;
        if (m_bBigSeismogram)
            remove((const char*)GetBigSeisFileName());
        ++done;
    }
    if (done == 0) {
        // Nothing was computed: the run must not end as a success, nor its
        // merge replace earlier results with empty files.
        u_Error("Error! No shot of the range %d..%d was computed: %d outside the model, %d not in the survey.\n",
                m_nStartShot, m_nLastShot, outside, unknown);
        return 1;
    }
    return 0;
}

int CKelvoApp::Run1DShot()
{
    // The vertical-incidence engine is not part of this build.
    if (!m_pCalc1D) {
        u_Error("Error! Computation object not being created.\n");
        return 1;
    }
    return 1;
}

int kelvo_run(int first, int last)
{
    CKelvoApp& app = m_job;
    u_FaceTitle("3D Modeling");
    CString version;
    os::GetAppVersionString(version);
    u_Print("3D %d-bit Computation Engine %s running on %d-bit Linux%s\n", 64, (const char*)version, 64, "/MPI");
    u_Print("This version will run on CPU only (no GPU support).\n");

    app.m_nNode = g_nNode;
    app.m_nSize = g_nSize;
    app.m_nFirstShot = first;
    app.m_nStartShot = first;
    app.m_nLastShot = last;

    if (app.ReadTask("runtask.ini") != 0)
        return -1;
    if (app.m_bDebug)
        PrintSystemDetails();
    const double start = WallSeconds();

    int result = 0;
    if (app.m_bMergeOnly) {
        // Without a whole range the merge covers the survey's shots, as a
        // modelling run without a range computes them.
        if (app.m_pCalc3D && (app.m_nFirstShot == 0 || app.m_nLastShot == 0) &&
            (app.LoadSurveyFile() != 0 || app.SettleShotRange() != 0))
            return -1;
        // Every active process would write the same files: rank 0 alone
        // merges.
        if (g_nNode == 0)
            result = app.MergeAll();
        PrintFinalLines(result, start);
        return result;
    }
    if (app.m_nMethod == METHOD_1D)
        return g_nNode == 0 ? app.Run1DShot() : 0;

    if (app.LoadSurveyGeometry() != 0)
        return -1;
    if (g_nSize > 1) {
        u_Error("Error! A run of %d active processes needs the master and worker scheduling, which this build "
                "does not have. Run one process per run.\n",
                g_nSize);
        return -1;
    }
    result = app.RunShotsSingle();
    if (result != 0)
        return result;

    app.m_pCalc3D->FreeMemory(true, true, true, true, true);
    if (g_nNode == 0 && app.m_bMerge)
        result = app.MergeAll();
    PrintFinalLines(result, start);
    return result;
}
