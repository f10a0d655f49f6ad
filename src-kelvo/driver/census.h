#pragma once
// The start-up census: how many processes each node should run, and which
// world ranks are active. Pure functions; main does the message passing.

#include <cstdio>
#include <string>
#include <vector>

// The pre-scan of the task file, before any MPI group exists.
struct CPrescan {
    int nThreads;      // threads per process (starts at the processor count)
    int nGPUs;         // GPU count (stays 0 in builds without the GPU back-end)
    bool bSkipCensus;  // [MPI] Skip Device Count Detection
};

// Reads "threads per process" and "Skip Device Count Detection" from the
// lines that follow the first [optimization], [GPU] or [MPI] line. Prints
// "...%d nodes per process\n" when the thread figure is taken. countGpus is
// the GPU builds' device count: with it, "Use CUDA" of at least 1 makes the
// node's GPUs the process figure; without it (null) the key is ignored.
CPrescan PrescanTask(FILE* f, int processors, int (*countGpus)() = nullptr);

// Processes per node: the GPU count when there are GPUs, else
// processors / threads, at least 1.
int ProcessesPerNode(const CPrescan& scan, int processors);

// Whether the census runs at all.
bool CensusNeeded(int processors, int worldSize, const CPrescan& scan);

// One entry per world rank (entry 0 is rank 0): host name and the figure
// that rank reported. On every host the first `figure` ranks above 0 stay
// active; rank 0 is always active and not counted. Returns the active world
// ranks in ascending order, 0 first.
std::vector<int> CensusActiveRanks(const std::vector<std::string>& hosts, const std::vector<int>& figures);

// The index of working rank `rank` among the working ranks above 0 that
// share its host (hosts: one name per working rank); -1 for rank 0 or a
// rank outside the table. GPU builds choose a worker's device by it.
int WorkerIndexOnHost(const std::vector<std::string>& hosts, int rank);
