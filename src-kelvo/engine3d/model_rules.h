#pragma once
// Model cubes that cannot be what they claim, refused when a model is
// loaded; shared by the 3D and the 1D engines.
#include <cstdint>

class CSdsPC;

// A cell of material (a P velocity above 0) needs a density above 0: with
// none (0, negative or NaN) it would carry neither modulus nor buoyancy and
// stand in the model as a hole that records nothing.
inline bool LacksDensity(float vp, float rho) { return vp > 0 && !(rho > 0); }

// The refusal of a density model file with count cells of material that
// lack a density: prints it and returns RC_FILE_OPEN; 0 when count is 0.
int RefuseCellsWithoutDensity(const char* szFile, uint64_t count);

// The refusal of a model cube opened into file that gives no sample
// interval anywhere (its depth step would be a stand-in of 1 unit): prints
// it and returns RC_FILE_OPEN; 0 for a cube with an interval.
int RefuseModelWithoutStep(const CSdsPC& file);
