// The device module's state and memory, compiled for the host emulation.
#include "CUDA/kelvo_cuda_memory.cu"
