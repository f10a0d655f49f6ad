// Reading runtask.ini into the application object.
#include <cmath>
#include <functional>
#include <unistd.h>

#include "driver_fixture.h"
#include "engine3d/CCalc3D.h"

namespace {

// Feeds small task texts to ReadTask and checks three things: the return code, the console text
// and the settings left in the application object. A case table drives most of it. For each case
// the loop writes the task and its helper files into the fixture's folder, sets the process count
// and shot range on a fresh object, reads the task with console output captured, then compares.
// The cases share one folder, so every pass must rewrite or remove the files a case depends on.
// Two separate tests cover several messages from one run and an absent task file.
struct TaskCase {
    const char* name;
    std::string task;
    int first, last;             // command-line range
    // Null means the case runs with no recovery file at all, because the loop deletes the previous
    // one and writes nothing in its place.
    const char* recovery;        // Recovery.dat text, or null
    // Compared exactly, not just as zero or non-zero: a value that is not a number gives 1, while
    // contradicting settings or a trace that is too long give -1.
    int result;
    // A plain pointer that owns nothing, so a text built at run time must live in a variable that
    // outlasts the loop over the cases.
    const char* output;          // expected in the console text ("" none)
    const char* absent;          // must not appear ("" none)
    // Null skips the check. Otherwise it runs only after the return code matched, so it may rely
    // on the state that code implies.
    std::function<void(CKelvoApp&)> check;
};

// The test framework builds a new fixture object for each test, while all rows of the table run
// inside a single one.
class TaskReading : public DriverDir {};

// Changes only the first occurrence and returns the edited copy. If the searched text is absent
// the copy comes back unchanged and nothing is reported, so a case built on a misspelt search text
// would quietly test the unedited task. A match may also be the beginning of a longer value:
// replacing "OutputDir = out" leaves whatever follows it on the line.
std::string Replace(std::string text, const std::string& from, const std::string& to)
{
    const size_t at = text.find(from);
    if (at != std::string::npos)
        text.replace(at, from.size(), to);
    return text;
}

TEST_F(TaskReading, Table)
{
    // The accepted thread count depends on the machine, so the limits are computed here: with 8
    // processors online, 32 threads are taken and 33 refused.
    const int processors = (int)sysconf(_SC_NPROCESSORS_ONLN);
    // Kept in a named string because the table stores only its c_str() pointer; a temporary would
    // be gone before the loop reads it. The same holds for the next string.
    const std::string refusedAbove = "Error! [optimization] threads per process = " + std::to_string(4 * processors + 1) +
                                     " is out of range: 0 (every processor) to " + std::to_string(4 * processors) +
                                     " (4 times the " + std::to_string(processors) + " processors) are allowed.\n";
    const std::string takenAt4 = "CPU: Threads = " + std::to_string(4 * processors) + "\n";
    // Rows are edits of one basic task, so each differs from a valid task by little more than the
    // point it tests. Limits are tried from both sides. Samples per trace count both ends of the
    // interval: t1=8 with dt=0.0002 gives 40000 steps plus one, 40001, which is refused, while
    // t1=65.532 with dt=0.002 gives 32766 plus one, 32767, the largest count taken.
    const std::vector<TaskCase> cases = {
        {"plain acoustic task", BasicTask(), 0, 0, nullptr, 0, "CPU: Threads = 2\n", "Redundant",
         [](CKelvoApp& a) {
             EXPECT_EQ(a.m_nMethod, METHOD_ACOUSTIC);
             EXPECT_FALSE(a.m_bMergeOnly);
             EXPECT_TRUE(a.m_bMerge);
             EXPECT_EQ(a.m_nSmoothModel, 0);  // missing key
             // The task says "out" without a slash; the reader appends one, so that file names can
             // be joined directly to the folder.
             EXPECT_STREQ((const char*)a.m_strOutputDir, "out/");
             EXPECT_STREQ((const char*)a.m_strModelP, "vp.sgy");
             EXPECT_DOUBLE_EQ(a.m_dTraceT1, 0.5);
             // A fatal check, since the next line dereferences the pointer. It leaves only this
             // lambda, and the loop goes on with the next case.
             ASSERT_NE(a.m_pCalc3D, nullptr);
             EXPECT_EQ(a.m_pCalc3D->m_nHalf, 2);
             EXPECT_EQ(a.m_nGroupSize, 0);
         }},
        {"merge task by prefix", "[TASK]\ntaskType = merge-results\n" + BasicTask().substr(BasicTask().find("[modeling]")), 0, 0, nullptr, 0, "",
         "", [](CKelvoApp& a) { EXPECT_TRUE(a.m_bMergeOnly); }},
        {"bad task type", "[TASK]\ntaskType = bogus\n", 0, 0, nullptr, 1,
         "taskType 'bogus' is wrong, expected either 'modeling' or 'merge'", "", nullptr},
        {"method compared exactly",
         "[TASK]\ntaskType = modeling\n[modeling]\nRun Computation = 3d acoustic\n", 0, 0, nullptr, 1,
         "Error! Unknown modeling method (3d acoustic)", "", nullptr},
        {"blanks before a comment are not part of the value",
         Replace(BasicTask(), "Run Computation = 3D Acoustic", "Run Computation = 3D Acoustic \t; x"), 0, 0, nullptr,
         0, "", "Unknown modeling method", [](CKelvoApp& a) { EXPECT_EQ(a.m_nMethod, METHOD_ACOUSTIC); }},
        {"byte-order mark and indented keys",
         "\xEF\xBB\xBF" + Replace(Replace(BasicTask(), "Model Name", "  Model Name"), "t1 = 0.5", "\t t1 = 0.5"),
         0, 0, nullptr, 0, "", "Redundant", [](CKelvoApp& a) {
             // The mark's three bytes stand directly before the first line of the task, which must
             // still be recognised with them in front.
             EXPECT_FALSE(a.m_bMergeOnly);
             EXPECT_STREQ((const char*)a.m_strModelP, "vp.sgy");
             // This key was indented with a tab and a blank, the model name with two blanks; both
             // kinds must be skipped.
             EXPECT_DOUBLE_EQ(a.m_dTraceT1, 0.5);
         }},
        {"model path longer than a line used to be",
         Replace(BasicTask(), "Model Name = vp.sgy", "Model Name = " + std::string(250, 'm') + "/vp.sgy"), 0, 0,
         nullptr, 0, "", "Redundant", [](CKelvoApp& a) {
             // The path is 250 letters plus the 7 characters of "/vp.sgy", 257 in all, and must
             // arrive uncut.
             EXPECT_EQ(std::string((const char*)a.m_strModelP), std::string(250, 'm') + "/vp.sgy");
         }},
        {"TTI makes method 104",
         Replace(BasicTask("TTI Anisotropy = 1\n"), "3D Acoustic", "3D Elastic Anisotropic"), 0,
         0, nullptr, 0, "", "", [](CKelvoApp& a) {
             EXPECT_EQ(a.m_nMethod, METHOD_ANISOTROPIC);
             // The half width follows the method: 3 here, against 2 for the acoustic task in the
             // first row.
             EXPECT_EQ(a.m_pCalc3D->m_nHalf, 3);
         }},
        {"output dir with blank before comment",
         Replace(BasicTask(), "OutputDir = out", "OutputDir = out2 ; here"), 0, 0, nullptr, 0, "",
         "", [](CKelvoApp& a) { EXPECT_STREQ((const char*)a.m_strOutputDir, "out2/"); }},
        {"missing t1", Replace(BasicTask(), "t1 = 0.5", "tx = 0.5"), 0, 0, nullptr, 1,
         "Parameter '[Survey]\\t1' isn't found", "", nullptr},
        {"missing t1 is an error naming the key", Replace(BasicTask(), "t1 = 0.5", "tx = 0.5"), 0, 0, nullptr, 1,
         "Error! Required parameter '[Survey]\\t1' is missing in the 'runtask.ini' file.\n", "", nullptr},
        {"t1 that is not a number", Replace(BasicTask(), "t1 = 0.5", "t1 = 0.3s"), 0, 0, nullptr, 1,
         "Error! Parameter '[Survey]\\t1' in the 'runtask.ini' file is not a number: '0.3s'.\n", "Required",
         nullptr},
        {"engine value that is not a number stops the task", BasicTask("Margin = fifty\n"), 0, 0, nullptr, 1,
         "Error! Parameter '[modeling]\\Margin' in the 'runtask.ini' file is not a number: 'fifty'.\n", "",
         nullptr},
        {"contradicting settings", Replace(BasicTask("UseShotId = 1\n"), "Geometry", "ShotsDefinedByCoordinates = 1\nGeometry"), 0, 0,
         nullptr, -1, "Error! Contradicting settings encountered. 'UseShotId' and 'ShotsDefinedByCoordinates'", "",
         nullptr},
        {"redundant lines are warnings", BasicTask("Foo = 1\n", "[MPI]\nSkip Device Count Detection = 1\n"), 0, 0,
         nullptr, 0, "Warning! Redundant variable: [modeling], Foo = 1",
         "Error! Redundant", nullptr},
        {"paranoid reports every redundant line and rejects", BasicTask("Paranoid = 1\nFoo = 1\n"), 0, 0, nullptr,
         -1, "Error! Redundant variable: [modeling], Foo = 1", "", [](CKelvoApp&) {}},
        // The pre-scan reads it: it counts as read, with or without Paranoid.
        {"paranoid accepts the pre-scan's key",
         BasicTask("Paranoid = 1\n", "[MPI]\nSkip Device Count Detection = 1\n"), 0, 0, nullptr, 0, "",
         "Redundant", [](CKelvoApp&) {}},
        {"group size not below the process count is ignored with a warning",
         BasicTask("", "[MPI]\nGroup Size = 2\n"), 0, 0, nullptr, 0,
         "Warning! [MPI] Group Size = 2 is not used: a group of 2 needs 3 processes (the master and the group), "
         "the run has 1. Each shot is computed by one process.\n",
         "", [](CKelvoApp& a) { EXPECT_EQ(a.m_nGroupSize, 0); }},
        {"group size 1 is no group and says nothing", BasicTask("", "[MPI]\nGroup Size = 1\n"), 0, 0, nullptr, 0,
         "", "Group Size", [](CKelvoApp& a) { EXPECT_EQ(a.m_nGroupSize, 0); }},
        {"shot range from the task", BasicTask("First Point = 3\nLast Point = 7\n"), 0, 0, nullptr, 0, "", "",
         [](CKelvoApp& a) {
             // The command line gave 0 for both ends, which leaves the range to the task.
             EXPECT_EQ(a.m_nFirstShot, 3);
             EXPECT_EQ(a.m_nLastShot, 7);
         }},
        {"command line range wins over the task", BasicTask("First Point = 3\nLast Point = 7\n"), 10, 20, nullptr, 0,
         "", "", [](CKelvoApp& a) {
             // Both sources name a range here, 10 to 20 and 3 to 7, and neither end may come from
             // the task.
             EXPECT_EQ(a.m_nFirstShot, 10);
             EXPECT_EQ(a.m_nLastShot, 20);
         }},
        {"recovery file inside the range", BasicTask("Recovery = 1\n"), 10, 20, "15\n", 0,
         "RECOVER: Continue from shot #15", "", [](CKelvoApp& a) { EXPECT_EQ(a.m_nStartShot, 15); }},
        {"recovery file beyond the range", BasicTask("Recovery = 1\n"), 10, 20, "25\n", 0, "", "RECOVER",
         [](CKelvoApp& a) { EXPECT_EQ(a.m_nStartShot, 10); }},
        {"recovery file at the start shot", BasicTask("Recovery = 1\n"), 10, 20, "10\n", 0, "", "RECOVER",
         [](CKelvoApp& a) { EXPECT_EQ(a.m_nStartShot, 10); }},
        {"recovery file ignored without Recovery", BasicTask(), 10, 20, "15\n", 0, "", "RECOVER",
         [](CKelvoApp& a) { EXPECT_EQ(a.m_nStartShot, 10); }},
        {"anisotropy: constant and file",
         Replace(BasicTask("FileAnisEpsilon = 0.12\nFileAnisDelta = eps.sgy\n"), "3D Acoustic",
                 "3D Elastic Anisotropic"),
         0, 0, nullptr, 0, "", "FileAnisEpsilon =", [](CKelvoApp& a) {
             // No file is called "0.12", so the value is taken as a number, and the matching file
             // name stays empty.
             EXPECT_FLOAT_EQ(a.m_fAnisConst[0], 0.12f);
             EXPECT_STREQ((const char*)a.m_strAnisEpsilon, "");
             // This value does name a readable file, since the loop writes eps.sgy before each
             // read, so it is kept as a name.
             EXPECT_STREQ((const char*)a.m_strAnisDelta, "eps.sgy");
             // Neither given key concerns this constant, so it stays at zero.
             EXPECT_FLOAT_EQ(a.m_fAnisConst[2], 0.0f);
         }},
        {"anisotropy value neither a file nor a number stops the task",
         Replace(BasicTask("FileAnisEpsilon = epsilom.sgy\n"), "3D Acoustic", "3D Elastic Anisotropic"), 0, 0,
         nullptr, 1,
         "Error! Parameter '[modeling]\\FileAnisEpsilon' in the 'runtask.ini' file names no readable file and is not "
         "a number: 'epsilom.sgy'.\n",
         "", nullptr},
        {"anisotropy value that is not a finite number stops the task",
         Replace(BasicTask("FileAnisGamma = nan\n"), "3D Acoustic", "3D Elastic Anisotropic"), 0, 0, nullptr, 1,
         "'[modeling]\\FileAnisGamma' in the 'runtask.ini' file names no readable file and is not a number: 'nan'.",
         "", nullptr},
        {"vertical incidence reads its own keys, so paranoid accepts them",
         Replace(BasicTask("Paranoid = 1\n"), "3D Acoustic", "Vertical Incidence"), 0, 0, nullptr, 0, "",
         "Redundant", [](CKelvoApp& a) {
             EXPECT_EQ(a.m_nMethod, METHOD_1D);
             // Exactly one engine object exists after reading: vertical incidence creates the 1D
             // one and leaves the 3D pointer null.
             EXPECT_NE(a.m_pCalc1D, nullptr);
             EXPECT_EQ(a.m_pCalc3D, nullptr);
         }},
        {"output directory cannot be created",
         Replace(BasicTask(), "OutputDir = out", "OutputDir = blocker/sub"), 0, 0, nullptr, 1,
         "OutputDir directory 'blocker/sub/' is not found and can not be created!", "", nullptr},
        {"output directory named by a dangling link is inaccessible",
         Replace(BasicTask(), "OutputDir = out", "OutputDir = dangling"), 0, 0, nullptr, 1,
         "OutputDir directory 'dangling/' is inaccessible!", "not found", nullptr},
        {"FileModelPW stands in for a missing Model Name; elevation switch",
         Replace(BasicTask("ModelUseElevation = 1\n"), "Model Name = vp.sgy", "FileModelPW = vpw.sgy"), 0, 0,
         nullptr, 0, "", "Redundant", [](CKelvoApp& a) {
             EXPECT_STREQ((const char*)a.m_strModelP, "vpw.sgy");
             EXPECT_TRUE(a.m_bModelUseElevation);
         }},
        // A step records one sample at most, and SEG-Y counts samples in
        // 16 bits: both are refused before any model or survey is read.
        {"recording interval finer than the step (3D)", Replace(BasicTask(), "dt = 0.002", "dt = 0.0005"), 0, 0,
         nullptr, -1,
         "Error! The recording interval [Survey] dt=0.0005 is finer than the time step [Mesh] dt=0.001", "",
         nullptr},
        {"recording interval finer than the step (1D)",
         Replace(Replace(BasicTask(), "dt = 0.002", "dt = 0.0005"), "3D Acoustic", "Vertical Incidence"), 0, 0,
         nullptr, -1,
         "Error! The recording interval [Survey] dt=0.0005 is finer than the time step [Mesh] dt=0.001", "",
         nullptr},
        {"recording interval equal to the step", Replace(BasicTask(), "dt = 0.002", "dt = 0.001"), 0, 0, nullptr, 0,
         "", "finer", nullptr},
        {"traces longer than SEG-Y holds (3D)",
         Replace(Replace(Replace(BasicTask(), "t1 = 0.5", "t1 = 8"), "dt = 0.002", "dt = 0.0002"), "dt = 0.001",
                 "dt = 0.0002"),
         0, 0, nullptr, -1,
         "Error! [Survey] t0=0, t1=8 and dt=0.0002 give 40001 samples per trace, more than the SEG-Y header holds "
         "(at most 32767).",
         "", nullptr},
        {"traces longer than SEG-Y holds (1D)",
         Replace(Replace(BasicTask(), "t1 = 0.5", "t1 = 80"), "3D Acoustic", "Vertical Incidence"),
         0, 0, nullptr, -1, "give 40001 samples per trace", "", nullptr},
        {"the longest trace SEG-Y holds", Replace(BasicTask(), "t1 = 0.5", "t1 = 65.532"), 0, 0, nullptr, 0, "",
         "samples per trace", [](CKelvoApp& a) { EXPECT_EQ(a.GetSeismogramTraceLen(), 32767); }},
        {"threads per process below 0 is refused", Replace(BasicTask(), "threads per process = 2", "threads per process = -4"),
         0, 0, nullptr, 1, "Error! [optimization] threads per process = -4 is out of range: 0 (every processor) to ",
         "CPU: Threads", nullptr},
        {"threads per process above 4 times the processors is refused",
         Replace(BasicTask(), "threads per process = 2", "threads per process = " + std::to_string(4 * processors + 1)),
         0, 0, nullptr, 1, refusedAbove.c_str(), "CPU: Threads", nullptr},
        {"threads per process of 4 times the processors is taken",
         Replace(BasicTask(), "threads per process = 2", "threads per process = " + std::to_string(4 * processors)), 0,
         0, nullptr, 0, takenAt4.c_str(), "", [&](CKelvoApp& a) { EXPECT_EQ(a.m_nThreads, 4 * processors); }},
        {"threads per process of 0 is every processor",
         Replace(BasicTask(), "threads per process = 2", "threads per process = 0"), 0, 0, nullptr, 0, "", "",
         [&](CKelvoApp& a) { EXPECT_EQ(a.m_nThreads, processors); }},
    };
    // An existing name that is no directory and cannot become one.
    ASSERT_EQ(symlink("nowhere", "dangling"), 0);

    for (const TaskCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Without this, the "15" written for one case would still be there for the next. The
        // result is ignored because there is often nothing to delete.
        remove("Recovery.dat");
        WriteText("runtask.ini", c.task);
        WriteText("eps.sgy", "x");
        // A regular file under this name makes "blocker/sub" impossible to create as a directory.
        WriteText("blocker", "a file, not a directory");
        if (c.recovery)
            WriteText("Recovery.dat", c.recovery);
        // A new object per case, so no setting read from one task can satisfy the checks of
        // another.
        CKelvoApp app;
        // The group size cases depend on this count: a group of 2 needs 3 processes, so with 1 it
        // is dropped with a warning.
        app.m_nSize = 1;
        // The start shot begins at the first shot, and a recovery file may only move it forward
        // within the range. With 10 to 20, a stored 15 moves it to 15, while 10 or 25 leave it at
        // 10.
        app.m_nFirstShot = app.m_nStartShot = c.first;
        app.m_nLastShot = c.last;
        testing::internal::CaptureStdout();
        const int rc = app.ReadTask("runtask.ini");
        // Capturing ends before the first expectation, so that failure messages reach the console
        // instead of the captured text.
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(rc, c.result) << out;
        // An empty text is found in any string, so it would prove nothing here, and in the check
        // for absent text below it would always fail.
        if (*c.output) {
            EXPECT_NE(out.find(c.output), std::string::npos) << out;
        }
        if (*c.absent) {
            EXPECT_EQ(out.find(c.absent), std::string::npos) << out;
        }
        // After an unexpected result the engine pointers may not be set, so the check is skipped;
        // the mismatch has already been recorded above.
        if (c.check && rc == c.result)
            c.check(app);
    }
}

// Two unknown keys in one task show that reading does not stop at the first. It is a test of its
// own because a table row holds just one expected text.
TEST_F(TaskReading, ParanoidReportsEveryLine)
{
    WriteText("runtask.ini", BasicTask("Paranoid = 1\nFoo = 1\nBar = 2\n"));
    CKelvoApp app;
    app.m_nSize = 1;
    testing::internal::CaptureStdout();
    EXPECT_EQ(app.ReadTask("runtask.ini"), -1);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("Error! Redundant variable: [modeling], Foo = 1"), std::string::npos) << out;
    EXPECT_NE(out.find("Error! Redundant variable: [modeling], Bar = 2"), std::string::npos) << out;
}

// No task file is written here, so the read must fail with -1, name the file and say that the
// computation stops.
TEST_F(TaskReading, MissingFile)
{
    CKelvoApp app;
    testing::internal::CaptureStdout();
    EXPECT_EQ(app.ReadTask("runtask.ini"), -1);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("The job specification file 'runtask.ini' is not read!"), std::string::npos);
    EXPECT_NE(out.find("The computation is stopped."), std::string::npos);
}

}  // namespace
