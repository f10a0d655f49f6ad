// Runs under mpirun with several ranks: each rank prints through the console
// family with its standard output redirected to a file, then rank 0 checks
// that only it wrote to the console (with the "{0}: " prefix) and that every
// rank's own log holds its messages without colour codes.

#include <mpi.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <unistd.h>

#include "foundation/console.h"
#include "foundation/process_globals.h"
#include "scratch_dir.h"

namespace
{
std::string read_file(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

int failures = 0;

void expect(bool ok, const std::string& what)
{
    if (!ok) {
        fprintf(stderr, "console_mpi_test: FAILED: %s\n", what.c_str());
        ++failures;
    }
}

std::string rank_messages(int rank)
{
    return "hello from " + std::to_string(rank) + "\n" + "error on " + std::to_string(rank) + "\n" +
           "done %s\n";
}
}  // namespace

int main(int argc, char** argv)
{
    MPI_Init(&argc, &argv);
    MPI_Comm_rank(MPI_COMM_WORLD, &g_nNode);
    MPI_Comm_size(MPI_COMM_WORLD, &g_nSize);

    // A fresh directory shared by the ranks, made by rank 0.
    std::unique_ptr<kelvo_test::ScratchDir> scratch;
    char dir[4096] = "";
    if (g_nNode == 0) {
        scratch.reset(new kelvo_test::ScratchDir("kelvo-mpi-"));
        if (!scratch->Made() || scratch->path().size() >= sizeof(dir)) {
            perror("mkdtemp");
            MPI_Abort(MPI_COMM_WORLD, 2);
        }
        snprintf(dir, sizeof(dir), "%s", scratch->path().c_str());
    }
    MPI_Bcast(dir, sizeof(dir), MPI_CHAR, 0, MPI_COMM_WORLD);
    if (chdir(dir) != 0) {
        perror("chdir");
        MPI_Abort(MPI_COMM_WORLD, 2);
    }

    // Each rank's console goes to its own file; every rank pretends to be on
    // a terminal, so only rank 0 may write colour sequences.
    const std::string consoleName = "console-" + std::to_string(g_nNode) + ".txt";
    fflush(stdout);
    if (!freopen(consoleName.c_str(), "w", stdout)) {
        perror("freopen");
        MPI_Abort(MPI_COMM_WORLD, 2);
    }
    g_IsTerminal = 1;

    u_Print("hello from %d\n", g_nNode);
    u_Error("error on %d\n", g_nNode);
    u_Print("%s\n", "done %s");
    fflush(stdout);

    MPI_Barrier(MPI_COMM_WORLD);

    if (g_nNode == 0) {
        const std::string esc(1, 27);
        expect(read_file("console-0.txt") == "{0}: hello from 0\n" + esc + "[1;31m{0}: error on 0\n" +
                                                 esc + "[0m{0}: done %s\n",
               "rank 0 console: [" + read_file("console-0.txt") + "]");
        for (int r = 0; r < g_nSize; ++r) {
            if (r > 0)
                expect(read_file("console-" + std::to_string(r) + ".txt").empty(),
                       "rank " + std::to_string(r) + " wrote to the console");
            const std::string logName = "Kelvo-" + std::to_string(r) + ".log";
            expect(access(logName.c_str(), F_OK) == 0, logName + " missing");
            const std::string log = read_file(logName);
            expect(log == rank_messages(r), logName + " holds [" + log + "]");
            expect(log.find('\x1b') == std::string::npos, logName + " has colour codes");
        }
        if (failures == 0) {
            if (!scratch->Remove()) fprintf(stderr, "could not remove %s\n", dir);
        } else {
            scratch->Keep();
            fprintf(stderr, "console_mpi_test: files left in %s\n", dir);
        }
    }

    MPI_Bcast(&failures, 1, MPI_INT, 0, MPI_COMM_WORLD);
    MPI_Finalize();
    return failures == 0 ? 0 : 1;
}
