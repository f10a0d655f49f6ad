/*
 * Sizes the worker groups by memory and runs the shots over them by messages between a master and
 * its workers. PartitionWorkers makes the rows that SendGroups delivers and ScheduleShots reads;
 * WorkerLoop is the other end. A worker first receives its group (TAG_GROUP), then shots (TAG_JOB)
 * until -1 comes, and answers with a result (TAG_RESULT), followed by a reason text (TAG_REASON)
 * when the shot failed. Both sides must keep this order, because each receive names the tag it
 * waits for.
 */
#include "engine3d/result_codes.h"
#include "driver/scheduling.h"

#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "engine3d/work_comm.h"
#include "foundation/console.h"

// Picks the 1st, 11th, 21st and so on of the shots within first..last. The counter moves only for
// numbers in the range: for 1 to 30 with the range 5..25 the result is 5, 15, 25.
std::vector<int> ProbedShots(const std::vector<int>& numbers, int first, int last)
{
    std::vector<int> probed;
    size_t k = 0;
    for (int n : numbers) {
        if (n < first || n > last)
            continue;
        if (k++ % 10 == 0)
            probed.push_back(n);
    }
    return probed;
}

// A positive limit replaces the measured memory altogether, even when it is larger; otherwise a
// tenth of the found memory is left free.
double GroupAvailableMB(double foundMB, int memoryLimitMB)
{
    return memoryLimitMB > 0 ? (double)memoryLimitMB : 0.9 * foundMB;
}

// The ratio is cut to a whole number and 1 is added: 2500 MB needed with 1000 MB available gives
// 3, and so does exactly 2000 MB. With no available memory known (0 or less) the size stays 1. A
// positive configured size overrides the computed one.
int GroupSizeFor(double neededMB, double availableMB, int configured)
{
    int size = 1;
    if (neededMB > availableMB && availableMB > 0) {
        const double ratio = neededMB / availableMB;
        // The ratio is compared as a double first, because converting a value beyond the int range
        // is undefined.
        size = ratio >= (double)INT_MAX - 1 ? INT_MAX : (int)ratio + 1;
    }
    if (configured > 0)
        size = configured;
    return size;
}

bool RoundedMemoryMB(double mb, long long* rounded)
{
    // Written as a negation so that NaN is turned away too; *rounded is then left untouched.
    if (!(mb >= 100))
        return false;
    // Goes up to the next multiple of ten, also from an exact one: 1234 gives 124.4, cut to 124,
    // so 1240, and 1230 gives 1240 as well.
    const double tens = mb / 10 + 1;
    *rounded = tens >= (double)(LLONG_MAX / 10) ? LLONG_MAX / 10 * 10 : (long long)tens * 10;
    return true;
}

// Numbers workers from 1 and puts those left over into the last group. Seven workers with size 3
// make two groups: ranks 1 to 3 with size 3, and ranks 4 to 7 with size 4. Fewer workers than one
// group needs give an empty table.
std::vector<GroupRow> PartitionWorkers(int workers, int size)
{
    std::vector<GroupRow> rows;
    if (size < 1 || workers < size)
        return rows;
    const int count = workers / size, extra = workers % size;
    int group = 0, leader = 0, groupSize = 0;
    for (int i = 1; i <= workers; ++i) {
        // At worker 7 of that example a new group would be due, but the group count is reached, so
        // the worker joins the last group with rankInGroup 3.
        if ((i - 1) % size == 0 && group < count) {
            ++group;
            leader = i;
            groupSize = group == count ? size + extra : size;
        }
        rows.push_back(GroupRow{i, group, groupSize, i - leader});
    }
    return rows;
}

std::string PercentMasterText(int total, int done, int shot, int node, long seconds)
{
    char part[96];
    std::string text;
    if (total > 0) {
        // The product is formed in long long, as done * 100 could overflow an int. A negative
        // percentage adds no text.
        const long long percent = (long long)done * 100 / total;
        if (percent >= 0 && percent <= 100) {
            snprintf(part, sizeof(part), ".. %lld%% ", percent);
            text += part;
        } else if (percent > 100) {
            text += ".. The end. ";
        }
    }
    if (shot > 0 && node > 0) {
        snprintf(part, sizeof(part), "(shot #%d on node #%d) ", shot, node);
        text += part;
    }
    snprintf(part, sizeof(part), "- %d of %d. ", done, total);
    text += part;
    // 3725 seconds appear as 1:02:05.
    snprintf(part, sizeof(part), "%3ld:%02ld:%02ld elapsed. \n", seconds / 3600, seconds / 60 % 60, seconds % 60);
    text += part;
    return text;
}

int u_Percent_master(int total, int done, int shot, int node)
{
    // A negative count starts the elapsed time afresh.
    if (done < 0)
        strt = time(nullptr);
    const long seconds = std::lround(difftime(time(nullptr), strt));
    u_Print("%s", PercentMasterText(total, done, shot, node, seconds).c_str());
    return 0;
}

// The size -1 makes WorkerLoop return RC_FAILED at its first receive. A failed send does not end
// the loop, so the remaining workers are still told.
int SendGiveUp(IWorkComm& comm, int workers)
{
    const int stop[2] = {-1, -1};
    int rc = 0;
    for (int i = 1; i <= workers; ++i)
        if (comm.Send(stop, 2, CommType::Int, i, TAG_GROUP) != 0)
            rc = RC_FAILED;
    return rc;
}

// Each pair is what WorkerLoop expects as its first message. The first failed send ends the loop,
// leaving later workers without a group.
int SendGroups(IWorkComm& comm, const std::vector<GroupRow>& rows)
{
    for (const GroupRow& r : rows) {
        const int group[2] = {r.size, r.rankInGroup};
        if (comm.Send(group, 2, CommType::Int, r.rank, TAG_GROUP) != 0)
            return RC_FAILED;
    }
    return 0;
}

namespace {

// The master's view of the shots in flight: the shot each group leader
// computes (-1 when idle) and the leader of every worker.
class CShotBook {
public:
    CShotBook(IWorkComm& comm, const std::vector<GroupRow>& rows)
        : m_comm(comm), m_workers(comm.Size() - 1), m_leader((size_t)comm.Size(), 0),
          m_shot((size_t)comm.Size(), -1)
    {
        // Rank minus rankInGroup is the leader's rank. Workers that no row names keep leader 0,
        // which Receive takes as unknown.
        for (const GroupRow& r : rows)
            if (r.rank >= 1 && r.rank <= m_workers)
                m_leader[(size_t)r.rank] = r.rank - r.rankInGroup;
    }

    int Running() const { return m_running; }

    // Sends a shot (or -1) to a leader and books it.
    int Send(int leader, int shot)
    {
        // The book changes only after the message has gone out, so a failed send leaves the counts
        // as they were.
        if (m_comm.Send(&shot, 1, CommType::Int, leader, TAG_JOB) != 0)
            return MessageFailure();
        // Only a change between idle and busy moves the count. A leader that gets its next shot
        // straight after a result stays counted, and -1 to an idle leader changes nothing.
        if (shot >= 0 && m_shot[(size_t)leader] < 0)
            ++m_running;
        else if (shot < 0 && m_shot[(size_t)leader] >= 0)
            --m_running;
        m_shot[(size_t)leader] = shot;
        return 0;
    }

    // Receives the next result. A result from a rank that has no shot, or
    // a shot number that is not the sender's, ends the run as a failure of
    // the messages (0 when the result is sound).
    int Receive(int* value, int* source)
    {
        // The master waits here for most of a run: the probe leaves the
        // core to the workers while no result has come.
        CommStatus st;
        // The receive names the source that the probe found, so that it takes a message from that
        // same rank.
        if (m_comm.Probe(kCommAnySource, TAG_RESULT, &st) != 0 ||
            m_comm.Recv(value, 1, CommType::Int, st.source, TAG_RESULT, &st) != 0)
            return MessageFailure();
        *source = st.source;
        // The range is tested before the rank is used as an index; ShotOf itself checks nothing.
        const bool known = st.source >= 1 && st.source <= m_workers && m_leader[(size_t)st.source] >= 1;
        const int shot = known ? ShotOf(st.source) : -1;
        const bool leader = known && m_leader[(size_t)st.source] == st.source;
        // A group failure may come from any member, as whichever one fails reports it. Any other
        // result must come from a leader with a shot in flight and be negative or that very shot
        // number.
        const bool sound = *value == RESULT_GROUP_FAILED ? known
                                                         : leader && shot >= 0 && (*value < 0 || *value == shot);
        if (!sound) {
            u_Error("Error! Unexpected result %d from node %d.\n", *value, st.source);
            return RESULT_GROUP_FAILED;
        }
        return 0;
    }

    // The shot of the sender's group (-1 when none).
    int ShotOf(int rank) const { return m_shot[(size_t)m_leader[(size_t)rank]]; }

    // Marks a failed leader's shot as no longer running.
    void Failed(int leader)
    {
        // No -1 is sent here, because a worker that reported a failure has already left its loop.
        if (m_shot[(size_t)leader] >= 0)
            --m_running;
        m_shot[(size_t)leader] = -1;
    }

    // Names the shot the failing node was computing.
    void NameShot(int rank) const
    {
        // Must run before Failed, which clears the shot number.
        const int shot = ShotOf(rank);
        if (shot >= 0)
            u_Print("Node %d was computing shot #%d.\n", rank, shot);
    }

private:
    int MessageFailure()
    {
        u_Error("Error! Message exchange with the workers failed.\n");
        return RESULT_GROUP_FAILED;
    }

    IWorkComm& m_comm;
    int m_workers;
    // Indexed by world rank; 0 means the rank belongs to no group.
    std::vector<int> m_leader;
    // Indexed by the leader's rank; entries of other ranks stay -1.
    std::vector<int> m_shot;
    // Equals the number of entries in m_shot that are 0 or more; ScheduleShots waits until it is
    // 0.
    int m_running = 0;
};

}  // namespace

namespace {

// The reason line a failed worker or group member sends after its result.
std::string ReceiveReason(IWorkComm& comm, int source)
{
    char text[kReasonSize] = {0};
    if (RecvExact(comm, text, kReasonSize, CommType::Char, source, TAG_REASON) != 0)
        return std::string();
    text[kReasonSize - 1] = 0;
    std::string reason(text);
    // Line ends are cut because the callers' own output adds one.
    while (!reason.empty() && (reason.back() == '\n' || reason.back() == '\r'))
        reason.pop_back();
    return reason;
}

void SendReason(IWorkComm& comm, const std::string& reason)
{
    char text[kReasonSize] = {0};
    // The buffer starts zeroed and its last byte is never written, so a longer reason is cut and
    // still terminated. The full buffer is sent, the length ReceiveReason asks for.
    strncpy(text, reason.c_str(), kReasonSize - 1);
    comm.Send(text, kReasonSize, CommType::Char, 0, TAG_REASON);
}

}  // namespace

// Returns 0 when every shot succeeded, -2 when single workers failed and the rest were waited for,
// and RESULT_GROUP_FAILED at once on a group or message failure.
int ScheduleShots(IWorkComm& comm, const std::vector<GroupRow>& rows, int first, int last, bool debug,
                  ScheduleReport* report)
{
    std::vector<int> leaders;
    bool groups = false;
    for (const GroupRow& r : rows) {
        if (r.rankInGroup == 0)
            leaders.push_back(r.rank);
        groups = groups || r.size > 1;
    }
    const int total = last - first + 1;
    CShotBook book(comm, rows);

    // Surplus leaders are dismissed from the end: with 5 leaders and 3 shots, the last two get -1.
    // An empty shot range dismisses them all.
    while (!leaders.empty() && (long long)leaders.size() > (long long)total) {
        if (groups)
            u_Print("Group %d - nothing to do!\n", (int)leaders.size());
        else
            u_Print("Worker %d - nothing to do!\n", (int)leaders.size());
        const int rc = book.Send(leaders.back(), -1);
        if (rc != 0)
            return rc;
        leaders.pop_back();
    }

    // A long long can step past last even when last is the largest int.
    long long next = first;
    for (int leader : leaders) {
        if (next > last)
            break;
        const int rc = book.Send(leader, (int)next++);
        if (rc != 0)
            return rc;
    }

    // After a worker's failure no shot is handed out: every shot still
    // running reports, and its worker is stopped.
    int done = 0;
    bool failed = false;
    while (book.Running() > 0) {
        int value = 0, source = 0;
        int rc = book.Receive(&value, &source);
        if (rc != 0)
            return rc;
        if (value < 0) {
            if (failed)
                u_Error("Also an error occurred on process %d! Simulation failed!\n", source);
            else
                u_Error("Error occurred on node %d! Simulation failed!\n", source);
            book.NameShot(source);
            // Taken before the kinds of failure are told apart, since the reason follows either
            // kind.
            const std::string reason = ReceiveReason(comm, source);
            if (value == RESULT_GROUP_FAILED) {
                // The group's failure ends the run: its reason is said now.
                if (!reason.empty())
                    u_Print("Node %d: %s\n", source, reason.c_str());
                return RESULT_GROUP_FAILED;
            }
            if (report) {
                // ShotOf has to be read before Failed clears the entry. As next stands still after
                // the first failure, firstUnsent stays the same for later ones.
                report->failed.push_back(ShotFailure{book.ShotOf(source), source, reason});
                report->firstUnsent = next;
            }
            book.Failed(source);
            failed = true;
            continue;
        }
        if (!failed) {
            ++done;
            if (debug)
                u_Print("%d of %d jobs!\n", done, total);
            u_Percent_master(total, done, value, source);
        }
        // Every good result is answered, with a new shot or with -1; the -1 lowers the running
        // count and so lets the loop end.
        rc = next <= last && !failed ? book.Send(source, (int)next++) : book.Send(source, -1);
        if (rc != 0)
            return rc;
    }
    return failed ? -2 : 0;
}

// Returns 0 after a -1 job and RC_FAILED on a failed message, a bad group or a failed shot.
// groupSize and groupRank are written before the first runShot call, and only once the group has
// passed the check.
int WorkerLoop(IWorkComm& comm, bool debug, int* groupSize, int* groupRank, const std::function<int(int)>& runShot)
{
    u_Print("I'm a Worker Node.\n");
    int group[2] = {0, 0};
    // Negative numbers are the give-up pair from SendGiveUp.
    if (comm.Recv(group, 2, CommType::Int, 0, TAG_GROUP) != 0 || group[0] < 0 || group[1] < 0)
        return RC_FAILED;
    const int me = comm.Rank(), size = group[0], rank = group[1];
    // The group's ranks must lie among the workers.
    if (size < 1 || rank >= size || me - rank < 1 || (long long)me - rank + size > comm.Size()) {
        u_Error("Error! Node %d received an impossible group (size %d, rank %d).\n", me, size, rank);
        return RC_FAILED;
    }
    *groupSize = size;
    *groupRank = rank;
    const bool inGroup = size >= 2;
    if (inGroup && rank == 0)
        u_Print("I'm a Group Leader. My group's size is %d (Nodes from #%d to #%d).\n", size, me, me + size - 1);
    else if (inGroup)
        u_Print("I'm a Group Slave #%d (of %d). My boss's node is #%d.\n", rank, size - 1, me - rank);

    // Leaders and single workers take jobs from the master, other members from their leader.
    const int from = inGroup && rank > 0 ? me - rank : 0;
    for (;;) {
        // A member waits here while its leader writes the group's results:
        // the probe leaves the core to the processes that work.
        int shot = -1;
        CommStatus st;
        if (comm.Probe(from, TAG_JOB, &st) != 0 || comm.Recv(&shot, 1, CommType::Int, from, TAG_JOB) != 0)
            return RC_FAILED;
        if (shot >= 0)
            u_Print("Received to calculate shot #%d!\n", shot);
        // The job is passed on before the -1 test and before the computation, so members also get
        // the stop and start on the shot together with their leader.
        if (inGroup && rank == 0)
            for (int m = me + 1; m < me + size; ++m)
                if (comm.Send(&shot, 1, CommType::Int, m, TAG_JOB) != 0)
                    return RC_FAILED;
        if (shot < 0)
            return 0;

        const int failure = inGroup ? RESULT_GROUP_FAILED : RESULT_WORKER_FAILED;
        int rc = 0;
        // Clears the stored error so that u_LastError below does not return one from an earlier
        // shot.
        u_ForgetLastError();
        try {
            rc = runShot(shot);
        } catch (...) {
            // The master waits for this shot: it hears of the failure
            // before the exception ends the process.
            comm.Send(&failure, 1, CommType::Int, 0, TAG_RESULT);
            SendReason(comm, "the shot ended with an exception");
            throw;
        }
        if (rc == 0) {
            // Only the leader reports success for a group, whereas a failure is sent by the member
            // that met it.
            if ((!inGroup || rank == 0) && comm.Send(&shot, 1, CommType::Int, 0, TAG_RESULT) != 0)
                return RC_FAILED;
            continue;
        }
        if (inGroup && debug)
            u_Print("DEBUG: Run3DShot returned %d.\n", rc);
        // The result goes first and the reason second, the order in which the master receives
        // them.
        comm.Send(&failure, 1, CommType::Int, 0, TAG_RESULT);
        std::string reason = u_LastError();
        if (reason.empty())
            reason = "the shot ended with result " + std::to_string(rc);
        SendReason(comm, reason);
        return RC_FAILED;
    }
}
