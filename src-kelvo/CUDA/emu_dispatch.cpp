// The device module's dispatch and kernels, compiled for the host emulation.
#include "CUDA/kelvo_cuda_dispatch.cu"
