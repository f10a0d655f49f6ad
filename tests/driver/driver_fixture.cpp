/*
 * Replaces the engine with one whose results are computed from the requested component and the
 * sample index, so a test can predict the values. Gathers, sections and time fields sit in members
 * that the next grab of the same kind overwrites. The rest gives each test its own working
 * directory, file helpers and task text.
 */
#include "driver_fixture.h"

#include <cstdio>
#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>

#include "driver/engine_factory.h"

CCalc3D* CreateCalc3DEngine(CKelvoAppSettings& app)
{
    return new CTestCalc3D(app);
}

float* CTestCalc3D::GrabShotgather(char c)
{
    if (failGather)
        return nullptr;
    const size_t n = m_vReceiverCells.size() * m_nTraceLen;
    gather.assign(n, 0.0f);
    // Component 'A' (65) gives 65, 65.5, 66, running on across receivers.
    for (size_t i = 0; i < n; ++i)
        gather[i] = (float)(c) + (float)i * 0.5f;
    return gather.data();
}

float* CTestCalc3D::Grab2DSnapshot(char, char c)
{
    section.assign((size_t)m_nNx * m_nNz, (float)c);
    return section.data();
}

float* CTestCalc3D::Grab3DSnapshot(CCubeN&, C3DSizeN& size, char c)
{
    const size_t n = (size_t)size.nx * size.ny * size.nz;
    // No member keeps this array, so the caller must release it with delete[].
    float* cube = new float[n];
    for (size_t i = 0; i < n; ++i)
        cube[i] = (float)c * 1000.0f + (float)i;
    return cube;
}

float* CTestCalc3D::GrabTimeField(int kind)
{
    const size_t n = (size_t)m_nTfSize[0] * m_nTfSize[1] * m_nTfSize[2];
    field.assign(n, 0.0f);
    for (size_t i = 0; i < n; ++i)
        field[i] = (float)(kind + 1) * 0.01f * (float)(i + 1);
    return field.data();
}

void DriverDir::SetUp()
{
    ASSERT_TRUE(scratch.Made());
    dir = scratch.path();
    ASSERT_TRUE(cwd.Enter(dir));
}

void DriverDir::TearDown()
{
    // The directory is removed only once the process has left it.
    if (!cwd.Leave())
        return;
    if (!scratch.Remove())
        ADD_FAILURE() << "cannot remove " << dir;
}

void WriteText(const std::string& path, const std::string& text)
{
    FILE* f = fopen(path.c_str(), "w");
    // A failed assertion returns from this helper only; the calling test carries on.
    ASSERT_NE(f, nullptr) << path;
    fputs(text.c_str(), f);
    fclose(f);
}

bool FileExists(const std::string& path)
{
    return access(path.c_str(), F_OK) == 0;
}

long FileSize(const std::string& path)
{
    struct stat st;
    // A missing file gives -1, an empty one 0.
    return stat(path.c_str(), &st) == 0 ? (long)st.st_size : -1;
}

// modelingExtra must end in a newline, or its last line merges with "[optimization]"; tail
// continues [Source] unless it opens a section.
std::string BasicTask(const std::string& modelingExtra, const std::string& tail)
{
    return "[TASK]\n"
           "taskType = modeling\n"
           "[modeling]\n"
           "Run Computation = 3D Acoustic\n"
           "OutputDir = out\n"
           "Model Name = vp.sgy\n" +
           modelingExtra +
           "[optimization]\n"
           "threads per process = 2\n"
           "[Survey]\n"
           "Geometry = survey.txt\n"
           "t0 = 0\n"
           "t1 = 0.5\n"
           "dt = 0.002\n"
           "[Mesh]\n"
           "dx = 10\n"
           "dt = 0.001\n"
           "[Source]\n"
           "Frequency = 20\n" +
           tail;
}
