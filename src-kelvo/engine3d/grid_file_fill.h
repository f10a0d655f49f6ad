#pragma once
// Adding a [z][y][x] cube into a grid file that was created zero-filled and
// opened for update: one trace per (x, y) column, line by line along y.

class CSdsPC;

// Prints the progress messages of the grid writers; false when a trace
// cannot be written back (the file is left as written so far).
bool AddCubeToGridFile(CSdsPC& file, const char* szName, const float* pCube, int nx, int ny, int nz);
