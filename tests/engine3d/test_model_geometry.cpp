// Survey validation against the model and the model surfaces, on a model
// with topography.
#include "model_fixture.h"

namespace {

// Checks how sources and receivers are fitted to a model with topography, and how the top and
// bottom of that model are filled. The fixture builds columns whose material starts and ends at
// known planes, with values that encode the plane, so a result shows which cell it was copied
// from. The survey tests fill parallel source and receiver lists, run the validation with its
// output captured, and check cells, attached data, return code and text. The surface tests call
// the fill routines directly and compare whole columns.
class ModelGeometry : public ModelTest {
protected:
    // Material (vp 1800 + 10 z, rho 2000 + z) from plane Top(x, y) down to
    // plane Bottom(x, y); air elsewhere. Column x = 1 is air throughout.
    static int Top(int x, int y) { return x == 1 ? 99 : 2 + (x + y) % 4; }
    // 99 lies below the 12 planes of the grid, so such a column has material down to its last
    // plane. As a result of Top it means that the column has no material at all.
    static int Bottom(int x, int) { return x == 6 ? 7 : 99; }
    void SetUp() override
    {
        Grid(9, 8, 12, 2);
        app.m_nMethod = METHOD_ELASTIC;
        // The arrays must exist before they are filled, and the grid and method are set before
        // they are made.
        calc.Allocate();
        calc.Fill(calc.m_pVp, [](int x, int y, int z) {
            return (z >= Top(x, y) && z <= Bottom(x, y)) ? 1800.0f + 10 * z : 0.0f;
        });
        calc.Fill(calc.m_pDensity, [](int x, int y, int z) {
            return (z >= Top(x, y) && z <= Bottom(x, y)) ? 2000.0f + z : 0.0f;
        });
        // The S velocity is set in air too, so a fill that overwrites it there can be seen.
        calc.Fill(calc.m_pVs, [](int, int, int z) { return 900.0f + z; });
    }
    int Validate()
    {
        Capture();
        const int rc = calc.ValidateSurveyGeometryShared();
        EndCapture();
        return rc;
    }
    void ClearReceivers()
    {
        // All six lists are emptied together, because the validation rejects receiver lists of
        // unequal length.
        calc.m_vReceivers.clear();
        calc.m_vReceiverCells.clear();
        calc.m_vRcvInline.clear();
        calc.m_vRcvCrossline.clear();
        calc.m_vRcvTraceId.clear();
        calc.m_vRcvFileId.clear();
    }
    void AddSource(int x, int y, int z, float tensorXX)
    {
        // Point, cell and tensor are added in step and must keep the same index. The tensor value
        // serves as a tag that shows which source survived.
        calc.m_vSourcePoints.push_back(Point(x, y, z));
        calc.m_vSourceCells.push_back(C3DShotPoint(calc.Cell(x, y, z), 0));
        CShotTauK t;
        t.m_fK11 = tensorXX;
        calc.m_vFaultTensors.push_back(t);
    }
};

TEST_F(ModelGeometry, PointsInAirMoveDownToMaterial)
{
    calc.m_nShot = 4;
    calc.m_nSurfType = SURF_FREE;
    calc.m_ptShot = Point(3, 3, 0);
    // Top(3, 3) is 2 + 6 % 4 = 4, so the source passes planes 0 to 3.
    AddSource(3, 3, 0, 1);  // top at plane 4: moves down 4 steps
    AddSource(4, 4, 7, 2);  // already in material
    AddReceiver(2, 2, 1, 1);  // top at plane 2
    AddReceiver(1, 3, 3, 2);  // air column: dropped with its ids
    AddReceiver(5, 2, 9, 3);
    ASSERT_EQ(Validate(), 0) << out;

    ASSERT_EQ(calc.m_vSourceCells.size(), 2u);
    EXPECT_EQ(calc.m_vSourceCells[0].m_nCell, calc.Cell(3, 3, 4));
    // Four planes of 10 m: the point must follow its cell.
    EXPECT_EQ(calc.m_vSourcePoints[0].z, Point(3, 3, 0).z + 4 * 10);
    EXPECT_EQ(calc.m_vSourceCells[1].m_nCell, calc.Cell(4, 4, 7));
    for (const auto& s : calc.m_vSourceCells)
        EXPECT_EQ(s.m_nFlags, 1);  // free surface
    EXPECT_EQ(calc.m_ptShot.z, Point(3, 3, 4).z);  // the shot point moved with its source
    ASSERT_EQ(calc.m_vFaultTensors.size(), 2u);
    EXPECT_EQ(calc.m_vFaultTensors[1].m_fK11, 2);

    // The middle receiver is gone and the order of the others is kept.
    EXPECT_EQ(calc.m_vReceiverCells, (std::vector<uint64_t>{calc.Cell(2, 2, 2), calc.Cell(5, 2, 9)}));
    EXPECT_EQ(calc.m_vReceivers[0].z, Point(2, 2, 1).z + 10);
    // The receiver numbers 1 and 3 reappear in each id list with that list's own offset, so an id
    // list that missed the removal would show a 2, 12, 22 or 32.
    EXPECT_EQ(calc.m_vRcvInline, (std::vector<int>{1, 3}));
    EXPECT_EQ(calc.m_vRcvCrossline, (std::vector<int>{11, 13}));
    EXPECT_EQ(calc.m_vRcvTraceId, (std::vector<int>{21, 23}));
    EXPECT_EQ(calc.m_vRcvFileId, (std::vector<int>{31, 33}));
    EXPECT_EQ(calc.m_nTracesTotal, 2);
    EXPECT_NE(out.find("Warning! Shot #4: 1 of 3 receivers dropped (no material below them in the model).\n"),
              std::string::npos)
        << out;

    // Every receiver kept: no line.
    ClearReceivers();
    // The sources stay from the first run and already lie in material, so this second run has
    // nothing left to move or drop.
    AddReceiver(5, 2, 9, 3);
    ASSERT_EQ(Validate(), 0) << out;
    EXPECT_EQ(out.find("receivers dropped"), std::string::npos) << out;
}

TEST_F(ModelGeometry, DroppedAndMergedSourcesKeepTheirTensors)
{
    calc.m_nShot = 2;
    calc.m_ptShot = Point(3, 3, 1);
    AddSource(1, 3, 1, 10);  // air column: dropped
    AddSource(3, 3, 1, 20);  // moves down to plane 4
    // Planes 1 and 2 both lead to plane 4 of column (3, 3). The first source keeps the cell with
    // its tensor 20, and the tensor 30 is dropped, not added.
    AddSource(3, 3, 2, 30);  // moves into the same cell: merged into the first
    AddSource(2, 4, 5, 40);
    AddReceiver(4, 4, 6, 1);
    ASSERT_EQ(Validate(), 0) << out;
    // Dropping and merging sources prints nothing, unlike dropping receivers.
    EXPECT_EQ(out, "");
    ASSERT_EQ(calc.m_vSourceCells.size(), 2u);
    ASSERT_EQ(calc.m_vFaultTensors.size(), 2u);
    ASSERT_EQ(calc.m_vSourcePoints.size(), 2u);
    EXPECT_EQ(calc.m_vSourceCells[0].m_nCell, calc.Cell(3, 3, 4));
    EXPECT_EQ(calc.m_vFaultTensors[0].m_fK11, 20);
    EXPECT_EQ(calc.m_vSourceCells[1].m_nCell, calc.Cell(2, 4, 5));
    // Tag 40 moves from index 3 to index 1 along with its cell. Tensors left in place would show
    // 20 here.
    EXPECT_EQ(calc.m_vFaultTensors[1].m_fK11, 40);
    EXPECT_EQ(calc.m_vSourceCells[1].m_nFlags, 0);
}

TEST_F(ModelGeometry, FailuresOfTheValidation)
{
    struct Case {
        const char* what;
        // The lists are built by a callback, because they have to be filled after the reset in the
        // loop and not when the table is made.
        std::function<void()> build;
        int rc;
        std::string message;
    };
    const Case cases[] = {
        {"single source over an air column",
         [&] { AddSource(1, 2, 3, 0); AddReceiver(4, 4, 6, 1); }, -103,
         "Error! No suitable depth position for shot #9 (-10, 0).\n"},
        {"every source dropped",
         [&] { AddSource(1, 2, 3, 0); AddSource(1, 4, 3, 0); AddReceiver(4, 4, 6, 1); }, -103,
         "Error! Error validating survey geometry (shot point 9 [30, 20, 40] is outside model boundaries).\n"},
        {"no receiver left", [&] { AddSource(4, 4, 6, 0); AddReceiver(1, 4, 3, 1); }, -30,
         "Error! All traces are outside the model. Shot Point #9 (30, 20).\n"},
        {"source lists differ",
         [&] { AddSource(4, 4, 6, 0); calc.m_vSourcePoints.push_back(Point(1, 1, 1)); AddReceiver(4, 4, 6, 1); },
         -200, "Error! Shot #9: Unexpected inconsistency (wrong excitement points count => 1!=2) \n"},
        {"receiver lists differ", [&] { AddSource(4, 4, 6, 0); AddReceiver(4, 4, 6, 1); calc.m_vRcvFileId.push_back(7); },
         -200, "Error! Shot #9: Unexpected inconsistency (wrong trace count => 1!=1!=1!=1!=1!=2) \n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        calc.m_nShot = 9;
        // A shot point away from the source cells shows which position a message names: (-10, 0)
        // is the lone source in column (1, 2), while 30 and 20 are the shot point.
        calc.m_ptShot = C3DPointR(30, 20, 40);
        // calc lives through all cases, so entries left from the last one would change the counts
        // and the return code.
        calc.m_vSourcePoints.clear();
        calc.m_vSourceCells.clear();
        calc.m_vFaultTensors.clear();
        ClearReceivers();
        c.build();
        EXPECT_EQ(Validate(), c.rc);
        EXPECT_TRUE(Printed(c.message)) << out;
    }
}

TEST_F(ModelGeometry, FreeSurfaceEmptiesTheTopBorder)
{
    calc.m_nSurfType = SURF_FREE;
    // Material everywhere, so the zeros expected in the top planes can come only from the call.
    calc.Fill(calc.m_pVp, [](int, int, int) { return 2000.0f; });
    // The copies are taken after the fill and before the call; below the border the arrays must
    // match them exactly.
    const std::vector<float> vp(calc.m_pVp, calc.m_pVp + calc.Cells());
    const std::vector<float> vs(calc.m_pVs, calc.m_pVs + calc.Cells());
    const std::vector<float> rho(calc.m_pDensity, calc.m_pDensity + calc.Cells());
    ASSERT_EQ(calc.MakeSurface(), 0);
    for (int z = 0; z < calc.m_nNz; ++z)
        for (int y = 0; y < calc.m_nNy; ++y)
            for (int x = 0; x < calc.m_nNx; ++x) {
                const uint64_t c = calc.Cell(x, y, z);
                // Planes 0 and 1 become air in all three arrays, while the planes from 2 on keep
                // their values, including the air already in the density.
                ASSERT_EQ(calc.m_pVp[c], z < 2 ? 0 : vp[c]);
                ASSERT_EQ(calc.m_pVs[c], z < 2 ? 0 : vs[c]);
                ASSERT_EQ(calc.m_pDensity[c], z < 2 ? 0 : rho[c]);
            }
}

TEST_F(ModelGeometry, InvisibleTopAndBottomFill)
{
    calc.m_nSurfType = SURF_INVISIBLE;
    Capture();
    ASSERT_EQ(calc.MakeSurface(), 0);
    ASSERT_EQ(calc.MakeSurfaceBottomDistributed(), 0);
    EndCapture();
    EXPECT_EQ(Count("MPI Node: Applying Bottom Surface\n"), 1u);
    const int nz = calc.m_nNz;
    for (int y = 0; y < calc.m_nNy; ++y)
        for (int x = 0; x < calc.m_nNx; ++x) {
            SCOPED_TRACE(::testing::Message() << x << " " << y);
            // The mark 99 is cut to the last plane. Column (6, 0) has its top at 4 and its bottom
            // at 7.
            const int top = Top(x, y), bottom = std::min(Bottom(x, y), nz - 1);
            for (int z = 0; z < nz; ++z) {
                const uint64_t c = calc.Cell(x, y, z);
                if (x == 1) {  // no material: unchanged
                    ASSERT_EQ(calc.m_pVp[c], 0);
                    ASSERT_EQ(calc.m_pVs[c], 900.0f + z);
                    continue;
                }
                // Above the top the first material cell, below the bottom
                // the deepest one; every array follows.
                const int from = z < top ? top : z > bottom ? bottom : z;
                // In column (6, 0) planes 0 to 3 take 1840 from plane 4, and planes 8 to 11 take
                // 1870 from plane 7.
                ASSERT_EQ(calc.m_pVp[c], 1800.0f + 10 * from) << z;
                ASSERT_EQ(calc.m_pDensity[c], 2000.0f + from) << z;
                // The S velocity was not 0 in air, yet it is replaced from the same plane as the
                // other arrays, so the source plane does not depend on its own values.
                ASSERT_EQ(calc.m_pVs[c], 900.0f + from) << z;
            }
        }
}

TEST_F(ModelGeometry, BottomFillFromTheTopPlanes)
{
    // Deepest material in plane H + 1 fills the whole column; material only
    // in the first H planes counts as none.
    calc.Fill(calc.m_pVp, [](int x, int, int z) { return x == 2 ? (z <= 3 ? 1500.0f + z : 0.0f)
                                                          : x == 3 ? (z <= 1 ? 1500.0f : 0.0f)
                                                                   : 2000.0f; });
    Capture();
    ASSERT_EQ(calc.MakeSurfaceBottomDistributed(), 0);
    EndCapture();
    for (int z = 0; z < calc.m_nNz; ++z) {
        // Planes 0 to 2 held 1500 to 1502 and are overwritten as well, whereas a column with a
        // deeper bottom keeps its own values above it.
        EXPECT_EQ(calc.m_pVp[calc.Cell(2, 3, z)], 1503) << z;
        // Material ends at plane 1 here, so the column stays as it was, with its air below.
        EXPECT_EQ(calc.m_pVp[calc.Cell(3, 3, z)], z <= 1 ? 1500 : 0) << z;
    }
}

}  // namespace
