#pragma once
// A program built against one MPI implementation but started by the other
// one's launcher would run every process as a separate single-process run,
// all writing the same files. The launcher is told apart by the environment
// it gives its processes.

#include <functional>
#include <string>

enum class MpiFlavour { OpenMpi, Mpich };

// getenv, or a stand-in for tests.
using EnvLookup = std::function<const char*(const char*)>;

// True when the process was started by the other implementation's
// launcher. message then holds the error to print, naming the launcher that
// goes with this build (mpirun), on the launcher's rank 0 only (empty on the
// other ranks, so that the error is printed once).
bool ForeignLauncher(MpiFlavour built, const char* mpirun, const EnvLookup& env, std::string& message);
