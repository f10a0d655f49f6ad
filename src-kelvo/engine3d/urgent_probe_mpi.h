#pragma once
// The MPI side of the urgent terminate probe (library kelvo_engine3d_mpi).

// MPI_Iprobe for tag 41 from world rank 0; MPI must be running.
bool UrgentTerminatePendingMPI();

// Points g_pfnUrgentTerminatePending at UrgentTerminatePendingMPI.
void InstallUrgentProbe();
