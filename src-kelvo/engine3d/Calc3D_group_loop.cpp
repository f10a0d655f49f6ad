// The time loop of one depth slab of a group. Each half-step updates the
// strips the neighbours need first, starts their exchange, updates the rest
// of the slab while the messages travel, then waits and puts the received
// halo planes into the wavefield.
#include <algorithm>

#include "engine3d/CCalc3D.h"
#include "engine3d/group_tags.h"
#include "engine3d/urgent_probe.h"
#include "engine3d/work_comm.h"
#include "foundation/console.h"

namespace {

const int kMaxHaloComponents = 6;

// Plane codes and tags of the exchanged components, velocity and stress.
const int kVelocityCodes[3] = {1, 2, 3};
const int kStressCodes[6] = {5, 6, 4, 7, 8, 9};

// The outcome of a step: an instability anywhere wins over every other
// failure, so that it is never hidden by an OR with another code.
struct StepResult {
    int failure = 0;
    bool unstable = false;
    void Note(int rc)
    {
        if (rc == RC_UNSTABLE)
            unstable = true;
        else if (rc != 0 && failure == 0)
            failure = rc;
    }
    int Code() const { return unstable ? RC_UNSTABLE : failure; }
};

// One neighbour of the slab: the strip sent to it, the halo received from
// it, and the buffers and requests of each exchanged component. Buffers
// are obtained from the back-end every half-step (a back-end that copies
// keeps reusing the buffer it allocated first) and released after the loop.
struct HaloLink {
    bool present = false;
    int rank = -1;
    int sendZ0 = 0, recvZ0 = 0;
    float* send[kMaxHaloComponents] = {};
    float* recv[kMaxHaloComponents] = {};
    CommRequest sendReq[kMaxHaloComponents];
    CommRequest recvReq[kMaxHaloComponents];
};

}  // namespace

IWorkComm* CCalc3D::Comm() const
{
    return m_pComm ? m_pComm : GetWorkComm();
}

namespace {

class CHaloExchange {
public:
    CHaloExchange(CCalc3D& calc, IWorkComm& comm, int h) : m_calc(calc), m_comm(comm), m_h(h) {}
    ~CHaloExchange() { Release(); }

    HaloLink up, down;

    // Obtains every buffer of both links before anything is posted: a
    // buffer the back-end could not provide is never handed to the message
    // layer, and the step fails with nothing in flight.
    int Prepare(const int* codes, int n, bool velocity)
    {
        for (HaloLink* l : {&up, &down}) {
            if (!l->present)
                continue;
            for (int k = 0; k < n; ++k) {
                // Velocity halos are only received into; stress halos are
                // taken as they are.
                int rc = m_calc.GetCalcPlane(codes[k], l->recvZ0, l->recvZ0 + m_h - 1, &l->recv[k], velocity);
                if (rc == 0 && !l->recv[k])
                    rc = RC_FAILED;
                if (rc == 0)
                    rc = m_calc.GetCalcPlane(codes[k], l->sendZ0, l->sendZ0 + m_h - 1, &l->send[k], false);
                if (rc == 0 && !l->send[k])
                    rc = RC_FAILED;
                if (rc != 0)
                    return rc;
            }
        }
        return 0;
    }

    void Post(int n, int tag0, StepResult& res)
    {
        const int64_t count = (int64_t)m_calc.m_nNx * m_calc.m_nNy * m_h;
        for (HaloLink* l : {&up, &down}) {
            if (!l->present)
                continue;
            for (int k = 0; k < n; ++k) {
                res.Note(m_comm.Irecv(l->recv[k], count, CommType::Float, l->rank, tag0 + k, &l->recvReq[k]));
                res.Note(m_comm.Isend(l->send[k], count, CommType::Float, l->rank, tag0 + k, &l->sendReq[k]));
            }
        }
    }

    // Completes every posted request, even after a failure, so that no
    // message is left writing into the wavefield; then the halo planes
    // become part of it.
    void Complete(const int* codes, int n, StepResult& res)
    {
        for (HaloLink* l : {&up, &down}) {
            if (!l->present)
                continue;
            for (int k = 0; k < n; ++k) {
                const bool posted = l->recvReq[k].Pending();
                const int got = m_comm.Wait(&l->recvReq[k]);
                res.Note(got);
                res.Note(m_comm.Wait(&l->sendReq[k]));
                if (posted && got == 0)
                    res.Note(m_calc.SetCalcPlane(codes[k], l->recvZ0, l->recvZ0 + m_h - 1, l->recv[k]));
            }
        }
    }

    void Release()
    {
        for (HaloLink* l : {&up, &down})
            for (int k = 0; k < kMaxHaloComponents; ++k) {
                if (l->send[k])
                    m_calc.FreeCalcPlane(&l->send[k]);
                if (l->recv[k])
                    m_calc.FreeCalcPlane(&l->recv[k]);
                l->send[k] = l->recv[k] = nullptr;
            }
    }

private:
    CCalc3D& m_calc;
    IWorkComm& m_comm;
    int m_h;
};

}  // namespace

int CCalc3D::CalculateDistributed()
{
    const CKelvoAppSettings& app = *m_pApp;
    const int G = app.m_nGroupSize, g = app.m_nGroupRank, h = m_nHalf, nz = m_nNz;
    IWorkComm* comm = Comm();
    if (!comm) {
        u_Error("Error! Unable to calculate simulation step %d.\n", 0);
        return RC_FAILED;
    }
    int N = 0;
    int rc = PrepareLoop(N);
    if (rc != 0)
        return rc;
    double nextRecord = app.m_dTraceT0;

    const bool above = g > 0, below = g < G - 1;
    CHaloExchange halo(*this, *comm, h);
    halo.up.present = above;
    halo.up.rank = app.m_nNode - 1;
    halo.up.sendZ0 = h;
    halo.up.recvZ0 = 0;
    halo.down.present = below;
    halo.down.rank = app.m_nNode + 1;
    halo.down.sendZ0 = nz - 2 * h;
    halo.down.recvZ0 = nz - h;
    const int zInner0 = above ? 2 * h : h;
    const int zInner1 = below ? nz - 2 * h - 1 : nz - h - 1;
    const bool elastic = app.m_nMethod != METHOD_ACOUSTIC;
    const int nStress = elastic ? 6 : 1;

    for (int step = 0; step < N; ++step) {
        int y0, x0, y1, x1;
        GrowActiveBox(step, y0, x0, y1, x1);
        rc = InjectSignal(step, true);
        if (rc != 0)
            return rc;
        if (elastic)
            UpdateSvFactor();

        StepResult res;
        // Both halves run even after a failure in the first, so that the
        // neighbours' exchanges of this step are still answered.
        for (int half = 0; half < 2; ++half) {
            const bool velocity = half == 0;
            auto update = [&](int z0, int z1) {
                res.Note(velocity ? PropagateU(z0, y0, x0, z1, y1, x1) : PropagateTau(z0, y0, x0, z1, y1, x1));
            };
            const int* codes = velocity ? kVelocityCodes : kStressCodes;
            const int n = velocity ? 3 : nStress;
            if (above)
                update(h, 2 * h - 1);
            if (below)
                update(nz - 2 * h, nz - h - 1);
            const int prep = halo.Prepare(codes, n, velocity);
            res.Note(prep);
            if (prep == 0)
                halo.Post(n, velocity ? TAG_HALO_U : TAG_HALO_TAU, res);
            update(zInner0, zInner1);
            halo.Complete(codes, n, res);
        }
        m_dTimeNow += m_dDt;
        rc = ReportStepResult(res.Code(), step);
        if (rc != 0)
            return rc;

        rc = StepOutputs(step, N, nextRecord, true);
        if (rc != 0)
            return rc;
    }

    // A terminate request that came while the group computed ends the shot
    // now; the message itself is left for the driver.
    return CheckTerminateRequest();
}
