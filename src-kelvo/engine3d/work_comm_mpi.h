#pragma once
// The MPI side of the working communicator (library kelvo_engine3d_mpi).
// The communicator is passed as its C handle converted to an integer, so
// that this header needs no mpi.h.
#include <cstdint>

#include "engine3d/work_comm.h"

// Makes an MPI implementation on the given communicator (MPI_Comm as
// returned by MPI_Comm_c2f) and installs it as the working communicator.
// Errors on the communicator are returned to the caller instead of aborting.
void InstallWorkCommMPI(int64_t commFortranHandle);
