#pragma once
// Numbers of the finite-difference grid that several parts of the engine
// (task reading, model conversion, absorbing borders, output, the 1D mode
// and the back-ends) must agree on.

// The velocity scale and the sponge border are codes of the kernels.
#include "engine3d/codes.h"

// Cells of absorbing border on each side of the simulation box: a sponge
// taper needs the wider border (kSpongeBorder), a convolutional PML the
// narrower one (the anisotropic method's wider stencil frame leaves a
// slightly narrower PML).
inline constexpr int kPmlBorder = 26;
inline constexpr int kPmlBorderAnisotropic = 23;
// Damped cells of the PML inside its border.
inline constexpr int kPmlCells = 21;
inline constexpr int kPmlCellsAnisotropic = 19;

// Reflection coefficient R the CPML layers aim at for a wave at normal
// incidence; it sets the damping scale -1.5 ln R / (dx N).
inline constexpr double kCpmlReflection = 2e-4;
// The frequency shift of an entry is alpha = pi f (kCpmlShiftEdge - e), e
// the entry's relative depth in the layer ((N + 1 - k) / N, at most about
// 1.05 at the outer face): largest at the inner edge, where the damping
// d0 e^2 is weakest, and still positive at the outer face.
inline constexpr double kCpmlShiftEdge = 1.1;
// Decay rate of the sponge taper: a cell i cells from the border's inner
// edge is multiplied by exp(-kSpongeDecay i^2 dt) every step.
inline constexpr double kSpongeDecay = 0.18;
