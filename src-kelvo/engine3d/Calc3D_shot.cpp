// Shot set-up: simulation box, grid sizes, source and receiver cells.
#include <algorithm>
#include <cmath>
#include <set>

#include "engine3d/CCalc3D.h"
#include "engine3d/grid_index.h"
#include "engine3d/model_rules.h"
#include "foundation/console.h"
#include "seisdata/SdsPC.h"

namespace {

void PrintCube(const char* format, const CCubeR& c)
{
    u_Print(format, c.x0, c.x1, c.y0, c.y1, c.z0, c.z1);
}

const char* const kModelCube = "Model Cube       (X,Y,Z): {%.0f..%.0f, %.0f..%.0f, %.0f..%.0f}\n";
const char* const kSurveyCube = "Survey Cube      (X,Y,Z): {%.0f..%.0f, %.0f..%.0f, %.0f..%.0f}\n";
const char* const kSimCube = "Simulation Cube  (X,Y,Z): {%.0f..%.0f, %.0f..%.0f, %.0f..%.0f}\n";

}  // namespace

int CCalc3D::PrepareSource(int nShot, CSurvey3D& survey, bool bQuiet)
{
    int rc = ActivateShot(nShot, survey);
    if (rc == 0)
        rc = ValidateShotSteps();
    if (rc == 0)
        rc = CompleteModelBox();
    int steps = 0;
    if (rc == 0)
        rc = BuildSimulationBox(nShot, survey, steps);
    if (rc != 0)
        return rc;
    const C3DPointR* outside = nullptr;
    rc = PlaceSources(nShot, survey, outside);
    if (rc != 0)
        return rc;
    if (!bQuiet)
        PrintShotTables(nShot, survey, steps);

    // A source outside the grid skips the shot.
    if (outside) {
        const CCubeR zone = GetRealUserArea();
        u_Warning("Warning! Shot #%d (%g,%g,%g) is outside computation zone [%g..%g,%g..%g,%g..%g].\n", nShot,
                  outside->x, outside->y, outside->z, zone.x0, zone.x1, zone.y0, zone.y1, zone.z0, zone.z1);
        u_Print("Shot Point #%d skipped.\n", nShot);
        return RC_SHOT_OUTSIDE;
    }
    return PlaceReceivers(nShot, survey, bQuiet);
}

// Makes nShot the survey's active shot and takes its position and zone.
int CCalc3D::ActivateShot(int nShot, CSurvey3D& survey)
{
    if (nShot < survey.GetMinShot() || nShot > survey.GetMaxShot()) {
        u_Error("Error! Unable to initialize Shot #%d. Shots are in range %d..%d.\n", nShot,
                survey.GetMinShot(), survey.GetMaxShot());
        return RC_SHOT_RANGE;
    }
    const int act = survey.SetActiveShot(nShot);
    if (act == RC_SHOT_UNKNOWN)
        return RC_SHOT_UNKNOWN;
    if (act != 0)
        return RC_SHOT_ACTIVATION;
    m_nShot = nShot;
    m_ptShot = survey.GetActiveShotPt();
    m_cubeSurvey = survey.GetObsZone();
    return 0;
}

// The grid and time steps and the recording range.
int CCalc3D::ValidateShotSteps()
{
    const CKelvoAppSettings& app = *m_pApp;
    const double dx = m_dStep, dt = m_dDt;
    if (!(dx > 0)) {
        u_Error("Error! Incorrect spacial steps dx=dy=dz=%g specified!\n", dx);
        return RC_BAD_DX;
    }
    if (!(dt > 0)) {
        u_Error("Error! Incorrect time tact dt=%g specified!\n", dt);
        return RC_BAD_DT;
    }
    if (!(app.m_dTraceT1 > 0) || !(app.m_dTraceT0 < app.m_dTraceT1)) {
        u_Error("Error! Incorrect shotgather record range (t=%g..%g) specified!\n", app.m_dTraceT0,
                app.m_dTraceT1);
        return RC_RECORD_RANGE;
    }
    // The trace length divides by the sampling interval.
    if (!(app.m_dTraceDt > 0)) {
        u_Error("Error! Incorrect shotgather sampling interval (dt=%g) specified!\n", app.m_dTraceDt);
        return RC_RECORD_RANGE;
    }
    m_dTimeEnd = app.m_dTraceT1;
    return 0;
}

// Fills the parts of the model box the task left open from the P-velocity
// model file.
int CCalc3D::CompleteModelBox()
{
    const CKelvoAppSettings& app = *m_pApp;
    if (m_cubeModel.IsEmpty()) {
        CSdsPC model;
        if (const int rc = OpenModelCube(model, app.m_strModelP, nullptr, app.m_bModelUseElevation))
            return rc;
        CPointR undefined;
        undefined.x = UNDEF_VALUE;
        undefined.y = UNDEF_VALUE;
        const CRectR rc = model.GetXYRect(0, undefined);
        if (m_cubeModel.x0 == UNDEF_VALUE) m_cubeModel.x0 = rc.x0;
        if (m_cubeModel.x1 == UNDEF_VALUE) m_cubeModel.x1 = rc.x1;
        if (m_cubeModel.y0 == UNDEF_VALUE) m_cubeModel.y0 = rc.y0;
        if (m_cubeModel.y1 == UNDEF_VALUE) m_cubeModel.y1 = rc.y1;
        if (m_cubeModel.z0 == UNDEF_VALUE) m_cubeModel.z0 = model.m_traseParam[0];
        if (m_cubeModel.z1 == UNDEF_VALUE) m_cubeModel.z1 = model.m_traseParam[1];
    }
    return 0;
}

// The simulation box (the model, or the survey zone widened by the margin
// and cut to the model), the grid over it with its borders, and the
// time-field grid. steps receives the step count of the shot.
int CCalc3D::BuildSimulationBox(int nShot, CSurvey3D& survey, int& steps)
{
    const CKelvoAppSettings& app = *m_pApp;
    const double dx = m_dStep, dt = m_dDt;
    const int B = m_nBorder;

    // The survey box spans the model's depth.
    m_cubeSurvey.z0 = std::min(m_cubeModel.z0, m_cubeSurvey.z0);
    m_cubeSurvey.z1 = std::max(m_cubeModel.z1, m_cubeSurvey.z1);
    CCubeR sim = m_cubeModel;
    if (m_dMargin > 0) {
        sim = m_cubeSurvey;
        sim.x0 -= m_dMargin; sim.y0 -= m_dMargin; sim.z0 -= m_dMargin;
        sim.x1 += m_dMargin; sim.y1 += m_dMargin; sim.z1 += m_dMargin;
        if (!sim.Intersect(m_cubeModel)) {
            u_LinePrint(" Shot #%d of %d ", nShot, survey.GetMaxShot());
            PrintCube(kModelCube, m_cubeModel);
            PrintCube(kSurveyCube, m_cubeSurvey);
            u_Error("Error! Empty intersection between the model cube and the acquisition survey.\n");
            return RC_EMPTY_INTERSECTION;
        }
    }

    // The box is snapped down to whole steps. A box turned inside out (X1
    // below X0 in the task) would give a grid without cells and skip every
    // shot as if its source lay outside; a step far too small for the box
    // would overflow the cell counts. Both are refused.
    int nx = 0, ny = 0, nz = 0;
    const bool counted = TruncToInt((sim.x1 - sim.x0) / dx, nx) && TruncToInt((sim.y1 - sim.y0) / dx, ny) &&
                         TruncToInt((sim.z1 - sim.z0) / dx, nz);
    if (!counted || nx < 0 || ny < 0 || nz < 0) {
        PrintCube(kSimCube, sim);
        u_Error("Error! Incorrect simulation cube for the spacial step dx=%g.\n", dx);
        return RC_BAD_DX;
    }
    if (!TruncToInt((m_dTimeEnd - m_dTimeStart) / dt + 1, steps)) {
        u_Error("Error! Incorrect time tact dt=%g specified!\n", dt);
        return RC_BAD_DT;
    }
    m_nNx = nx + 2 * B + 1;
    m_nNy = ny + 2 * B + 1;
    m_nNz = nz + 2 * B + 1;
    m_cubeSim = sim;
    m_cubeSim.x1 = sim.x0 + nx * dx;
    m_cubeSim.y1 = sim.y0 + ny * dx;
    m_cubeSim.z1 = sim.z0 + nz * dx;

    // Time-field grid: steps no finer than the grid's.
    if (m_nTimeFieldType != 0) {
        const double ext[3] = {m_cubeSim.x1 - m_cubeSim.x0, m_cubeSim.y1 - m_cubeSim.y0,
                               m_cubeSim.z1 - m_cubeSim.z0};
        for (int a = 0; a < 3; ++a) {
            if (!(m_dTfStep[a] >= dx))  // smaller, or not a number
                m_dTfStep[a] = dx;
            m_nTfSize[a] = (int)(ext[a] / m_dTfStep[a]) + 1;
        }
    }

    // Trace length and empty shot lists; the grid cube adds the borders.
    m_nTraceLen = (uint64_t)app.GetSeismogramTraceLen();
    m_nRecorded = 0;
    ClearShotLists();
    m_cubeGrid = m_cubeSim;
    m_cubeGrid.x0 -= B * dx; m_cubeGrid.y0 -= B * dx; m_cubeGrid.z0 -= B * dx;
    m_cubeGrid.x1 += B * dx; m_cubeGrid.y1 += B * dx; m_cubeGrid.z1 += B * dx;
    return 0;
}

// One source cell per distinct cell of the excitement points (with their
// moment tensors for a fault slip), and the source box around them. The
// first point outside the grid ends the placing; outside then points to it.
int CCalc3D::PlaceSources(int nShot, CSurvey3D& survey, const C3DPointR*& outside)
{
    const double dx = m_dStep;
    const int B = m_nBorder;
    const uint64_t NX = (uint64_t)m_nNx, NY = (uint64_t)m_nNy;
    outside = nullptr;

    const std::vector<C3DPointR>& excitement = survey.m_vExcitementPoints;
    std::vector<CShotTauK> tensors;
    if (m_nSourceType == SOURCE_FAULT_SLIP) {
        m_vFaultTensors.clear();
        tensors = survey.m_vMomentTensors;
        if (tensors.size() != excitement.size()) {
            u_Error("Error! Shot #%d (%g,%g,%g) Moment tensor is specified for not all excitement points (%d of %d)\n",
                    nShot, m_ptShot.x, m_ptShot.y, m_ptShot.z, (int)tensors.size(), (int)excitement.size());
            return RC_MOMENT_TENSORS;
        }
    }

    std::set<C3DPointN> cells;
    std::vector<C3DPointR> kept;
    for (size_t k = 0; k < excitement.size(); ++k) {
        const C3DPointR& p = excitement[k];
        const int ix = AxisCell(p.x, m_cubeGrid.x0, dx);
        const int iy = AxisCell(p.y, m_cubeGrid.y0, dx);
        const int iz = AxisCell(p.z, m_cubeGrid.z0, dx);
        if (ix < B || ix > m_nNx - B || iy < B || iy > m_nNy - B || iz < B || iz > m_nNz - B) {
            outside = &p;
            break;
        }
        C3DPointN cell;
        cell.x = ix;
        cell.y = iy;
        cell.z = iz;
        if (!cells.insert(cell).second)
            continue;
        m_vSourceCells.push_back(C3DShotPoint(((uint64_t)iz * NY + (uint64_t)iy) * NX + (uint64_t)ix,
                                              m_nSurfType == SURF_FREE ? 1 : 0));
        kept.push_back(p);
        if (m_nSourceType == SOURCE_FAULT_SLIP)
            m_vFaultTensors.push_back(tensors[k]);
        if (k == 0) {
            m_rcSourceBox[0] = iy - 1;
            m_rcSourceBox[1] = ix - 1;
            m_rcSourceBox[2] = iy + 1;
            m_rcSourceBox[3] = ix + 1;
            m_nFrozenSteps = 0;
        } else {
            m_rcSourceBox[0] = std::min(m_rcSourceBox[0], iy - 1);
            m_rcSourceBox[1] = std::min(m_rcSourceBox[1], ix - 1);
            m_rcSourceBox[2] = std::max(m_rcSourceBox[2], iy + 1);
            m_rcSourceBox[3] = std::max(m_rcSourceBox[3], ix + 1);
        }
    }
    m_vSourcePoints = kept;
    return 0;
}

// The shot's position, boxes, grid and recording parameters.
void CCalc3D::PrintShotTables(int nShot, CSurvey3D& survey, int steps)
{
    const CKelvoAppSettings& app = *m_pApp;
    const double dx = m_dStep, dt = m_dDt;
    const int receivers = (int)survey.m_vReceivers.size();
    u_LinePrint(" Shot #%d of %d ", nShot, survey.GetMaxShot());
    if (CSdsPC::COOR_SCALER < 0)
        u_Print("Shot Position    (X,Y,Z): (%.2f, %.2f, %.2f), %d receivers.\n", m_ptShot.x, m_ptShot.y,
                m_ptShot.z, receivers);
    else
        u_Print("Shot Position    (X,Y,Z): (%.0f, %.0f, %.0f), %d receivers.\n", m_ptShot.x, m_ptShot.y,
                m_ptShot.z, receivers);
    if (m_vSourceCells.size() >= 2)
        u_Print("Points of excitement    : %d\n", (int)m_vSourceCells.size());
    if (m_dMargin > 0)
        u_Print("Margin                  : %g m\n", m_dMargin);
    PrintCube(kModelCube, m_cubeModel);
    if (m_dMargin > 0) {
        PrintCube(kSurveyCube, m_cubeSurvey);
        PrintCube(kSimCube, m_cubeSim);
    }
    u_LinePrint(" Computation Grid Parameters ");
    u_Print("   First       |    Last       |      Step     |\n"
            "%14.0f |%14.0f |%14g |  x-dimension\n"
            "%14.0f |%14.0f |%14g |  y-dimension\n"
            "%14.0f |%14.0f |%14g |  z-dimension\n"
            "%14g |%14g |%14g |  time (%d steps)\n",
            m_cubeSim.x0, m_cubeSim.x1, dx, m_cubeSim.y0, m_cubeSim.y1, dx, m_cubeSim.z0, m_cubeSim.z1, dx,
            m_dTimeStart, m_dTimeEnd, dt, steps);
    u_LinePrint(" Shotgather Parameters ");
    u_Print("   First       |    Last       |      Step     |\n%14g |%14g |%14g |  time\n", app.m_dTraceT0,
            app.m_dTraceT1, app.m_dTraceDt);
    u_Line();
}

// The receivers inside the grid, with their cells and trace header values.
// The receivers left out are counted in one line, so that a gather with
// fewer traces than the survey has receivers is never a surprise.
int CCalc3D::PlaceReceivers(int nShot, CSurvey3D& survey, bool bQuiet)
{
    const double dx = m_dStep;
    const int B = m_nBorder;
    const uint64_t NX = (uint64_t)m_nNx, NY = (uint64_t)m_nNy;
    const std::vector<C3DPointR>& receivers = survey.m_vReceivers;
    const CCubeR zone = GetRealUserArea();
    CCubeR rcvZone;
    int notNumbers = 0;
    for (size_t i = 0; i < receivers.size(); ++i) {
        const C3DPointR& p = receivers[i];
        if (!(std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z))) {
            ++notNumbers;
            continue;
        }
        rcvZone.Expand(p);
        const int ix = AxisCell(p.x, m_cubeGrid.x0, dx);
        const int iy = AxisCell(p.y, m_cubeGrid.y0, dx);
        const int iz = AxisCell(p.z, m_cubeGrid.z0, dx);
        if (iz < B || iz > m_nNz - B || iy < B || iy > m_nNy - B || ix < B || ix > m_nNx - B)
            continue;
        AppendReceiver(((uint64_t)iz * NY + (uint64_t)iy) * NX + (uint64_t)ix, p, survey.GetRcvInline((int)i),
                       survey.GetRcvCrossline((int)i), survey.GetRcvTraceId((int)i), survey.GetRcvFileId((int)i));
    }
    const int total = (int)receivers.size();
    const int outside = total - notNumbers - (int)m_vReceiverCells.size();
    if (!bQuiet && !m_vReceiverCells.empty() && (outside > 0 || notNumbers > 0))
        u_Warning("Warning! Shot #%d: %d of %d receivers dropped (%d outside the computation zone "
                  "[%.0f..%.0f,%.0f..%.0f,%.0f..%.0f], %d with a coordinate that is not a number).\n",
                  nShot, outside + notNumbers, total, outside, zone.x0, zone.x1, zone.y0, zone.y1, zone.z0, zone.z1,
                  notNumbers);
    if (m_vReceiverCells.empty()) {
        u_Error("Error! Shot #%d (%.0f,%.0f,%.0f) no receivers in the computation zone "
                "[%.0f..%.0f,%.0f..%.0f,%.0f..%.0f]. Receivers zone: [%.0f..%.0f,%.0f..%.0f,%.0f..%.0f].\n",
                nShot, m_ptShot.x, m_ptShot.y, m_ptShot.z, zone.x0, zone.x1, zone.y0, zone.y1, zone.z0, zone.z1,
                rcvZone.x0, rcvZone.x1, rcvZone.y0, rcvZone.y1, rcvZone.z0, rcvZone.z1);
        u_Print("Shot Point #%d skipped.\n", nShot);
        return RC_NO_RECEIVERS;
    }
    return 0;
}
