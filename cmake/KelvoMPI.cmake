# Kelvo is built against both Open MPI and MPICH in one tree. Code that
# includes mpi.h is compiled once per implementation: kelvo_add_mpi_library
# and kelvo_add_mpi_executable create one target per implementation, named
# <name>-openmpi and <name>-mpich, each linked to the matching variants of
# its MPI-dependent libraries.

find_package(PkgConfig REQUIRED)
pkg_check_modules(KELVO_OMPI REQUIRED IMPORTED_TARGET ompi-c)
pkg_check_modules(KELVO_MPICH REQUIRED IMPORTED_TARGET mpich)

set(KELVO_MPI_FLAVOURS openmpi mpich)
set(KELVO_MPI_TARGET_openmpi PkgConfig::KELVO_OMPI)
set(KELVO_MPI_TARGET_mpich PkgConfig::KELVO_MPICH)

find_program(KELVO_MPIRUN_openmpi NAMES mpirun.openmpi REQUIRED)
find_program(KELVO_MPIRUN_mpich NAMES mpirun.mpich mpiexec.mpich REQUIRED)
# Open MPI refuses root and more ranks than cores unless told otherwise.
set(KELVO_MPIRUN_FLAGS_openmpi --allow-run-as-root --oversubscribe)
set(KELVO_MPIRUN_FLAGS_mpich "")
# Only the C interface is used; the C++ bindings would need extra libraries.
set(KELVO_MPI_DEFINES OMPI_SKIP_MPICXX MPICH_SKIP_MPICXX)

# _kelvo_mpi_links(<flavour> <out-var> <libs...>): a library listed as
# "mpi:<name>" links to <name>-<flavour>, any other name is taken as it is.
function(_kelvo_mpi_links flavour out)
  set(result "")
  foreach(lib ${ARGN})
    if(lib MATCHES "^mpi:(.*)$")
      list(APPEND result "${CMAKE_MATCH_1}-${flavour}")
    else()
      list(APPEND result "${lib}")
    endif()
  endforeach()
  set(${out} "${result}" PARENT_SCOPE)
endfunction()

# kelvo_add_mpi_library(<name> SOURCES ... [LINK ...])
function(kelvo_add_mpi_library name)
  cmake_parse_arguments(A "" "" "SOURCES;LINK" ${ARGN})
  foreach(fl ${KELVO_MPI_FLAVOURS})
    _kelvo_mpi_links(${fl} links ${A_LINK})
    add_library(${name}-${fl} STATIC ${A_SOURCES})
    target_link_libraries(${name}-${fl} PUBLIC ${links} ${KELVO_MPI_TARGET_${fl}})
    target_compile_definitions(${name}-${fl} PUBLIC ${KELVO_MPI_DEFINES})
  endforeach()
endfunction()

# kelvo_add_mpi_executable(<name> SOURCES ... [LINK ...] [OUTPUT_PREFIX p])
# The executables are named <prefix>-<flavour> (prefix defaults to name).
function(kelvo_add_mpi_executable name)
  cmake_parse_arguments(A "" "OUTPUT_PREFIX" "SOURCES;LINK" ${ARGN})
  foreach(fl ${KELVO_MPI_FLAVOURS})
    _kelvo_mpi_links(${fl} links ${A_LINK})
    add_executable(${name}-${fl} ${A_SOURCES})
    target_link_libraries(${name}-${fl} PRIVATE ${links} ${KELVO_MPI_TARGET_${fl}})
    target_compile_definitions(${name}-${fl} PRIVATE ${KELVO_MPI_DEFINES})
  endforeach()
endfunction()

# kelvo_add_mpi_test(<name> NP <n> COMMAND <exe-base> [args...])
# Runs <exe-base>-<flavour> under each implementation's mpirun.
function(kelvo_add_mpi_test name)
  cmake_parse_arguments(A "" "NP;WORKING_DIRECTORY" "COMMAND" ${ARGN})
  list(POP_FRONT A_COMMAND exe)
  if(NOT A_WORKING_DIRECTORY)
    set(A_WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
  endif()
  foreach(fl ${KELVO_MPI_FLAVOURS})
    add_test(NAME ${name}-${fl}
      COMMAND ${KELVO_MPIRUN_${fl}} ${KELVO_MPIRUN_FLAGS_${fl}} -np ${A_NP}
              $<TARGET_FILE:${exe}-${fl}> ${A_COMMAND}
      WORKING_DIRECTORY ${A_WORKING_DIRECTORY})
    set_tests_properties(${name}-${fl} PROPERTIES TIMEOUT 300)
  endforeach()
endfunction()
