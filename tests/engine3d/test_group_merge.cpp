// Results of a group collected on its leader: cube parts stacked level by
// level, gather parts after the leader's own traces, with the failures a
// group must survive without hanging.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "engine3d/group_tags.h"
#include "local_comm.h"
#include "recording_calc3d.h"
#include "seisdata/SdsPC.h"

// A leader's merged cube too large to hold must fail cleanly, also under
// the sanitizer, rather than end the process.
extern "C" const char* __asan_default_options()
{
    return "allocator_may_return_null=1";
}

namespace {

// ---- cube merge ----

struct Rank {
    CKelvoAppSettings app;
};

std::vector<std::unique_ptr<Rank>> MakeGroup(int G)
{
    std::vector<std::unique_ptr<Rank>> ranks;
    for (int g = 0; g < G; ++g) {
        ranks.push_back(std::make_unique<Rank>());
        ranks.back()->app.m_nGroupSize = G;
        ranks.back()->app.m_nGroupRank = g;
        ranks.back()->app.m_nNode = g;
    }
    return ranks;
}

struct MergeCase {
    const char* name;
    std::vector<int> levels;  // per rank; -1: the rank's box has no levels and it has no part
    int merged;               // levels of the merged cube on the leader
};

class CubeMerge : public ::testing::TestWithParam<MergeCase> {};

// Part of rank g: value 1000 g + its own level index, so the merged cube
// shows which rank and level each level came from.
TEST_P(CubeMerge, LeaderStacksThePartsInRankOrder)
{
    const MergeCase& mc = GetParam();
    const int G = (int)mc.levels.size(), nx = 3, ny = 2;
    auto ranks = MakeGroup(G);
    std::vector<std::vector<float>> parts((size_t)G);
    CLocalCommWorld world(G, std::chrono::seconds(10));
    std::vector<int> outLevels((size_t)G, -7);
    float* merged = nullptr;
    const auto results = world.Run([&](int g, IWorkComm& comm) {
        const int L = mc.levels[(size_t)g];
        std::vector<float>& p = parts[(size_t)g];
        for (int l = 0; l < L; ++l)
            p.insert(p.end(), (size_t)nx * ny, 1000.0f * g + l);
        float* out = nullptr;
        const CCubeN box(0, 0, 0, std::max(L, 0) - 1, ny - 1, nx - 1);
        const int rc = CCalc3D::MergeDistributedCube(&ranks[(size_t)g]->app, box, &outLevels[(size_t)g],
                                                     L >= 0 ? p.data() : nullptr, &out, &comm);
        if (g == 0)
            merged = out;
        else
            EXPECT_EQ(out, nullptr);
        return rc;
    });
    EXPECT_EQ(results, std::vector<int>((size_t)G, 0));
    std::unique_ptr<float[]> owned(merged);
    EXPECT_EQ(outLevels[0], mc.merged);
    for (int g = 1; g < G; ++g)
        EXPECT_EQ(outLevels[(size_t)g], 0);
    ASSERT_EQ(merged != nullptr, mc.merged > 0);
    std::vector<float> expected;
    for (int g = 0; g < G && mc.merged > 0; ++g)
        for (int l = 0; l < mc.levels[(size_t)g]; ++l)
            expected.insert(expected.end(), (size_t)nx * ny, 1000.0f * g + l);
    if (merged) {
        EXPECT_EQ(std::vector<float>(merged, merged + (size_t)mc.merged * nx * ny), expected);
    }
    // A rank without a part sends its count and nothing else.
    int64_t parts121 = 0;
    for (int g = 1; g < G; ++g)
        parts121 += mc.levels[(size_t)g] > 0 ? 1 : 0;
    EXPECT_EQ(world.SentCount(TAG_CUBE_SLAB), G - 1);
    EXPECT_EQ(world.SentCount(TAG_CUBE_SLAB + 1), parts121);
}

INSTANTIATE_TEST_SUITE_P(Cases, CubeMerge,
                         ::testing::Values(MergeCase{"three_slabs", {10, 12, 12}, 34},
                                           MergeCase{"members_empty", {10, 0, -1}, 0},
                                           MergeCase{"too_few_levels", {1, 1}, 0},
                                           MergeCase{"middle_missing", {4, -1, 5}, 9},
                                           MergeCase{"leader_without_part", {-1, 3, 2}, 5}),
                         [](const ::testing::TestParamInfo<MergeCase>& i) { return std::string(i.param.name); });

// The leader cannot hold the merged cube: it takes in and drops every part
// (so the members are not left blocked and no message lingers), reports
// -1, and the group's next merge works.
TEST(CubeMergeFailure, LeaderWithoutMemoryDrainsThePartsAndFails)
{
    const int G = 3;
    auto ranks = MakeGroup(G);
    CLocalCommWorld world(G, std::chrono::seconds(10));
    std::vector<float> part(4 * 6, 1.0f);
    const auto results = world.Run([&](int g, IWorkComm& comm) {
        int levels = 0;
        float* out = nullptr;
        // The leader's planes are far too large to hold; the members' are small.
        const CCubeN box = g == 0 ? CCubeN(0, 0, 0, -1, (1 << 20) - 1, (1 << 20) - 1) : CCubeN(0, 0, 0, 3, 1, 2);
        int rc = CCalc3D::MergeDistributedCube(&ranks[(size_t)g]->app, box, &levels, g == 0 ? nullptr : part.data(),
                                               &out, &comm);
        EXPECT_EQ(out, nullptr);
        // A second merge in normal sizes.
        const CCubeN small(0, 0, 0, 3, 1, 2);
        const int again = CCalc3D::MergeDistributedCube(&ranks[(size_t)g]->app, small, &levels, part.data(), &out,
                                                        &comm);
        delete[] out;
        if (g == 0) {
            EXPECT_EQ(levels, 12);
        }
        return rc != 0 ? rc : again;
    });
    EXPECT_EQ(results, (std::vector<int>{-1, 0, 0}));
}

// A process whose box has levels but whose back-end gave no part fails the
// merge on itself and on the leader; no merged cube is made (the others'
// levels would move up in place of its own), and every part sent is taken
// in, so that the group's next merge works.
TEST(CubeMergeFailure, MissingPartFailsTheLeader)
{
    const int G = 3;
    for (int lacking = 0; lacking < G; ++lacking) {
        auto ranks = MakeGroup(G);
        CLocalCommWorld world(G, std::chrono::seconds(10));
        std::vector<float> part(4 * 6, 1.0f);
        int mergedLevels = -1;
        ::testing::internal::CaptureStdout();
        const auto results = world.Run([&](int g, IWorkComm& comm) {
            int levels = 0;
            float* out = nullptr;
            const CCubeN box(0, 0, 0, 3, 1, 2);
            const int rc = CCalc3D::MergeDistributedCube(&ranks[(size_t)g]->app, box, &levels,
                                                         g == lacking ? nullptr : part.data(), &out, &comm);
            EXPECT_EQ(out, nullptr);
            EXPECT_EQ(levels, 0);
            const int again = CCalc3D::MergeDistributedCube(&ranks[(size_t)g]->app, box, &levels, part.data(), &out,
                                                            &comm);
            delete[] out;
            if (g == 0)
                mergedLevels = levels;
            return rc != 0 ? rc : again;
        });
        const std::string out = ::testing::internal::GetCapturedStdout();
        std::vector<int> expected((size_t)G, 0);
        expected[0] = expected[(size_t)lacking] = RC_FAILED;
        EXPECT_EQ(results, expected) << "rank " << lacking << " lacks its part";
        EXPECT_EQ(mergedLevels, 12);
        if (lacking > 0) {
            EXPECT_NE(out.find("Unable to acquire a cube from compute device (Node #" + std::to_string(lacking) + ")"),
                      std::string::npos)
                << out;
        }
    }
}

TEST(CubeMergeFailure, MemberPlaneOfAnotherSizeIsRefused)
{
    const int G = 2;
    auto ranks = MakeGroup(G);
    CLocalCommWorld world(G, std::chrono::seconds(10));
    std::vector<float> part(100, 1.0f);
    const auto results = world.Run([&](int g, IWorkComm& comm) {
        int levels = 0;
        float* out = nullptr;
        const CCubeN box = g == 0 ? CCubeN(0, 0, 0, 3, 1, 2) : CCubeN(0, 0, 0, 3, 2, 2);
        const int rc = CCalc3D::MergeDistributedCube(&ranks[(size_t)g]->app, box, &levels, part.data(), &out, &comm);
        delete[] out;
        return rc;
    });
    EXPECT_EQ(results, (std::vector<int>{-1, 0}));
}

// ---- gather parts ----

class CGatherCalc : public CRecordingCalc3D {
public:
    using CRecordingCalc3D::CRecordingCalc3D;
    std::vector<float> gather;
    bool fail = false;
    float* GrabShotgather(char) override { return fail ? nullptr : gather.data(); }
};

struct GatherRank {
    CKelvoAppSettings app;
    CGatherCalc calc{app};
};

class GroupGather : public ::testing::Test {
protected:
    static constexpr int G = 3, T = 4, kTotal = 5;
    std::vector<std::unique_ptr<GatherRank>> r;
    std::string name;

    void SetUp() override
    {
        name = ::testing::TempDir() + "group_gather_test.sgy";
        std::remove(name.c_str());
        // Leader 2 traces, member 1 none, member 2 three; global trace j
        // carries samples 10 j + s.
        const int counts[G] = {2, 0, 3};
        int first = 0;
        for (int g = 0; g < G; ++g) {
            r.push_back(std::make_unique<GatherRank>());
            CKelvoAppSettings& a = r.back()->app;
            a.m_nGroupSize = G;
            a.m_nGroupRank = g;
            a.m_nNode = g;
            a.m_dTraceDt = 0.004;
            CGatherCalc& c = r.back()->calc;
            c.m_nTracesTotal = kTotal;
            c.m_nTraceLen = T;
            c.m_nShot = 1;
            const int n = counts[g];
            c.gather.assign((size_t)n * T, 0);
            for (int t = 0; t < n; ++t) {
                const int j = first + t;
                c.m_vReceiverCells.push_back((uint64_t)j);
                c.m_vReceivers.push_back(C3DPointR(100.0 * j, 5, 7));
                c.m_vRcvInline.push_back(j + 1);
                c.m_vRcvCrossline.push_back(2 * j + 1);
                c.m_vRcvTraceId.push_back(j);
                c.m_vRcvFileId.push_back(-1);
                for (int s = 0; s < T; ++s)
                    c.gather[(size_t)s * n + t] = 10.0f * j + s;
            }
            first += n;
        }
    }
    std::vector<int> Save()
    {
        CLocalCommWorld world(G, std::chrono::seconds(5));
        return world.Run([&](int g, IWorkComm& comm) {
            r[(size_t)g]->calc.m_pComm = &comm;
            return r[(size_t)g]->calc.SaveShotgather(name.c_str(), 'Z');
        });
    }
};

TEST_F(GroupGather, LeaderWritesItsTracesThenEachMembersInRankOrder)
{
    ASSERT_EQ(Save(), std::vector<int>(G, 0));
    CSdsPC f;
    ASSERT_TRUE(f.OnOpen(name.c_str()));
    ASSERT_EQ(f.m_nTraceCount, kTotal);
    ASSERT_EQ(f.m_nTraceLen, T);
    for (int j = 0; j < kTotal; ++j) {
        float buf[T];
        ASSERT_TRUE(f.GetTrace(j, buf, T));
        for (int s = 0; s < T; ++s)
            EXPECT_EQ(buf[s], 10.0f * j + s) << "trace " << j << " sample " << s;
        SGY_TRACEHEADER h;
        ASSERT_TRUE(f.GetTraceHeader(j, h, 1));
        int inl = 0, tid = 0;
        memcpy(&inl, h.b + 188, 4);
        memcpy(&tid, h.b + 12, 4);
        EXPECT_EQ(inl, j + 1);
        EXPECT_EQ(tid, j);
    }
}

TEST_F(GroupGather, MemberWithoutGatherFailsTheGroupAndNoFileIsWritten)
{
    r[2]->calc.fail = true;
    EXPECT_EQ(Save(), (std::vector<int>{RC_URGENT, 0, RC_URGENT}));
    FILE* fp = std::fopen(name.c_str(), "rb");
    EXPECT_EQ(fp, nullptr);
    if (fp)
        std::fclose(fp);
}

TEST_F(GroupGather, TracesBeyondTheGroupTotalAreDropped)
{
    for (auto& x : r)
        x->calc.m_nTracesTotal = 4;
    ASSERT_EQ(Save(), std::vector<int>(G, 0));
    CSdsPC f;
    ASSERT_TRUE(f.OnOpen(name.c_str()));
    ASSERT_EQ(f.m_nTraceCount, 4);
    float buf[T];
    ASSERT_TRUE(f.GetTrace(3, buf, T));
    EXPECT_EQ(buf[1], 31.0f);
}

}  // namespace
