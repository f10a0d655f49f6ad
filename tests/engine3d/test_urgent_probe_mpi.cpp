// The urgent terminate probe against a real MPI run of one process.
#include <gtest/gtest.h>
#include <mpi.h>

#include "engine3d/urgent_probe.h"
#include "engine3d/urgent_probe_mpi.h"

namespace {

TEST(UrgentProbe, SeesOnlyAPendingTag41FromRank0)
{
    InstallUrgentProbe();
    EXPECT_FALSE(IsUrgentTerminatePending());

    // Another tag is not the terminate message.
    int other = 7;
    MPI_Request req;
    MPI_Isend(&other, 1, MPI_INT, 0, TAG_DIE + 1, MPI_COMM_WORLD, &req);
    EXPECT_FALSE(IsUrgentTerminatePending());

    int die = 1;
    MPI_Request reqDie;
    MPI_Isend(&die, 1, MPI_INT, 0, TAG_DIE, MPI_COMM_WORLD, &reqDie);
    EXPECT_TRUE(IsUrgentTerminatePending());
    // The probe does not receive it: still pending.
    EXPECT_TRUE(IsUrgentTerminatePending());

    int got = 0;
    MPI_Recv(&got, 1, MPI_INT, 0, TAG_DIE, MPI_COMM_WORLD, MPI_STATUS_IGNORE);
    int gotOther = 0;
    MPI_Recv(&gotOther, 1, MPI_INT, 0, TAG_DIE + 1, MPI_COMM_WORLD, MPI_STATUS_IGNORE);
    MPI_Wait(&req, MPI_STATUS_IGNORE);
    MPI_Wait(&reqDie, MPI_STATUS_IGNORE);
    EXPECT_EQ(got, 1);
    EXPECT_EQ(gotOther, 7);
    EXPECT_FALSE(IsUrgentTerminatePending());
    g_pfnUrgentTerminatePending = nullptr;
}

}  // namespace

int main(int argc, char** argv)
{
    MPI_Init(&argc, &argv);
    ::testing::InitGoogleTest(&argc, argv);
    const int rc = RUN_ALL_TESTS();
    MPI_Finalize();
    return rc;
}
