#pragma once
// Process-wide values shared by every subsystem. The driver sets them once
// MPI has started; until then the process counts as rank 0 of 1.

extern int g_nNode;              // rank in the working communicator
extern int g_nSize;              // size of the working communicator
extern char g_szLogFileName[4096];  // "Kelvo-%d.log" once output starts
