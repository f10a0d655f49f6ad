// Master and worker scheduling: the group arithmetic as tables, and the
// message loops with ranks as threads (a lost message fails after the
// world's time limit instead of hanging the test).
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <map>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>

#include "driver/scheduling.h"
#include "foundation/console.h"
#include "driver_fixture.h"
#include "local_comm.h"

namespace {

TEST(GroupForming, MemoryArithmetic)
{
    const struct {
        const char* name;
        double needed, found;
        int limit, configured;
        double available;
        int size;
    } cases[] = {
        {"a shot needs more than 90 % of a node", 25000, 16384, 0, 0, 14745.6, 2},
        {"memory limit replaces the node's memory", 25000, 16384, 1000, 0, 1000, 26},
        {"a shot that fits", 1000, 16384, 0, 0, 14745.6, 1},
        {"needed exactly the available memory", 900, 1000, 0, 0, 900, 1},
        {"no estimate at all", 0, 0, 0, 0, 0, 1},
        {"nothing available: no division", 500, 0, 0, 0, 0, 1},
        {"configured size wins", 25000, 16384, 0, 5, 14745.6, 5},
        {"configured size without any estimate", 0, 0, 0, 3, 0, 3},
        {"absurd ratio is clamped, not overflowed", 1e12, 1e-300, 0, 0, 0.9e-300, INT_MAX},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const double available = GroupAvailableMB(c.found, c.limit);
        EXPECT_DOUBLE_EQ(available, c.available);
        EXPECT_EQ(GroupSizeFor(c.needed, available, c.configured), c.size);
    }
}

TEST(GroupForming, PrintedMemoryFigures)
{
    // The worked case: 25000 MB needed, 14745.6 MB available, groups of 2.
    const struct {
        double mb;
        bool shown;
        long long rounded;
    } cases[] = {
        {25000, true, 25010}, {14745.6, true, 14750}, {12500, true, 12510}, {100, true, 110},
        {99.9, false, 0},     {0, false, 0},          {1e30, true, LLONG_MAX / 10 * 10},
    };
    for (const auto& c : cases) {
        long long rounded = -1;
        EXPECT_EQ(RoundedMemoryMB(c.mb, &rounded), c.shown) << c.mb;
        if (c.shown) {
            EXPECT_EQ(rounded, c.rounded) << c.mb;
        }
    }
}

TEST(GroupForming, PartitionTable)
{
    using Rows = std::vector<std::vector<int>>;  // rank, group, size, rank in group
    const struct {
        int workers, size;
        Rows rows;
    } cases[] = {
        {7, 3, {{1, 1, 3, 0}, {2, 1, 3, 1}, {3, 1, 3, 2}, {4, 2, 4, 0}, {5, 2, 4, 1}, {6, 2, 4, 2}, {7, 2, 4, 3}}},
        {4, 1, {{1, 1, 1, 0}, {2, 2, 1, 0}, {3, 3, 1, 0}, {4, 4, 1, 0}}},
        {4, 2, {{1, 1, 2, 0}, {2, 1, 2, 1}, {3, 2, 2, 0}, {4, 2, 2, 1}}},
        {3, 3, {{1, 1, 3, 0}, {2, 1, 3, 1}, {3, 1, 3, 2}}},
        {5, 4, {{1, 1, 5, 0}, {2, 1, 5, 1}, {3, 1, 5, 2}, {4, 1, 5, 3}, {5, 1, 5, 4}}},
        {2, 3, {}},  // more per group than workers
        {4, 0, {}},
    };
    for (const auto& c : cases) {
        Rows got;
        for (const GroupRow& r : PartitionWorkers(c.workers, c.size))
            got.push_back({r.rank, r.group, r.size, r.rankInGroup});
        EXPECT_EQ(got, c.rows) << c.workers << " workers, groups of " << c.size;
    }
}

// Scheduling tests print through the console, whose log goes to the
// working directory: each runs in a fresh one.
class Scheduling : public DriverDir {};

TEST_F(Scheduling, ConfiguredGroupSizeMustLieBelowTheProcessCount)
{
    const struct {
        const char* value;
        int size;
    } cases[] = {{"2", 2}, {"4", 4}, {"5", 0}, {"9", 0}, {"0", 0}, {"-3", 0}};
    for (const auto& c : cases) {
        WriteText("runtask.ini", BasicTask("", std::string("[MPI]\nGroup Size = ") + c.value + "\n"));
        CKelvoApp app;
        app.m_nSize = 5;
        testing::internal::CaptureStdout();
        const int rc = app.ReadTask("runtask.ini");
        testing::internal::GetCapturedStdout();
        EXPECT_EQ(rc, 0);
        EXPECT_EQ(app.m_nGroupSize, c.size) << "Group Size = " << c.value;
    }
}

// The probe takes every tenth of the survey's own shots in the range, so
// that ids with gaps are never probed where no shot is.
TEST(GroupForming, ProbedShots)
{
    std::vector<int> ordinal;
    for (int n = 1; n <= 25; ++n)
        ordinal.push_back(n);
    std::vector<int> ids;
    for (int n = 0; n < 12; ++n)
        ids.push_back(3 + 7 * n);  // 3, 10, ..., 80
    const struct {
        const char* name;
        std::vector<int> numbers;
        int first, last;
        std::vector<int> probed;
    } cases[] = {
        {"ordinal numbers", ordinal, 1, 25, {1, 11, 21}},
        {"ordinal from a later start", ordinal, 5, 25, {5, 15, 25}},
        {"ids with gaps", {1, 5, 12}, 1, 12, {1}},
        {"every tenth id, not every tenth number", ids, 3, 80, {3, 73}},
        {"ids from within the range", ids, 11, 80, {17}},
        {"nothing in the range", {1, 5, 12}, 6, 11, {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ProbedShots(c.numbers, c.first, c.last), c.probed) << c.name;
}

TEST(MasterProgress, LineText)
{
    const struct {
        int total, done, shot, node;
        long seconds;
        const char* text;
    } cases[] = {
        {10, 3, 7, 2, 3725, ".. 30% (shot #7 on node #2) - 3 of 10.   1:02:05 elapsed. \n"},
        {10, 10, 10, 4, 59, ".. 100% (shot #10 on node #4) - 10 of 10.   0:00:59 elapsed. \n"},
        {3, 1, 1, 1, 0, ".. 33% (shot #1 on node #1) - 1 of 3.   0:00:00 elapsed. \n"},
        {2, 3, 0, 1, 0, ".. The end. - 3 of 2.   0:00:00 elapsed. \n"},  // no shot named
        {5, 0, 4, 0, 0, ".. 0% - 0 of 5.   0:00:00 elapsed. \n"},         // no node named
        {0, 0, 1, 1, 0, "(shot #1 on node #1) - 0 of 0.   0:00:00 elapsed. \n"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(PercentMasterText(c.total, c.done, c.shot, c.node, c.seconds), c.text);
}

// A negative count restarts the clock of the elapsed time; any other count
// leaves it.
TEST_F(Scheduling, MasterProgressRestartsTheClockOnANegativeCount)
{
    const time_t saved = strt;
    const time_t hourAgo = time(nullptr) - 3600;
    strt = hourAgo;
    testing::internal::CaptureStdout();
    u_Percent_master(10, 3, 0, 0);
    EXPECT_EQ(strt, hourAgo);
    const time_t before = time(nullptr);
    u_Percent_master(10, -1, 0, 0);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_GE(strt, before);
    EXPECT_NE(out.find(".. 30% - 3 of 10.   1:00:0"), std::string::npos) << out;
    EXPECT_NE(out.find("- -1 of 10.   0:00:0"), std::string::npos) << out;
    strt = saved;
}

// A world of one master and workers: the master schedules rows over shots
// first..last; every worker runs WorkerLoop with the shot body given.
struct Outcome {
    std::vector<int> results;                   // per rank
    std::map<int, std::vector<int>> computed;   // rank -> shots it ran
    std::string out;                            // console text
};

// The world of the running RunWorld, so that a shot body can wait for the
// results other workers have sent and the order of events does not depend
// on how fast the threads happen to run.
const CLocalCommWorld* g_pWorld = nullptr;

// Waits until n results (failures included) have been sent to the master.
void WaitForResults(int64_t n)
{
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (g_pWorld && g_pWorld->SentCount(TAG_RESULT) < n && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

Outcome RunWorld(int workers, const std::vector<GroupRow>& rows, int first, int last,
                 const std::function<int(int rank, int shot)>& body,
                 std::chrono::milliseconds limit = std::chrono::seconds(5))
{
    CLocalCommWorld world(workers + 1, limit);
    g_pWorld = &world;
    Outcome o;
    std::mutex lock;
    testing::internal::CaptureStdout();
    o.results = world.Run([&](int rank, IWorkComm& comm) {
        if (rank == 0) {
            if (SendGroups(comm, rows) != 0)
                return 999;
            return ScheduleShots(comm, rows, first, last, false);
        }
        int size = 0, inGroup = 0;
        try {
            return WorkerLoop(comm, false, &size, &inGroup, [&](int shot) {
                {
                    std::lock_guard<std::mutex> g(lock);
                    o.computed[rank].push_back(shot);
                }
                return body(rank, shot);
            });
        } catch (const std::exception&) {
            return 200;
        }
    });
    o.out = testing::internal::GetCapturedStdout();
    g_pWorld = nullptr;
    return o;
}

TEST_F(Scheduling, FourWorkersTenShots)
{
    // Rank 1 stays on its first shot until the others have computed every
    // other one (however slow the machine), so later shots go to whichever
    // reports first.
    std::atomic<int> others{0};
    const Outcome o = RunWorld(4, PartitionWorkers(4, 1), 1, 10, [&](int rank, int) {
        if (rank != 1) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            ++others;
            return 0;
        }
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (others < 9 && std::chrono::steady_clock::now() < limit)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return 0;
    });
    EXPECT_EQ(o.results, (std::vector<int>{0, 0, 0, 0, 0})) << o.out;
    std::multiset<int> all;
    for (int rank = 1; rank <= 4; ++rank) {
        ASSERT_FALSE(o.computed.at(rank).empty());
        EXPECT_EQ(o.computed.at(rank)[0], rank);  // first four in rank order
        all.insert(o.computed.at(rank).begin(), o.computed.at(rank).end());
    }
    EXPECT_EQ(all, (std::multiset<int>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));
    EXPECT_EQ(o.computed.at(1).size(), 1u);
    EXPECT_NE(o.out.find("- 10 of 10. "), std::string::npos) << o.out;
    EXPECT_NE(o.out.find("Received to calculate shot #10!"), std::string::npos);
}

TEST_F(Scheduling, SurplusWorkersStopInReverseOrder)
{
    const Outcome o = RunWorld(5, PartitionWorkers(5, 1), 7, 8, [](int, int) { return 0; });
    EXPECT_EQ(o.results, (std::vector<int>{0, 0, 0, 0, 0, 0})) << o.out;
    EXPECT_EQ(o.computed.at(1), std::vector<int>{7});
    EXPECT_EQ(o.computed.at(2), std::vector<int>{8});
    EXPECT_EQ(o.computed.size(), 2u);
    const size_t w5 = o.out.find("Worker 5 - nothing to do!\n"), w4 = o.out.find("Worker 4 - nothing to do!\n"),
                 w3 = o.out.find("Worker 3 - nothing to do!\n");
    ASSERT_NE(w3, std::string::npos) << o.out;
    EXPECT_LT(w5, w4);
    EXPECT_LT(w4, w3);
    EXPECT_EQ(o.out.find("Worker 2 - nothing"), std::string::npos);
}

TEST_F(Scheduling, WorkerFailureCollectsTheRunningShots)
{
    // Shot 2 fails while shots 1 and 3 still run; no further shot is
    // handed out and every worker leaves its loop.
    const Outcome o = RunWorld(3, PartitionWorkers(3, 1), 1, 10, [](int, int shot) {
        if (shot == 2)
            return -5;
        WaitForResults(1);
        return 0;
    });
    EXPECT_EQ(o.results, (std::vector<int>{-2, 0, -1, 0})) << o.out;
    EXPECT_EQ(o.computed.at(1), std::vector<int>{1});
    EXPECT_EQ(o.computed.at(3), std::vector<int>{3});
    // The workers are threads sharing stdout: their lines may fall between
    // the master's two.
    EXPECT_NE(o.out.find("Error occurred on node 2! Simulation failed!\n"), std::string::npos) << o.out;
    EXPECT_NE(o.out.find("Node 2 was computing shot #2.\n"), std::string::npos) << o.out;
}

TEST_F(Scheduling, FailuresWhileDrainingAreReported)
{
    const Outcome o = RunWorld(3, PartitionWorkers(3, 1), 1, 3, [](int, int shot) {
        if (shot != 1)
            WaitForResults(1);
        return shot == 3 ? 0 : -7;
    });
    EXPECT_EQ(o.results, (std::vector<int>{-2, -1, -1, 0})) << o.out;
    EXPECT_NE(o.out.find("Error occurred on node 1! Simulation failed!"), std::string::npos) << o.out;
    // The workers are threads sharing stdout: their lines may fall between
    // the master's two.
    EXPECT_NE(o.out.find("Also an error occurred on process 2! Simulation failed!\n"), std::string::npos) << o.out;
    EXPECT_NE(o.out.find("Node 2 was computing shot #2.\n"), std::string::npos) << o.out;
}

TEST_F(Scheduling, AnExceptionInAShotIsReportedBeforeTheWorkerEnds)
{
    const Outcome o = RunWorld(2, PartitionWorkers(2, 1), 1, 4, [](int, int shot) -> int {
        if (shot == 1)
            throw std::runtime_error("shot body");
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        return 0;
    });
    EXPECT_EQ(o.results, (std::vector<int>{-2, 200, 0})) << o.out;
}

TEST_F(Scheduling, GroupsForwardShotsAndAFailureEndsTheMasterAtOnce)
{
    // Groups {1, 2} and {3, 4, 5}: members compute the shots of their
    // leader; a member's failure in shot 2 makes the master return -1000
    // (the program then aborts every process; here the others run into
    // the time limit).
    const Outcome o = RunWorld(
        5, PartitionWorkers(5, 2), 1, 2,
        [](int rank, int shot) {
            if (rank == 4 && shot == 2)
                return -9;
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            return 0;
        },
        std::chrono::milliseconds(1000));
    EXPECT_EQ(o.results[0], -1000) << o.out;
    EXPECT_EQ(o.results[4], -1);
    EXPECT_EQ(o.computed.at(1), std::vector<int>{1});
    EXPECT_EQ(o.computed.at(2), std::vector<int>{1});
    for (int rank : {3, 4, 5})
        EXPECT_EQ(o.computed.at(rank), std::vector<int>{2}) << rank;
    // The workers are threads sharing stdout: their lines may fall between
    // the master's two.
    EXPECT_NE(o.out.find("Error occurred on node 4! Simulation failed!\n"), std::string::npos) << o.out;
    EXPECT_NE(o.out.find("Node 4 was computing shot #2.\n"), std::string::npos) << o.out;
    EXPECT_NE(o.out.find("I'm a Group Leader. My group's size is 3 (Nodes from #3 to #5)."), std::string::npos);
    EXPECT_NE(o.out.find("I'm a Group Slave #2 (of 2). My boss's node is #3."), std::string::npos);
}

TEST_F(Scheduling, GroupsOfSurplusAreNamedAsGroups)
{
    const Outcome o = RunWorld(4, PartitionWorkers(4, 2), 1, 1, [](int, int) { return 0; });
    EXPECT_EQ(o.results, (std::vector<int>{0, 0, 0, 0, 0})) << o.out;
    EXPECT_NE(o.out.find("Group 2 - nothing to do!"), std::string::npos) << o.out;
    EXPECT_EQ(o.computed.count(3), 0u);
    EXPECT_EQ(o.computed.at(2), std::vector<int>{1});
}

// The master's side scripted: a worker's first messages.
std::vector<int> ScriptedMaster(int workers, const std::function<void(IWorkComm&)>& master, int* shotsComputed)
{
    CLocalCommWorld world(workers + 1, std::chrono::milliseconds(1000));
    testing::internal::CaptureStdout();
    std::atomic<int> computed{0};
    std::vector<int> r = world.Run([&](int rank, IWorkComm& comm) {
        if (rank == 0) {
            master(comm);
            return 0;
        }
        int size = 0, inGroup = 0;
        return WorkerLoop(comm, false, &size, &inGroup, [&](int) { return ++computed, 0; });
    });
    testing::internal::GetCapturedStdout();
    *shotsComputed = computed;
    return r;
}

TEST_F(Scheduling, WorkersGiveUpOnAGiveUpOrAnImpossibleGroup)
{
    const struct {
        const char* name;
        int group[2];
    } cases[] = {
        {"give up", {-1, -1}},
        {"group reaching past the last worker", {3, 0}},
        {"rank in group not below the size", {2, 2}},
        {"leader before rank 1", {2, 1}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        int computed = 0;
        // Rank 1 of two workers gets the case's group; rank 2 is given up.
        const std::vector<int> r = ScriptedMaster(
            2,
            [&](IWorkComm& comm) {
                comm.Send(c.group, 2, CommType::Int, 1, TAG_GROUP);
                const int stop[2] = {-1, -1};
                comm.Send(stop, 2, CommType::Int, 2, TAG_GROUP);
            },
            &computed);
        EXPECT_EQ(r[1], -1);
        EXPECT_EQ(r[2], -1);
        EXPECT_EQ(computed, 0);
    }
    // SendGiveUp reaches every worker.
    int computed = 0;
    const std::vector<int> r = ScriptedMaster(3, [](IWorkComm& comm) { SendGiveUp(comm, 3); }, &computed);
    EXPECT_EQ(r, (std::vector<int>{0, -1, -1, -1}));
}

TEST_F(Scheduling, AnUnexpectedResultEndsTheRunInsteadOfMiscounting)
{
    const struct {
        const char* name;
        int source;   // the rank that answers
        int offset;   // added to the shot it received
    } cases[] = {
        {"another shot's number", 1, 5},
        {"a result from a member", 2, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CLocalCommWorld world(3, std::chrono::milliseconds(1000));
        const std::vector<GroupRow> rows = PartitionWorkers(2, 2);
        testing::internal::CaptureStdout();
        const std::vector<int> r = world.Run([&](int rank, IWorkComm& comm) {
            if (rank == 0) {
                SendGroups(comm, rows);
                return ScheduleShots(comm, rows, 1, 3, false);
            }
            int group[2], shot = 0;
            comm.Recv(group, 2, CommType::Int, 0, TAG_GROUP);
            comm.Recv(&shot, 1, CommType::Int, rank == 1 ? 0 : 1, TAG_JOB);
            if (rank == 1) {
                comm.Send(&shot, 1, CommType::Int, 2, TAG_JOB);
            }
            if (rank == c.source) {
                const int value = shot + c.offset;
                comm.Send(&value, 1, CommType::Int, 0, TAG_RESULT);
            }
            return 0;
        });
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(r[0], -1000) << out;
        EXPECT_NE(out.find("Error! Unexpected result"), std::string::npos) << out;
    }
}

TEST_F(Scheduling, ALostWorkerEndsTheMasterAfterTheLimit)
{
    // A worker that never answers: the master's receive fails (with MPI the
    // abort that follows ends every process) instead of waiting for ever.
    CLocalCommWorld world(2, std::chrono::milliseconds(300));
    const std::vector<GroupRow> rows = PartitionWorkers(1, 1);
    testing::internal::CaptureStdout();
    const std::vector<int> r = world.Run([&](int rank, IWorkComm& comm) {
        if (rank == 0) {
            SendGroups(comm, rows);
            return ScheduleShots(comm, rows, 1, 2, false);
        }
        return 0;
    });
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(r[0], -1000);
    EXPECT_NE(out.find("Error! Message exchange with the workers failed."), std::string::npos) << out;
}

}  // namespace
