// Reading the task file "runtask.ini" into the application object.
#include <cerrno>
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
    char buf[255] = {0};
    if (get_parameter_string(lines, section, key, buf, sizeof(buf)) == 0)
        target = buf;
}

// True when the whole text is one number (blanks around it allowed).
bool IsNumber(const char* text)
{
    char* end = nullptr;
    strtod(text, &end);
    if (end == text)
        return false;
    while (*end == ' ' || *end == '\t')
        ++end;
    return *end == 0;
}

// An anisotropy key: the name of an existing file, or a constant.
void ReadAnisotropy(CTaskLines& lines, const char* key, CString& file, float& constant)
{
    char buf[255] = {0};
    if (get_parameter_string(lines, "[modeling]", key, buf, sizeof(buf)) != 0)
        return;
    if (access(buf, F_OK) == 0) {
        file = buf;
        return;
    }
    if (!IsNumber(buf))
        u_Warning("Warning! [modeling] %s = '%s' names no existing file and is not a number; %g is used.\n", key,
                  buf, atof(buf));
    constant = (float)atof(buf);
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

void PrintNodeSummary(int threads, int size)
{
    char host[80] = {0};
    if (gethostname(host, 79) != 0)
        host[0] = 0;
    host[79] = 0;
    u_Print("Node: %s\n", host);
    u_Line();
    const char* s = threads < 2 ? "" : "s";
    if (threads == 1) {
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
    return paranoid && reported > 0 ? -1 : 0;
}

}  // namespace

int CKelvoApp::ReadTask(const char* /*szFile*/)
{
    CTaskLines lines;
    if (!LoadTaskFile(kTask, lines)) {
        u_Print("The task file 'runtask.ini' cannot be read!\n\n");
        u_Print("The computation is stopped.\n");
        return -1;
    }

    char text[256] = {0};
    get_parameter_string(lines, "[TASK]", "taskType", text, sizeof(text));
    if (BeginsWith(text, "modeling")) {
        m_bMergeOnly = false;
    } else if (BeginsWith(text, "merge")) {
        m_bMergeOnly = true;
    } else {
        u_Error("Incorrect 'runtask.ini' file (taskType '%s' is wrong, expected either 'modeling' or 'merge')!\n\n",
                text);
        return Stopped();
    }

    char runName[256] = {0};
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
    m_nMethod = method;
    bool flag = false;
    if (get_parameter_bool(lines, "[modeling]", "TTI Anisotropy", &flag) == 0 && flag)
        m_nMethod = METHOD_ANISOTROPIC;
    get_parameter_bool(lines, "[modeling]", "Debug", &m_bDebug);
    get_parameter_bool(lines, "[modeling]", "Merge", &m_bMerge);
    get_parameter_bool(lines, "[modeling]", "Paranoid", &m_bParanoid);

    // Builds without the GPU back-end: [GPU] is not read, the CPU runs.
    m_bUseCUDA = false;
    int threads = 0;
    if (get_parameter_int(lines, "[optimization]", "threads per process", &threads) != 0 || threads < 1)
        threads = os::GetCPUCount();
    if (threads < 1)
        threads = 1;
    m_nThreads = threads;
    omp_set_num_threads(threads);
    u_Print("CPU: Threads = %d\n", threads);
    PrintNodeSummary(threads, m_nSize);

    m_strOutputDir.Empty();
    m_strModelP.Empty();
    m_strModelS.Empty();
    m_strModelD.Empty();
    ReadText(lines, "[modeling]", "OutputDir", m_strOutputDir);
    ReadText(lines, "[Survey]", "Geometry", m_strGeometry);
    ReadText(lines, "[modeling]", "Model Name", m_strModelP);
    if (m_strModelP.GetLength() == 0)
        ReadText(lines, "[modeling]", "FileModelPW", m_strModelP);
    ReadText(lines, "[modeling]", "FileModelD", m_strModelD);
    ReadText(lines, "[modeling]", "FileModelQ", m_strModelQ);

    const int n = m_strOutputDir.GetLength();
    if (n > 0) {
        const char last = m_strOutputDir.GetAt(n - 1);
        if (last != '/' && last != '\\')
            m_strOutputDir += '/';
        if (make_dir(m_strOutputDir) != 0) {
            if (errno == EEXIST)
                u_Error("OutputDir directory '%s' is inaccessible!\n", (const char*)m_strOutputDir);
            else
                u_Error("OutputDir directory '%s' is not found and can not be created!\n",
                        (const char*)m_strOutputDir);
            return 1;
        }
    }

    if (m_nMethod >= METHOD_ELASTIC)
        ReadText(lines, "[modeling]", "FileModelSW", m_strModelS);
    if (m_nMethod >= METHOD_ORTHORHOMBIC) {
        CString* files[5] = {&m_strAnisEpsilon, &m_strAnisDelta, &m_strAnisGamma, &m_strAnisPhi,
                             &m_strAnisAzimuth};
        const char* keys[5] = {"FileAnisEpsilon", "FileAnisDelta", "FileAnisGamma", "FileAnisPhi",
                               "FileAnisAzimuth"};
        for (int i = 0; i < 5; ++i) {
            files[i]->Empty();
            m_fAnisConst[i] = 0;
        }
        for (int i = 0; i < 5; ++i)
            ReadAnisotropy(lines, keys[i], *files[i], m_fAnisConst[i]);
    }
    int value = 0;
    if (get_parameter_int(lines, "[modeling]", "ModelUseElevation", &value) == 0)
        m_bModelUseElevation = value != 0;

    if (get_parameter_double(lines, "[Survey]", "t0", &m_dTraceT0) != 0 ||
        get_parameter_double(lines, "[Survey]", "t1", &m_dTraceT1) != 0 ||
        get_parameter_double(lines, "[Survey]", "dt", &m_dTraceDt) != 0)
        return 1;

    if (get_parameter_int(lines, "[modeling]", "Smooth Model", &m_nSmoothModel) != 0)
        m_nSmoothModel = 0;
    get_parameter_int(lines, "[modeling]", "Memory Limit", &m_nMemoryLimit);
    get_parameter_int(lines, "[modeling]", "HostMemoryGB", &m_nHostMemoryGB);

    if (m_nMethod == METHOD_1D) {
        // The vertical-incidence engine reads its own keys, so that they are
        // not reported as redundant.
        delete m_pCalc1D;
        m_pCalc1D = new (std::nothrow) CCalc1D(*this);
        if (!m_pCalc1D) {
            u_Error("Error! Computation object not being created.\n");
            return -1;
        }
        const int rc1 = m_pCalc1D->ReadTask1D(lines);
        if (rc1 != 0)
            return rc1;
        return ReportUnreadLines(lines, m_bParanoid);
    }

    delete m_pCalc3D;
    m_pCalc3D = CreateCalc3DEngine(*this);
    if (!m_pCalc3D) {
        u_Error("Error! Computation object not being created.\n");
        return -1;
    }
    m_pCalc3D->m_nHalf = m_nMethod == METHOD_ANISOTROPIC ? 3 : 2;

    if (m_nFirstShot == 0)
        get_parameter_int(lines, "[modeling]", "First Point", &m_nFirstShot);
    if (m_nLastShot == 0)
        get_parameter_int(lines, "[modeling]", "Last Point", &m_nLastShot);
    get_parameter_bool(lines, "[modeling]", "UseShotId", &m_bUseShotId);
    get_parameter_bool(lines, "[Survey]", "ShotsDefinedByCoordinates", &m_bShotsByCoords);
    if (m_bUseShotId && m_bShotsByCoords) {
        u_Error("Error! Contradicting settings encountered. 'UseShotId' and 'ShotsDefinedByCoordinates' cannot "
                "both be 1.");
        return -1;
    }
    get_parameter_bool(lines, "[modeling]", "Recovery", &m_bRecovery);
    int group = 0;
    if (get_parameter_int(lines, "[MPI]", "Group Size", &group) == 0 && group > 0 && group < m_nSize)
        m_nGroupSize = group;
    get_parameter_bool(lines, "[MPI]", "Big Seismogram", &m_bBigSeismogram);

    CString section;
    section.Format("[%.99s]", runName);
    const int rc = m_pCalc3D->ReadTask3D(section, lines);
    if (rc != 0)
        return rc;

    if (m_bRecovery)
        ReadRecoveryFile(*this);

    return ReportUnreadLines(lines, m_bParanoid);
}
