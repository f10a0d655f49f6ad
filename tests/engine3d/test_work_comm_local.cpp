// The in-process working communicator that engine and driver tests use
// keeps the promises of the MPI one, and fails instead of hanging.
#include <gtest/gtest.h>

#include "local_comm.h"
#include "work_comm_contract.h"

namespace {

TEST(LocalComm, KeepsTheWorkingCommunicatorContract)
{
    // Each rank writes only its own element of failures, so the two runs share no slot and both
    // texts can be compared once Run has returned.
    CLocalCommWorld world(2);
    std::vector<std::string> failures(2);
    world.Run([&](int rank, IWorkComm& c) {
        failures[(size_t)rank] = WorkCommContract(c);
        return 0;
    });
    EXPECT_EQ(failures[0], "");
    EXPECT_EQ(failures[1], "");
    // On tag 100 each rank posts one message of four floats, so the world counts 2 messages and,
    // with a 4-byte float, 32 bytes.
    EXPECT_EQ(world.SentCount(100), 2);
    EXPECT_EQ(world.SentBytes(100), 2 * 4 * (int64_t)sizeof(float));
}

TEST(LocalComm, AReceiveThatCannotBeAnsweredFailsAfterTheLimit)
{
    // Nobody sends on tag 30, so Recv and Probe can only end by giving up after 50 ms.
    CLocalCommWorld world(2, std::chrono::milliseconds(50));
    int v = 0;
    EXPECT_NE(world.Endpoint(1).Recv(&v, 1, CommType::Int, 0, 30), 0);
    CommStatus st;
    EXPECT_NE(world.Endpoint(1).Probe(0, 30, &st), 0);
    EXPECT_NE(world.Endpoint(0).Send(&v, 1, CommType::Int, 2, 30), 0);  // no rank 2
}

TEST(LocalComm, MessagesOfOneSourceAndTagArriveInOrder)
{
    CLocalCommWorld world(3);
    auto results = world.Run([](int rank, IWorkComm& c) {
        if (rank > 0) {
            for (int i = 0; i < 50; ++i) {
                const int v = rank * 1000 + i;
                if (c.Send(&v, 1, CommType::Int, 0, 31))
                    return 1;
            }
            return 0;
        }
        // next[r] counts the messages taken from rank r. Sources may interleave: 1000, 2000, 1001
        // passes, but 1001 before 1000 returns 3.
        int next[3] = {0, 0, 0};
        for (int k = 0; k < 100; ++k) {
            int v = -1;
            CommStatus st;
            if (c.Recv(&v, 1, CommType::Int, kCommAnySource, 31, &st))
                return 2;
            if (v != st.source * 1000 + next[st.source]++)
                return 3;
        }
        return 0;
    });
    EXPECT_EQ(results, (std::vector<int>{0, 0, 0}));
}

}  // namespace
