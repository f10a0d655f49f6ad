// The application object's data and its small services for the engines.
#include <gtest/gtest.h>

#include <string>

#include "driver/KelvoApp.h"
#include "engine3d/CCalc3D.h"

namespace {

// Checks the application object without computing a shot: its initial values, the trace length, a
// file name and the method banner. Each test builds its own CKelvoApp and sets the fields that the
// called method reads. The banner also depends on the attached 3D engine, so Engine implements
// that interface with calls that do nothing. The application object owns the engine, and a flag
// set by the engine's destructor proves that it is released.
TEST(KelvoApp, Defaults)
{
    CKelvoApp app;
    EXPECT_EQ(app.m_nMethod, METHOD_ACOUSTIC);
    EXPECT_TRUE(app.m_bMerge);
    EXPECT_FALSE(app.m_bMergeOnly);
    EXPECT_FALSE(app.m_bUseCUDA);
    EXPECT_EQ(app.m_nFirstShot, 0);
    EXPECT_EQ(app.m_nLastShot, 0);
    EXPECT_EQ(app.m_nGroupSize, 0);
    EXPECT_EQ(app.m_nGroupRank, 0);
    EXPECT_FALSE(app.m_bBigSeismogram);
    EXPECT_EQ(app.m_nSmoothModel, 2);
    // Must start null: the destructor deletes the engine, and this object is destroyed without one
    // having been attached.
    EXPECT_EQ(app.m_pCalc3D, nullptr);
    EXPECT_EQ(app.m_pCalc1D, nullptr);
    EXPECT_EQ(app.m_strOutputDir.GetLength(), 0u);
    EXPECT_EQ(app.m_dMemAvailMB, 0);
    EXPECT_EQ(app.m_Survey.m_nActiveShot, -1);
    for (float c : app.m_fAnisConst)
        EXPECT_EQ(c, 0.0f);
}

TEST(KelvoApp, SeismogramTraceLength)
{
    // Both ends of the interval are samples, so 2 / 0.004 = 500 steps give 501. The quotient is
    // not cut down to a whole number: 0.0099 / 0.002 = 4.95 counts as 5 steps and gives 6 samples.
    const struct {
        double t0, t1, dt;
        int len;
    } cases[] = {
        {0, 2, 0.004, 501}, {0, 1, 0.002, 501}, {0.1, 0.2, 0.001, 101}, {0, 0.0099, 0.002, 6},
        {0, 2, 0, 0},  // no sampling interval: no trace
    };
    for (const auto& c : cases) {
        CKelvoApp app;
        app.m_dTraceT0 = c.t0;
        app.m_dTraceT1 = c.t1;
        app.m_dTraceDt = c.dt;
        EXPECT_EQ(app.GetSeismogramTraceLen(), c.len) << c.t0 << ".." << c.t1 << "/" << c.dt;
    }
}

TEST(KelvoApp, BigSeismogramFileName)
{
    CKelvoApp app;
    app.m_nNode = 3;
    app.m_nCurrentShot = 17;
    // The node comes first and the shot stands in brackets, so files of different processes or
    // shots do not collide. The test values differ so that a swap would show.
    EXPECT_STREQ((const char*)app.GetBigSeisFileName(), "BigSeis-3(17).bin");
}

class Engine : public CCalc3D {
public:
    // Points to a variable of the test, which has to outlive the engine because the destructor
    // writes through it.
    bool* deleted;
    Engine(CKelvoAppSettings& app, bool* flag) : CCalc3D(app), deleted(flag) {}
    ~Engine() override { *deleted = true; }
    int AllocateMemory(bool, bool) override { return 0; }
    int AllocateMemorySeismogram() override { return 0; }
    int FreeMemory(bool, bool, bool, bool, bool) override { return 0; }
    int LoadModel() override { return 0; }
    int ApplySignal(int) override { return 0; }
    int PropagateAcoWaveU(int, int, int, int, int, int) override { return 0; }
    int PropagateAcoWaveTau(int, int, int, int, int, int) override { return 0; }
    int PropagateElaWaveU(int, int, int, int, int, int) override { return 0; }
    int PropagateElaWaveTau(int, int, int, int, int, int) override { return 0; }
    int PropagateOrtWaveTau(int, int, int, int, int, int) override { return 0; }
    int PropagateAniWaveTau(int, int, int, int, int, int) override { return 0; }
    int PropagateTimeField() override { return 0; }
    int RecordSeismogram() override { return 0; }
    float* GrabShotgather(char) override { return nullptr; }
    float* Grab2DSnapshot(char, char) override { return nullptr; }
    float* Grab3DSnapshot(CCubeN&, C3DSizeN&, char) override { return nullptr; }
    float* GrabTimeField(int) override { return nullptr; }
    int GetCalcPlane(int, int, int, float**, bool) override { return 0; }
    int SetCalcPlane(int, int, int, float*) override { return 0; }
    int FreeCalcPlane(float**) override { return 0; }
};

TEST(KelvoApp, MethodBannerWithAndWithoutRelaxation)
{
    // The relaxation count L turns ELASTIC into VISCOELASTIC once it is above 0. The acoustic
    // banner ignores it, as the row with L = 3 shows, and method 100 gets the 1D banner even
    // though a 3D engine is attached.
    const struct {
        int method, L;
        const char* text;
    } cases[] = {
        {100, 0, "1D VERTICAL INCIDENCE MODELING STARTED\n"},
        {METHOD_ACOUSTIC, 3, "3D ACOUSTIC MODELING STARTED\n"},
        {METHOD_ELASTIC, 0, "3D ELASTIC MODELING STARTED\n"},
        {METHOD_ELASTIC, 2, "3D VISCOELASTIC MODELING STARTED\n"},
        {METHOD_ORTHORHOMBIC, 0, "3D ELASTIC ORTHOROMBIC ANISOTROPIC MODELING STARTED\n"},
        {METHOD_ORTHORHOMBIC, 1, "3D VISCOELASTIC ORTHOROMBIC ANISOTROPIC MODELING STARTED\n"},
        {METHOD_ANISOTROPIC, 0, "3D ELASTIC ANISOTROPIC MODELING STARTED\n"},
        {METHOD_ANISOTROPIC, 4, "3D VISCOELASTIC ANISOTROPIC MODELING STARTED\n"},
    };
    for (const auto& c : cases) {
        // Declared outside the inner block, so it is still alive when the application object goes
        // at the end of that block and the engine sets it.
        bool deleted = false;
        {
            CKelvoApp app;
            app.m_nMethod = c.method;
            // Ownership passes to the application object here. Deleting the engine in the test as
            // well would free it twice.
            app.m_pCalc3D = new Engine(app, &deleted);
            app.m_pCalc3D->m_nViscoL = c.L;
            ::testing::internal::CaptureStdout();
            app.PrintModelingMethod();
            const std::string out = ::testing::internal::GetCapturedStdout();
            const std::string rule(71, '-');
            const std::string text = c.text;
            // The size includes the line feed, which shifts some banners by one column: the plain
            // elastic text has 27 characters plus the line feed, so (71 - 28) / 2 = 21 spaces,
            // where 27 alone would give 22.
            const std::string centred = std::string((71 - (text.size())) / 2, ' ') + text;
            // Compares the whole output, so any extra line fails too. No line feed is added after
            // the centred text because it already ends in one.
            EXPECT_EQ(out, rule + "\n" + centred + rule + "\n") << c.text;
        }
        // The application object deletes its engine.
        EXPECT_TRUE(deleted);
    }
}

}  // namespace
