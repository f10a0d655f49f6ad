// Program entry: floating-point mode, string self-test, shot range, MPI
// start-up with the census of active and passive processes, the run, and
// the release or urgent abort of every process.
#include <mpi.h>

#include <xmmintrin.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <time.h>
#include <unistd.h>
#include <vector>

#include "driver/KelvoApp.h"
#include "driver/census.h"
#include "driver/engine_factory.h"
#include "driver/launcher_check.h"
#include "engine3d/urgent_probe.h"
#include "engine3d/urgent_probe_mpi.h"
#include "engine3d/work_comm_mpi.h"
#include "foundation/CString.h"
#include "foundation/process_globals.h"

namespace {

enum { TAG_PPN = 19, TAG_HOST = 20, TAG_RELEASE = 40 };
const int kHostLen = 80;

MPI_Comm MPI_COMM_MT = MPI_COMM_WORLD;
MPI_Group MPI_GROUP_WORLD;
MPI_Group MPI_GROUP_MT;
int g_die = 1;

void SleepSeconds(int s)
{
    struct timespec ts = {s, 0};
    nanosleep(&ts, nullptr);
}

// A passive process waits for release (tag 40) or kill (tag 41).
int PassiveLoop()
{
    for (;;) {
        int flag = 0;
        MPI_Status st;
        MPI_Iprobe(0, TAG_RELEASE, MPI_COMM_WORLD, &flag, &st);
        if (flag) {
            int v = 0;
            MPI_Recv(&v, 1, MPI_INT, 0, TAG_RELEASE, MPI_COMM_WORLD, &st);
            MPI_Barrier(MPI_COMM_WORLD);
            MPI_Finalize();
            return 0;
        }
        MPI_Iprobe(0, TAG_DIE, MPI_COMM_WORLD, &flag, &st);
        if (flag) {
            MPI_Finalize();
            return -1;
        }
        SleepSeconds(2);
    }
}

// Rank 0 collects every rank's host and figure and broadcasts the active
// list; every rank returns it.
std::vector<int> RunCensus(int rank, int size, const char* host, int figure, const CPrescan& scan, int processors)
{
    if (rank != 0) {
        char name[kHostLen] = {0};
        snprintf(name, sizeof(name), "%s", host);
        MPI_Send(name, kHostLen, MPI_CHAR, 0, TAG_HOST, MPI_COMM_WORLD);
        MPI_Send(&figure, 1, MPI_INT, 0, TAG_PPN, MPI_COMM_WORLD);
    }
    std::vector<int> list;
    int count = 0;
    if (rank == 0) {
        printf("...Assuming %d threads per process, %d threads per node, %d processes per node\n", scan.nThreads,
               processors, figure);
        fflush(stdout);
        std::vector<std::string> hosts((size_t)size);
        std::vector<int> figures((size_t)size, 0);
        for (int r = 1; r < size; ++r) {
            char name[kHostLen + 1] = {0};
            MPI_Status st;
            MPI_Recv(name, kHostLen, MPI_CHAR, r, TAG_HOST, MPI_COMM_WORLD, &st);
            name[kHostLen] = 0;  // a peer's text need not be terminated
            name[kHostLen - 1] = 0;
            hosts[(size_t)r] = name;
            MPI_Recv(&figures[(size_t)r], 1, MPI_INT, r, TAG_PPN, MPI_COMM_WORLD, &st);
        }
        list = CensusActiveRanks(hosts, figures);
        size_t k = 1;
        for (int r = 1; r < size; ++r) {
            const bool on = k < list.size() && list[k] == r;
            if (on)
                ++k;
            printf("--Node: rank %d, %s, %s\n", r, hosts[(size_t)r].c_str(), on ? "Active" : "Passive");
            fflush(stdout);
        }
        count = (int)list.size();
    }
    MPI_Bcast(&count, 1, MPI_INT, 0, MPI_COMM_WORLD);
    if (count < 1 || count > size)
        MPI_Abort(MPI_COMM_WORLD, -1);
    list.resize((size_t)count);
    MPI_Bcast(list.data(), count, MPI_INT, 0, MPI_COMM_WORLD);
    return list;
}

// The host name of every working rank, in working-rank order.
std::vector<std::string> WorkingHosts(const char* host, int size)
{
    char mine[kHostLen] = {0};
    snprintf(mine, sizeof(mine), "%s", host);
    std::vector<char> all((size_t)size * kHostLen, 0);
    MPI_Allgather(mine, kHostLen, MPI_CHAR, all.data(), kHostLen, MPI_CHAR, MPI_COMM_MT);
    std::vector<std::string> hosts;
    for (int r = 0; r < size; ++r) {
        const char* name = &all[(size_t)r * kHostLen];
        hosts.emplace_back(name, strnlen(name, kHostLen));
    }
    return hosts;
}

// Before MPI starts: under the other implementation's launcher MPI_Init
// would make each process a run of its own. True (after the message) then.
bool StartedByForeignLauncher()
{
#if defined(OPEN_MPI)
    const MpiFlavour built = MpiFlavour::OpenMpi;
#else
    const MpiFlavour built = MpiFlavour::Mpich;
#endif
#ifndef KELVO_MPIRUN_NAME
#define KELVO_MPIRUN_NAME "mpirun"
#endif
    std::string launcherError;
    if (ForeignLauncher(built, KELVO_MPIRUN_NAME, [](const char* n) -> const char* { return getenv(n); },
                        launcherError)) {
        fputs(launcherError.c_str(), stdout);
        fflush(stdout);
        return true;
    }
    return false;
}

// The working communicator MPI_COMM_MT: every rank, or, when the task asks
// for a census, only the active ranks (active lists them). False on a
// passive rank.
bool FormWorkingRanks(int rank, int size, const char* host, int& census, std::vector<int>& active)
{
    const int processors = (int)sysconf(_SC_NPROCESSORS_ONLN);
    FILE* task = fopen("runtask.ini", "r");
    const CPrescan scan = PrescanTask(task, processors, CensusGpuCount);
    if (task)
        fclose(task);

    // Nodes may differ in their processor count: rank 0's decision holds.
    census = CensusNeeded(processors, size, scan) ? 1 : 0;
    if (size > 1)
        MPI_Bcast(&census, 1, MPI_INT, 0, MPI_COMM_WORLD);
    if (!census) {
        MPI_COMM_MT = MPI_COMM_WORLD;
        g_nNode = rank;
        g_nSize = size;
        return true;
    }
    const int figure = ProcessesPerNode(scan, processors);
    active = RunCensus(rank, size, host, figure, scan, processors);
    MPI_Comm_group(MPI_COMM_WORLD, &MPI_GROUP_WORLD);
    MPI_Group_incl(MPI_GROUP_WORLD, (int)active.size(), active.data(), &MPI_GROUP_MT);
    MPI_Comm_create(MPI_COMM_WORLD, MPI_GROUP_MT, &MPI_COMM_MT);
    int newRank = MPI_UNDEFINED;
    MPI_Group_rank(MPI_GROUP_MT, &newRank);
    if (newRank == MPI_UNDEFINED)
        return false;
    int newSize = 1;
    MPI_Group_size(MPI_GROUP_MT, &newSize);
    g_nNode = newRank;
    g_nSize = newSize;
    printf("Active process #%d has new rank #%d!\n", rank, newRank);
    return true;
}

// Rank 0 after an urgent stop: every other rank is told to die, then the
// whole run is aborted.
void AbortEveryRank(int size, int result)
{
    std::vector<MPI_Request> requests((size_t)(size > 1 ? size - 1 : 0));
    for (int r = 1; r < size; ++r)
        MPI_Isend(&g_die, 1, MPI_INT, r, TAG_DIE, MPI_COMM_WORLD, &requests[(size_t)(r - 1)]);
    printf("The program has finised with result %d.\n", result);
    fflush(stdout);
    SleepSeconds(10);
    MPI_Abort(MPI_COMM_WORLD, -1000);
}

// Rank 0 releases every rank that the census left passive.
void ReleasePassiveRanks(int size, const std::vector<int>& active)
{
    int one = 1;
    size_t k = 0;
    for (int r = 0; r < size; ++r) {
        if (k < active.size() && active[k] == r) {
            ++k;
            continue;
        }
        MPI_Send(&one, 1, MPI_INT, r, TAG_RELEASE, MPI_COMM_WORLD);
    }
}

}  // namespace

int main(int argc, char** argv)
{
    _mm_setcsr(_mm_getcsr() | 0x8040);
    if (!CString_SelfTest())
        return 1;
    if (StartedByForeignLauncher())
        return 1;

    int first = 0, last = 0;
    if (argc >= 4) {
        first = atoi(argv[2]);
        last = atoi(argv[3]);
    }

    MPI_Init(&argc, &argv);
    int rank = 0, size = 1;
    MPI_Comm_rank(MPI_COMM_WORLD, &rank);
    MPI_Comm_size(MPI_COMM_WORLD, &size);

    char host[kHostLen] = {0};
    if (gethostname(host, kHostLen - 1) != 0)
        host[0] = 0;
    host[kHostLen - 1] = 0;

    int census = 0;
    std::vector<int> active;
    if (!FormWorkingRanks(rank, size, host, census, active))
        return PassiveLoop();
    // GPU builds choose a worker's device by its place among the working
    // processes of its own host.
    if (BuildHasGpuBackend() && g_nSize > 1)
        m_job.m_nWorkerOnHost = WorkerIndexOnHost(WorkingHosts(host, g_nSize), g_nNode);
    InstallUrgentProbe();
    InstallWorkCommMPI((int64_t)MPI_Comm_c2f(MPI_COMM_MT));

    int result = 0;
    try {
        result = kelvo_run(first, last);
    } catch (...) {
        printf("An exception has been raiesd!\n");
        result = 200;
    }
    fflush(stdout);

    if (rank == 0 && result == -1000)
        AbortEveryRank(size, result);
    if (rank == 0 && census)
        ReleasePassiveRanks(size, active);
    // The final line comes before the barrier: once the other processes
    // pass it they may exit with a failure status, and Open MPI's launcher
    // then ends rank 0 before it could print.
    if (rank == 0) {
        printf("The program has finised with result %d.\n", result);
        fflush(stdout);
    }
    MPI_Barrier(MPI_COMM_WORLD);
    MPI_Finalize();
    return result;
}
