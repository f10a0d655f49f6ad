// The GPU start-up of a GPU build over emulated devices: device choice by
// rank, the checks that stop the run, the fall-backs to the CPU, and the
// task reading and census that depend on it.
#include <cstdio>
#include <functional>

#include "CUDA/gpu_query_emul.h"
#include "driver/census.h"
#include "driver/engine_factory.h"
#include "driver_fixture.h"
#include "engine3d/CCalc3D.h"

namespace {

CEmulatedNode Node(int devices)
{
    CEmulatedNode n = DefaultEmulatedNode();
    n.devices.clear();
    for (int i = 0; i < devices; ++i)
        n.devices.push_back({"Board " + std::to_string(i), 7, 5});
    return n;
}

struct StartCase {
    const char* name;
    CEmulatedNode node;
    int device, rank, size, workerOnHost;
    int result;
    bool useCuda;
    int selected;         // device the process selected (-1: none)
    const char* output;   // expected in the console text
    const char* absent;   // must not appear ("" none)
};

class GpuStartup : public ::testing::Test {
protected:
    void TearDown() override { EmulatedGpuNode(DefaultEmulatedNode()); }
};

TEST_F(GpuStartup, Table)
{
    CEmulatedNode oldRuntime = Node(1);
    oldRuntime.runtimeVersion = 3020;
    oldRuntime.driverVersion = 4000;
    CEmulatedNode oldDriver = Node(1);
    oldDriver.driverVersion = 3000;
    CEmulatedNode lowCapability = Node(1);
    lowCapability.devices[0] = {"Old Board", 1, 3};
    CEmulatedNode badTest = Node(1);
    badTest.kernelFails = true;
    CEmulatedNode noDriver = Node(0);
    noDriver.countError = 35;
    CEmulatedNode refusing = Node(2);
    refusing.setDeviceError = 2;
    CEmulatedNode broken = Node(2);
    broken.throwOnCount = true;

    const std::vector<StartCase> cases = {
        // Three processes on a node with two GPUs: the master keeps device
        // 0, the workers take 0 and 1.
        {"rank 0 of 3", Node(2), 0, 0, 3, -1, 0, true, 0, "CUDA: Using GPU Device #0: Board 0\n", ""},
        {"rank 1 of 3", Node(2), 0, 1, 3, 0, 0, true, 0, "CUDA: Using GPU Device #0: Board 0\n", ""},
        {"rank 2 of 3", Node(2), 0, 2, 3, 1, 0, true, 1, "CUDA: Using GPU Device #1: Board 1\n", ""},
        {"rank 2 of 3, host table unknown", Node(2), 0, 2, 3, -1, 0, true, 1, "Device #1", ""},
        // Ranks placed on two hosts in turn: rank 3 is the second worker of
        // its host and takes that host's second GPU.
        {"second worker of its host", Node(2), 0, 3, 5, 1, 0, true, 1, "Device #1", ""},
        {"Device 1 everywhere", Node(2), 1, 2, 3, 1, 0, true, 1, "Device #1", ""},
        {"one process keeps device 0", Node(2), 0, 0, 1, -1, 0, true, 0,
         "CUDA: Found 2 GPU cards! Using module version 1.8.0 (2017-09-05)...\n", ""},
        {"device out of range", Node(2), 2, 0, 1, -1, 1, false, -1,
         "CUDA: Requested device #2 is out of range. CUDA devices available in range 0..1.\n", "Using GPU"},
        {"negative device", Node(2), -1, 0, 1, -1, 1, false, -1, "Requested device #-1 is out of range", ""},
        {"device cannot be selected", refusing, 1, 0, 1, -1, 1, false, -1,
         "CUDA: FAILED to acquire GPU CUDA device #1 (error 2)!\nDETAILS: Error 2: cudaErrorMemoryAllocation:\n",
         "Using GPU"},
        {"old runtime warns and goes on", oldRuntime, 0, 0, 1, -1, 0, true, 0,
         "CUDA: Runtime version 3.2 is too old! Minimum 4.0 is required. Continue at your own risk.\n",
         "Runtime version 3.2 - OK"},
        {"old driver warns and goes on", oldDriver, 0, 0, 1, -1, 0, true, 0,
         "CUDA: Driver version 3.0 is too old!", "Driver version 3.0 - OK"},
        {"capability below the minimum stops", lowCapability, 0, 0, 1, -1, 1, true, 0,
         "CUDA: GPU compute capability 1.3 is not supported! Minimum 2.0 required.\n", "Driver version"},
        {"failing self-test stops", badTest, 0, 0, 1, -1, 1, false, 0,
         "CUDA: Failed to run a test calculation! Possible causes:\n      1. NVidia CUDA driver is not "
         "installed.\n      2. The GPU card is not CUDA 2.0 computation compatible.\n",
         "Test calculation on GPU - OK"},
        {"no device falls back to the CPU", Node(0), 0, 0, 1, -1, 0, false, -1,
         "CUDA: disabled, 0 GPU cards found (no device is present)", "Found"},
        {"no driver falls back with the runtime's reason", noDriver, 0, 0, 1, -1, 0, false, -1,
         "(the installed driver is older than the runtime)", "Found"},
        {"exception falls back to the CPU", broken, 0, 0, 1, -1, 0, false, -1,
         "CUDA: Error initializing CUDA environment! Continue using CPU...\n", "Found"},
    };
    for (const StartCase& c : cases) {
        SCOPED_TRACE(c.name);
        EmulatedGpuNode(c.node);
        CKelvoApp app;
        app.m_bUseCUDA = true;
        app.m_nDevice = c.device;
        app.m_nNode = c.rank;
        app.m_nSize = c.size;
        app.m_nWorkerOnHost = c.workerOnHost;
        testing::internal::CaptureStdout();
        const int rc = app.InitGPU();
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(rc, c.result);
        EXPECT_EQ(app.m_bUseCUDA, c.useCuda);
        EXPECT_EQ(EmulatedSelectedDevice(), c.selected);
        if (c.selected >= 0) {
            EXPECT_EQ(app.m_nDevice, c.selected);
        }
        EXPECT_NE(out.find(c.output), std::string::npos) << out;
        if (*c.absent) {
            EXPECT_EQ(out.find(c.absent), std::string::npos) << out;
        }
        if (c.result == 0 && c.useCuda) {
            EXPECT_NE(out.find("CUDA: Test calculation on GPU - OK\n"), std::string::npos) << out;
        }
    }
}

class GpuTaskReading : public DriverDir {
protected:
    void TearDown() override
    {
        EmulatedGpuNode(DefaultEmulatedNode());
        DriverDir::TearDown();
    }
};

// What "Use CUDA" does to the task reading: the GPU kept (no thread figure,
// the GPU node line, GpuMemoryGB read), the CPU fall-back (thread figure,
// GpuMemoryGB left unread), a stop (-1), and the key left alone when off.
TEST_F(GpuTaskReading, UseCuda)
{
    const std::string gpu = "[GPU]\nUse CUDA = 1\nDevice = 0\n";
    const struct {
        const char* name;
        int devices;
        std::string task;
        int result;
        bool useCuda;
        const char* output;
        const char* absent;
    } cases[] = {
        {"GPU kept", 1, BasicTask("GpuMemoryGB = 4\n", gpu), 0, true,
         "  Single process uses GPU CUDA device.\n", "CPU: Threads"},
        {"no GPU: CPU fall-back", 0, BasicTask("GpuMemoryGB = 4\n", gpu), 0, false, "CPU: Threads = 2\n",
         "uses GPU"},
        {"device out of range stops", 1, BasicTask("", "[GPU]\nUse CUDA = 1\nDevice = 3\n"), -1, false,
         "out of range", "CPU: Threads"},
        {"Use CUDA off", 1, BasicTask("", "[GPU]\nUse CUDA = 0\n"), 0, false, "CPU: Threads = 2\n", "CUDA:"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EmulatedGpuNode(Node(c.devices));
        WriteText("runtask.ini", c.task);
        CKelvoApp app;
        app.m_nSize = 1;
        testing::internal::CaptureStdout();
        const int rc = app.ReadTask("runtask.ini");
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(rc, c.result) << out;
        EXPECT_EQ(app.m_bUseCUDA, c.useCuda);
        EXPECT_NE(out.find(c.output), std::string::npos) << out;
        EXPECT_EQ(out.find(c.absent), std::string::npos) << out;
        if (c.result == 0) {
            EXPECT_NE(app.m_pCalc3D, nullptr);
            EXPECT_EQ(app.m_nGpuMemoryGB, c.useCuda ? 4 : 0);
            // The pre-scan has read the thread figure, on the GPU too.
            EXPECT_EQ(out.find("Redundant variable: [optimization]"), std::string::npos) << out;
            // Only the GpuMemoryGB of a CPU fall-back is left unread.
            if (c.task.find("GpuMemoryGB") != std::string::npos) {
                EXPECT_EQ(out.find("Redundant variable: [modeling], GpuMemoryGB") != std::string::npos, !c.useCuda)
                    << out;
            }
        }
    }
}

// In a GPU build "Use CUDA" makes the node's GPUs the process figure, and
// a thread figure after it is not taken.
TEST(GpuCensus, PrescanCountsGpus)
{
    const struct {
        const char* name;
        int devices;
        const char* text;
        int gpus, threads, perNode;
        const char* output;
    } cases[] = {
        {"two GPUs, threads after", 2, "[GPU]\nUse CUDA = 1\nthreads per process = 2\n", 2, 8, 2,
         "...2 GPUs per node\n"},
        {"threads before", 2, "[optimization]\nthreads per process = 2\n[GPU]\nUse CUDA = 1\n", 2, 2, 2,
         "...2 nodes per process\n...2 GPUs per node\n"},
        {"no GPU", 0, "[GPU]\nUse CUDA = 1\nthreads per process = 4\n", 0, 4, 2, "...4 nodes per process\n"},
        {"Use CUDA off", 2, "[GPU]\nUse CUDA = 0\n", 0, 8, 1, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EmulatedGpuNode(Node(c.devices));
        FILE* f = tmpfile();
        fputs(c.text, f);
        rewind(f);
        testing::internal::CaptureStdout();
        const CPrescan s = PrescanTask(f, 8, CensusGpuCount);
        const std::string out = testing::internal::GetCapturedStdout();
        fclose(f);
        EXPECT_EQ(s.nGPUs, c.gpus);
        EXPECT_EQ(s.nThreads, c.threads);
        EXPECT_EQ(ProcessesPerNode(s, 8), c.perNode);
        EXPECT_EQ(out, c.output);
    }
    EmulatedGpuNode(DefaultEmulatedNode());
}

}  // namespace
