// Shot set-up: simulation box, grid sizes, source and receiver cells, and
// the failure codes.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "recording_calc3d.h"
#include "segy_fixture.h"

namespace {

// Text survey: one line per source-receiver pair (17 fields, tensor and
// ids optional).
std::string WriteSurvey(const char* name, const std::vector<std::string>& lines)
{
    // The name is fixed per call site and the file is opened with "w", so a second call with the
    // same name replaces the earlier survey instead of appending to it.
    const std::string path = ::testing::TempDir() + name;
    FILE* fp = fopen(path.c_str(), "w");
    for (const auto& l : lines)
        fprintf(fp, "%s\n", l.c_str());
    // Closing flushes the text to disk; the survey is read back by path right after this returns.
    fclose(fp);
    return path;
}

// Baseline for the tests: a 100 m cube with a 10 m step and a border of 2 nodes gives 15 nodes per
// axis. A coordinate c lies on node c / 10 + 2, and the expected cell numbers are (iz * 15 + iy) *
// 15 + ix, with x running fastest. Tests that change the cube, step or border no longer have 15
// nodes.
class ShotSetup : public ::testing::Test {
protected:
    CKelvoAppSettings app;
    // Declared after app because members are built in declaration order and calc is constructed
    // from app. Later changes to app reach calc, which the failure cases rely on.
    CRecordingCalc3D calc{app};
    CSurvey3D survey;
    // Holds the output of the latest Prepare call only, so text must be checked before the next
    // call.
    std::string out;

    void SetUp() override
    {
        app.m_dTraceT0 = 0;
        app.m_dTraceT1 = 1;
        app.m_dTraceDt = 0.002;
        calc.m_dStep = 10;
        calc.m_dDt = 0.001;
        calc.m_nBorder = 2;
        calc.m_cubeModel = CCubeR(0, 0, 0, 100, 100, 100);
    }
    // An ASSERT in a helper leaves only the helper, so after a failed load the test body still
    // goes on to Prepare.
    void Load(const std::vector<std::string>& lines, bool faultSlip = false)
    {
        ASSERT_EQ(survey.LoadSurvey(WriteSurvey("survey.txt", lines).c_str(), faultSlip), 0);
    }
    // Captures everything printed during the call. gtest allows one stdout capture at a time, so a
    // test must not call this while its own capture is open. Shot numbers start at 1.
    int Prepare(int shot, bool quiet = false)
    {
        ::testing::internal::CaptureStdout();
        const int rc = calc.PrepareSource(shot, survey, quiet);
        out = ::testing::internal::GetCapturedStdout();
        return rc;
    }
    bool Printed(const std::string& text) const { return out.find(text) != std::string::npos; }
};

TEST_F(ShotSetup, GridSourceAndReceiverCells)
{
    calc.m_nSurfType = 1;
    // Field order, as the checks below show: source x y z, receiver x y z, inline, crossline, shot
    // id, six tensor components, trace id, file id.
    Load({"50 40 20 30 20 10 7 8 -1 0 0 0 0 0 0 11 12", "50 40 20 70 60 50 9 10 -1 0 0 0 0 0 0 13 14",
          "50 40 20 500 60 50 1 1 -1 0 0 0 0 0 0 15 16"});
    ASSERT_EQ(Prepare(1), 0) << out;
    EXPECT_EQ(calc.m_nShot, 1);
    // Ten 10 m steps, two border nodes on each side, plus one because nodes are counted rather
    // than intervals: 15.
    EXPECT_EQ(calc.m_nNx, 10 + 2 * 2 + 1);
    EXPECT_EQ(calc.m_nNy, 15);
    EXPECT_EQ(calc.m_nNz, 15);
    EXPECT_EQ(calc.m_cubeSim.x1, 100);
    // The grid cube is the simulation box widened by the border: 0 - 2 * 10 = -20, and 100 + 20 =
    // 120 at the far end.
    EXPECT_EQ(calc.m_cubeGrid.x0, -20);
    EXPECT_EQ(calc.m_cubeGrid.z1, 120);
    // Both ends of the record are sampled: 1 / 0.002 + 1 = 501.
    EXPECT_EQ(calc.m_nTraceLen, 501u);
    EXPECT_EQ(calc.m_nRecorded, 0u);
    EXPECT_EQ(calc.m_dTimeEnd, 1);

    // Source (50, 40, 20): cell (7, 6, 4).
    ASSERT_EQ(calc.m_vSourceCells.size(), 1u);
    EXPECT_EQ(calc.m_vSourceCells[0].m_nCell, (4u * 15 + 6) * 15 + 7);
    EXPECT_EQ(calc.m_vSourceCells[0].m_nFlags, 1);
    // The box is ordered y, x, y, x and reaches one cell beyond the source: iy = 6 gives 5 and 7,
    // ix = 7 gives 6 and 8.
    EXPECT_EQ(calc.m_rcSourceBox[0], 5);
    EXPECT_EQ(calc.m_rcSourceBox[1], 6);
    EXPECT_EQ(calc.m_rcSourceBox[2], 7);
    EXPECT_EQ(calc.m_rcSourceBox[3], 8);
    EXPECT_TRUE(calc.m_vFaultTensors.empty());

    // The receiver at x = 500 lies outside and is dropped; the others keep
    // their own ids.
    ASSERT_EQ(calc.m_vReceiverCells.size(), 2u);
    // Receiver (30, 20, 10) is on node (5, 4, 3).
    EXPECT_EQ(calc.m_vReceiverCells[0], (3u * 15 + 4) * 15 + 5);
    EXPECT_EQ(calc.m_vReceiverCells[1], (7u * 15 + 8) * 15 + 9);
    // The id lists run parallel to the receiver cells, so dropping a receiver has to remove its
    // entry from each of them or later traces get a neighbour's ids.
    EXPECT_EQ(calc.m_vRcvInline, (std::vector<int>{7, 9}));
    EXPECT_EQ(calc.m_vRcvCrossline, (std::vector<int>{8, 10}));
    EXPECT_EQ(calc.m_vRcvTraceId, (std::vector<int>{11, 13}));
    EXPECT_EQ(calc.m_vRcvFileId, (std::vector<int>{12, 14}));
    EXPECT_EQ(calc.m_vReceivers.size(), 2u);

    // The printed count is the survey's, taken before the outside receiver is dropped.
    EXPECT_TRUE(Printed("Shot Position    (X,Y,Z): (50, 40, 20), 3 receivers.\n"));
    EXPECT_FALSE(Printed("Points of excitement"));
    EXPECT_TRUE(Printed("Model Cube       (X,Y,Z): {0..100, 0..100, 0..100}\n"));
    EXPECT_TRUE(Printed("   First       |    Last       |      Step     |\n"
                        "             0 |           100 |            10 |  x-dimension\n"));

    // Quiet prints no tables.
    ASSERT_EQ(Prepare(1, true), 0);
    EXPECT_FALSE(Printed("Shot Position"));
}

// Sources and receivers go to the nearest node; a point half-way between
// two nodes goes to the one of the larger coordinate. The model's first
// sample (z = 0) is grid plane B = 2.
TEST_F(ShotSetup, PointsSnapToTheNearestNode)
{
    // Traced on the 10 m step: 54.9 is 5.49 steps, node 5, plus border 7; 55 is 5.5 steps, which
    // rounds up to 8. A depth of -4.9 rounds to node 0 and is kept on plane 2, while 5 goes up to
    // plane 3.
    Load({"54.9 50 44.9 54.9 50 44.9", "54.9 50 44.9 55 50 45", "54.9 50 44.9 45.1 50 -4.9",
          "54.9 50 44.9 44.9 50 5"});
    ASSERT_EQ(Prepare(1), 0) << out;
    const auto cell = [](int ix, int iy, int iz) { return ((uint64_t)iz * 15 + iy) * 15 + ix; };
    // Four lines with the same source position make one shot with one source cell.
    ASSERT_EQ(calc.m_vSourceCells.size(), 1u);
    EXPECT_EQ(calc.m_vSourceCells[0].m_nCell, cell(7, 7, 6));  // (50, 50, 40)
    EXPECT_EQ(calc.m_vReceiverCells, (std::vector<uint64_t>{cell(7, 7, 6), cell(8, 7, 7), cell(7, 7, 2),
                                                            cell(6, 7, 3)}));
}

// The receivers left out of a shot are counted in one line with their
// reasons; a shot that keeps them all says nothing, and quiet says nothing.
TEST_F(ShotSetup, DroppedReceiversAreCounted)
{
    const struct {
        const char* name;
        std::vector<std::string> lines;
        size_t kept;
        const char* warning;  // null: no line
    } cases[] = {
        {"all inside", {"50 40 20 30 20 10", "50 40 20 70 60 50"}, 2, nullptr},
        {"outside and not a number",
         {"50 40 20 30 20 10", "50 40 20 500 60 50", "50 40 20 nan 60 50", "50 40 20 70 -300 50",
          "50 40 20 70 60 50"},
         2,
         "Warning! Shot #1: 3 of 5 receivers dropped (2 outside the computation zone [0..100,0..100,0..100], 1 "
         "with a coordinate that is not a number).\n"},
    };
    // The cases share one calc, so each Prepare must rebuild the receiver lists rather than add to
    // them. In the second case 500 and -300 count as outside and the nan separately: 2 + 1 = 3 of
    // 5.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Load(c.lines);
        ASSERT_EQ(Prepare(1), 0) << out;
        EXPECT_EQ(calc.m_vReceiverCells.size(), c.kept);
        if (c.warning)
            EXPECT_TRUE(Printed(c.warning)) << out;
        else
            EXPECT_FALSE(Printed("receivers dropped")) << out;
        ASSERT_EQ(Prepare(1, true), 0);
        EXPECT_FALSE(Printed("receivers dropped")) << out;
    }
}

TEST_F(ShotSetup, GridSizesAndSnappedSimulationBox)
{
    const struct {
        double x1;
        int border;
        int nx;
        double simX1;
    } cases[] = {
        {1000, 26, 153, 1000},  // PML border
        {1000, 38, 177, 1000},
        {1005, 26, 153, 1000},  // the last 5 m are not simulated
    };
    // Nodes in x are whole steps + 2 * border + 1: 100 + 52 + 1 = 153 and 100 + 76 + 1 = 177. For
    // 1005 m only 100 whole steps fit, so the size stays 153 and the box ends at 1000.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.x1);
        calc.m_cubeModel = CCubeR(0, 0, 0, c.x1, 100, 100);
        calc.m_nBorder = c.border;
        Load({"50 50 50 60 50 50"});
        ASSERT_EQ(Prepare(1), 0) << out;
        EXPECT_EQ(calc.m_nNx, c.nx);
        EXPECT_EQ(calc.m_cubeSim.x1, c.simX1);
    }
}

// Time-field steps below the grid step (or not numbers) are raised to it;
// each size counts the levels over the snapped simulation box.
TEST_F(ShotSetup, TimeFieldGrid)
{
    calc.m_cubeModel = CCubeR(0, 0, 0, 1005, 100, 100);
    calc.m_nTimeFieldType = 1;
    calc.m_dTfStep[0] = 25;
    calc.m_dTfStep[1] = 5;
    // NaN compares false with every number, so a plain "smaller than the grid step" test would let
    // it through; this axis pins that it is raised as well.
    calc.m_dTfStep[2] = std::nan("");
    Load({"50 50 50 60 50 50"});
    ASSERT_EQ(Prepare(1), 0) << out;
    EXPECT_EQ(calc.m_dTfStep[0], 25);
    // The corrected step is written back to the setting itself, and the sizes below follow from
    // it: 100 / 10 + 1 = 11.
    EXPECT_EQ(calc.m_dTfStep[1], 10);
    EXPECT_EQ(calc.m_dTfStep[2], 10);
    EXPECT_EQ(calc.m_nTfSize[0], 41);  // 1000 / 25 + 1
    EXPECT_EQ(calc.m_nTfSize[1], 11);
    EXPECT_EQ(calc.m_nTfSize[2], 11);
}

TEST_F(ShotSetup, MarginCutsTheSimulationBoxAroundTheSurvey)
{
    calc.m_cubeModel = CCubeR(0, 0, 0, 10000, 10000, 500);
    calc.m_dMargin = 500;
    calc.m_nBorder = 26;
    // The shot spans x 2000..3000 at a single y of 5000. Widened by the 500 m margin that becomes
    // 1500..3500 and 4500..5500, well inside the model.
    Load({"2000 5000 10 2000 5000 10", "2000 5000 10 3000 5000 10"});
    ASSERT_EQ(Prepare(1), 0) << out;
    EXPECT_EQ(calc.m_cubeSim.x0, 1500);
    EXPECT_EQ(calc.m_cubeSim.x1, 3500);
    EXPECT_EQ(calc.m_cubeSim.y0, 4500);
    EXPECT_EQ(calc.m_cubeSim.y1, 5500);
    EXPECT_EQ(calc.m_cubeSim.z0, 0);  // the whole model depth
    EXPECT_EQ(calc.m_cubeSim.z1, 500);
    EXPECT_TRUE(Printed("Margin                  : 500 m\n"));
    EXPECT_TRUE(Printed("Simulation Cube  (X,Y,Z): {1500..3500, 4500..5500, 0..500}\n"));
}

TEST_F(ShotSetup, DuplicateSourceCellsAndManyExcitementPoints)
{
    // Shot id 1 fires three points; the first two, 3 m apart, share a cell.
    survey.m_bUseShotId = true;
    // With shot ids in use, lines sharing the ninth field form one shot even though their source
    // positions differ.
    Load({"50 50 50 60 50 50 0 0 1", "53 50 50 70 50 50 0 0 1", "20 30 50 80 50 50 0 0 1"});
    ASSERT_EQ(Prepare(1), 0) << out;
    // The survey keeps all three points; merging happens only in the calculation's own lists.
    ASSERT_EQ(survey.m_vExcitementPoints.size(), 3u);
    ASSERT_EQ(calc.m_vSourceCells.size(), 2u);
    // 50 and 53 both round to step 5, node 7. The merged entry keeps the coordinates of the first
    // point, hence x = 50 below.
    EXPECT_EQ(calc.m_vSourceCells[0].m_nCell, (7u * 15 + 7) * 15 + 7);
    EXPECT_EQ(calc.m_vSourceCells[1].m_nCell, (7u * 15 + 5) * 15 + 4);
    ASSERT_EQ(calc.m_vSourcePoints.size(), 2u);
    EXPECT_EQ(calc.m_vSourcePoints[0].x, 50);
    EXPECT_EQ(calc.m_vSourcePoints[1].x, 20);
    EXPECT_TRUE(Printed("Points of excitement    : 2\n"));
    // The box encloses both cells with one cell to spare, y before x: iy 5..7 gives 4 and 8, ix
    // 4..7 gives 3 and 8.
    EXPECT_EQ(calc.m_rcSourceBox[0], 4);
    EXPECT_EQ(calc.m_rcSourceBox[1], 3);
    EXPECT_EQ(calc.m_rcSourceBox[2], 8);
    EXPECT_EQ(calc.m_rcSourceBox[3], 8);
}

// A source exactly on cell n - B is accepted, one cell further is outside.
TEST_F(ShotSetup, SourceOnTheLastCellOfTheUserArea)
{
    // With n = 15 and B = 2 the last accepted node is 13, which is x = 110: already beyond the
    // 0..100 cube that the warning prints. x = 120 is node 14.
    Load({"110 50 50 60 50 50", "120 50 50 60 50 50"});
    ASSERT_EQ(Prepare(1), 0) << out;
    EXPECT_EQ(calc.m_vSourceCells[0].m_nCell, (7u * 15 + 7) * 15 + 13);
    EXPECT_EQ(Prepare(2, true), RC_SHOT_OUTSIDE);
    EXPECT_TRUE(Printed("Warning! Shot #2 (120,50,50) is outside computation zone [0..100,0..100,0..100].\n"));
    EXPECT_TRUE(Printed("Shot Point #2 skipped.\n"));
}

TEST_F(ShotSetup, ModelBoxCompletedFromTheModelFile)
{
    const std::string model = ::testing::TempDir() + "model_box.sgy";
    // 51 samples at 2000 microseconds end at 50 * 2 = 100. The two traces sit at (0, 0) and (200,
    // 300), which sets the horizontal extent.
    ASSERT_TRUE(WriteSegyFixture(model, {{std::vector<float>(51, 2000.0f), 0, 0},
                                         {std::vector<float>(51, 2000.0f), 200, 300}},
                                 2000));  // axis 0 .. 100
    app.m_strModelP = model.c_str();
    // Only undefined bounds are taken from the file. y1 is preset to 250 and must survive although
    // the traces reach 300.
    calc.m_cubeModel = CCubeR(UNDEF_VALUE, UNDEF_VALUE, UNDEF_VALUE, UNDEF_VALUE, 250, UNDEF_VALUE);
    Load({"50 50 50 60 50 50"});
    ASSERT_EQ(Prepare(1), 0) << out;
    EXPECT_EQ(calc.m_cubeModel.x0, 0);
    EXPECT_EQ(calc.m_cubeModel.x1, 200);
    EXPECT_EQ(calc.m_cubeModel.y0, 0);
    EXPECT_EQ(calc.m_cubeModel.y1, 250);  // given by the task
    EXPECT_EQ(calc.m_cubeModel.z0, 0);
    EXPECT_EQ(calc.m_cubeModel.z1, 100);
}

TEST_F(ShotSetup, FailureCodes)
{
    // The first two lines share a source position and form shot 1; the third is shot 2, whose only
    // receiver lies far outside. That is why the valid range is 1..2.
    Load({"50 50 50 60 50 50", "50 50 50 70 50 50", "60 60 50 500 500 50"});
    struct Case {
        const char* name;
        std::function<void()> arrange;
        int shot;
        int rc;
        const char* message;
    };
    // The arrange steps capture by reference and run in the loop, not while the table is built.
    // For the overflow rows, 100 / 1e-8 is 1e10 cells and 1 / 1e-12 is 1e12 time steps, both above
    // the int limit of 2147483647. The tensor row reports 0 of 1 because the survey was loaded
    // without the fault-slip flag.
    const std::vector<Case> cases = {
        {"shot range", [] {}, 4, RC_SHOT_RANGE, "Error! Unable to initialize Shot #4. Shots are in range 1..2.\n"},
        {"dx", [&] { calc.m_dStep = 0; }, 1, RC_BAD_DX, "Error! Incorrect spacial steps dx=dy=dz=0 specified!\n"},
        {"dt", [&] { calc.m_dDt = -1; }, 1, RC_BAD_DT, "Error! Incorrect time tact dt=-1 specified!\n"},
        {"t1", [&] { app.m_dTraceT1 = 0; }, 1, RC_RECORD_RANGE,
         "Error! Incorrect shotgather record range (t=0..0) specified!\n"},
        {"t0", [&] { app.m_dTraceT0 = 2; }, 1, RC_RECORD_RANGE,
         "Error! Incorrect shotgather record range (t=2..1) specified!\n"},
        {"trace dt", [&] { app.m_dTraceDt = 0; }, 1, RC_RECORD_RANGE, "Error! Incorrect shotgather sampling"},
        {"model file", [&] { calc.m_cubeModel = CCubeR(); app.m_strModelP = "/no/such/model.sgy"; }, 1,
         RC_FILE_OPEN, "Error! Unable to open model file '/no/such/model.sgy'.\n"},
        {"intersection",
         [&] {
             // The survey reaches 500 at most, so even with a 10 m margin it stays clear of a
             // model that starts at 1000.
             calc.m_cubeModel = CCubeR(1000, 1000, 0, 2000, 2000, 100);
             calc.m_dMargin = 10;
         },
         1, RC_EMPTY_INTERSECTION, "Error! Empty intersection between the model cube and the acquisition survey.\n"},
        // A box turned inside out has no cells: refused, not every shot
        // skipped as lying outside.
        {"inverted box", [&] { calc.m_cubeModel = CCubeR(100, 0, 0, 0, 100, 100); }, 1, RC_BAD_DX,
         "Error! Incorrect simulation cube for the spacial step dx=10.\n"},
        // Counts that no int holds are refused before they are converted.
        {"cells", [&] { calc.m_dStep = 1e-8; }, 1, RC_BAD_DX,
         "Error! Incorrect simulation cube for the spacial step dx=1e-08.\n"},
        {"time steps", [&] { calc.m_dDt = 1e-12; }, 1, RC_BAD_DT, "Error! Incorrect time tact dt=1e-12 specified!\n"},
        {"tensors", [&] { calc.m_nSourceType = SOURCE_FAULT_SLIP; }, 1, RC_MOMENT_TENSORS,
         "Error! Shot #1 (50,50,50) Moment tensor is specified for not all excitement points (0 of 1)\n"},
        {"receivers", [] {}, 2, RC_NO_RECEIVERS,
         "Error! Shot #2 (60,60,50) no receivers in the computation zone [0..100,0..100,0..100]. Receivers zone: "
         "[500..500,500..500,50..50].\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const CCubeR model = calc.m_cubeModel;
        c.arrange();
        // Run quiet on purpose: quiet suppresses the tables, but errors must still be printed.
        EXPECT_EQ(Prepare(c.shot, true), c.rc);
        EXPECT_TRUE(Printed(c.message)) << out;
        // Reset what the case changed.
        calc.m_cubeModel = CCubeR(0, 0, 0, 100, 100, 100);
        // A new case that changes another setting must restore it here too, or the following cases
        // may fail for the wrong reason.
        calc.m_dMargin = 0;
        calc.m_dStep = 10;
        calc.m_dDt = 0.001;
        calc.m_nSourceType = SOURCE_OMNI;
        app.m_dTraceT0 = 0;
        app.m_dTraceT1 = 1;
        app.m_dTraceDt = 0.002;
        app.m_strModelP = "";
        (void)model;
    }
    // The intersection failure is reported with the cubes also when quiet.
    calc.m_cubeModel = CCubeR(1000, 1000, 0, 2000, 2000, 100);
    calc.m_dMargin = 10;
    Prepare(1, true);
    EXPECT_TRUE(Printed("Model Cube       (X,Y,Z): {1000..2000, 1000..2000, 0..100}\n"));
    EXPECT_TRUE(Printed("Survey Cube      (X,Y,Z): "));
}

TEST_F(ShotSetup, SurveyActivationResults)
{
    // Shot ids 5 and 9: 7 lies in the range but is unknown, so it is skipped.
    survey.m_bUseShotId = true;
    // With ids in use, Prepare takes the id from the file and not the position, so shot 9 is the
    // second line.
    Load({"50 50 50 60 50 50 0 0 5", "20 20 50 60 50 50 0 0 9"});
    EXPECT_EQ(Prepare(7, true), RC_SHOT_UNKNOWN);
    EXPECT_EQ(Prepare(9, true), 0);
    EXPECT_EQ(calc.m_nShot, 9);
    EXPECT_EQ(calc.m_ptShot.x, 20);

    // Fault slip with a line without its tensor: the survey cannot activate.
    CSurvey3D slip;
    // Loading succeeds despite the incomplete third line; the failure only shows when that shot is
    // activated. x = 51 makes the line a shot of its own, number 2.
    ASSERT_EQ(slip.LoadSurvey(WriteSurvey("slip.txt", {"50 50 50 60 50 50 0 0 -1 1 2 3 4 5 6",
                                                        "50 50 50 70 50 50 0 0 -1 1 2 3 4 5 6",
                                                        "51 50 50 70 50 50"})
                                  .c_str(),
                              true),
              0);
    calc.m_nSourceType = SOURCE_FAULT_SLIP;
    ::testing::internal::CaptureStdout();
    // Called directly because Prepare is tied to the fixture's own survey; the capture around it
    // just keeps the test log quiet.
    const int rc = calc.PrepareSource(2, slip, true);
    ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(rc, RC_SHOT_ACTIVATION);
    ::testing::internal::CaptureStdout();
    // A failed activation must leave the survey usable: shot 1, whose lines both carry a tensor,
    // still prepares.
    EXPECT_EQ(calc.PrepareSource(1, slip, true), 0);
    ::testing::internal::GetCapturedStdout();
    // Two receiver lines of one source point yield a single tensor, matching the one source cell.
    ASSERT_EQ(calc.m_vFaultTensors.size(), 1u);
    // The last of the six tensor fields, 6 in the survey lines.
    EXPECT_EQ(calc.m_vFaultTensors[0].m_fK23, 6.0f);
}

}  // namespace
