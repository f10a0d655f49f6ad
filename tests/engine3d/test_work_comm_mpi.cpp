// The MPI working communicator under mpirun with two processes.
#include <mpi.h>

#include <cstdio>
#include <vector>

#include "engine3d/work_comm_mpi.h"
#include "work_comm_contract.h"

int main(int argc, char** argv)
{
    MPI_Init(&argc, &argv);
    InstallWorkCommMPI((int64_t)MPI_Comm_c2f(MPI_COMM_WORLD));
    IWorkComm* c = GetWorkComm();
    std::string failure = c ? WorkCommContract(*c) : std::string("not installed");
    // Counts beyond an int are refused, never cut.
    std::vector<char> none;
    // The low 32 bits of 1 << 32 are all zero, so a count cut to an int would become 0 and an
    // empty message would go out as a success.
    if (failure.empty() && c->Send(none.data(), (int64_t)1 << 32, CommType::Byte, 1 - c->Rank(), 9) == 0)
        failure = "oversized count sent";
    int bad = failure.empty() ? 0 : 1, anyBad = 0;
    // Taking the maximum gives both processes the same exit code, so a failure on one rank fails
    // the whole run.
    MPI_Allreduce(&bad, &anyBad, 1, MPI_INT, MPI_MAX, MPI_COMM_WORLD);
    if (bad)
        printf("rank %d: %s\n", c ? c->Rank() : -1, failure.c_str());
    else
        printf("rank %d: contract kept\n", c->Rank());
    MPI_Finalize();
    return anyBad;
}
