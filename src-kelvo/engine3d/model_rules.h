#pragma once
// The rules the 3D and the 1D engines share for model cubes: opening one,
// the cubes refused when a model is loaded, and the quality damping.
#include <cmath>
#include <cstdint>

class CSdsPC;

// The quality factors that damp: below kMinDampedQ (0 included, the air and
// the cells a Q cube leaves out) and above kMaxDampedQ a cell is not damped.
constexpr float kMinDampedQ = 3;
constexpr float kMaxDampedQ = 10000;

// The per-step factor of a cell's stress for quality factor Q, time step dt
// and the wavelet's frequency f: exp(-2 pi dt f / Q). Damping only the
// stress by it, a wave of frequency f loses its amplitude as
// exp(-pi f t / Q) along its travel time t (to first order in 1/Q; within
// 1 % measured at Q = 5); 1 where Q does not damp.
inline float QualityDampingFactor(float Q, double dt, double f)
{
    if (!(Q >= kMinDampedQ && Q <= kMaxDampedQ))
        return 1.0f;
    return (float)std::exp(-2 * M_PI * dt * f / Q);
}

// A cell of material (a P velocity above 0) needs a density above 0: with
// none (0, negative or NaN) it would carry neither modulus nor buoyancy and
// stand in the model as a hole that records nothing.
inline bool LacksDensity(float vp, float rho) { return vp > 0 && !(rho > 0); }

// The refusal of a density model file with count cells of material that
// lack a density: prints it and returns RC_FILE_OPEN; 0 when count is 0.
int RefuseCellsWithoutDensity(const char* szFile, uint64_t count);

// What every value of a model cube must be besides a finite number: any
// value (anisotropy), not negative (velocities, densities), above 0 (Q).
enum class ModelValues { Any, NotNegative, Positive };

// The refusal of a model cube whose samples read into file (since its
// open) broke the rule: prints it with the component's name and returns
// RC_FILE_OPEN; 0 when none did. Read as they are, NaN would become air
// and infinities or negative values would run as numbers.
int RefuseBadModelValues(const CSdsPC& file, ModelValues rule, const char* szName, const char* szFile);

// Opens the model cube szFile read-only into file, the first sample placed
// by the first trace's elevation when bUseElevation is set, and refuses a
// cube that gives no sample interval anywhere (its depth step would be a
// stand-in of 1 unit). Prints the failure ("Unable to open %s model
// file" with szName, or without a name when szName is null) and returns
// RC_FILE_OPEN; 0 when the cube is open and usable.
int OpenModelCube(CSdsPC& file, const char* szFile, const char* szName, bool bUseElevation);
