# The CUDA compiler for the device module: enabled when nvcc is found and
# KELVO_CUDA is on. The sanitizer build leaves it out (it runs the host
# emulation of the module only). Devices of compute capability 7.5 and
# later: native code for 7.5 and PTX that newer devices compile on load.
# The CUDA runtime is linked statically, so that a GPU deliverable needs
# only the driver's libcuda.so.1 (which the runtime opens when it starts)
# and runs on nodes without the toolkit.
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
    set(CMAKE_CUDA_RUNTIME_LIBRARY Static)
    set(CMAKE_CUDA_STANDARD 17)
    set(CMAKE_CUDA_STANDARD_REQUIRED ON)
    enable_language(CUDA)
    set(KELVO_HAVE_NVCC ON)
    # The build's targets for the start-up's capability check: each entry
    # without its -real or -virtual suffix ("75;86-real" gives "75;86").
    # Symbolic values (all, native) leave the list empty: no check.
    set(KELVO_CUDA_ARCH_LIST "")
    foreach(arch ${CMAKE_CUDA_ARCHITECTURES})
      if(arch MATCHES "^([0-9]+)")
        list(APPEND KELVO_CUDA_ARCH_LIST ${CMAKE_MATCH_1})
      endif()
    endforeach()
    list(JOIN KELVO_CUDA_ARCH_LIST "," KELVO_CUDA_ARCH_LIST)
  endif()
endif()
