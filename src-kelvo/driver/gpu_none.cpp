// The builds without the GPU back-end: [GPU] and "Use CUDA" are ignored.
#include "driver/engine_factory.h"

bool BuildHasGpuBackend()
{
    return false;
}

int (*const CensusGpuCount)() = nullptr;

int StartGpuBackend(CKelvoApp&)
{
    return 0;
}
