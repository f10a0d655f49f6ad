// Every process reports its start before any shot is handed out: a process
// that could not start stops the others instead of leaving them waiting.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "driver/start_check.h"
#include "driver_fixture.h"
#include "local_comm.h"

namespace {

// Runs in a scratch folder: the messages go to log files.
class StartCheck : public DriverDir {};

TEST_F(StartCheck, OneFailureStopsEveryProcessAndIsNamedWithItsHost)
{
    const struct {
        const char* name;
        std::vector<int> starts;    // each rank's own start result
        std::vector<int> verdicts;  // zero or not, per rank
        std::vector<std::string> named, unnamed;
    } cases[] = {
        {"all started", {0, 0, 0}, {0, 0, 0}, {}, {"could not start"}},
        {"one worker failed", {0, 0, -1}, {1, 1, 1}, {"Error! Node 2 on host 'host-2' could not start (result -1)"},
         {"Node 1 "}},
        {"master failed", {-1, 0, 0}, {1, 1, 1}, {}, {"Error! Node"}},
        {"every process failed", {-1, -1, -1}, {1, 1, 1}, {"Node 1 on host 'host-1'", "Node 2 on host 'host-2'"},
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CLocalCommWorld world((int)c.starts.size(), std::chrono::seconds(5));
        testing::internal::CaptureStdout();
        const std::vector<int> results = world.Run([&](int rank, IWorkComm& comm) {
            const std::string host = "host-" + std::to_string(rank);
            return AgreeOnStart(comm, c.starts[(size_t)rank], host.c_str());
        });
        const std::string out = testing::internal::GetCapturedStdout();
        for (size_t r = 0; r < results.size(); ++r)
            EXPECT_EQ(results[r] != 0, c.verdicts[r] != 0) << "rank " << r << "\n" << out;
        for (const std::string& t : c.named)
            EXPECT_NE(out.find(t), std::string::npos) << out;
        for (const std::string& t : c.unnamed)
            EXPECT_EQ(out.find(t), std::string::npos) << out;
    }
}

// A host name from a peer is text, never a format, and is cut to its field.
TEST_F(StartCheck, HostIsPrintedAsTextAndCut)
{
    CLocalCommWorld world(2, std::chrono::seconds(5));
    const std::string host = "%s%n" + std::string(200, 'h');
    testing::internal::CaptureStdout();
    world.Run([&](int rank, IWorkComm& comm) { return AgreeOnStart(comm, rank == 1 ? 1 : 0, host.c_str()); });
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("on host '%s%n" + std::string(kStartHostLen - 5, 'h') + "' could"), std::string::npos) << out;
}

}  // namespace
