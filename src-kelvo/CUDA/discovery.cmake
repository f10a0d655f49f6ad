# GPU discovery, selection, checks and error explanations, in two forms:
#   kelvo_gpu_discovery_emul  over emulated devices (g++ only; tests and the
#                             emulated-device build)
#   kelvo_gpu_discovery_cuda  over the CUDA runtime (nvcc; the GPU
#                             deliverables), when nvcc is found
add_library(kelvo_gpu_diag OBJECT ${CMAKE_CURRENT_LIST_DIR}/gpu_diagnostics.cpp)
target_link_libraries(kelvo_gpu_diag PUBLIC kelvo_foundation)

add_library(kelvo_gpu_discovery_emul STATIC
  ${CMAKE_CURRENT_LIST_DIR}/gpu_query_emul.cpp
  $<TARGET_OBJECTS:kelvo_gpu_diag>
)
target_link_libraries(kelvo_gpu_discovery_emul PUBLIC kelvo_foundation)

if(KELVO_HAVE_NVCC)
  find_package(CUDAToolkit REQUIRED)
  add_library(kelvo_gpu_discovery_cuda STATIC
    ${CMAKE_CURRENT_LIST_DIR}/gpu_query_cuda.cu
    $<TARGET_OBJECTS:kelvo_gpu_diag>
  )
  target_link_libraries(kelvo_gpu_discovery_cuda PUBLIC kelvo_foundation CUDA::cudart_static)
endif()

# The GPU back-end object over the device module. It is plain C++: the GPU
# deliverables link it with the nvcc-built module, the emulated-device build
# with the module's host emulation.
add_library(kelvo_calc_cuda STATIC
  ${CMAKE_CURRENT_LIST_DIR}/Calc3D_CUDA_memory.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Calc3D_CUDA_ops.cpp
  ${CMAKE_CURRENT_LIST_DIR}/cuda_error_box.cpp
)
target_link_libraries(kelvo_calc_cuda PUBLIC kelvo_engine3d)
