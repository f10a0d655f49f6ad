#pragma once
// A CPU back-end with its engine members filled by hand: a small
// homogeneous grid, material converted the engine's way, optional
// receivers and a Ricker wavelet.
#include <memory>
#include <vector>

#include "cpu/Calc3D_OMP.h"

struct BackendSetup {
    int method = METHOD_ACOUSTIC;
    int nx = 24, ny = 20, nz = 16;
    bool pml = false;
    int viscoL = 0;
    int timeFields = 0;
    int nrec = 0;
    int traceLen = 0;
};

class BackendFixture {
public:
    explicit BackendFixture(const BackendSetup& s);
    // Allocates (quietly) and fills the material; returns AllocateMemory's result.
    int Allocate();
    uint64_t Cell(int x, int y, int z) const {
        return ((uint64_t)z * calc->m_nNy + y) * calc->m_nNx + x;
    }
    // ApplySignal, velocity and stress step over the inner box, recording.
    int Step(int it);

    BackendSetup s;
    CKelvoAppSettings app;
    std::unique_ptr<CCalc3D_OMP> calc;
};
