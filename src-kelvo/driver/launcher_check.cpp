#include "driver/launcher_check.h"

namespace {

bool Has(const EnvLookup& env, const char* name)
{
    const char* v = env(name);
    return v != nullptr;
}

// Rank 0 of the launcher, or a rank that cannot be told.
bool FirstRank(const EnvLookup& env, const char* name)
{
    const char* v = env(name);
    return !v || std::string(v) == "0";
}

}  // namespace

bool ForeignLauncher(MpiFlavour built, const char* mpirun, const EnvLookup& env, std::string& message)
{
    message.clear();
    // Open MPI's mpirun sets OMPI_COMM_WORLD_SIZE; MPICH's Hydra sets
    // HYDI_CONTROL_FD with PMI_RANK. PMI_* or PMIX_* alone are also set by
    // batch systems that either implementation may use, so they decide
    // nothing.
    const bool ompi = Has(env, "OMPI_COMM_WORLD_SIZE");
    const bool hydra = Has(env, "HYDI_CONTROL_FD") && Has(env, "PMI_RANK");
    const char* self = built == MpiFlavour::OpenMpi ? "Open MPI" : "MPICH";
    const char* other = nullptr;
    bool first = true;
    if (built == MpiFlavour::Mpich && ompi && !hydra) {
        other = "Open MPI";
        first = FirstRank(env, "OMPI_COMM_WORLD_RANK");
    } else if (built == MpiFlavour::OpenMpi && hydra && !ompi) {
        other = "MPICH";
        first = FirstRank(env, "PMI_RANK");
    }
    if (!other)
        return false;
    if (first)
        message = std::string("Error! This program is built against ") + self + " but was started by " + other +
                  "'s mpirun: its processes would run as separate single-process runs writing the same files. "
                  "Start it with " + self + "'s launcher: " + mpirun + ".\n";
    return true;
}
