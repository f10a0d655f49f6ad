// The time loop of one shot on a single process.
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "engine3d/CCalc3D.h"
#include "engine3d/finite_samples.h"
#include "engine3d/grid_index.h"
#include "engine3d/recording_time.h"
#include "engine3d/urgent_probe.h"
#include "foundation/console.h"
#include "seisdata/SdsPC.h"

namespace {

// Steps of growth of the active box before time 0.
const int kMaxEarlyGrowth = 60;

// The travel-time fields follow the wavefield every this many steps: often
// enough for first arrivals, rarely enough to cost little beside the update.
const int kTimeFieldEvery = 5;

// Output step (m) of the rows of a 2D snapshot. A group stacks the rows of
// its slabs on a coarser common step; a single process writes 1 m rows when
// coordinates carry decimals (negative coordinate scaler), else 10 m.
const double kGroupSnapshotStep = 15;
const double kFineSnapshotStep = 1;
const double kSnapshotStep = 10;

double SnapshotOutStep(bool group)
{
    if (group)
        return kGroupSnapshotStep;
    return CSdsPC::COOR_SCALER < 0 ? kFineSnapshotStep : kSnapshotStep;
}

}  // namespace

int CCalc3D::Calculate()
{
    if (LoadModel() != 0) {
        u_Error("Error! Unable to initialize and/or load model to device memory.\n");
        return RC_LOAD_MODEL;
    }
    remove((const char*)GetFileName(FILE_SNAPSHOT_2D, ' ', false, false, 0));
    m_dTimeNow = m_dTimeStart;
    m_dSnapNext = m_dSnapT0;
    m_pApp->PrintModelingMethod();
    if (m_pApp->m_nGroupSize > 1)
        return CalculateDistributed();
    return CalculateShared();
}

void CCalc3D::UpdateSvFactor()
{
    m_fSvFactor = 1;
    if (!m_bSuppressSV)
        return;
    const double f = m_Signal.m_dFrequency;
    const double x = (m_dTimeNow - 1 / f) / 3;
    if (x <= 0) {
        m_fSvFactor = 0;
    } else if (x < 1 / f) {
        const float s = (float)std::sin(f * (M_PI / 2) * x);
        m_fSvFactor = s * s;
    }
}

int CCalc3D::PropagateU(int z0, int y0, int x0, int z1, int y1, int x1)
{
    switch (m_pApp->m_nMethod) {
    case METHOD_ACOUSTIC:
        return PropagateAcoWaveU(z0, y0, x0, z1, y1, x1);
    case METHOD_ELASTIC:
    case METHOD_ORTHORHOMBIC:
    case METHOD_ANISOTROPIC:
        return PropagateElaWaveU(z0, y0, x0, z1, y1, x1);
    default:
        return 0;
    }
}

int CCalc3D::PropagateTau(int z0, int y0, int x0, int z1, int y1, int x1)
{
    switch (m_pApp->m_nMethod) {
    case METHOD_ACOUSTIC:
        return PropagateAcoWaveTau(z0, y0, x0, z1, y1, x1);
    case METHOD_ELASTIC:
        return PropagateElaWaveTau(z0, y0, x0, z1, y1, x1);
    case METHOD_ORTHORHOMBIC:
        return PropagateOrtWaveTau(z0, y0, x0, z1, y1, x1);
    case METHOD_ANISOTROPIC:
        return PropagateAniWaveTau(z0, y0, x0, z1, y1, x1);
    default:
        return 0;
    }
}

// The velocity half-step, then the stress half-step. Both run every step;
// the first failure is the step's result, so an instability found by the
// velocity update is never hidden behind a code of the stress update.
int CCalc3D::PropagateStep(int z0, int y0, int x0, int z1, int y1, int x1)
{
    if (m_pApp->m_nMethod != METHOD_ACOUSTIC)
        UpdateSvFactor();
    const int rcU = PropagateU(z0, y0, x0, z1, y1, x1);
    const int rcTau = PropagateTau(z0, y0, x0, z1, y1, x1);
    return rcU != 0 ? rcU : rcTau;
}

// The wavefront moves less than one cell per step (the stability limit keeps
// v*dt below dx), so a box around the source cells one cell wider each step
// holds all of the wavefield that is not yet zero, and the update skips the
// rest. Before time 0 the wavelet's lead-in emits next to nothing; growth is
// held after kMaxEarlyGrowth steps there, so that a long lead-in does not
// widen the box, and resumes from that width at time 0. Once the box covers
// the grid the source box is cleared and growth ends for the shot.
void CCalc3D::GrowActiveBox(int step, int& y0, int& x0, int& y1, int& x1)
{
    const int h = m_nHalf;
    const int yLast = m_nNy - h - 1, xLast = m_nNx - h - 1;
    y0 = h;
    x0 = h;
    y1 = yLast;
    x1 = xLast;
    if (!(m_rcSourceBox[2] > 0 && m_rcSourceBox[3] > 0))
        return;
    int w = step;
    if (m_dTimeNow < 0 && step > kMaxEarlyGrowth) {
        m_nFrozenSteps = step - kMaxEarlyGrowth;
        w = kMaxEarlyGrowth;
    } else if (m_dTimeNow >= 0 && m_nFrozenSteps > 0) {
        w = step - m_nFrozenSteps;
    }
    const int yMin = m_rcSourceBox[0], xMin = m_rcSourceBox[1];
    const int yMax = m_rcSourceBox[2], xMax = m_rcSourceBox[3];
    if (xMin - w < h && yMin - w < h && xMax + w > xLast && yMax + w > yLast) {
        m_rcSourceBox[0] = m_rcSourceBox[1] = m_rcSourceBox[2] = m_rcSourceBox[3] = 0;
        m_nFrozenSteps = 0;
        return;
    }
    y0 = std::max(h, yMin - w);
    x0 = std::max(h, xMin - w);
    y1 = std::min(yLast, yMax + w);
    x1 = std::min(xLast, xMax + w);
}

int CCalc3D::CalculateShared()
{
    int N = 0;
    int rc = PrepareLoop(N);
    if (rc != 0)
        return rc;
    double nextRecord = m_pApp->m_dTraceT0;
    const int z0 = m_nHalf, z1 = m_nNz - m_nHalf - 1;
    // The samples of the rest before the first step.
    rc = RecordDueSample(0, nextRecord, false);
    if (rc != 0)
        return rc;

    for (int step = 0; step < N; ++step) {
        rc = CheckTerminateRequest();
        if (rc != 0)
            return rc;
        int y0, x0, y1, x1;
        GrowActiveBox(step, y0, x0, y1, x1);
        rc = InjectSignal(step, false);
        if (rc == 0)
            rc = AdvanceShared(step, z0, y0, x0, z1, y1, x1);
        if (rc == 0)
            rc = StepOutputs(step, N, nextRecord, false);
        if (rc != 0)
            return rc;
    }
    return 0;
}

int CCalc3D::CheckTerminateRequest()
{
    if (!IsUrgentTerminatePending())
        return 0;
    u_Error("Error! Received an urgent terminate request by the boss (Node #0).\n");
    return RC_URGENT;
}

int CCalc3D::InjectSignal(int step, bool group)
{
    // A slab of a group without source cells never applies the wavelet;
    // cells near a seam are applied by both slabs that hold them.
    if (step >= m_Signal.m_nSamples || (group && m_vSourceCells.empty()))
        return 0;
    const int rc = ApplySignal(step);
    if (rc != 0)
        u_Error("Error! Unable to apply signal in %d simulation step.\n", step);
    return rc;
}

int CCalc3D::AdvanceShared(int step, int z0, int y0, int x0, int z1, int y1, int x1)
{
    const int rc = PropagateStep(z0, y0, x0, z1, y1, x1);
    m_dTimeNow += m_dDt;
    return ReportStepResult(rc, step);
}

namespace {

void WarnUnstable()
{
    u_Error("!!!WARNING: The calculation scheme is unstable: further calculations are impossible! "
            "Please decrease dt.\n");
}

}  // namespace

int CCalc3D::ReportStepResult(int rc, int step)
{
    if (rc == RC_UNSTABLE)
        WarnUnstable();
    else if (rc != 0)
        u_Error("Error! Unable to calculate simulation step %d.\n", step);
    return rc;
}

int CCalc3D::RefuseNonFinite(const float* pData, uint64_t n)
{
    if (AllSamplesFinite(pData, n))
        return 0;
    WarnUnstable();
    return RC_UNSTABLE;
}

bool CCalc3D::LoopStepCount(int& N) const
{
    N = 0;
    // The loop runs to the last recording time too: the trace length rounds
    // to the nearest sample, so that time may lie after [Survey] t1, and a
    // sample left unrecorded would be a silent 0 in the gather (and a short
    // big-seismogram file).
    double timeEnd = m_dTimeEnd;
    if (m_nTraceLen > 0)
        timeEnd = std::max(timeEnd, m_pApp->LastRecordingTime(m_nTraceLen));
    return m_dDt > 0 && TruncToInt((timeEnd - m_dTimeStart) / m_dDt + 1, N);
}

int CCalc3D::PrepareLoop(int& N)
{
    if (!LoopStepCount(N)) {
        u_Error("Error! Incorrect time tact dt=%g specified!\n", m_dDt);
        return RC_BAD_DT;
    }
    NameSnapshotTimesNotTaken();
    return Init3DSnapshots();
}

int CCalc3D::StepOutputs(int step, int N, double& nextRecord, bool group)
{
    int rc = AdvanceTimeField(step);
    if (rc == 0)
        rc = RecordDueSample(step, nextRecord, group);
    if (rc == 0)
        rc = WriteSnapshots(group);
    if (rc == 0)
        ReportProgress(step, N);
    return rc;
}

int CCalc3D::AdvanceTimeField(int step)
{
    if (m_nTimeFieldType == 0 || step % kTimeFieldEvery != 0)
        return 0;
    const int rc = PropagateTimeField();
    if (rc != 0)
        u_Error("Error! Unable to propagate time field (%d) in simulation step %d.\n", m_nTimeFieldType, step);
    return rc;
}

int CCalc3D::RecordDueSample(int step, double& nextRecord, bool group)
{
    // A sample due only at the next step would, at the last sample, never
    // come. A slab of a group without receivers never records. Several
    // samples are due at once only before the first step, when the
    // recording starts before the wavelet: the field is still at rest then.
    if (group && m_vReceiverCells.empty())
        return 0;
    while (RecordingDue(nextRecord, m_dTimeNow, m_dDt)) {
        const int rc = RecordSeismogram();
        if (rc != 0) {
            u_Error("Error! Unable to record seismogram on simulation step %d.\n", step);
            return rc;
        }
        nextRecord += m_pApp->m_dTraceDt;
    }
    return 0;
}

int CCalc3D::WriteSnapshots(bool group)
{
    if (m_nSnapEvery >= 1 && (m_nShot - 1) % m_nSnapEvery == 0 && m_dTimeNow >= m_dSnapNext) {
        const int rc = AppendQvg2DSnapshot((const char*)GetFileName(FILE_SNAPSHOT_2D, ' ', false, false, 0), 'X',
                                           "ZXYC", SnapshotOutStep(group), false);
        m_dSnapNext += m_dSnapDt;
        if (rc != 0) {
            if (group)
                u_Error("Error! Unable to merge 2D a snapshot.\n");
            return rc;
        }
    }
    const int rc = Save3DSnapshots();
    if (rc != 0 && group)
        u_Error("Error! Unable to save 3D a snapshot.\n");
    return rc;
}

void CCalc3D::ReportProgress(int step, int N)
{
    const CKelvoAppSettings& app = *m_pApp;
    const float shots = (float)std::max(1, app.m_nLastShot - app.m_nFirstShot + 1);
    const float shotsDone = (float)(m_nShot - app.m_nFirstShot) / shots;
    const float done = (float)(step + 1) / (float)N;
    const int shotPercent = (int)(100.0f * (float)(step + 1) / (float)N);
    const int runPercent = (int)(100.0f * (shotsDone + done / shots));
    u_Percent(shotPercent, runPercent, m_nShot, app.m_nLastShot);
}
