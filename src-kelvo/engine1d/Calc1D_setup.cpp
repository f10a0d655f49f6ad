// The 1D engine's set-up: task keys, wavelet, trace list and geometry,
// memory of the model volumes, output names.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>
#include <unistd.h>

#include "engine1d/CCalc1D.h"
#include "engine3d/grid_index.h"
#include "engine3d/model_rules.h"
#include "foundation/console.h"
#include "foundation/os_utils.h"
#include "seisdata/SdsPC.h"

// Only the address of the settings is kept, so they must outlive this object.
CCalc1D::CCalc1D(CKelvoAppSettings& app) : m_Signal(&app), m_pApp(&app) {}

CCalc1D::~CCalc1D()
{
    FreeMemory();
}

// Each optional key gets its default before it is looked up. The steps are read but not tested
// here; CheckSteps does that before they are used. An unknown surface type returns 1, otherwise
// the result is that of the signal's own loader.
int CCalc1D::ReadTask1D(CTaskLines& lines)
{
    m_nSurfType = SURF_INVISIBLE;
    get_parameter_int(lines, "[modeling]", "SurfType", &m_nSurfType);
    if (m_nSurfType != SURF_INVISIBLE && m_nSurfType != SURF_FREE) {
        u_Error("Error! Incorrect surface type specified (%d).\n", m_nSurfType);
        return 1;
    }
    m_bPML = true;
    get_parameter_bool(lines, "[modeling]", "PML", &m_bPML);
    // The border width chosen here enters the column length in PrepareSurvey and the row offset in
    // Get1DModel, so the flag must be settled before either runs.
    m_nBorder = m_bPML ? kPmlBorder : kSpongeBorder;
    // dz is looked up only when reading dx reports failure, so dx wins if both are given.
    if (get_parameter_double(lines, "[Mesh]", "dx", &m_dStep) != 0)
        get_parameter_double(lines, "[Mesh]", "dz", &m_dStep);
    get_parameter_double(lines, "[Mesh]", "dt", &m_dDt);
    // A vertical column knows only the omnidirectional and the vertical
    // source; any other type counts as omnidirectional.
    m_nSourceType = SOURCE_OMNI;
    get_parameter_int(lines, "[Source]", "Type", &m_nSourceType);
    if (m_nSourceType != SOURCE_OMNI && m_nSourceType != SOURCE_Z)
        m_nSourceType = SOURCE_OMNI;
    return m_Signal.LoadParamsFromIniFile(lines);
}


// Written as !(x > 0) so that NaN is refused along with zero and negative steps. GenerateSignal
// and PrepareSurvey both call it, so neither depends on the other having run first.
int CCalc1D::CheckSteps() const
{
    if (!(m_dStep > 0)) {
        u_Error("Error! Incorrect spacial step dz=%g specified!\n", m_dStep);
        return RC_BAD_DX;
    }
    if (!(m_dDt > 0)) {
        u_Error("Error! Incorrect time tact dt=%g specified!\n", m_dDt);
        return RC_BAD_DT;
    }
    return 0;
}

int CCalc1D::GenerateSignal()
{
    // The old wavelet is dropped before the checks, so a refused step leaves no samples rather
    // than those of an earlier run.
    m_Signal.FreeSamples();
    m_Signal.m_nSamples = 0;
    // Both steps scale the wavelet and dt sets its sample count: refuse them
    // here, before they are divided by.
    int rc = CheckSteps();
    if (rc != 0)
        return rc;
    const double dz = m_dStep, dt = m_dDt;
    // The amplitude scales with dt over the volume of a cubic cell: dz = 10 and dt = 0.001 give
    // 1e9 * 0.001 / 1000 = 1000.
    const float A = (float)(1e9 * dt / (dz * dz * dz));

    return m_Signal.Build(dt, A, RC_SIGNAL_SPAN, m_dTimeStart);
}

namespace {

const char* const kGridHead = "   First       |    Last       |      Step     |\n";

void PrintCube(const char* title, const CCubeR& c)
{
    u_Print("%s (X,Y,Z): {%.0f..%.0f, %.0f..%.0f, %.0f..%.0f}\n", title, c.x0, c.x1, c.y0, c.y1, c.z0, c.z1);
}

}  // namespace

// Fixes the geometry everything later relies on: model spacing, simulation cube, volume sizes,
// column length and trace length. It must run before AllocateMemory and InitModel, which size and
// fill the volumes from these values.
int CCalc1D::PrepareSurvey(CSurvey3D& survey, bool /*bUnused*/)
{
    const CKelvoAppSettings& app = *m_pApp;
    int rc = survey.SetActiveShot(-2);
    if (rc != 0)
        return rc;
    // This points into the survey's own list, so the survey must stay alive as long as the
    // receivers are used.
    m_pReceivers = &survey.m_vReceivers;
    m_cubeSurvey = survey.m_cubeObsZone;

    if ((rc = CheckSteps()) != 0)
        return rc;
    const double dz = m_dStep, dt = m_dDt;
    // The record must end after time zero and after its own start. Its end then becomes the end of
    // the simulated time.
    if (app.m_dTraceT1 <= 0 || app.m_dTraceT0 >= app.m_dTraceT1) {
        u_Error("Error! Incorrect shotgather record range (t=%g..%g) specified!\n", app.m_dTraceT0,
                app.m_dTraceT1);
        return RC_RECORD_RANGE;
    }
    m_dTimeEnd = app.m_dTraceT1;

    {
        CSdsPC model;
        if ((rc = OpenModelCube(model, app.m_strModelP, nullptr, app.m_bModelUseElevation)) != 0)
            return rc;
        const CPointR all(UNDEF_VALUE, UNDEF_VALUE);
        const CRectR around = model.GetXYRect(0, all);
        // Only undefined limits are taken from the model file; limits already set are kept and can
        // narrow the model to a part of it.
        if (m_cubeModel.x0 == UNDEF_VALUE)
            m_cubeModel.x0 = around.x0;
        if (m_cubeModel.x1 == UNDEF_VALUE)
            m_cubeModel.x1 = around.x1;
        if (m_cubeModel.y0 == UNDEF_VALUE)
            m_cubeModel.y0 = around.y0;
        if (m_cubeModel.y1 == UNDEF_VALUE)
            m_cubeModel.y1 = around.y1;
        if (m_cubeModel.z0 == UNDEF_VALUE)
            m_cubeModel.z0 = model.m_traseParam[0];
        if (m_cubeModel.z1 == UNDEF_VALUE)
            m_cubeModel.z1 = model.m_traseParam[1];

        const CRectR rcv = model.GetXYRect(1, all);
        const CSizeN size = model.GetXYSize(all);
        // Both axes are reported before returning, so one run shows every horizontal fault in the
        // sampling.
        if (size.nx <= 1)
            u_Error("Error! Model samples along X dimension is less then 2 (%d).\n", size.nx);
        if (size.ny <= 1)
            u_Error("Error! Model samples along Y dimension is less then 2 (%d).\n", size.ny);
        if (size.nx <= 1 || size.ny <= 1)
            return RC_MODEL_SAMPLES;
        // n samples enclose n - 1 intervals: 101 samples across 1000 give a spacing of 10. The
        // check above keeps the divisor from being 0.
        m_dModelDx = (rcv.x1 - rcv.x0) / (size.nx - 1);
        m_dModelDy = (rcv.y1 - rcv.y0) / (size.ny - 1);
        m_dModelDz = model.m_traseParam[2];
        m_nModelNz = model.m_nTraceLen;
    }
    if (m_nModelNz < 2) {
        u_Error("Error! Model samples along Z dimension is less then 2 (%d).\n", m_nModelNz);
        return RC_MODEL_SAMPLES;
    }
    // The columns are cut at these spacings: a model whose samples do not
    // advance along an axis has no sampling to cut at.
    if (!(m_dModelDx > 0) || !(m_dModelDy > 0) || !(m_dModelDz > 0)) {
        u_Error("Error! Incorrect model sampling (%g, %g, %g).\n", m_dModelDx, m_dModelDy, m_dModelDz);
        return RC_MODEL_SAMPLES;
    }

    // The survey's depth range is widened to cover the model's, so the intersection below is
    // limited in depth by the model alone and the receivers restrict only x and y.
    m_cubeSurvey.z0 = std::min(m_cubeModel.z0, m_cubeSurvey.z0);
    m_cubeSurvey.z1 = std::max(m_cubeModel.z1, m_cubeSurvey.z1);
    m_cubeSim = m_cubeSurvey;
    if (m_cubeSim.IsEmpty() || m_cubeSim.Intersect(m_cubeModel) == 0) {
        // The cubes are printed before the error so that the user can see how they miss each
        // other.
        u_LinePrint(" 1D zero-offset simulation of %d traces ", TraceCount());
        PrintCube("Model Cube      ", m_cubeModel);
        PrintCube("Survey Cube     ", m_cubeSurvey);
        u_Error("Error! Empty intersection between the model cube and the acquisition survey.\n");
        return RC_EMPTY_INTERSECTION;
    }

    int nzSim = 0, steps = 0;
    const double columnCells = (m_cubeSim.z1 - m_cubeSim.z0) / dz;
    const double stepCount = (m_dTimeEnd - m_dTimeStart) / dt;
    // Adding 1.5 before truncating rounds the interval count and adds one for the end sample: a
    // span of 1000 at spacing 10 gives 101.5, hence 101. The limit of 1000000000 on nzSim leaves
    // room in an int for the borders added below.
    if (!TruncToInt((m_cubeSim.x1 - m_cubeSim.x0) / m_dModelDx + 1.5, m_nModelNx) ||
        !TruncToInt((m_cubeSim.y1 - m_cubeSim.y0) / m_dModelDy + 1.5, m_nModelNy) ||
        !TruncToInt(columnCells, nzSim) || nzSim > 1000000000 || !TruncToInt(stepCount + 1, steps)) {
        u_Error("Error! The grid of the simulation cube is too large for the steps dz=%g, dt=%g.\n", dz, dt);
        return RC_BAD_DX;
    }
    // The volumes take two columns at least along x and y, so that the
    // resampling has a step even when all receivers share one coordinate.
    m_nModelNx = std::max(m_nModelNx, 2);
    m_nModelNy = std::max(m_nModelNy, 2);
    // nzSim intervals have nzSim + 1 nodes, with one border above and one below. For 100 intervals
    // the column has 101 rows plus twice the border, and row m_nBorder lies at the top of the
    // cube.
    m_nColumnLen = nzSim + 2 * m_nBorder + 1;
    // The bottom is pulled up to a whole number of steps: a depth of 1005 with dz = 10 gives 100
    // intervals and ends at 1000.
    m_cubeSim.z1 = m_cubeSim.z0 + nzSim * dz;
    const int traceLen = app.GetSeismogramTraceLen();
    // A negative length is turned into 0 first, because converting it straight to uint64_t would
    // give a huge count.
    m_nTraceLen = traceLen > 0 ? (uint64_t)traceLen : 0;

    u_LinePrint(" 1D zero-offset simulation of %d traces ", TraceCount());
    PrintCube("Model Cube      ", m_cubeModel);
    PrintCube("Survey Cube     ", m_cubeSurvey);
    PrintCube("Simulation Cube ", m_cubeSim);
    u_LinePrint(" Model Grid Parameters ");
    u_Print("%s%14.0f |%14.0f |%14g |  x-dimension\n%14.0f |%14.0f |%14g |  y-dimension\n"
            "%14.0f |%14.0f |%14g |  z-dimension\n",
            kGridHead, m_cubeModel.x0, m_cubeModel.x1, m_dModelDx, m_cubeModel.y0, m_cubeModel.y1, m_dModelDy,
            m_cubeModel.z0, m_cubeModel.z1, m_dModelDz);
    u_LinePrint(" Computation Grid Parameters ");
    u_Print("%s%14.0f |%14.0f |%14g |  z-dimension\n%14g |%14g |%14g |  time (%d steps)\n", kGridHead,
            m_cubeSim.z0, m_cubeSim.z1, dz, m_dTimeStart, m_dTimeEnd, dt, steps);
    u_LinePrint(" Shotgather Parameters ");
    u_Print("%s%14g |%14g |%14g |  time\n", kGridHead, app.m_dTraceT0, app.m_dTraceT1, app.m_dTraceDt);
    u_Line();
    return ValidateCommon();
}

// Besides printing the settings, this sets the SEG-Y scalers, which are static members of CSdsPC
// and so apply to all its objects. It must run before output whose headers depend on them.
int CCalc1D::ValidateCommon()
{
    u_LinePrint(" Modeling Settings ");
    u_Print("Signal Frequency:            %.0f\n", m_Signal.m_dFrequency);
    u_Print("Surface Type:                %s\n", SurfaceTypeName(m_nSurfType));
    u_Print("Source Direction:            %s\n", SourceTypeInfo(m_nSourceType).name);
    // A negative SEG-Y scaler acts as a divisor, so -100 keeps hundredths: a coordinate of 0.5 can
    // be stored as 50. Steps of 1 or more use whole units.
    CSdsPC::COOR_SCALER = m_dStep >= 1 ? 1 : -100;
    // This scaler follows the trace interval, not the spatial step. The float 0.001f widens to
    // slightly more than 0.001, so an interval held as the double 0.001 takes -100.
    CSdsPC::ELEV_SCALER = m_pApp->m_dTraceDt >= (double)0.001f ? 1 : -100;
    if (CSdsPC::COOR_SCALER != 1)
        u_Print("Output SEG-Y Coord. Scaler:  %d\n", CSdsPC::COOR_SCALER);
    if (CSdsPC::ELEV_SCALER != 1)
        u_Print("Output SEG-Y Elev. Scaler:   %d\n", CSdsPC::ELEV_SCALER);
    if (m_pApp->m_strOutputDir.GetLength() > 0)
        u_Print("Output directory:            %s\n", (const char*)m_pApp->m_strOutputDir);
    u_Line();
    return 0;
}

// Returns 1 when memory is short and 2 when the configured limit is exceeded. Volumes of an
// earlier call are released first, so repeated calls do not leak, but their contents are lost.
int CCalc1D::AllocateMemory(bool, bool)
{
    FreeMemory();
    const CKelvoAppSettings& app = *m_pApp;
    const bool withQ = app.m_strModelQ.GetLength() > 0;
    const int k = withQ ? 3 : 2;
    // Negative counts become 0 before widening, and the product is formed in 64 bits, since three
    // int sizes can easily exceed an int.
    const uint64_t cells = (uint64_t)(m_nModelNx > 0 ? m_nModelNx : 0) * (uint64_t)(m_nModelNy > 0 ? m_nModelNy : 0) *
                           (uint64_t)(m_nModelNz > 0 ? m_nModelNz : 0);
    const double MB = 1024.0 * 1024.0;
    const double available = os::AvailableMemoryMB(app.m_nHostMemoryGB);
    const double grid = (double)cells * 4 / MB;
    const double model = k * grid;
    // Counts ten float arrays of the column length and two of the trace length. They are part of
    // the estimate although only the model volumes are allocated here. For scale, a 200x200x500
    // volume alone takes about 76 MB.
    const double column = (double)m_nColumnLen * 10 * 4 / MB + (double)m_nTraceLen * 2 * 4 / MB;
    const double required = model + column;

    u_LinePrint(" Memory ");
    u_Print("Model grids (x,y,z)=(%dx%dx%d) %dx%1.2f MB = %1.0f MB.\n", m_nModelNx, m_nModelNy, m_nModelNz, k,
            grid, model);
    if (column < 1)
        u_Print("Calculation grids (z)=(%d) < 1 MB\n", m_nColumnLen);
    else
        u_Print("Calculation grids (z)=(%d) %dx%1.2f MB = %1.0f MB.\n", m_nColumnLen, 10,
                (double)m_nColumnLen * 4 / MB, column);
    u_Print("Total Required = %1.0f MB, Available = %1.0f MB\n", required, available);
    u_Line();
    u_Print("\n");

    if (available < required) {
        u_Print("Error! Not enough memory the on computer. Requested %g MB, but only %g MB is available.\n",
                required, available);
        return 1;
    }
    // With no cells the pointers stay null and the call can still return 0; InitModel then refuses
    // to go on.
    if (cells > 0) {
        // The trailing parentheses zero the cells, and nothrow turns a failure into null for the
        // test below. If one allocation fails all are released, so the volumes exist together or
        // not at all.
        m_pVp = new (std::nothrow) float[cells]();
        m_pDensity = new (std::nothrow) float[cells]();
        if (withQ)
            m_pQ = new (std::nothrow) float[cells]();
        if (!m_pVp || !m_pDensity || (withQ && !m_pQ)) {
            FreeMemory();
            u_Print("Error! Not enough memory. Please, try to increase spatial steps.\n");
            return 1;
        }
    }
    // The requirement is rounded down, so 1000.7 MB still passes a limit of 1000. On return 2 the
    // volumes remain allocated until FreeMemory runs.
    if (app.m_nMemoryLimit > 0 && (double)app.m_nMemoryLimit < std::floor(required)) {
        u_Print("Error! Required memory exceeds %d MB. Compuataion stops.\n", app.m_nMemoryLimit);
        return 2;
    }
    return 0;
}

// Clearing the pointers makes a second call harmless, as delete[] accepts null. AllocateMemory and
// the destructor both rely on this.
int CCalc1D::FreeMemory()
{
    delete[] m_pVp;
    delete[] m_pDensity;
    delete[] m_pQ;
    m_pVp = m_pDensity = m_pQ = nullptr;
    return 0;
}

// Of the arguments only cComponent affects the name. With output folder "out/", model
// "data/hill.v2.sgy", the 1D method and 'Z' the result is "out/hill.v2+Gath3DISUz.sgy". The folder
// is joined without a separator, so it must bring its own.
CString CCalc1D::GetFileName(int, char cComponent, bool, bool, double) const
{
    const CKelvoAppSettings& app = *m_pApp;
    const char* model = app.m_strModelP.GetLength() > 0 ? (const char*)app.m_strModelP : "Model";
    const char* file = model;
    for (const char* p = model; *p; ++p)
        if (*p == '/' || *p == '\\')
            file = p + 1;
    CString base = file;
    // The extension is cut from the model's own name: a dotted output
    // folder in front of an extensionless name keeps its dot.
    const char* text = (const char*)base;
    // Only the last dot counts, so inner dots survive. A name whose only dot is its first
    // character is kept whole, as cutting there would leave nothing.
    const char* dot = strrchr(text, '.');
    if (dot && dot != text)
        base = base.Left((int)(dot - text));

    const char* method = app.m_nMethod == METHOD_1D          ? "I"
                         : app.m_nMethod == METHOD_ACOUSTIC ? "A"
                         : app.m_nMethod == METHOD_ELASTIC  ? "E"
                                                            : "N";
    // A two-character array serves as the string: writing 0 into its first place for ' ' gives an
    // empty suffix. Letters not listed are used unchanged.
    char suffix[2] = {cComponent, 0};
    switch (cComponent) {
    case 'X': suffix[0] = 'x'; break;
    case 'Y': suffix[0] = 'y'; break;
    case 'Z': suffix[0] = 'z'; break;
    case 'C': suffix[0] = 'c'; break;
    case ' ': suffix[0] = 0; break;
    default: break;
    }
    CString name;
    name.Format("%s%s+%s3D%sS%c%s%s%s", (const char*)app.m_strOutputDir, (const char*)base, "Gath", method, 'U',
                suffix, "", ".sgy");
    return name;
}
