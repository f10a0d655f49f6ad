/*
 * Answers the engine's poll without blocking; the message stays queued, so later polls see it too.
 */
#include "engine3d/urgent_probe_mpi.h"

#include <mpi.h>

#include "engine3d/urgent_probe.h"

bool UrgentTerminatePendingMPI()
{
    int flag = 0;
    MPI_Status status;
    MPI_Iprobe(0, TAG_DIE, MPI_COMM_WORLD, &flag, &status);
    return flag != 0;
}

void InstallUrgentProbe()
{
    g_pfnUrgentTerminatePending = &UrgentTerminatePendingMPI;
}
