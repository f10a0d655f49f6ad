// The depth-partitioned time loop on the CPU back-end against the same shot
// computed whole by one process: every slab's own planes and every
// receiver's traces must agree to the last bit, since each cell is updated
// with the same arithmetic from the same neighbours.
#include <gtest/gtest.h>

#include <cstring>

#include "engine3d/group_tags.h"
#include "group_fixture.h"
#include "local_comm.h"

namespace {

struct LoopCase {
    const char* name;
    int method;
    int viscoL;
    int G;
    GlobalCell source;
};

GroupShot ShotOf(const LoopCase& lc)
{
    GroupShot s;
    s.method = lc.method;
    s.viscoL = lc.viscoL;
    s.source = lc.source;
    // Receivers in every slab, near the seams as well as deep inside.
    for (int z : {7, 12, 14, 15, 16, 19, 22})
        for (int x : {5, 10, 14})
            s.receivers.push_back({x, 9, z});
    return s;
}

class GroupLoop : public ::testing::TestWithParam<LoopCase> {};

TEST_P(GroupLoop, SlabsEqualTheSingleProcessBitForBit)
{
    const LoopCase& lc = GetParam();
    const GroupShot shot = ShotOf(lc);

    SlabRun whole;
    ASSERT_EQ(whole.Build(shot, 1, 0), 0);
    ASSERT_EQ(whole.calc->Calculate(), 0);

    std::vector<std::unique_ptr<SlabRun>> slabs;
    for (int g = 0; g < lc.G; ++g) {
        slabs.push_back(std::make_unique<SlabRun>());
        ASSERT_EQ(slabs.back()->Build(shot, lc.G, g), 0);
    }
    CLocalCommWorld world(lc.G, std::chrono::seconds(30));
    const std::vector<int> results = world.Run([&](int r, IWorkComm& comm) {
        slabs[(size_t)r]->calc->m_pComm = &comm;
        return slabs[(size_t)r]->calc->Calculate();
    });
    for (int g = 0; g < lc.G; ++g)
        EXPECT_EQ(results[(size_t)g], 0) << "slab " << g;

    // Wavefields: every plane a slab computes for the group.
    const uint64_t plane = (uint64_t)shot.nx * shot.ny;
    const int codes[] = {1, 2, 3, 5, 4, 7, 8, 9, 6};
    const int nCodes = lc.method == METHOD_ACOUSTIC ? 4 : 9;
    for (int g = 0; g < lc.G; ++g) {
        const SlabRun& s = *slabs[(size_t)g];
        for (int k = 0; k < nCodes; ++k)
            for (int zg = s.ownZ0; zg <= s.ownZ1; ++zg) {
                float *a = nullptr, *b = nullptr;
                ASSERT_EQ(whole.calc->GetCalcPlane(codes[k], zg, zg, &a, false), 0);
                ASSERT_EQ(s.calc->GetCalcPlane(codes[k], zg - s.calc->m_nZ0Global, zg, &b, false), 0);
                ASSERT_EQ(std::memcmp(a, b, plane * sizeof(float)), 0)
                    << "component " << codes[k] << ", global plane " << zg << ", slab " << g;
            }
    }

    // Traces: each receiver is recorded by exactly one slab.
    std::vector<int> seen(shot.receivers.size(), 0);
    const uint64_t T = (uint64_t)shot.steps, nAll = shot.receivers.size();
    for (char comp : {'X', 'Y', 'Z', 'C'}) {
        const float* ref = whole.calc->GrabShotgather(comp);
        ASSERT_NE(ref, nullptr);
        for (int g = 0; g < lc.G; ++g) {
            const SlabRun& s = *slabs[(size_t)g];
            const uint64_t n = s.receiverIds.size();
            if (n == 0)
                continue;
            const float* part = s.calc->GrabShotgather(comp);
            ASSERT_NE(part, nullptr);
            for (uint64_t t = 0; t < n; ++t) {
                const int r = s.receiverIds[t];
                ++seen[(size_t)r];
                for (uint64_t i = 0; i < T; ++i)
                    ASSERT_EQ(std::memcmp(&ref[i * nAll + r], &part[i * n + t], sizeof(float)), 0)
                        << comp << " receiver " << r << " sample " << i;
            }
        }
    }
    for (size_t r = 0; r < seen.size(); ++r)
        EXPECT_EQ(seen[r], 4) << "receiver " << r;
    // The shot must have reached the receivers of the lowest slab.
    const float* ref = whole.calc->GrabShotgather('Z');
    float peak = 0;
    for (uint64_t i = 0; i < T * nAll; ++i)
        peak = std::max(peak, std::fabs(ref[i]));
    EXPECT_GT(peak, 0.0f);
}

INSTANTIATE_TEST_SUITE_P(
    Methods, GroupLoop,
    ::testing::Values(LoopCase{"acoustic_2", METHOD_ACOUSTIC, 0, 2, {10, 9, 10}},
                      // the source in the planes both slabs hold
                      LoopCase{"acoustic_seam_2", METHOD_ACOUSTIC, 0, 2, {10, 9, 15}},
                      LoopCase{"elastic_3_seam", METHOD_ELASTIC, 0, 3, {10, 9, 19}},
                      LoopCase{"visco_2", METHOD_ELASTIC, 3, 2, {10, 9, 14}},
                      LoopCase{"ortho_2", METHOD_ORTHORHOMBIC, 0, 2, {10, 9, 12}},
                      LoopCase{"tilted_2_seam", METHOD_ANISOTROPIC, 0, 2, {10, 9, 16}}),
    [](const ::testing::TestParamInfo<LoopCase>& i) { return std::string(i.param.name); });

// Per step each slab sends to each neighbour 3 velocity messages and 1
// (acoustic) or 6 stress messages of nx*ny*h floats.
TEST(GroupLoopCensus, MessagesPerStepAndDirection)
{
    for (int method : {METHOD_ACOUSTIC, METHOD_ELASTIC}) {
        GroupShot shot;
        shot.method = method;
        shot.steps = 7;
        shot.receivers = {{5, 9, 20}};
        const int G = 2;
        std::vector<std::unique_ptr<SlabRun>> slabs;
        for (int g = 0; g < G; ++g) {
            slabs.push_back(std::make_unique<SlabRun>());
            ASSERT_EQ(slabs.back()->Build(shot, G, g), 0);
        }
        CLocalCommWorld world(G, std::chrono::seconds(30));
        const auto results = world.Run([&](int r, IWorkComm& comm) {
            slabs[(size_t)r]->calc->m_pComm = &comm;
            return slabs[(size_t)r]->calc->Calculate();
        });
        ASSERT_EQ(results, std::vector<int>(G, 0));
        const int64_t bytes = (int64_t)shot.nx * shot.ny * 2 * sizeof(float);
        const int64_t perTag = 2 * shot.steps;  // both directions of one seam
        const int lastTag = method == METHOD_ACOUSTIC ? TAG_HALO_TAU : TAG_HALO_TAU + 5;
        for (int tag = 100; tag <= 109; ++tag) {
            const int64_t expected = tag <= lastTag ? perTag : 0;
            EXPECT_EQ(world.SentCount(tag), expected) << "method " << method << " tag " << tag;
            EXPECT_EQ(world.SentBytes(tag), expected * bytes) << "method " << method << " tag " << tag;
        }
    }
}

}  // namespace

// ---- the loop's protocol against a back-end that records its calls ----
#include "engine3d/urgent_probe.h"
#include "recording_calc3d.h"

namespace {

// A recording back-end whose planes live in one array per component. The
// plane request with index failGetAt hands back no buffer.
class CPlaneCalc : public CRecordingCalc3D {
public:
    using CRecordingCalc3D::CRecordingCalc3D;
    std::vector<float> fields;
    int getCalls = 0, failGetAt = -1, freed = 0;
    int GetCalcPlane(int code, int z0, int, float** pp, bool) override
    {
        Record("GetCalcPlane");
        if (getCalls++ == failGetAt) {
            *pp = nullptr;
            return 0;
        }
        const uint64_t plane = (uint64_t)m_nNx * m_nNy;
        fields.resize(plane * m_nNz * 10);
        *pp = fields.data() + plane * ((uint64_t)m_nNz * code + z0);
        return 0;
    }
    int FreeCalcPlane(float** pp) override
    {
        ++freed;
        *pp = nullptr;
        return Record("FreeCalcPlane");
    }
};

struct ProtocolSlab {
    CKelvoAppSettings app;
    CPlaneCalc calc{app};
};

class GroupLoopProtocol : public ::testing::Test {
protected:
    static constexpr int G = 2, kSteps = 5;
    ProtocolSlab slab[G];

    void SetUp() override
    {
        g_pfnUrgentTerminatePending = nullptr;
        for (int g = 0; g < G; ++g) {
            CKelvoAppSettings& a = slab[g].app;
            a.m_strOutputDir = ::testing::TempDir().c_str();
            a.m_nMethod = METHOD_ACOUSTIC;
            a.m_nGroupSize = G;
            a.m_nGroupRank = g;
            a.m_nNode = g;
            a.m_nFirstShot = a.m_nLastShot = 1;
            a.m_dTraceDt = 1.0 / 1024;
            CPlaneCalc& c = slab[g].calc;
            c.m_nShot = 1;
            c.m_nNx = c.m_nNy = 8;
            c.m_nNz = 12;
            c.m_nHalf = 2;
            c.m_dDt = 1.0 / 1024;
            c.m_dTimeEnd = (kSteps - 1) * c.m_dDt;
            c.m_Signal.m_pSamples = new float[3]();
            c.m_Signal.m_nSamples = 3;
        }
        // The source lies in the top slab, the receivers in the bottom one.
        slab[0].calc.m_vSourceCells.push_back(C3DShotPoint(200, 0));
        slab[1].calc.m_vReceiverCells.push_back(300);
    }
    void TearDown() override { g_pfnUrgentTerminatePending = nullptr; }

    std::vector<int> Run(std::chrono::milliseconds limit = std::chrono::seconds(30))
    {
        CLocalCommWorld world(G, limit);
        return world.Run([&](int r, IWorkComm& comm) {
            slab[r].calc.m_pComm = &comm;
            return slab[r].calc.Calculate();
        });
    }
};

TEST_F(GroupLoopProtocol, OnlySlabsWithSourcesApplyAndOnlySlabsWithReceiversRecord)
{
    ASSERT_EQ(Run(), std::vector<int>(G, 0));
    EXPECT_EQ(slab[0].calc.appliedSteps, (std::vector<int>{0, 1, 2}));
    EXPECT_TRUE(slab[1].calc.appliedSteps.empty());
    EXPECT_TRUE(slab[0].calc.Calls("RecordSeismogram").empty());
    // The recording starts at the start time: the state at rest, then one
    // sample a step.
    EXPECT_EQ(slab[1].calc.Calls("RecordSeismogram").size(), (size_t)kSteps + 1);
    // Strip first, then the interior, on the neighbour's side only.
    const auto u0 = slab[0].calc.Calls("PropagateAcoWaveU");
    const auto u1 = slab[1].calc.Calls("PropagateAcoWaveU");
    ASSERT_EQ(u0.size(), (size_t)2 * kSteps);
    ASSERT_EQ(u1.size(), (size_t)2 * kSteps);
    EXPECT_EQ(std::make_pair(u0[0]->z0, u0[0]->z1), std::make_pair(8, 9));
    EXPECT_EQ(std::make_pair(u0[1]->z0, u0[1]->z1), std::make_pair(2, 7));
    EXPECT_EQ(std::make_pair(u1[0]->z0, u1[0]->z1), std::make_pair(2, 3));
    EXPECT_EQ(std::make_pair(u1[1]->z0, u1[1]->z1), std::make_pair(4, 9));
}

TEST_F(GroupLoopProtocol, TiltedHaloIsThreePlanesDeep)
{
    for (auto& s : slab) {
        s.app.m_nMethod = METHOD_ANISOTROPIC;
        s.calc.m_nHalf = 3;
        s.calc.m_nNz = 16;
    }
    CLocalCommWorld world(G, std::chrono::seconds(30));
    const auto results = world.Run([&](int r, IWorkComm& comm) {
        slab[r].calc.m_pComm = &comm;
        return slab[r].calc.Calculate();
    });
    ASSERT_EQ(results, std::vector<int>(G, 0));
    const auto u1 = slab[1].calc.Calls("PropagateAniWaveTau");
    ASSERT_FALSE(u1.empty());
    EXPECT_EQ(std::make_pair(u1[0]->z0, u1[0]->z1), std::make_pair(3, 5));
    EXPECT_EQ(world.SentBytes(108), (int64_t)2 * kSteps * 8 * 8 * 3 * 4);
}

TEST_F(GroupLoopProtocol, MissingPlaneBufferFailsTheStepWithoutPostingAndReleasesBuffers)
{
    slab[1].calc.failGetAt = 17;  // eight requests a step: a velocity buffer of the third step
    const auto results = Run(std::chrono::milliseconds(500));
    EXPECT_NE(results[1], 0);
    EXPECT_NE(results[0], 0);  // its neighbour's exchange failed, it did not hang
    EXPECT_GT(slab[1].calc.freed, 0);
    EXPECT_EQ(slab[1].calc.Calls("RecordSeismogram").size(), 3u);  // at rest, steps 1 and 2
}

TEST_F(GroupLoopProtocol, InstabilityIsNotHiddenByAnotherFailure)
{
    int u = 0, tau = 0;
    slab[0].calc.result = [&](const std::string& op, int) {
        if (op == "PropagateAcoWaveU" && ++u == 3)
            return 1;  // the velocity strip of the second step fails ...
        if (op == "PropagateAcoWaveTau" && ++tau == 4)
            return (int)RC_UNSTABLE;  // ... and its stress interior blows up
        return 0;
    };
    const auto results = Run(std::chrono::milliseconds(500));
    EXPECT_EQ(results[0], RC_UNSTABLE);
}

TEST_F(GroupLoopProtocol, TerminateRequestEndsTheShotAfterItsLastStep)
{
    g_pfnUrgentTerminatePending = [] { return true; };
    EXPECT_EQ(Run(), std::vector<int>(G, (int)RC_URGENT));
    for (auto& s : slab)
        EXPECT_EQ(s.calc.Calls("PropagateAcoWaveTau").size(), (size_t)2 * kSteps);
}

}  // namespace
