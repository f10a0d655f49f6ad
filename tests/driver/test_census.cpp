// The start-up census: pre-scan of the task file and the choice of active
// ranks per host.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "driver/census.h"
#include "driver/launcher_check.h"

namespace {

// Feeds the start-up decisions with plain values, so that one test process can play many hosts and
// launchers. Scan passes a task text through PrescanTask, and ProcessesPerNode then turns the
// resulting CPrescan and the processor count into a process figure. Host tables are vectors
// indexed by rank, from which CensusActiveRanks picks the ranks to keep and WorkerIndexOnHost
// finds a rank's place. ForeignLauncher gets its environment through a lookup function, so the
// variables around the test itself play no part.
CPrescan Scan(const std::string& text, int processors)
{
    FILE* f = tmpfile();
    fputs(text.c_str(), f);
    // The writes leave the position at the end of the file, and a stream open for update must be
    // repositioned before it is read after a write.
    rewind(f);
    // The pre-scan prints its findings. The capture keeps them out of the test log and must be
    // ended before the next call, as GoogleTest allows one stdout capture at a time.
    testing::internal::CaptureStdout();
    const CPrescan s = PrescanTask(f, processors);
    testing::internal::GetCapturedStdout();
    fclose(f);
    return s;
}

TEST(Census, Prescan)
{
    // A thread figure counts only after an [optimization], [MPI] or [GPU] header. [modeling]
    // neither arms the reading nor ends it. A figure below 1 or not below the processor count is
    // dropped, which leaves one thread per processor.
    const struct {
        const char* name;
        std::string text;
        // With no GPUs counted, perNode is processors divided by threads: 8 / 4 = 2, 8 / 2 = 4,
        // and 8 / 8 = 1 when no figure was taken.
        int processors, threads, perNode;
        bool skip;
    } cases[] = {
        {"no task file values", "", 8, 8, 1, false},
        {"threads per process 4 of 8", "[optimization]\nthreads per process = 4\n", 8, 4, 2, false},
        {"value not below the processor count", "[optimization]\nthreads per process = 8\n", 8, 8, 1, false},
        {"value below 1", "[optimization]\nthreads per process = 0\n", 8, 8, 1, false},
        {"key before any armed section is not read", "[modeling]\nthreads per process = 2\n[MPI]\n", 8, 8, 1, false},
        {"armed by [MPI] and stays armed", "[MPI]\n[modeling]\nthreads per process = 2\n", 8, 2, 4, false},
        {"skip flag", "[MPI]\nSkip Device Count Detection = 1\n", 8, 8, 1, true},
        {"byte-order mark before the first section", "\xEF\xBB\xBF[MPI]\nSkip Device Count Detection = 1\n", 8, 8, 1,
         true},
        {"byte-order mark only at the start", "[MPI]\n\xEF\xBB\xBFSkip Device Count Detection = 1\n", 8, 8, 1, false},
        {"Use CUDA is ignored without the GPU back-end", "[GPU]\nUse CUDA = 1\nthreads per process = 2\n", 8, 2, 4,
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const CPrescan s = Scan(c.text, c.processors);
        EXPECT_EQ(s.nThreads, c.threads);
        EXPECT_EQ(s.bSkipCensus, c.skip);
        EXPECT_EQ(ProcessesPerNode(s, c.processors), c.perNode);
    }
}

TEST(Census, WhenItRuns)
{
    // The two differ in the skip flag alone, so the last expectation below shows the effect of
    // that flag and nothing else.
    const CPrescan plain = {8, 0, false}, skip = {8, 0, true};
    EXPECT_TRUE(CensusNeeded(8, 3, plain));
    EXPECT_FALSE(CensusNeeded(1, 3, plain));  // one online processor
    EXPECT_FALSE(CensusNeeded(8, 1, plain));  // one process
    EXPECT_FALSE(CensusNeeded(8, 3, skip));
}

TEST(Census, ActiveRanks)
{
    // Two 8-processor hosts with 8 processes each, 4 threads per process:
    // 2 active ranks above 0 per host, rank 0 not counted.
    std::vector<std::string> hosts(16);
    // Starts at 1 so that rank 0 keeps an empty host name: alpha gets ranks 1 to 7 and beta ranks
    // 8 to 15.
    for (int r = 1; r < 16; ++r)
        hosts[(size_t)r] = r < 8 ? "alpha" : "beta";
    // The second argument holds one process figure per rank, here 8 processors / 4 threads = 2.
    // Rank 0 is in the result without using up a place on either host.
    EXPECT_EQ(CensusActiveRanks(hosts, std::vector<int>(16, 2)), (std::vector<int>{0, 1, 2, 8, 9}));

    // One process per node keeps the first rank above 0 on every host.
    EXPECT_EQ(CensusActiveRanks(hosts, std::vector<int>(16, 1)), (std::vector<int>{0, 1, 8}));

    // Interleaved hosts: the first ranks of each host in rank order.
    const std::vector<std::string> mixed = {"", "a", "b", "a", "b", "a", "b"};
    // Host a has ranks 1, 3, 5 and host b has 2, 4, 6. Two from each gives 1, 3 and 2, 4, returned
    // in ascending order, and ranks 5 and 6 drop out.
    EXPECT_EQ(CensusActiveRanks(mixed, std::vector<int>(7, 2)), (std::vector<int>{0, 1, 2, 3, 4}));

    // A lone process.
    EXPECT_EQ(CensusActiveRanks({""}, {1}), (std::vector<int>{0}));
}

}  // namespace

// The place of a working rank among the ranks above 0 of its own host.
TEST(Census, WorkerIndexOnHost)
{
    // Rank 0 shares host a here but is not counted, so ranks 1, 3, 5 get 0, 1, 2 there, and ranks
    // 2, 4 get 0, 1 on b.
    const std::vector<std::string> hosts = {"a", "a", "b", "a", "b", "a"};
    const int expected[] = {-1, 0, 0, 1, 1, 2};
    for (int r = 0; r < (int)hosts.size(); ++r)
        EXPECT_EQ(WorkerIndexOnHost(hosts, r), expected[r]) << r;
    // Rank 6 is one past the end of the table. It gives -1 like rank 0 does, so a caller cannot
    // tell the two apart by the result.
    EXPECT_EQ(WorkerIndexOnHost(hosts, 6), -1);
    EXPECT_EQ(WorkerIndexOnHost({}, 1), -1);
}
namespace {

// The program refuses the other implementation's launcher, and only that.
TEST(Census, ForeignLauncher)
{
    using Env = std::vector<std::pair<const char*, const char*>>;
    const Env openmpiRank0 = {{"OMPI_COMM_WORLD_SIZE", "2"}, {"OMPI_COMM_WORLD_RANK", "0"}, {"PMIX_RANK", "0"}};
    // Every rank has to learn that the launcher is foreign, but only rank 0 gets the text, so a
    // run of many processes prints it once.
    const Env openmpiRank1 = {{"OMPI_COMM_WORLD_SIZE", "2"}, {"OMPI_COMM_WORLD_RANK", "1"}, {"PMIX_RANK", "1"}};
    const Env hydraRank0 = {{"HYDI_CONTROL_FD", "7"}, {"PMI_RANK", "0"}, {"PMI_SIZE", "2"}, {"PMI_FD", "6"}};
    // Shares its PMI variables with Hydra and PMIX_RANK with Open MPI, so none of these alone may
    // mark a launcher as foreign.
    const Env batchPmi = {{"PMI_RANK", "0"}, {"PMI_SIZE", "2"}, {"PMI_FD", "6"}, {"PMIX_RANK", "0"}};
    const struct {
        const char* name;
        MpiFlavour built;
        Env env;
        bool foreign;
        const char* message;  // expected part of the message, "" for none
    } cases[] = {
        {"MPICH build under Open MPI", MpiFlavour::Mpich, openmpiRank0, true,
         "built against MPICH but was started by Open MPI's mpirun"},
        {"its other ranks stay silent", MpiFlavour::Mpich, openmpiRank1, true, ""},
        {"Open MPI build under Hydra", MpiFlavour::OpenMpi, hydraRank0, true,
         "built against Open MPI but was started by MPICH's mpirun"},
        {"own launchers", MpiFlavour::OpenMpi, openmpiRank0, false, ""},
        {"own launchers", MpiFlavour::Mpich, hydraRank0, false, ""},
        {"started without a launcher", MpiFlavour::Mpich, {}, false, ""},
        {"batch system PMI", MpiFlavour::OpenMpi, batchPmi, false, ""},
        {"batch system PMI", MpiFlavour::Mpich, batchPmi, false, ""},
    };
    for (const auto& c : cases) {
        // Answers as getenv does, with a null pointer for an unset name. The returned values are
        // string literals, so they stay valid after the call.
        const EnvLookup lookup = [&](const char* name) -> const char* {
            for (const auto& kv : c.env)
                if (std::string(kv.first) == name)
                    return kv.second;
            return nullptr;
        };
        // Fresh for each row, so that text from an earlier row cannot satisfy or spoil the checks
        // below.
        std::string message;
        EXPECT_EQ(ForeignLauncher(c.built, "mpirun.right", lookup, message), c.foreign) << c.name;
        if (*c.message) {
            EXPECT_NE(message.find(c.message), std::string::npos) << c.name << ": " << message;
            // The launcher name passed in must be quoted in the message, since it tells the user
            // what to start instead.
            EXPECT_NE(message.find("mpirun.right"), std::string::npos) << c.name << ": " << message;
        } else {
            EXPECT_EQ(message, "") << c.name;
        }
    }
}

}  // namespace
