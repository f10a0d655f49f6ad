/*
 * Reads from the task file the thread, GPU and skip settings that fix how many processes a node
 * runs, then thins out the ranks accordingly. The scan result feeds both ProcessesPerNode and
 * CensusNeeded, and the process figures come back with the host names as input to
 * CensusActiveRanks. The host tables are indexed by rank, and entry 0 is left out of the counting
 * on its host.
 */
#include "driver/census.h"

#include <cstdlib>
#include <cstring>

namespace {

bool BeginsWith(const char* text, const char* prefix)
{
    return strncmp(text, prefix, strlen(prefix)) == 0;
}

// The value after the first '=', leading codes 1..32 skipped, at most 127
// characters, as atoi reads it.
int ValueOf(const char* line)
{
    // The caller must have checked that the line holds a '=', since the result of strchr is used
    // untested.
    const char* eq = strchr(line, '=');
    const char* v = eq + 1;
    while (*v >= 1 && (unsigned char)*v <= 32)
        ++v;
    char buf[128];
    strncpy(buf, v, sizeof(buf) - 1);
    buf[sizeof(buf) - 1] = 0;
    return atoi(buf);
}

}  // namespace

CPrescan PrescanTask(FILE* f, int processors, int (*countGpus)())
{
    CPrescan scan = {processors, 0, false};
    if (!f)
        return scan;
    bool armed = false;
    char line[254];
    bool first = true;
    while (fgets(line, sizeof(line), f)) {
        // A UTF-8 byte-order mark that starts the file is no part of its line.
        if (first && BeginsWith(line, "\xEF\xBB\xBF"))
            memmove(line, line + 3, strlen(line + 3) + 1);
        first = false;
        if (BeginsWith(line, "[optimization]") || BeginsWith(line, "[GPU]") || BeginsWith(line, "[MPI]"))
            armed = true;
        if (!armed || !strchr(line, '='))
            continue;
        if (BeginsWith(line, "threads per process")) {
            const int v = ValueOf(line);
            // A thread figure can only lower the current one, so of several lines the smallest
            // positive value holds. Once GPUs are counted, later thread lines are ignored.
            if (scan.nGPUs == 0 && v > 0 && v < scan.nThreads) {
                scan.nThreads = v;
                printf("...%d nodes per process\n", v);
            }
        } else if (BeginsWith(line, "Skip Device Count Detection")) {
            scan.bSkipCensus = ValueOf(line) != 0;
        } else if (BeginsWith(line, "Use CUDA") && countGpus) {
            if (ValueOf(line) >= 1) {
                scan.nGPUs = countGpus();
                if (scan.nGPUs > 0) {
                    printf("...%d GPUs per node\n", scan.nGPUs);
                    fflush(stdout);
                }
            }
        }
    }
    return scan;
}

int ProcessesPerNode(const CPrescan& scan, int processors)
{
    if (scan.nGPUs > 0)
        return scan.nGPUs;
    // 32 processors with 8 threads give 4 processes; 4 processors with 8 threads give 0, which is
    // raised to 1.
    const int n = scan.nThreads > 0 ? processors / scan.nThreads : processors;
    return n < 1 ? 1 : n;
}

bool CensusNeeded(int processors, int worldSize, const CPrescan& scan)
{
    return processors > 1 && worldSize > 1 && !scan.bSkipCensus;
}

std::vector<int> CensusActiveRanks(const std::vector<std::string>& hosts, const std::vector<int>& figures)
{
    const size_t n = hosts.size() < figures.size() ? hosts.size() : figures.size();
    std::vector<bool> active(n, true);
    for (size_t i = 1; i < n; ++i) {
        if (!active[i])
            continue;
        // Each still active rank applies its own figure to its whole host, so a smaller figure
        // from a later active rank cuts further. Hosts A, A, A, B with figure 1 each: rank 1 keeps
        // itself and drops rank 2, rank 3 is alone on B, and the list is 0, 1, 3.
        int left = figures[i];
        for (size_t j = 1; j < n; ++j) {
            if (hosts[j] != hosts[i])
                continue;
            if (left > 0)
                --left;
            else
                active[j] = false;
        }
    }
    std::vector<int> list;
    for (size_t r = 0; r < n; ++r)
        if (r == 0 || active[r])
            list.push_back((int)r);
    return list;
}

int WorkerIndexOnHost(const std::vector<std::string>& hosts, int rank)
{
    if (rank <= 0 || rank >= (int)hosts.size())
        return -1;
    int index = 0;
    // Hosts A, A, B, A and rank 3: only rank 1 matches, so the index is 1.
    for (int r = 1; r < rank; ++r)
        if (hosts[(size_t)r] == hosts[(size_t)rank])
            ++index;
    return index;
}
