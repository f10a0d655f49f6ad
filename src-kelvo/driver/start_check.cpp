/*
 * Gathers a start result and a host name from each worker at rank 0, then sends one verdict back.
 * The verdict depends on every report, so rank 0 hears all workers before it answers any. Messages
 * share one tag, so both sides must keep their order.
 */
#include "driver/start_check.h"

#include <cstdio>
#include <cstring>

#include "engine3d/work_comm.h"
#include "foundation/console.h"

int AgreeOnStart(IWorkComm& comm, int result, const char* host)
{
    const int workers = comm.Size() - 1;
    if (comm.Rank() != 0) {
        // A longer host name is cut to 79 characters; the whole zeroed buffer is sent, matching
        // the fixed length received.
        char name[kStartHostLen] = {0};
        snprintf(name, sizeof(name), "%s", host ? host : "");
        int verdict = 1;
        if (comm.Send(&result, 1, CommType::Int, 0, TAG_STARTED) != 0 ||
            comm.Send(name, kStartHostLen, CommType::Char, 0, TAG_STARTED) != 0 ||
            RecvExact(comm, &verdict, 1, CommType::Int, 0, TAG_STARTED) != 0)
            return 1;
        if (verdict != 0 && result == 0)
            u_Print("The run is stopped: another process could not start.\n");
        return verdict;
    }
    // After a failure of its own, rank 0 still runs both loops, because the workers block until
    // they get a verdict.
    int verdict = result != 0 ? 1 : 0;
    for (int r = 1; r <= workers; ++r) {
        int theirs = 1;
        char name[kStartHostLen + 1] = {0};
        if (RecvExact(comm, &theirs, 1, CommType::Int, r, TAG_STARTED) != 0 ||
            RecvExact(comm, name, kStartHostLen, CommType::Char, r, TAG_STARTED) != 0) {
            u_Error("Error! Message exchange with the workers failed.\n");
            return 1;
        }
        name[kStartHostLen - 1] = 0;  // a peer's text need not be terminated
        if (theirs != 0) {
            u_Error("Error! Node %d on host '%s' could not start (result %d); its log Kelvo-%d.log tells why.\n", r,
                    name, theirs, r);
            verdict = 1;
        }
    }
    for (int r = 1; r <= workers; ++r)
        if (comm.Send(&verdict, 1, CommType::Int, r, TAG_STARTED) != 0)
            verdict = 1;
    return verdict;
}
