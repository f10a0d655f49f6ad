/*
 * Carries the working communicator's messages over MPI and turns MPI's results into the
 * interface's own codes and status records. Non-blocking calls keep their MPI handle and element
 * type in a record inside the caller's request, which Wait later uses to complete the message and
 * count its elements. Installing a communicator replaces and deletes the one installed before it.
 */
#include "engine3d/result_codes.h"
#include "engine3d/work_comm_mpi.h"

#include <mpi.h>

#include <climits>
#include <ctime>

namespace {

// The pause between two looks of a waiting probe (ns).
const long kProbePauseNs = 1000000;

MPI_Datatype ToMPI(CommType type)
{
    switch (type) {
    case CommType::Int:
        return MPI_INT;
    case CommType::Float:
        return MPI_FLOAT;
    case CommType::Double:
        return MPI_DOUBLE;
    case CommType::Byte:
        return MPI_BYTE;
    case CommType::Char:
        return MPI_CHAR;
    }
    return MPI_BYTE;
}

// The type is kept from the post because Wait is not told it, yet must count the received elements
// in it.
struct MPIRequestImpl : CommRequest::Impl {
    MPI_Request request = MPI_REQUEST_NULL;
    CommType type = CommType::Byte;
};

// The count depends on the type asked for: a message of 10 floats counts 10 as Float and 40 as
// Byte. When the bytes do not make up whole elements, as 6 bytes read as Float, MPI gives no count
// and -1 is stored.
void FillStatus(const MPI_Status& st, CommType type, CommStatus* status)
{
    if (!status)
        return;
    status->source = st.MPI_SOURCE;
    status->tag = st.MPI_TAG;
    int count = 0;
    MPI_Get_count(&st, ToMPI(type), &count);
    status->count = count == MPI_UNDEFINED ? -1 : count;
}

// MPI counts are ints: larger messages are refused, never cut.
bool CountFits(int64_t count)
{
    return count >= 0 && count <= INT_MAX;
}

class CWorkCommMPI : public IWorkComm {
public:
    explicit CWorkCommMPI(MPI_Comm comm) : m_comm(comm)
    {
        // MPI's default handler would end the run on an error before the return codes tested below
        // could be seen.
        MPI_Comm_set_errhandler(m_comm, MPI_ERRORS_RETURN);
        MPI_Comm_rank(m_comm, &m_rank);
        MPI_Comm_size(m_comm, &m_size);
    }
    int Rank() const override { return m_rank; }
    int Size() const override { return m_size; }

    int Send(const void* buf, int64_t count, CommType type, int dest, int tag) override
    {
        if (!CountFits(count))
            return RC_FAILED;
        return MPI_Send(buf, (int)count, ToMPI(type), dest, tag, m_comm) == MPI_SUCCESS ? 0 : -1;
    }
    int Recv(void* buf, int64_t count, CommType type, int source, int tag, CommStatus* status) override
    {
        if (!CountFits(count))
            return RC_FAILED;
        MPI_Status st;
        const int rc = MPI_Recv(buf, (int)count, ToMPI(type), Source(source), tag, m_comm, &st);
        if (rc != MPI_SUCCESS)
            return RC_FAILED;
        FillStatus(st, type, status);
        return 0;
    }
    int Isend(const void* buf, int64_t count, CommType type, int dest, int tag, CommRequest* req) override
    {
        // A request still pending is refused, since a second post would overwrite the handle of
        // the first and that message could no longer be completed.
        if (!req || req->Pending() || !CountFits(count))
            return RC_FAILED;
        auto* impl = req->Record<MPIRequestImpl>();
        impl->type = type;
        if (MPI_Isend(buf, (int)count, ToMPI(type), dest, tag, m_comm, &impl->request) != MPI_SUCCESS)
            return RC_FAILED;
        // Set only after MPI has accepted the post: after a failed one the request can be posted
        // again, and Wait on it returns 0 at once.
        req->m_bPending = true;
        return 0;
    }
    int Irecv(void* buf, int64_t count, CommType type, int source, int tag, CommRequest* req) override
    {
        if (!req || req->Pending() || !CountFits(count))
            return RC_FAILED;
        auto* impl = req->Record<MPIRequestImpl>();
        impl->type = type;
        if (MPI_Irecv(buf, (int)count, ToMPI(type), Source(source), tag, m_comm, &impl->request) != MPI_SUCCESS)
            return RC_FAILED;
        req->m_bPending = true;
        return 0;
    }
    int Wait(CommRequest* req, CommStatus* status) override
    {
        if (!req || !req->Pending())
            return 0;
        // The unchecked cast relies on the request having been posted by this class, so a request
        // must be waited for through the implementation that posted it.
        auto* impl = static_cast<MPIRequestImpl*>(req->m_pImpl);
        MPI_Status st;
        const int rc = MPI_Wait(&impl->request, &st);
        if (rc == MPI_SUCCESS)
            FillStatus(st, impl->type, status);
        // Cleared on failure too, so a second Wait returns 0 and does not report the error again.
        req->m_bPending = false;
        return rc == MPI_SUCCESS ? 0 : -1;
    }
    // A failing MPI call also gives false, so a caller cannot tell it from having no message;
    // Probe does report it.
    bool Iprobe(int source, int tag, CommStatus* status) override
    {
        int flag = 0;
        MPI_Status st;
        if (MPI_Iprobe(Source(source), tag, m_comm, &flag, &st) != MPI_SUCCESS || !flag)
            return false;
        FillStatus(st, CommType::Byte, status);
        return true;
    }
    int Probe(int source, int tag, CommStatus* status) override
    {
        // MPI_Probe polls without pause in both implementations, taking a
        // core from the computing processes of the node: the probe sleeps
        // between looks instead (its callers wait for whole shots or
        // results, not for halo planes).
        const struct timespec pause = {0, kProbePauseNs};
        // Ends only with a match or an MPI error; there is no time limit. The first look comes
        // before any sleep, so a message already there costs no delay.
        for (;;) {
            int flag = 0;
            MPI_Status st;
            if (MPI_Iprobe(Source(source), tag, m_comm, &flag, &st) != MPI_SUCCESS)
                return RC_FAILED;
            if (flag) {
                FillStatus(st, CommType::Byte, status);
                return 0;
            }
            nanosleep(&pause, nullptr);
        }
    }

private:
    static int Source(int source) { return source == kCommAnySource ? MPI_ANY_SOURCE : source; }

    MPI_Comm m_comm;
    int m_rank = 0;
    int m_size = 1;
};

}  // namespace

// The previous object is deleted before the new one is installed, so pointers taken from
// GetWorkComm earlier must no longer be used. Only the object goes: the MPI communicator it used
// is not freed here.
void InstallWorkCommMPI(int64_t commFortranHandle)
{
    static CWorkCommMPI* s_comm = nullptr;
    delete s_comm;
    s_comm = new CWorkCommMPI(MPI_Comm_f2c((MPI_Fint)commFortranHandle));
    SetWorkComm(s_comm);
}
