# GPU discovery, selection, checks and error explanations, in two forms:
#   kelvo_gpu_discovery_emul  over emulated devices (g++ only; tests and the
#                             emulated-device build)
#   kelvo_gpu_discovery_cuda  over the CUDA runtime (nvcc; the GPU
#                             deliverables), when nvcc is found
add_library(kelvo_gpu_diag OBJECT ${CMAKE_CURRENT_LIST_DIR}/gpu_diagnostics.cpp)

add_library(kelvo_gpu_discovery_emul STATIC
  ${CMAKE_CURRENT_LIST_DIR}/gpu_query_emul.cpp
  $<TARGET_OBJECTS:kelvo_gpu_diag>
)
target_link_libraries(kelvo_gpu_discovery_emul PUBLIC kelvo_foundation)

if(NOT DEFINED CMAKE_CUDA_COMPILER AND EXISTS /usr/local/cuda/bin/nvcc)
  set(CMAKE_CUDA_COMPILER /usr/local/cuda/bin/nvcc)
endif()
include(CheckLanguage)
check_language(CUDA)
if(CMAKE_CUDA_COMPILER)
  # The GPU generations the deliverables carry code for: Turing, Ampere,
  # Ada and Hopper natively, and Hopper's virtual code, which the driver
  # compiles for newer devices.
  if(NOT DEFINED CMAKE_CUDA_ARCHITECTURES)
    set(CMAKE_CUDA_ARCHITECTURES 75-real 80-real 86-real 89-real 90)
  endif()
  enable_language(CUDA)
  find_package(CUDAToolkit REQUIRED)
  set(CMAKE_CUDA_STANDARD 17)
  add_library(kelvo_gpu_discovery_cuda STATIC
    ${CMAKE_CURRENT_LIST_DIR}/gpu_query_cuda.cu
    $<TARGET_OBJECTS:kelvo_gpu_diag>
  )
  target_link_libraries(kelvo_gpu_discovery_cuda PUBLIC kelvo_foundation CUDA::cudart)
else()
  message(STATUS "nvcc not found: the GPU deliverables are not built")
endif()
