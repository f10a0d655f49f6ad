#pragma once
// One small grid held twice: by the CPU stencils (host arrays and a frame)
// and by the emulated device module (loaded through its own operations).
// Both start from the same random wavefields and material, take the same
// half-steps over the same box, and their fields can be compared.
#include <cstdint>
#include <vector>

#include "cpu/aniso_kernels.h"
#include "cpu/relax_table.h"
#include "engine3d/C3DShotPoint.h"
#include "engine3d/TViscoM.h"

namespace twin {

struct Setup {
    int method = METHOD_ACOUSTIC;
    bool pml = false;
    bool suppressSV = false;   // false: the free-surface rule is on
    float svFactor = 1.0f;     // shear factor while suppression is on
    int L = 0;                 // relaxation mechanisms
    bool withQ = false;        // a per-step quality factor exists
    bool air = true;           // empty space above part of the top
    int cpuHalf = 0;           // CPU frame half width (0: the method's)
    int nx = 20, ny = 18, nz = 17;
    int z0Global = 0;          // a depth slab: global depth of local plane 0
    int nzGlobal = 0;          // planes of the whole grid (0: nz)
};

// Field codes of the device module's plane operations.
enum Code { kVx = 1, kVy, kVz, kTzz, kTxx, kTyy, kTxy, kTxz, kTyz };

class Twin {
public:
    explicit Twin(const Setup& s);
    ~Twin();

    // One velocity or stress half-step on both sides over the method's
    // box. Returns the device module's result.
    int StepU();
    int StepTau();

    // The device's field of a code, and the CPU's.
    std::vector<float> Device(int code) const;
    const std::vector<float>& Host(int code) const;
    // Largest |device - cpu| over the field, relative to the largest |cpu|.
    double MaxRelDiff(int code) const;
    // Codes of the fields the method has.
    std::vector<int> Codes() const;

    int64_t Cell(int x, int y, int z) const { return ((int64_t)z * s.ny + y) * s.nx + x; }
    int Half() const { return s.method == METHOD_ANISOTROPIC ? 3 : 2; }

    Setup s;
    int64_t n = 0;
    int pmlLayers = 4, border = 5;
    float dt = 0.001f;
    kcpu::Frame f;
    kcpu::Fields w;
    kcpu::Material m;
    kcpu::Stiffness k;
    kcpu::Box box{};
    std::vector<float> field[10];  // by code
    std::vector<float> b, M, mu, Q;
    std::vector<TViscoM> visco;
    std::vector<float> viscoMem;
    std::vector<uint16_t> relaxIndex;
    kcpu::RelaxTable relaxTable;
    std::vector<float> stiff[21];
    std::vector<float> prof[24];
    std::vector<float> psi[kcpu::kPsiCount];
    float* psiPtr[kcpu::kPsiCount] = {};
    float sponge[38] = {};
    std::vector<float> wavelet;
    C3DShotPoint src;
};

}  // namespace twin
