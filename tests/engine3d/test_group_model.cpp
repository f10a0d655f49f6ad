// Survey validation and model surfaces over the slabs of a group, against
// the same model on one process.
#include <memory>

#include "engine3d/group_tags.h"
#include "local_comm.h"
#include "model_fixture.h"

namespace {

const int NX = 9, NY = 8, NZ = 24, B = 2;
const double DX = 10;

struct ModelRank {
    CKelvoAppSettings app;
    CModelCalc3D calc{app};

    // Rank g of a group of G (G = 1: the whole grid on one process).
    void Build(int G, int g, int method = METHOD_ELASTIC, double top = 0)
    {
        app.m_nMethod = method;
        app.m_nGroupSize = G;
        app.m_nGroupRank = g;
        app.m_nNode = g;
        calc.m_nShot = 3;
        calc.m_nNx = NX;
        calc.m_nNy = NY;
        calc.m_nNz = NZ;
        calc.m_nBorder = B;
        calc.m_dStep = DX;
        calc.m_dDt = 0.001;
        calc.m_cubeGrid =
            CCubeR(-B * DX, -B * DX, top - B * DX, (NX - 1 - B) * DX, (NY - 1 - B) * DX, top + (NZ - 1 - B) * DX);
        ASSERT_EQ(calc.InitDecomposition(), 0);
        calc.Allocate();
    }
    int Z0() const { return calc.m_nZ0Global; }
    // Fills an array from a function of the global cell.
    void Fill(float* a, const std::function<float(int, int, int)>& f)
    {
        const int z0 = Z0();
        calc.Fill(a, [&](int x, int y, int z) { return f(x, y, z + z0); });
    }
};

// Material from Top(x, y) down to Bottom(x, y): tops and bottoms in every
// slab of a group of 3 (slabs of 8 planes), and next to the seams.
int Top(int x, int y)
{
    const int tops[] = {3, 7, 8, 9, 15, 16, 17, 20, 99};
    return tops[(x + 2 * y) % 9];
}
int Bottom(int x, int y)
{
    const int bottoms[] = {99, 21, 14, 15, 16, 12, 9, 8, 99};
    return bottoms[(2 * x + y) % 9];
}
float Vp(int x, int y, int z) { return z >= Top(x, y) && z <= Bottom(x, y) ? 1800.0f + 10 * z + x : 0.0f; }
float Rho(int x, int y, int z) { return Vp(x, y, z) > 0 ? 2000.0f + z + y : 0.0f; }

class GroupModel : public ::testing::TestWithParam<int> {};

TEST_P(GroupModel, SurfacesOfTheSlabsEqualTheSingleProcess)
{
    const int G = GetParam();
    ModelRank whole;
    whole.Build(1, 0);
    whole.Fill(whole.calc.m_pVp, Vp);
    whole.Fill(whole.calc.m_pDensity, Rho);
    whole.Fill(whole.calc.m_pVs, [](int x, int y, int z) { return Vp(x, y, z) / 2; });
    ASSERT_EQ(whole.calc.MakeSurface(), 0);
    ASSERT_EQ(whole.calc.MakeSurfaceBottomDistributed(), 0);

    std::vector<std::unique_ptr<ModelRank>> slabs;
    for (int g = 0; g < G; ++g) {
        slabs.push_back(std::make_unique<ModelRank>());
        slabs.back()->Build(G, g);
        slabs.back()->Fill(slabs.back()->calc.m_pVp, Vp);
        slabs.back()->Fill(slabs.back()->calc.m_pDensity, Rho);
        slabs.back()->Fill(slabs.back()->calc.m_pVs, [](int x, int y, int z) { return Vp(x, y, z) / 2; });
    }
    CLocalCommWorld world(G, std::chrono::seconds(10));
    const auto results = world.Run([&](int g, IWorkComm& comm) {
        CModelCalc3D& c = slabs[(size_t)g]->calc;
        c.m_pComm = &comm;
        const int rc = c.MakeSurface();
        return rc != 0 ? rc : c.MakeSurfaceBottomDistributed();
    });
    ASSERT_EQ(results, std::vector<int>((size_t)G, 0));
    for (int g = 0; g < G; ++g) {
        const CModelCalc3D& c = slabs[(size_t)g]->calc;
        for (int z = 0; z < c.m_nNz; ++z)
            for (int y = 0; y < NY; ++y)
                for (int x = 0; x < NX; ++x) {
                    const uint64_t mine = c.Cell(x, y, z), ref = whole.calc.Cell(x, y, z + c.m_nZ0Global);
                    ASSERT_EQ(c.m_pVp[mine], whole.calc.m_pVp[ref]) << g << ": " << x << "," << y << "," << z;
                    ASSERT_EQ(c.m_pDensity[mine], whole.calc.m_pDensity[ref]);
                    ASSERT_EQ(c.m_pVs[mine], whole.calc.m_pVs[ref]);
                }
    }
    // Each pass carries the plane buffer and the three arrays once per seam.
    EXPECT_EQ(world.SentCount(TAG_SURF_PASS1), 2 * (G - 1));
    EXPECT_EQ(world.SentCount(TAG_SURF_PASS2), 2 * (G - 1));
    EXPECT_EQ(world.SentBytes(TAG_SURF_PASS1 + 1), 2 * (G - 1) * NX * NY * 4);
    EXPECT_EQ(world.SentCount(148), 0);  // no Q array
}

INSTANTIATE_TEST_SUITE_P(Groups, GroupModel, ::testing::Values(2, 3));

// The step limit of the relaxed scheme is the group's: Q = 4 with three
// mechanisms in 3000 m/s only in the lowest slab (Q above 10000, no
// relaxation, above it) refuses a step of 1 ms on every slab.
TEST_P(GroupModel, RelaxedStepLimitIsTheGroups)
{
    const int G = GetParam();
    std::vector<std::unique_ptr<ModelRank>> slabs;
    for (int g = 0; g < G; ++g) {
        slabs.push_back(std::make_unique<ModelRank>());
        ModelRank& r = *slabs.back();
        r.app.m_strModelQ = "q";
        r.calc.m_nViscoL = 3;
        r.calc.m_Signal.m_dFrequency = 20;
        r.Build(G, g);
        r.Fill(r.calc.m_pQ, [](int, int, int z) { return z >= NZ - 4 ? 4.0f : 20000.0f; });
        r.Fill(r.calc.m_pVp, [](int, int, int) { return 3000.0f; });
        r.Fill(r.calc.m_pVs, [](int, int, int) { return 1730.0f; });
        r.Fill(r.calc.m_pDensity, [](int, int, int) { return 2200.0f; });
    }
    ::testing::internal::CaptureStdout();
    CLocalCommWorld world(G, std::chrono::seconds(10));
    const auto results = world.Run([&](int g, IWorkComm& comm) {
        CModelCalc3D& c = slabs[(size_t)g]->calc;
        c.m_pComm = &comm;
        const int rc = c.PrepareViscoElasticModel();
        c.ConvertIsotropic((float)(c.m_dDt / c.m_dStep / 15000), (float)(c.m_dDt / c.m_dStep * 15000));
        return rc != 0 ? rc : c.CheckStepLimit();
    });
    const std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(results, std::vector<int>((size_t)G, (int)RC_UNSTABLE)) << out;
    EXPECT_GT(slabs[0]->calc.FastestVelocity(), 0);
    EXPECT_LT(slabs[0]->calc.FastestVelocity(), 3001);  // the top slab alone would run
    EXPECT_EQ(world.SentCount(TAG_FASTEST_SPEED), G - 1);
    EXPECT_EQ(world.SentCount(TAG_FASTEST_SPEED + 1), G - 1);
}

// Survey points handed down the chain: each slab keeps what lies in it,
// source cells near a seam are copied to the neighbour, and the trace total
// is the group's.
class GroupSurvey : public ::testing::Test {
protected:
    static constexpr int G = 3;
    std::vector<std::unique_ptr<ModelRank>> slabs;

    void SetUp() override
    {
        for (int g = 0; g < G; ++g) {
            slabs.push_back(std::make_unique<ModelRank>());
            slabs.back()->Build(G, g);
            // Air above plane 5 in column x = 4, material everywhere else.
            slabs.back()->Fill(slabs.back()->calc.m_pVp, [](int x, int, int z) { return x == 4 && z < 5 ? 0 : 2000; });
        }
        CModelCalc3D& lead = slabs[0]->calc;
        lead.m_ptShot = C3DPointR(2 * DX, 2 * DX, 9 * DX);
    }
    // A point of the user area at global cell (x, y, z).
    static C3DPointR P(int x, int y, int z) { return C3DPointR((x - B) * DX, (y - B) * DX, (z - B) * DX); }
    void AddSource(const C3DPointR& p, float k11)
    {
        CModelCalc3D& c = slabs[0]->calc;
        c.m_vSourcePoints.push_back(p);
        c.m_vSourceCells.push_back(C3DShotPoint(0, 0));
        CShotTauK t;
        t.m_fK11 = k11;
        c.m_vFaultTensors.push_back(t);
    }
    void AddReceiver(const C3DPointR& p, int id)
    {
        CModelCalc3D& c = slabs[0]->calc;
        c.m_vReceivers.push_back(p);
        c.m_vReceiverCells.push_back(0);
        c.m_vRcvInline.push_back(id);
        c.m_vRcvCrossline.push_back(id + 100);
        c.m_vRcvTraceId.push_back(id + 200);
        c.m_vRcvFileId.push_back(id + 300);
    }
    std::vector<int> Run()
    {
        CLocalCommWorld world(G, std::chrono::seconds(10));
        return world.Run([&](int g, IWorkComm& comm) {
            slabs[(size_t)g]->calc.m_pComm = &comm;
            return slabs[(size_t)g]->calc.ValidateSurveyGeometryDistributed();
        });
    }
    // Global plane of each source cell of slab g.
    std::vector<int> SourcePlanes(int g)
    {
        const CModelCalc3D& c = slabs[(size_t)g]->calc;
        std::vector<int> planes;
        for (const auto& s : c.m_vSourceCells)
            planes.push_back((int)(s.m_nCell / ((uint64_t)NX * NY)) + c.m_nZ0Global);
        return planes;
    }
};

TEST_F(GroupSurvey, PointsReachTheirSlabsWithIdsAndSeamSourcesAreShared)
{
    // Slabs own global planes 0-7, 8-15, 16-23.
    for (auto& s : slabs)
        s->calc.m_nSourceType = SOURCE_FAULT_SLIP;
    AddSource(P(3, 3, 4), 1);   // slab 0
    AddSource(P(3, 3, 7), 2);   // slab 0, in the planes slab 1 also holds
    AddSource(P(2, 4, 16), 3);  // slab 2, in the planes slab 1 also holds
    AddReceiver(P(4, 3, 2), 1);  // in air: moves down to plane 5
    AddReceiver(P(3, 4, 12), 2);
    AddReceiver(P(5, 5, 20), 3);
    AddReceiver(P(5, 4, 21), 4);
    ASSERT_EQ(Run(), std::vector<int>(G, 0));

    EXPECT_EQ(SourcePlanes(0), (std::vector<int>{4, 7}));
    EXPECT_EQ(SourcePlanes(1), (std::vector<int>{7, 16}));  // from above, then from below
    EXPECT_EQ(SourcePlanes(2), (std::vector<int>{16}));
    EXPECT_EQ(slabs[1]->calc.m_vSourcePoints.size(), 0u);
    // Each source cell keeps its own tensor, wherever it went.
    const std::vector<std::vector<float>> k11 = {{1, 2}, {2, 3}, {3}};
    for (int g = 0; g < G; ++g) {
        const CModelCalc3D& c = slabs[(size_t)g]->calc;
        ASSERT_EQ(c.m_vFaultTensors.size(), c.m_vSourceCells.size()) << g;
        for (size_t k = 0; k < c.m_vFaultTensors.size(); ++k)
            EXPECT_EQ(c.m_vFaultTensors[k].m_fK11, k11[(size_t)g][k]) << g;
        for (const auto& s : c.m_vSourceCells)
            EXPECT_EQ(s.m_nFlags, 0);
    }
    const std::vector<std::vector<int>> ids = {{1}, {2}, {3, 4}};
    for (int g = 0; g < G; ++g) {
        const CModelCalc3D& c = slabs[(size_t)g]->calc;
        EXPECT_EQ(c.m_vRcvInline, ids[(size_t)g]) << g;
        ASSERT_EQ(c.m_vRcvFileId.size(), ids[(size_t)g].size());
        for (size_t j = 0; j < ids[(size_t)g].size(); ++j) {
            EXPECT_EQ(c.m_vRcvCrossline[j], ids[(size_t)g][j] + 100);
            EXPECT_EQ(c.m_vRcvTraceId[j], ids[(size_t)g][j] + 200);
            EXPECT_EQ(c.m_vRcvFileId[j], ids[(size_t)g][j] + 300);
        }
        EXPECT_EQ(c.m_nTracesTotal, 4);
    }
    EXPECT_EQ(slabs[0]->calc.m_vReceivers[0].z, P(4, 3, 5).z);
}

// A receiver that no slab keeps is counted by the leader in one line.
TEST_F(GroupSurvey, LeaderCountsTheReceiversNoSlabKept)
{
    AddSource(P(3, 3, 10), 1);
    AddReceiver(P(3, 4, 12), 1);
    AddReceiver(P(3, 3, 40), 2);  // below the model
    AddReceiver(P(5, 5, 20), 3);
    ::testing::internal::CaptureStdout();
    const std::vector<int> rc = Run();
    const std::string out = ::testing::internal::GetCapturedStdout();
    ASSERT_EQ(rc, std::vector<int>(G, 0)) << out;
    const std::string want = "1 of 3 receivers dropped (no material below them in the model).\n";
    const size_t at = out.find(want);
    ASSERT_NE(at, std::string::npos) << out;
    EXPECT_EQ(out.find(want, at + 1), std::string::npos) << out;  // said once, by the leader
    for (const auto& s : slabs)
        EXPECT_EQ(s->calc.m_nTracesTotal, 2);
}

TEST_F(GroupSurvey, GroupWithoutReceiversFailsOnEveryProcess)
{
    AddSource(P(3, 3, 10), 1);
    AddReceiver(P(3, 3, 40), 1);  // below the model
    EXPECT_EQ(Run(), std::vector<int>(G, (int)RC_EMPTY_INTERSECTION));
}

}  // namespace

namespace {

// A free surface is not applied by a group: the model stays as loaded and
// every process warns that the physics differ from one process.
TEST(GroupFreeSurface, ModelKeptAndEveryProcessWarns)
{
    ModelRank r;
    r.Build(2, 1);
    r.Fill(r.calc.m_pVp, Vp);
    r.calc.m_nSurfType = SURF_FREE;
    const std::vector<float> before(r.calc.m_pVp, r.calc.m_pVp + r.calc.Cells());
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(r.calc.MakeSurface(), 0);
    const std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(std::vector<float>(r.calc.m_pVp, r.calc.m_pVp + r.calc.Cells()), before);
    EXPECT_NE(out.find("free surface is not applied in depth-partitioned runs"), std::string::npos) << out;
}

}  // namespace

namespace {

// Every plane a slab holds, halo planes included, carries the material the
// whole grid has there, also a slab that lies wholly in the border.
class GroupModelLoad : public ModelTest {};

TEST_F(GroupModelLoad, SlabPlanesHoldTheWholeGridsMaterial)
{
    Grid(NX, NY, NZ, B);
    calc.Allocate();
    const std::string vp = ModelFile("vp.sgy", [](int x, int y, int z) { return 2000.0f + 37 * z + 3 * x + y; });
    Capture();
    ASSERT_EQ(calc.LoadModelComponent(0, vp.c_str(), nullptr, calc.m_pVp, calc.m_pDensity), 0);
    EndCapture();
    for (int G : {2, 3}) {
        for (int g = 0; g < G; ++g) {
            ModelRank r;
            r.Build(G, g, METHOD_ELASTIC, kTop);
            ::testing::internal::CaptureStdout();
            ASSERT_EQ(r.calc.LoadModelComponent(0, vp.c_str(), nullptr, r.calc.m_pVp, r.calc.m_pDensity), 0);
            ::testing::internal::GetCapturedStdout();
            for (int z = 0; z < r.calc.m_nNz; ++z)
                for (int y = 0; y < NY; ++y)
                    for (int x = 0; x < NX; ++x)
                        ASSERT_EQ(r.calc.m_pVp[r.calc.Cell(x, y, z)],
                                  calc.m_pVp[calc.Cell(x, y, z + r.calc.m_nZ0Global)])
                            << "group of " << G << ", slab " << g << ", local plane " << z;
        }
    }
}

}  // namespace
