#pragma once
// The urgent terminate message: rank 0 sends tag 41 on the world
// communicator when a run must be aborted. The engine polls for it through
// this pointer, so that the engine itself stays free of MPI. The MPI
// library (urgent_probe_mpi.h) installs the real probe once MPI runs; while
// the pointer is null nothing is ever pending.

enum { TAG_DIE = 41 };

extern bool (*g_pfnUrgentTerminatePending)();

// True when an urgent terminate message is pending (it is not received).
bool IsUrgentTerminatePending();
