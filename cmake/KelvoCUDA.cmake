# The CUDA compiler for the device module: enabled when nvcc is found and
# KELVO_CUDA is on. The sanitizer build leaves it out (it runs the host
# emulation of the module only). Devices of compute capability 7.5 and
# later: native code for 7.5 and PTX that newer devices compile on load.
option(KELVO_CUDA "Compile the GPU device module with nvcc when it is found" ON)
set(KELVO_HAVE_NVCC OFF)
if(KELVO_CUDA AND NOT KELVO_SANITIZE)
  if(NOT CMAKE_CUDA_COMPILER)
    find_program(KELVO_NVCC nvcc PATHS /usr/local/cuda/bin)
    if(KELVO_NVCC)
      set(CMAKE_CUDA_COMPILER ${KELVO_NVCC})
    endif()
  endif()
  if(CMAKE_CUDA_COMPILER)
    if(NOT DEFINED CMAKE_CUDA_ARCHITECTURES)
      set(CMAKE_CUDA_ARCHITECTURES 75)
    endif()
    set(CMAKE_CUDA_STANDARD 17)
    set(CMAKE_CUDA_STANDARD_REQUIRED ON)
    enable_language(CUDA)
    set(KELVO_HAVE_NVCC ON)
  endif()
endif()
