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
const int kVelocityCodes[3] = {PLANE_VX, PLANE_VY, PLANE_VZ};
const int kStressCodes[6] = {PLANE_TXX, PLANE_TYY, PLANE_TZZ, PLANE_TXY, PLANE_TXZ, PLANE_TYZ};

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

// The halo planes of a depth slab: its links to the slabs above and below
// and the exchange of one half-step's components over them.
class CCalc3D::CSlabHalo {
public:
    CSlabHalo(CCalc3D& calc, IWorkComm& comm) : m_calc(calc), m_comm(comm), m_h(calc.m_nHalf)
    {
        const CKelvoAppSettings& app = *calc.m_pApp;
        const int h = m_h, nz = calc.m_nNz;
        up.present = app.m_nGroupRank > 0;
        up.rank = app.m_nNode - 1;
        up.sendZ0 = h;
        up.recvZ0 = 0;
        down.present = app.m_nGroupRank < app.m_nGroupSize - 1;
        down.rank = app.m_nNode + 1;
        down.sendZ0 = nz - 2 * h;
        down.recvZ0 = nz - h;
    }
    ~CSlabHalo() { Release(); }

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

int CCalc3D::CalculateDistributed()
{
    IWorkComm* comm = Comm();
    if (!comm) {
        u_Error("Error! Unable to calculate simulation step %d.\n", 0);
        return RC_FAILED;
    }
    int N = 0;
    int rc = PrepareLoop(N);
    if (rc != 0)
        return rc;
    double nextRecord = m_pApp->m_dTraceT0;
    CSlabHalo halo(*this, *comm);
    // The samples of the rest before the first step.
    rc = RecordDueSample(0, nextRecord, true);
    if (rc != 0)
        return rc;

    for (int step = 0; step < N; ++step) {
        int y0, x0, y1, x1;
        GrowActiveBox(step, y0, x0, y1, x1);
        rc = InjectSignal(step, true);
        if (rc == 0)
            rc = AdvanceDistributed(step, halo, y0, x0, y1, x1);
        if (rc == 0)
            rc = StepOutputs(step, N, nextRecord, true);
        if (rc != 0)
            return rc;
    }

    // A terminate request that came while the group computed ends the shot
    // now; the message itself is left for the driver.
    return CheckTerminateRequest();
}

int CCalc3D::AdvanceDistributed(int step, CSlabHalo& halo, int y0, int x0, int y1, int x1)
{
    if (m_pApp->m_nMethod != METHOD_ACOUSTIC)
        UpdateSvFactor();
    // Both halves run even after a failure in the first, so that the
    // neighbours' exchanges of this step are still answered.
    StepResult res;
    res.Note(HalfStepDistributed(true, halo, y0, x0, y1, x1));
    res.Note(HalfStepDistributed(false, halo, y0, x0, y1, x1));
    m_dTimeNow += m_dDt;
    return ReportStepResult(res.Code(), step);
}

int CCalc3D::HalfStepDistributed(bool velocity, CSlabHalo& halo, int y0, int x0, int y1, int x1)
{
    const int h = m_nHalf, nz = m_nNz;
    StepResult res;
    auto update = [&](int z0, int z1) {
        res.Note(velocity ? PropagateU(z0, y0, x0, z1, y1, x1) : PropagateTau(z0, y0, x0, z1, y1, x1));
    };
    const int* codes = velocity ? kVelocityCodes : kStressCodes;
    const int nStress = m_pApp->m_nMethod != METHOD_ACOUSTIC ? 6 : 1;
    const int n = velocity ? 3 : nStress;
    const bool above = halo.up.present, below = halo.down.present;
    if (above)
        update(h, 2 * h - 1);
    if (below)
        update(nz - 2 * h, nz - h - 1);
    const int prep = halo.Prepare(codes, n, velocity);
    res.Note(prep);
    if (prep == 0)
        halo.Post(n, velocity ? TAG_HALO_U : TAG_HALO_TAU, res);
    update(above ? 2 * h : h, below ? nz - 2 * h - 1 : nz - h - 1);
    halo.Complete(codes, n, res);
    return res.Code();
}
