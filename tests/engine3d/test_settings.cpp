// Engine defaults, task keys and the validation of settings.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "recording_calc3d.h"
#include "seisdata/SdsPC.h"

namespace {

// The order of the text is kept, because a section line such as "[Mesh]" governs the keys after
// it. ReadTask3D takes its answered lines out of this object, so each test builds its own set and
// can look afterwards at what is left.
CTaskLines Lines(std::initializer_list<const char*> text)
{
    CTaskLines lines;
    for (const char* t : text)
        lines.push_back(CString(t));
    return lines;
}

// Compares whole lines exactly, so "L = 0" and "L=0" are different here. As ReadTask3D removes the
// lines it has answered, true after a call means the key was not taken.
bool HasLine(const CTaskLines& lines, const char* text)
{
    for (const auto& l : lines)
        if (std::string((const char*)l) == text)
            return true;
    return false;
}

TEST(EngineDefaults, FreshEngine)
{
    // The settings are declared before the engine, here and in the tests below, because the engine
    // keeps a pointer to them (checked further down) and must be destroyed first.
    CKelvoAppSettings app;
    CRecordingCalc3D calc(app);
    // A fresh engine has the same border of 38 and thickness of 21 that a task with PML=0 ends up
    // with in BorderAndPmlPerMethod.
    EXPECT_EQ(calc.m_nBorder, 38);
    EXPECT_EQ(calc.m_nPml, 21);
    EXPECT_EQ(calc.m_nHalf, 2);
    // Compared exactly with the double 0.1; a default that had passed through a float would fail
    // here.
    EXPECT_EQ(calc.m_dSnapDt, 0.1);
    EXPECT_EQ(calc.m_Signal.m_dFrequency, 20);
    EXPECT_TRUE(calc.m_bPML);
    EXPECT_TRUE(calc.m_bSuppressSV);
    EXPECT_TRUE(calc.m_bTimeMerge);
    EXPECT_EQ(calc.m_fSvFactor, 1.0f);
    EXPECT_TRUE(calc.m_cubeModel.IsEmpty());
    EXPECT_TRUE(calc.m_cubeSim.IsEmpty());
    EXPECT_TRUE(calc.m_cubeSurvey.IsEmpty());
    EXPECT_TRUE(calc.m_cubeGrid.IsEmpty());
    // UNDEF_VALUE marks a coordinate that has not been given. The sides of a partly specified
    // model box carry it too, see PartialModelBoxAndDefaults.
    EXPECT_EQ(calc.m_ptShot.x, UNDEF_VALUE);
    EXPECT_EQ(calc.m_pVp, nullptr);
    EXPECT_EQ(calc.m_pScratch, nullptr);
    EXPECT_EQ(calc.m_Signal.m_pSamples, nullptr);
    EXPECT_EQ(calc.m_pApp, &app);
    // The signal object has its own pointer to the settings; it has to be the same object as the
    // engine's, or the two would work from different settings.
    EXPECT_EQ(calc.m_Signal.m_pApp, &app);
    for (float s : calc.m_fSponge)
        EXPECT_EQ(s, 0.0f);
}

TEST(EngineDefaults, ShotPointRecord)
{
    // The record is a 64-bit cell index plus flags, 16 bytes with padding. A new member or a wider
    // type that changes the size shows up here.
    EXPECT_EQ(sizeof(C3DShotPoint), 16u);
    // The second argument is not copied into the flags: 1 sets the flag to 1, while 2 and 0 both
    // leave it 0.
    EXPECT_EQ(C3DShotPoint(5, 1).m_nFlags, 1);
    EXPECT_EQ(C3DShotPoint(5, 2).m_nFlags, 0);
    EXPECT_EQ(C3DShotPoint(5, 0).m_nFlags, 0);
    // 0x123456789 is 4886718345, above the 32-bit limit of 4294967295, so a cell index cut to 32
    // bits anywhere on the way would be caught.
    EXPECT_EQ(C3DShotPoint(0x123456789ull, 1).m_nCell, 0x123456789ull);
}

// Border and CPML sizes per method and PML key.
TEST(ReadTask3D, BorderAndPmlPerMethod)
{
    // With PML on, or its key missing, the border is 26 with a thickness of 21, except for the
    // anisotropic method with 23 and 19. PML=0 gives 38 and 21, for the anisotropic method as
    // well.
    const struct {
        int method;
        const char* pml;  // null: key missing
        int border, thickness;
    } cases[] = {
        {METHOD_ACOUSTIC, "PML=1", 26, 21}, {METHOD_ACOUSTIC, "PML=0", 38, 21}, {METHOD_ELASTIC, nullptr, 26, 21},
        {METHOD_ORTHORHOMBIC, "PML=1", 26, 21}, {METHOD_ANISOTROPIC, "PML=1", 23, 19}, {METHOD_ANISOTROPIC, "PML=0", 38, 21},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.method);
        CKelvoAppSettings app;
        app.m_nMethod = c.method;
        CRecordingCalc3D calc(app);
        // Frequency is needed even though only the border is of interest: a task with neither a
        // signal file nor a frequency is refused, see Refusals.
        CTaskLines lines = Lines({"[modeling]", "[Source]", "Frequency=25"});
        // Position 1 is right behind "[modeling]", so the key falls into that section; appended at
        // the end it would belong to [Source].
        if (c.pml)
            lines.insert(lines.begin() + 1, CString(c.pml));
        // The section name stays "[3D Elastic]" for the acoustic cases too; the expected sizes
        // follow app.m_nMethod, not this argument.
        ASSERT_EQ(calc.ReadTask3D("[3D Elastic]", lines), 0);
        EXPECT_EQ(calc.m_nBorder, c.border);
        EXPECT_EQ(calc.m_nPml, c.thickness);
        EXPECT_EQ(calc.m_Signal.m_dFrequency, 25);
    }
}

TEST(ReadTask3D, ReadsTheKeysOfATask)
{
    CKelvoAppSettings app;
    app.m_nMethod = METHOD_ELASTIC;
    app.m_strModelQ = "q.sgy";
    CRecordingCalc3D calc(app);
    // Several sections share key names on purpose: dx is 5 in [Mesh], 10 in [3DSnapshot] and 12 in
    // [Time], and dt is 0.0005 in [Mesh] but 0.05 in [Snapshot]. A lookup that ignored the section
    // would give one of them the wrong value.
    CTaskLines lines = Lines({
        "[modeling]", "X0=0", "X1=1000", "Y0=0", "Y1=500", "Z0=0", "Z1=300", "Margin=250", "SurfType=1",
        "[ViscoElastic]", "L=3", "UseApparentVelocity=1",
        "[Mesh]", "dx=5", "dt=0.0005",
        "[Source]", "Type=8", "DoubleCoupleAxis=ZYX", "SuppressSV=0", "Frequency=30", "t0=0.01",
        "[Snapshot]", "Every=2", "t0=0.1", "dt=0.05", "Y Offset=15",
        "[3DSnapshot]", "dx=10", "dy=20", "dz=30", "Components=XZ", "Shots=3 -1 0  7", "Times=0.5 -0.25 1",
        "[Time]", "Type=6", "Merge=0", "dx=12",
    });
    ASSERT_EQ(calc.ReadTask3D("[3D Elastic]", lines), 0);
    EXPECT_EQ(calc.m_cubeModel.x1, 1000);
    EXPECT_EQ(calc.m_cubeModel.z1, 300);
    // The simulation box has the model's Y1 of 500 at this stage: Margin=250 is stored by the read
    // but does not widen the box.
    EXPECT_EQ(calc.m_cubeSim.y1, 500);
    EXPECT_EQ(calc.m_dMargin, 250);
    EXPECT_EQ(calc.m_nSurfType, 1);
    EXPECT_EQ(calc.m_nViscoL, 3);
    EXPECT_TRUE(calc.m_bApparentVelocity);
    EXPECT_EQ(calc.m_dStep, 5);
    EXPECT_EQ(calc.m_dDt, 0.0005);
    EXPECT_EQ(calc.m_nSourceType, 8);
    // "ZYX" is judged by its first two letters, Z and Y, which select K23; the third letter has no
    // effect and the other two coefficients stay 0.
    EXPECT_EQ(calc.m_fK23, 1.0f);
    EXPECT_EQ(calc.m_fK12, 0.0f);
    EXPECT_EQ(calc.m_fK13, 0.0f);
    EXPECT_FALSE(calc.m_bSuppressSV);
    EXPECT_EQ(calc.m_Signal.m_dFrequency, 30);
    EXPECT_EQ(calc.m_Signal.m_dT0, 0.01);
    EXPECT_EQ(calc.m_nSnapEvery, 2);
    EXPECT_EQ(calc.m_dSnapT0, 0.1);
    EXPECT_EQ(calc.m_dSnapDt, 0.05);
    EXPECT_EQ(calc.m_dSnapYOffset, 15);
    EXPECT_EQ(calc.m_dSnap3DStep[2], 30);
    EXPECT_STREQ(calc.m_szSnap3DComponents, "XZ");
    // From "3 -1 0  7" the negative entry is dropped, 0 is kept as a valid shot, and the double
    // space produces no extra entry.
    EXPECT_EQ(calc.m_vSnap3DShots, (std::vector<int>{3, 0, 7}));
    // The negative time -0.25 is dropped in the same way, without failing the task.
    EXPECT_EQ(calc.m_vSnap3DTimes, (std::vector<double>{0.5, 1}));
    // The stored type is not the number in the task: Type=6 arrives as 2.
    EXPECT_EQ(calc.m_nTimeFieldType, 2);
    EXPECT_FALSE(calc.m_bTimeMerge);
    // Only dx is given in [Time]; the steps in Y and Z take over its 12. They do not fall back to
    // the mesh step of 5.
    EXPECT_EQ(calc.m_dTfStep[0], 12);
    EXPECT_EQ(calc.m_dTfStep[1], 12);
    EXPECT_EQ(calc.m_dTfStep[2], 12);
    // Every line that answered is gone; only section lines are left.
    for (const auto& l : lines)
        EXPECT_EQ(((const char*)l)[0], '[') << (const char*)l;
}

// A list entry that is not a number is reported and counted like any other
// value that is not a number; the other entries are kept.
TEST(ReadTask3D, ListEntryThatIsNotANumberIsCounted)
{
    CKelvoAppSettings app;
    CRecordingCalc3D calc(app);
    // Both bad entries sit in lists that also hold good ones. "1s" begins with a digit, which
    // tests that an entry must be a number as a whole and is not cut to 1.
    CTaskLines lines = Lines({"[Source]", "Frequency=20", "[3DSnapshot]", "Shots=3 x4 5", "Times=0.5 1s"});
    ::testing::internal::CaptureStdout();
    // Bad entries do not make the read itself fail: it returns 0, and the caller learns of them
    // from the counter in the lines object.
    ASSERT_EQ(calc.ReadTask3D("[3D Acoustic]", lines), 0);
    const std::string out = ::testing::internal::GetCapturedStdout();
    // The count adds up over keys: one entry from Shots and one from Times.
    EXPECT_EQ(lines.m_nBadValues, 2);
    EXPECT_EQ(calc.m_vSnap3DShots, (std::vector<int>{3, 5}));
    EXPECT_EQ(calc.m_vSnap3DTimes, (std::vector<double>{0.5}));
    EXPECT_NE(out.find("Error! Parameter '[3DSnapshot]\\Shots' in the 'runtask.ini' file is not a number: 'x4'.\n"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("Error! Parameter '[3DSnapshot]\\Times' in the 'runtask.ini' file is not a number: '1s'.\n"),
              std::string::npos)
        << out;
}

TEST(ReadTask3D, PartialModelBoxAndDefaults)
{
    CKelvoAppSettings app;
    CRecordingCalc3D calc(app);
    // Z0 and Z1 are left out, so the box has no depth range. The read still succeeds, with both Z
    // sides undefined and the simulation box left empty.
    CTaskLines lines = Lines({"[modeling]", "X0=0", "X1=10", "Y0=0", "Y1=10", "[Mesh]", "dx=2", "[Source]",
                              "Frequency=20", "[Time]", "Type=1"});
    ASSERT_EQ(calc.ReadTask3D("", lines), 0);
    EXPECT_EQ(calc.m_cubeModel.z0, UNDEF_VALUE);
    EXPECT_EQ(calc.m_cubeModel.z1, UNDEF_VALUE);
    EXPECT_TRUE(calc.m_cubeSim.IsEmpty());
    EXPECT_TRUE(calc.m_bTimeMerge);
    EXPECT_EQ(calc.m_dTfStep[0], 2);  // defaults to the grid step
    EXPECT_EQ(calc.m_dTfStep[2], 2);
}

// The first two letters of the axis name a pair of axes in either order, all
// upper or all lower case; any other text would leave every coefficient 0
// (a source that radiates nothing) and refuses the task, naming the text.
TEST(ReadTask3D, DoubleCoupleAxes)
{
    // A missing key means X-Z (K13 = 1), whereas a key with an empty value is refused. "Xz" fails
    // for its mixed case, and "AXY" because only the first two letters count and A is no axis.
    const struct {
        const char* axis;  // null: key missing
        float k12, k13, k23;
        bool refused;
    } cases[] = {
        {nullptr, 0, 1, 0, false}, {"XY", 1, 0, 0, false}, {"yx", 1, 0, 0, false}, {"zx", 0, 1, 0, false},
        {"ZYX", 0, 0, 1, false},   {"yz", 0, 0, 1, false},  {"Xz", 0, 0, 0, true},  {"QQ", 0, 0, 0, true},
        {"AB", 0, 0, 0, true},     {"X", 0, 0, 0, true},    {"", 0, 0, 0, true},    {"AXY", 0, 0, 0, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.axis ? c.axis : "(missing)");
        CKelvoAppSettings app;
        app.m_nMethod = METHOD_ELASTIC;
        CRecordingCalc3D calc(app);
        // "Every=2" stands after [Source] as a marker: a completed read removes it, and a read
        // that stopped at the axis leaves it in place.
        CTaskLines lines = Lines({"[Source]", "Type=8", "Frequency=20", "[Snapshot]", "Every=2"});
        std::string key = std::string("DoubleCoupleAxis=") + (c.axis ? c.axis : "");
        // Position 2 is behind "[Source]" and "Type=8", which keeps the key inside [Source].
        if (c.axis)
            lines.insert(lines.begin() + 2, CString(key.c_str()));
        ::testing::internal::CaptureStdout();
        const int rc = calc.ReadTask3D("", lines);
        const std::string out = ::testing::internal::GetCapturedStdout();
        EXPECT_EQ(rc, c.refused ? 1 : 0);
        // In the refused cases the three expected values are 0, so the default K13 = 1 must not
        // survive a bad axis text.
        EXPECT_EQ(calc.m_fK12, c.k12);
        EXPECT_EQ(calc.m_fK13, c.k13);
        EXPECT_EQ(calc.m_fK23, c.k23);
        const std::string refusal = std::string("Error! [Source] DoubleCoupleAxis = '") + (c.axis ? c.axis : "") +
                                    "' names no pair of axes: its first two letters must be XY, YX, XZ, ZX, YZ or "
                                    "ZY, all upper or all lower case.\n";
        EXPECT_EQ(out.find(refusal) != std::string::npos, c.refused) << out;
        EXPECT_EQ(HasLine(lines, "Every=2"), c.refused);  // nothing after the refusal is read
    }
}

// An arbitrary directed source needs a moment: every K at 0 refuses the task.
TEST(ReadTask3D, ArbitraryDirectedSourceWithoutMoment)
{
    // A single negative coefficient such as K23=-0.5 is a valid moment, and so are three equal
    // diagonal terms. Giving all six keys as 0 is treated like giving none.
    const struct {
        std::vector<const char*> keys;
        bool refused;
    } cases[] = {
        {{}, true},
        {{"K11=0", "K22=0", "K33=0", "K12=0", "K13=0", "K23=0"}, true},
        {{"K23=-0.5"}, false},
        {{"K11=1", "K22=1", "K33=1"}, false},
    };
    for (const auto& c : cases) {
        // The number of keys is enough to tell the cases apart in a failure message: 0, 6, 1 and
        // 3.
        SCOPED_TRACE(c.keys.size());
        CKelvoAppSettings app;
        app.m_nMethod = METHOD_ELASTIC;
        CRecordingCalc3D calc(app);
        CTaskLines lines = Lines({"[Source]", "Type=9", "Frequency=20"});
        // [Source] is the only section in the task, so keys added at the end belong to it.
        for (const char* k : c.keys)
            lines.push_back(CString(k));
        ::testing::internal::CaptureStdout();
        const int rc = calc.ReadTask3D("", lines);
        const std::string out = ::testing::internal::GetCapturedStdout();
        EXPECT_EQ(rc, c.refused ? 1 : 0);
        EXPECT_EQ(out.find("Error! [Source] K11, K22, K33, K12, K13 and K23 are all 0: an arbitrary directed source "
                           "(Type 9) would radiate nothing.\n") != std::string::npos,
                  c.refused)
            << out;
    }
}

TEST(ReadTask3D, Refusals)
{
    {
        CKelvoAppSettings app;
        CRecordingCalc3D calc(app);
        CTaskLines lines = Lines({"[modeling]", "SurfType=2", "[Mesh]", "dx=5", "[Source]", "Frequency=20"});
        ::testing::internal::CaptureStdout();
        EXPECT_EQ(calc.ReadTask3D("", lines), 1);
        EXPECT_NE(::testing::internal::GetCapturedStdout().find("Error! Incorrect surface type specified (2).\n"),
                  std::string::npos);
        EXPECT_TRUE(HasLine(lines, "dx=5"));  // nothing after SurfType is read
    }
    {
        CKelvoAppSettings app;
        CRecordingCalc3D calc(app);
        // A fresh engine already holds a frequency of 20, but that default does not stand in for
        // the missing key: with no signal file either, the task is refused.
        CTaskLines lines = Lines({"[Source]", "Type=3", "[Snapshot]", "Every=2"});
        ::testing::internal::CaptureStdout();
        EXPECT_EQ(calc.ReadTask3D("", lines), 1);
        EXPECT_NE(::testing::internal::GetCapturedStdout().find(
                      "Error! No signal file specified and incorrect signal frequency parameter in tuntask.ini.\n"),
                  std::string::npos);
        // The signal is checked before the [Snapshot] section is read, so this line is still
        // there.
        EXPECT_TRUE(HasLine(lines, "Every=2"));
    }
    // L out of range refuses the task (it would mean no attenuation without a
    // word); 0 asks for no mechanisms and the apparent-velocity key stays.
    const struct {
        // The cases sit on both edges of the range: 10 is accepted and 11 refused, 0 accepted and
        // -1 refused.
        const char* l;
        int rc;
        int viscoL;
    } cases[] = {{"L=11", 1, 0}, {"L=20", 1, 0}, {"L=-1", 1, 0}, {"L=0", 0, 0}, {"L=10", 0, 10}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.l);
        CKelvoAppSettings app;
        app.m_nMethod = METHOD_ELASTIC;
        app.m_strModelQ = "q.sgy";
        CRecordingCalc3D calc(app);
        CTaskLines lines = Lines({"[ViscoElastic]", c.l, "UseApparentVelocity=1", "[Source]", "Frequency=20"});
        ::testing::internal::CaptureStdout();
        EXPECT_EQ(calc.ReadTask3D("", lines), c.rc);
        const std::string out = ::testing::internal::GetCapturedStdout();
        // A refused value is not stored: after L=11 the engine still has 0 mechanisms.
        EXPECT_EQ(calc.m_nViscoL, c.viscoL);
        if (c.rc != 0) {
            // Skips the two characters "L=", so "L=-1" gives "-1", the form in which the message
            // repeats the value.
            const std::string value(c.l + 2);
            EXPECT_NE(out.find("Error! [ViscoElastic] L = " + value +
                               " is out of range: 0 (no relaxation mechanisms) to 10 are allowed.\n"),
                      std::string::npos)
                << out;
        }
        // The apparent-velocity key is read once there are mechanisms. It remains both after a
        // refusal and after an accepted L=0, where the read went on to the end.
        EXPECT_EQ(HasLine(lines, "UseApparentVelocity=1"), c.viscoL == 0);
    }
}

// The acoustic method names the attenuation keys it does not use in one
// line, or refuses them with Paranoid: relaxation mechanisms on both
// back-ends, the Q file on the CPU one (the GPU one damps the pressure by it).
// L = 0 asks for no mechanism and is no such key.
TEST(ReadTask3D, AcousticNamesTheAttenuationItDoesNotUse)
{
    // "L=three" counts as a request for mechanisms although it is no number, and "L = 0" with
    // spaces is still recognised as zero. With the GPU setting, a Q file alone is in use and goes
    // unnamed, even with Paranoid.
    const struct {
        bool quality;
        const char* l;  // the [ViscoElastic] L line, or null
        bool gpu, paranoid;
        const char* keys;  // null: nothing named
    } cases[] = {
        {true, "L=3", false, false, "[modeling] FileModelQ and [ViscoElastic] L are"},
        {true, nullptr, false, false, "[modeling] FileModelQ is"},
        {false, "L=3", false, false, "[ViscoElastic] L is"},
        {true, "L=3", true, false, "[ViscoElastic] L is"},
        {true, nullptr, true, false, nullptr},
        {false, nullptr, false, false, nullptr},
        {true, "L=3", false, true, "[modeling] FileModelQ and [ViscoElastic] L are"},
        {true, nullptr, true, true, nullptr},
        {false, "L=0", false, true, nullptr},
        {false, "L = 0", true, true, nullptr},
        {true, "L=0", false, false, "[modeling] FileModelQ is"},
        {true, "L=0", false, true, "[modeling] FileModelQ is"},
        {false, "L=three", false, false, "[ViscoElastic] L is"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << "Q " << c.quality << ", " << (c.l ? c.l : "no L") << ", GPU " << c.gpu
                                          << ", Paranoid " << c.paranoid);
        CKelvoAppSettings app;
        app.m_nMethod = METHOD_ACOUSTIC;
        app.m_strModelQ = c.quality ? "q.sgy" : "";
        app.m_bUseCUDA = c.gpu;
        app.m_bParanoid = c.paranoid;
        CRecordingCalc3D calc(app);
        CTaskLines lines = c.l ? Lines({"[ViscoElastic]", c.l, "[Source]", "Frequency=20"})
                               : Lines({"[Source]", "Frequency=20"});
        ::testing::internal::CaptureStdout();
        const int rc = calc.ReadTask3D("", lines);
        const std::string out = ::testing::internal::GetCapturedStdout();
        // Holds for L=3 as well: the acoustic method takes the line out of the task but keeps no
        // mechanisms.
        EXPECT_EQ(calc.m_nViscoL, 0);
        if (c.l) {
            EXPECT_FALSE(HasLine(lines, c.l));  // named here, not again as redundant
        }
        if (!c.keys) {
            EXPECT_EQ(rc, 0);
            // Looks for the common tail of the message, so a warning or an error about any of the
            // keys would be noticed.
            EXPECT_EQ(out.find("acoustic method"), std::string::npos) << out;
            continue;
        }
        // The verb is part of the table entry, because two keys need "are" and one needs "is".
        const std::string line = std::string(c.keys) + " not used by the acoustic method.\n";
        EXPECT_EQ(rc, c.paranoid ? 1 : 0);
        EXPECT_NE(out.find((c.paranoid ? "Error! " : "Warning! ") + line), std::string::npos) << out;
    }
}

// Shares one settings object and the last captured output within a test. Blocks that build several
// engines inherit the settings of the block before, so each sets those it depends on.
struct Validation : public ::testing::Test {
    CKelvoAppSettings app;
    std::string out;

    int Validate(CCalc3D& calc)
    {
        ::testing::internal::CaptureStdout();
        // The result is held until the capture has ended. An assertion made in between could leave
        // stdout captured, and the test framework aborts on a second capture.
        const int rc = calc.ValidateCommon();
        out = ::testing::internal::GetCapturedStdout();
        return rc;
    }
    // Searches the output of the latest Validate call only; each call replaces the text.
    bool Printed(const char* text) const { return out.find(text) != std::string::npos; }
};

// Source types each method refuses; 7 and types outside 0..10 are refused
// for the elastic methods too.
TEST_F(Validation, SourceTypesPerMethod)
{
    // For the acoustic method, double couple, arbitrary and fault slip sources have their own
    // messages, while the X dipole shares the numbered one with the unknown types 11 and -1. The
    // orthorhombic and anisotropic methods report as "Elastic".
    const struct {
        int method, type, rc;
        const char* message;
    } cases[] = {
        {METHOD_ACOUSTIC, SOURCE_OMNI, 0, nullptr},
        {METHOD_ACOUSTIC, SOURCE_Z, 0, nullptr},
        {METHOD_ACOUSTIC, SOURCE_HARD_PRESSURE, 0, nullptr},
        {METHOD_ACOUSTIC, SOURCE_X_DIPOLE, -108, "Error! Acoustic simulation dies not support specified source direction(4).\n"},
        {METHOD_ACOUSTIC, SOURCE_DOUBLE_COUPLE, -108, "Error! Acoustic simulation dies not support double couple shot points.\n"},
        {METHOD_ACOUSTIC, SOURCE_ARBITRARY, -108, "Error! Acoustic simulation dies not support arbitrary directed shot points.\n"},
        {METHOD_ACOUSTIC, SOURCE_FAULT_SLIP, -108, "Error! Acoustic simulation dies not support fault slip shot points.\n"},
        {METHOD_ACOUSTIC, 11, -108, "Error! Acoustic simulation dies not support specified source direction(11).\n"},
        {METHOD_ACOUSTIC, -1, -108, "Error! Acoustic simulation dies not support specified source direction(-1).\n"},
        {METHOD_ELASTIC, SOURCE_Z_DIPOLE, 0, nullptr},
        {METHOD_ELASTIC, SOURCE_FAULT_SLIP, 0, nullptr},
        {METHOD_ORTHORHOMBIC, SOURCE_DOUBLE_COUPLE, 0, nullptr},
        {METHOD_ANISOTROPIC, SOURCE_ARBITRARY, 0, nullptr},
        {METHOD_ELASTIC, SOURCE_HARD_PRESSURE, -108, "Error! Elastic simulation does not support specified source direction(7).\n"},
        {METHOD_ORTHORHOMBIC, 11, -108, "Error! Elastic simulation does not support specified source direction(11).\n"},
        {METHOD_ANISOTROPIC, -2, -108, "Error! Elastic simulation does not support specified source direction(-2).\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.method << "/" << c.type);
        app.m_nMethod = c.method;
        // Each case needs a new engine, because validation can change the source type it was
        // given, see DependentSettings.
        CRecordingCalc3D calc(app);
        calc.m_nSourceType = c.type;
        // A free surface keeps the omnidirectional acoustic case as it is; under the default
        // surface validation would turn it into the hard pressure source.
        calc.m_nSurfType = 1;
        EXPECT_EQ(Validate(calc), c.rc);
        if (c.message) {
            EXPECT_TRUE(Printed(c.message)) << out;
        }
        // The direction line is printed before any refusal.
        EXPECT_TRUE(Printed("Source Direction:            ")) << out;
    }
}

TEST_F(Validation, ModelingSettingsBlock)
{
    app.m_nMethod = METHOD_ELASTIC;
    // The "%s" must come out unchanged. If the directory were used as a printf format, it would be
    // replaced by whatever the missing argument happened to read.
    app.m_strOutputDir = "/data/out%s/";
    app.m_dTraceDt = 0.002;
    CRecordingCalc3D calc(app);
    calc.m_nSurfType = 1;
    calc.m_nSourceType = SOURCE_Z;
    calc.m_dStep = 10;
    calc.m_nTimeFieldType = 3;
    calc.m_dTfStep[0] = calc.m_dTfStep[1] = 10;
    // A Z step different from the other two shows that the printed steps are in X, Y, Z order:
    // (10,10,5).
    calc.m_dTfStep[2] = 5;
    calc.m_nViscoL = 2;
    ASSERT_EQ(Validate(calc), 0);
    EXPECT_TRUE(Printed(" Modeling Settings "));
    // One search for the whole block also fixes the order of the lines, and that no other line
    // comes between them.
    EXPECT_TRUE(Printed("Signal Frequency:            20\n"
                        "Surface Type:                Free\n"
                        "Source Direction:            Vertical (Z)\n"
                        "Suppress Source S-Wave:      On\n"
                        "Generate Time Field:         Yes (10,10,5): max energy, max divergence\n"
                        "Viscoelastic NRM(L):         2\n"
                        "Viscoelastic velocities:     intrinsic\n"
                        "Output directory:            /data/out%s/\n"))
        << out;
    // A step of 10 and a trace interval of 0.002 leave both scalers at 1, and scaler lines are
    // printed only for other values.
    EXPECT_FALSE(Printed("Scaler"));
    EXPECT_EQ(CSdsPC::COOR_SCALER, 1);
    EXPECT_EQ(CSdsPC::ELEV_SCALER, 1);
}

TEST_F(Validation, DependentSettings)
{
    {
        // Elastic, invisible surface, omnidirectional: SuppressSV goes off.
        app.m_nMethod = METHOD_ELASTIC;
        CRecordingCalc3D calc(app);
        ASSERT_EQ(Validate(calc), 0);
        // The engine starts with this flag on (see FreshEngine), so validation itself has switched
        // it off, not just the printed line.
        EXPECT_FALSE(calc.m_bSuppressSV);
        EXPECT_TRUE(Printed("Suppress Source S-Wave:      Off\n"));
        EXPECT_TRUE(Printed("Generate Time Field:         No\n"));
    }
    {
        // Acoustic omnidirectional Ricker under an invisible surface: the
        // hard pressure source, still shown as omnidirectional.
        app.m_nMethod = METHOD_ACOUSTIC;
        CRecordingCalc3D calc(app);
        ASSERT_EQ(Validate(calc), 0);
        EXPECT_EQ(calc.m_nSourceType, 7);
        EXPECT_TRUE(Printed("Source Direction:            Omnidirectional\n"));
        EXPECT_FALSE(Printed("Suppress Source"));
    }
    {
        app.m_nMethod = METHOD_ACOUSTIC;
        CRecordingCalc3D calc(app);
        // The signal is the only difference from the block before: with signal 1 the source stays
        // at type 0 and is not replaced by type 7.
        calc.m_Signal.m_nSignal = 1;
        ASSERT_EQ(Validate(calc), 0);
        EXPECT_EQ(calc.m_nSourceType, 0);
    }
    {
        app.m_nMethod = METHOD_ELASTIC;
        CRecordingCalc3D calc(app);
        calc.m_nSourceType = SOURCE_DOUBLE_COUPLE;
        // ValidateCommon works on the coefficients alone, so setting K23 is enough to get "Y-Z"
        // printed without reading any axis text.
        calc.m_fK23 = 1;
        ASSERT_EQ(Validate(calc), 0);
        EXPECT_TRUE(Printed("Double Couple Axis:          Y-Z\n"));
    }
    {
        app.m_nMethod = METHOD_ELASTIC;
        CRecordingCalc3D calc(app);
        calc.m_nSourceType = SOURCE_ARBITRARY;
        calc.m_fK11 = 1;
        // K11 and K23 are the first and last entries of the printed matrix, and 0.5 shows that
        // fractions are kept; the order is the diagonal, then k12, k13 and k23.
        calc.m_fK23 = 0.5f;
        ASSERT_EQ(Validate(calc), 0);
        EXPECT_TRUE(Printed("Shot Point Direction Matrix: { k11=1, k22=0, k33=0, k12=0, k13=0, k23=0.5 }\n"));
    }
}

TEST_F(Validation, SegyScalers)
{
    // The two scalers are independent: the grid step decides the coordinate one and the trace
    // interval the elevation one. In SEG-Y a negative scaler is a divisor, so with -100 a step of
    // 0.5 can be stored as the integer 50.
    const struct {
        double dx, traceDt;
        int coor, elev;
    } cases[] = {
        {10, 0.002, 1, 1},
        {0.5, 0.002, -100, 1},
        {10, 0.0005, 1, -100},
        {1, 0.001, 1, 1},  // compared in single precision
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.dx << " " << c.traceDt);
        app.m_nMethod = METHOD_ELASTIC;
        app.m_dTraceDt = c.traceDt;
        CRecordingCalc3D calc(app);
        calc.m_dStep = c.dx;
        ASSERT_EQ(Validate(calc), 0);
        EXPECT_EQ(CSdsPC::COOR_SCALER, c.coor);
        EXPECT_EQ(CSdsPC::ELEV_SCALER, c.elev);
        // The line must appear exactly when the scaler differs from 1, so this also fails if it is
        // printed needlessly.
        EXPECT_EQ(Printed("Output SEG-Y Coord. Scaler:  -100\n"), c.coor != 1);
        EXPECT_EQ(Printed("Output SEG-Y Elev. Scaler:   -100\n"), c.elev != 1);
    }
    // The scalers are static members that outlive the engine; the last case happens to leave 1,
    // but resetting them keeps later tests in the same process independent of the table's order.
    CSdsPC::COOR_SCALER = CSdsPC::ELEV_SCALER = 1;
}

}  // namespace
