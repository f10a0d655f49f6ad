#pragma once
// What every working communicator must do, run by ranks 0 and 1 of a world
// of two: the in-process one in a unit test and the MPI one under mpirun.
// Returns a description of the first broken promise, or an empty text.
#include <cstring>
#include <string>
#include <vector>

#include "engine3d/work_comm.h"

inline std::string WorkCommContract(IWorkComm& c)
{
    const int me = c.Rank();
    const int other = 1 - me;
    if (c.Size() != 2)
        return "size";
    if (me == 0) {
        const int ints[3] = {1, 2, 3};
        const float f = 2.5f;
        if (c.Send(ints, 3, CommType::Int, 1, 5) || c.Send(&f, 1, CommType::Float, 1, 6))
            return "send";
        const double d[2] = {0.25, -4.0};
        if (c.Send(d, 2, CommType::Double, 1, 7))
            return "send double";
        const int three[3] = {7, 8, 9};
        if (c.Send(three, 3, CommType::Int, 1, 8))
            return "send three";
    } else {
        // Tags select: the later float is received first.
        float f = 0;
        CommStatus st;
        if (c.Recv(&f, 1, CommType::Float, 0, 6, &st) || f != 2.5f || st.source != 0 || st.tag != 6)
            return "recv by tag";
        int ints[4] = {0, 0, 0, 0};
        if (c.Recv(ints, 4, CommType::Int, kCommAnySource, 5, &st) || st.source != 0 || st.count != 3 ||
            ints[2] != 3 || ints[3] != 0)
            return "recv any source";
        // A probe tells the size before the receive.
        if (c.Probe(0, 7, &st) || st.count != 2 * (int64_t)sizeof(double))
            return "probe";
        if (!c.Iprobe(0, 7))
            return "iprobe after probe";
        std::vector<double> d((size_t)(st.count / (int64_t)sizeof(double)));
        if (c.Recv(d.data(), (int64_t)d.size(), CommType::Double, 0, 7) || d[1] != -4.0)
            return "recv double";
        // A message longer than the buffer fails and is consumed.
        int two[2] = {0, 0};
        if (c.Recv(two, 2, CommType::Int, 0, 8) == 0)
            return "truncation not reported";
        if (c.Iprobe(0, 8))
            return "truncated message left behind";
    }
    // Posted exchanges in both directions, the receive posted first.
    float out[4] = {(float)me, 1.f, 2.f, 3.f};
    float in[4] = {-1, -1, -1, -1};
    CommRequest rr, rs;
    if (c.Irecv(in, 4, CommType::Float, other, 100, &rr) || c.Isend(out, 4, CommType::Float, other, 100, &rs))
        return "post";
    if (!rr.Pending() || !rs.Pending())
        return "not pending";
    CommStatus st;
    if (c.Wait(&rr, &st) || c.Wait(&rs) || rr.Pending() || rs.Pending())
        return "wait";
    if (in[0] != (float)other || in[3] != 3.f || st.count != 4 || st.source != other)
        return "exchange";
    if (c.Wait(&rr) != 0)
        return "wait on a completed request";
    return "";
}
