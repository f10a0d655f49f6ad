// Reading the task file "runtask.ini" into the application object.
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <unistd.h>

#include <omp.h>

#include "driver/KelvoApp.h"
#include "driver/engine_factory.h"
#include "engine1d/CCalc1D.h"
#include "engine3d/CCalc3D.h"
#include "foundation/console.h"
#include "foundation/os_utils.h"
#include "foundation/taskfile.h"

namespace {

const char* const kTask = "runtask.ini";

int Stopped()
{
    u_Print("The computation is stopped.\n");
    return 1;
}

bool BeginsWith(const char* text, const char* prefix)
{
    return strncmp(text, prefix, strlen(prefix)) == 0;
}

// A text key into a CString; a missing key leaves the target as it was.
void ReadText(CTaskLines& lines, const char* section, const char* key, CString& target)
{
    get_parameter_text(lines, section, key, target);
}

// An anisotropy key: the name of an existing file, or a constant. Any other
// text (a misspelt file name) is an error: taking it as 0 would model
// another medium.
void ReadAnisotropy(CTaskLines& lines, const char* key, CString& file, float& constant)
{
    CString text;
    if (get_parameter_text(lines, "[modeling]", key, text) != 0)
        return;
    if (access(text, F_OK) == 0) {
        file = text;
        return;
    }
    double value = 0;
    if (!ParseTaskDouble(text, &value) || !std::isfinite((float)value)) {
        u_Error("Error! Parameter '[modeling]\\%s' in the 'runtask.ini' file names no readable file and is not a "
                "number: '%s'.\n",
                key, (const char*)text);
        ++lines.m_nBadValues;
        return;
    }
    constant = (float)value;
}

int MethodFromName(const char* name)
{
    static const struct {
        const char* name;
        int method;
    } table[] = {
        {"Vertical Incidence", METHOD_1D},
        {"3D Acoustic", METHOD_ACOUSTIC},
        {"3D Elastic", METHOD_ELASTIC},
        {"3D Elastic Anisotropic", METHOD_ORTHORHOMBIC},
    };
    for (const auto& t : table)
        if (strcmp(name, t.name) == 0)
            return t.method;
    return 0;
}

void PrintNodeSummary(bool gpu, int threads, int size)
{
    char host[80] = {0};
    if (gethostname(host, 79) != 0)
        host[0] = 0;
    host[79] = 0;
    u_Print("Node: %s\n", host);
    u_Line();
    const char* s = threads < 2 ? "" : "s";
    if (gpu) {
        if (size < 2)
            u_Print("  Single process uses GPU CUDA device.\n");
        else
            u_Print("  %d processes, each uses GPU CUDA device.\n", size - 1);
    } else if (threads == 1) {
        if (size < 2)
            u_Print("  Single process uses a single CPU core.\n");
        else
            u_Print("  %d processes, each one uses a single CPU core.\n", size - 1);
    } else if (size < 2) {
        u_Print("  Single process uses %d CPU core%s.\n", threads, s);
    } else {
        u_Print("  %d processes, each one use %d CPU core%s.\n", size - 1, threads, s);
    }
    u_Line();
}

// "Recovery.dat": its first line is the shot to continue from.
void ReadRecoveryFile(CKelvoApp& app)
{
    FILE* f = fopen("Recovery.dat", "r");
    if (!f)
        return;
    char line[49] = {0};
    if (!fgets(line, sizeof(line), f))
        line[0] = 0;
    fclose(f);
    const int v = atoi(line);
    if (app.m_nStartShot < v && v <= app.m_nLastShot) {
        app.m_nStartShot = v;
        u_Print("RECOVER: Continue from shot #%d\n", v);
    }
}

// Every line nobody read is reported; with Paranoid each is an error and
// the task is rejected.
int ReportUnreadLines(const CTaskLines& lines, bool paranoid)
{
    CString section;
    int reported = 0;
    for (const CString& line : lines) {
        if (line.GetLength() > 0 && line.GetAt(0) == '[') {
            section = line;
            continue;
        }
        if (paranoid)
            u_Error("Error! Redundant variable: %s, %s\n", (const char*)section, (const char*)line);
        else
            u_Warning("Warning! Redundant variable: %s, %s\n", (const char*)section, (const char*)line);
        ++reported;
    }
    // Values that were not numbers have been reported as they were read.
    if (lines.m_nBadValues > 0)
        return Stopped();
    return paranoid && reported > 0 ? -1 : 0;
}

// "modeling" or "merge": whether the run models or only merges results.
int ReadTaskKind(CTaskLines& lines, CKelvoApp& app)
{
    char text[256] = {0};
    get_parameter_string(lines, "[TASK]", "taskType", text, sizeof(text));
    if (BeginsWith(text, "modeling")) {
        app.m_bMergeOnly = false;
    } else if (BeginsWith(text, "merge")) {
        app.m_bMergeOnly = true;
    } else {
        u_Error("Incorrect 'runtask.ini' file (taskType '%s' is wrong, expected either 'modeling' or 'merge')!\n\n",
                text);
        return Stopped();
    }
    return 0;
}

// The modelling method that 'Run Computation' names (runName, whose section
// holds the engine's own keys), made tilted by 'TTI Anisotropy'; then the
// run's switches.
int ReadMethod(CTaskLines& lines, CKelvoApp& app, char (&runName)[256])
{
    if (get_parameter_string(lines, "[modeling]", "Run Computation", runName, sizeof(runName)) != 0) {
        u_Error("Incorrect 'runtask.ini' file ('Run Computation' is wrong)!\n\n");
        return Stopped();
    }
    const int method = MethodFromName(runName);
    if (method == 0) {
        u_Error("Error! Unknown modeling method (%s) specified in 'runtask.ini'. Should be '3D Acoustic' or '3D "
                "Elastic' or '3D Elastic Anisotropic'.\n",
                runName);
        return Stopped();
    }
    app.m_nMethod = method;
    bool flag = false;
    if (get_parameter_bool(lines, "[modeling]", "TTI Anisotropy", &flag) == 0 && flag)
        app.m_nMethod = METHOD_ANISOTROPIC;
    get_parameter_bool(lines, "[modeling]", "Debug", &app.m_bDebug);
    get_parameter_bool(lines, "[modeling]", "Merge", &app.m_bMerge);
    get_parameter_bool(lines, "[modeling]", "Paranoid", &app.m_bParanoid);
    return 0;
}

// The GPU or the CPU threads this process computes on, then the node's
// summary. [GPU] exists only in the builds with the GPU back-end; the
// start-up may fall back to the CPU (m_bUseCUDA cleared) or stop the run.
int SetUpProcessors(CTaskLines& lines, CKelvoApp& app)
{
    app.m_bUseCUDA = false;
    if (BuildHasGpuBackend()) {
        get_parameter_bool(lines, "[GPU]", "Use CUDA", &app.m_bUseCUDA);
        if (app.m_bUseCUDA) {
            get_parameter_int(lines, "[GPU]", "Device", &app.m_nDevice);
            if (StartGpuBackend(app) != 0)
                return RC_FAILED;
        }
    }
    // On the GPU the OpenMP team is left at its default size.
    const bool onGpu = app.m_bUseCUDA && app.m_nMethod != METHOD_1D;
    int threads = app.m_nThreads;
    if (onGpu) {
        // The pre-scan has read it to count the processes of a node.
        mark_parameter_read(lines, "[optimization]", "threads per process");
    } else {
        threads = 0;
        const int processors = os::GetCPUCount();
        if (get_parameter_int(lines, "[optimization]", "threads per process", &threads) == 0 &&
            (threads < 0 || threads > 4 * processors)) {
            // The OpenMP run-time fails on absurd team sizes; 0 means every
            // processor.
            u_Error("Error! [optimization] threads per process = %d is out of range: 0 (every processor) to %d (4 "
                    "times the %d processors) are allowed.\n",
                    threads, 4 * processors, processors);
            return Stopped();
        }
        if (threads < 1)
            threads = processors;
        if (threads < 1)
            threads = 1;
        app.m_nThreads = threads;
        omp_set_num_threads(threads);
        u_Print("CPU: Threads = %d\n", threads);
    }
    PrintNodeSummary(onGpu, threads, app.m_nSize);
    return 0;
}

// The output directory ends in a separator and exists (it is created when
// missing); 1 when it cannot be had.
int MakeOutputDir(CString& dir)
{
    const int n = dir.GetLength();
    if (n == 0)
        return 0;
    const char last = dir.GetAt(n - 1);
    if (last != '/' && last != '\\')
        dir += '/';
    if (make_dir(dir) != 0) {
        if (errno == EEXIST)
            u_Error("OutputDir directory '%s' is inaccessible!\n", (const char*)dir);
        else
            u_Error("OutputDir directory '%s' is not found and can not be created!\n", (const char*)dir);
        return 1;
    }
    return 0;
}

// The five anisotropy keys, each a file or a constant.
void ReadAnisotropyFiles(CTaskLines& lines, CKelvoApp& app)
{
    CString* files[5] = {&app.m_strAnisEpsilon, &app.m_strAnisDelta, &app.m_strAnisGamma, &app.m_strAnisPhi,
                         &app.m_strAnisAzimuth};
    const char* keys[5] = {"FileAnisEpsilon", "FileAnisDelta", "FileAnisGamma", "FileAnisPhi", "FileAnisAzimuth"};
    for (int i = 0; i < 5; ++i) {
        files[i]->Empty();
        app.m_fAnisConst[i] = 0;
    }
    for (int i = 0; i < 5; ++i)
        ReadAnisotropy(lines, keys[i], *files[i], app.m_fAnisConst[i]);
}

// The output directory and the survey and model files; S-velocity and
// anisotropy files only for the methods that use them.
int ReadFileNames(CTaskLines& lines, CKelvoApp& app)
{
    app.m_strOutputDir.Empty();
    app.m_strModelP.Empty();
    app.m_strModelS.Empty();
    app.m_strModelD.Empty();
    ReadText(lines, "[modeling]", "OutputDir", app.m_strOutputDir);
    ReadText(lines, "[Survey]", "Geometry", app.m_strGeometry);
    ReadText(lines, "[modeling]", "Model Name", app.m_strModelP);
    if (app.m_strModelP.GetLength() == 0)
        ReadText(lines, "[modeling]", "FileModelPW", app.m_strModelP);
    ReadText(lines, "[modeling]", "FileModelD", app.m_strModelD);
    ReadText(lines, "[modeling]", "FileModelQ", app.m_strModelQ);
    const int rc = MakeOutputDir(app.m_strOutputDir);
    if (rc != 0)
        return rc;

    if (app.m_nMethod >= METHOD_ELASTIC)
        ReadText(lines, "[modeling]", "FileModelSW", app.m_strModelS);
    if (app.m_nMethod >= METHOD_ORTHORHOMBIC)
        ReadAnisotropyFiles(lines, app);
    int value = 0;
    if (get_parameter_int(lines, "[modeling]", "ModelUseElevation", &value) == 0)
        app.m_bModelUseElevation = value != 0;
    return 0;
}

// The recorded trace times, which a task must give; then the model
// smoothing and the memory limits.
int ReadTimesAndLimits(CTaskLines& lines, CKelvoApp& app)
{
    if (get_required_double(lines, "[Survey]", "t0", &app.m_dTraceT0) != 0 ||
        get_required_double(lines, "[Survey]", "t1", &app.m_dTraceT1) != 0 ||
        get_required_double(lines, "[Survey]", "dt", &app.m_dTraceDt) != 0)
        return 1;

    if (get_parameter_int(lines, "[modeling]", "Smooth Model", &app.m_nSmoothModel) != 0)
        app.m_nSmoothModel = 0;
    get_parameter_int(lines, "[modeling]", "Memory Limit", &app.m_nMemoryLimit);
    get_parameter_int(lines, "[modeling]", "HostMemoryGB", &app.m_nHostMemoryGB);
    if (app.m_bUseCUDA)
        get_parameter_int(lines, "[modeling]", "GpuMemoryGB", &app.m_nGpuMemoryGB);
    return 0;
}

// The vertical-incidence engine, which reads its own keys, so that they are
// not reported as redundant.
int ReadTask1DEngine(CTaskLines& lines, CKelvoApp& app)
{
    delete app.m_pCalc1D;
    app.m_pCalc1D = new (std::nothrow) CCalc1D(app);
    if (!app.m_pCalc1D) {
        u_Error("Error! Computation object not being created.\n");
        return RC_FAILED;
    }
    int rc = app.m_pCalc1D->ReadTask1D(lines);
    if (rc == 0)
        rc = app.CheckRecording(app.m_pCalc1D->m_dDt);
    if (rc != 0)
        return rc;
    return ReportUnreadLines(lines, app.m_bParanoid);
}

// The shot range and how shots are named, recovery, and the grouping of
// the processes.
int ReadShotAndGroupKeys(CTaskLines& lines, CKelvoApp& app)
{
    if (app.m_nFirstShot == 0)
        get_parameter_int(lines, "[modeling]", "First Point", &app.m_nFirstShot);
    if (app.m_nLastShot == 0)
        get_parameter_int(lines, "[modeling]", "Last Point", &app.m_nLastShot);
    get_parameter_bool(lines, "[modeling]", "UseShotId", &app.m_bUseShotId);
    get_parameter_bool(lines, "[Survey]", "ShotsDefinedByCoordinates", &app.m_bShotsByCoords);
    if (app.m_bUseShotId && app.m_bShotsByCoords) {
        u_Error("Error! Contradicting settings encountered. 'UseShotId' and 'ShotsDefinedByCoordinates' cannot "
                "both be 1.");
        return RC_FAILED;
    }
    get_parameter_bool(lines, "[modeling]", "Recovery", &app.m_bRecovery);
    int group = 0;
    if (get_parameter_int(lines, "[MPI]", "Group Size", &group) == 0 && group > 0 && group < app.m_nSize)
        app.m_nGroupSize = group;
    else if (group >= 2 && !app.m_bMergeOnly)
        u_Warning("Warning! [MPI] Group Size = %d is not used: a group of %d needs %d processes (the master and "
                  "the group), the run has %d. Each shot is computed by one process.\n",
                  group, group, group + 1, app.m_nSize);
    get_parameter_bool(lines, "[MPI]", "Big Seismogram", &app.m_bBigSeismogram);
    return 0;
}

// The 3D engine of the build, the driver's shot keys, then the engine's own
// keys from the method's section; the recovery file continues the range.
int ReadTask3DEngine(CTaskLines& lines, CKelvoApp& app, const char* runName)
{
    delete app.m_pCalc3D;
    app.m_pCalc3D = CreateCalc3DEngine(app);
    if (!app.m_pCalc3D) {
        u_Error("Error! Computation object not being created.\n");
        return RC_FAILED;
    }
    app.m_pCalc3D->m_nHalf = app.m_nMethod == METHOD_ANISOTROPIC ? 3 : 2;
    int rc = ReadShotAndGroupKeys(lines, app);
    if (rc != 0)
        return rc;

    CString section;
    section.Format("[%.99s]", runName);
    rc = app.m_pCalc3D->ReadTask3D(section, lines);
    if (rc == 0)
        rc = app.CheckRecording(app.m_pCalc3D->m_dDt);
    if (rc != 0)
        return rc;

    if (app.m_bRecovery)
        ReadRecoveryFile(app);

    return ReportUnreadLines(lines, app.m_bParanoid);
}

}  // namespace

// The settings of the task are read section by section, in the order in
// which later ones depend on earlier ones.
int CKelvoApp::ReadTask(const char* /*szFile*/)
{
    CTaskLines lines;
    if (!LoadTaskFile(kTask, lines)) {
        u_Print("The job specification file 'runtask.ini' is not read!\n\n");
        u_Print("The computation is stopped.\n");
        return RC_FAILED;
    }
    // Read by main's pre-scan before the processes were sorted.
    mark_parameter_read(lines, "[MPI]", "Skip Device Count Detection");
    char runName[256] = {0};
    int rc = ReadTaskKind(lines, *this);
    if (rc == 0)
        rc = ReadMethod(lines, *this, runName);
    if (rc == 0)
        rc = SetUpProcessors(lines, *this);
    if (rc == 0)
        rc = ReadFileNames(lines, *this);
    if (rc == 0)
        rc = ReadTimesAndLimits(lines, *this);
    if (rc != 0)
        return rc;
    if (m_nMethod == METHOD_1D)
        return ReadTask1DEngine(lines, *this);
    return ReadTask3DEngine(lines, *this, runName);
}
