#pragma once
// Master and worker scheduling of shots over the working communicator.
// The arithmetic of group forming is kept apart from the messages so that
// it can be checked on its own; the message loops take the communicator
// and the shot body as arguments, so that tests run them on threads.
#include <functional>
#include <string>
#include <vector>

class IWorkComm;

enum { TAG_JOB = 30, TAG_RESULT = 31, TAG_GROUP = 32, TAG_REASON = 33 };

// A plain worker that fails a shot sends, after its result, the line that
// says why: kReasonSize characters, the text ended by a zero.
enum { kReasonSize = 256 };

// Result a plain worker reports for a failed shot, and what a leader or
// member of a group reports (it makes the whole run abort).
enum { RESULT_WORKER_FAILED = -1, RESULT_GROUP_FAILED = -1000 };

// The shots the master probes for memory: of the survey's shot numbers
// (ascending) within first..last, the first and every tenth after it.
std::vector<int> ProbedShots(const std::vector<int>& numbers, int first, int last);

// Memory a node offers to one shot: 90 % of what the back-end found, or
// the task's limit when one is set (MB).
double GroupAvailableMB(double foundMB, int memoryLimitMB);

// Processes per group: 1, or int(needed / available) + 1 when a shot needs
// more than a node offers (clamped to INT_MAX for absurd ratios); a
// configured size above 0 replaces it.
int GroupSizeFor(double neededMB, double availableMB, int configured);

// A memory figure as the group table prints it: false below 100 MB, else
// the figure rounded up to the next ten (a whole ten gains ten).
bool RoundedMemoryMB(double mb, long long* rounded);

// One worker's place: its rank, its group counted from 1, the group's size
// and its rank in the group.
struct GroupRow {
    int rank;
    int group;
    int size;
    int rankInGroup;
};

// Workers 1..workers cut into workers / size groups of consecutive ranks,
// the last group taking the leftover ranks too. Needs 1 <= size <= workers.
std::vector<GroupRow> PartitionWorkers(int workers, int size);

// The master's progress text for done of total shots; shot and node are
// named when both are above 0; seconds is the time since the run started.
std::string PercentMasterText(int total, int done, int shot, int node, long seconds);

// Prints the progress text (rank 0's console, every process's log). A
// negative done first restarts the run's elapsed-time clock.
int u_Percent_master(int total, int done, int shot, int node);

// Master side. Sends {-1, -1} on the group tag to every worker.
int SendGiveUp(IWorkComm& comm, int workers);
// Sends each row's {size, rank in group} on the group tag.
int SendGroups(IWorkComm& comm, const std::vector<GroupRow>& rows);

// Hands shots first..last to the group leaders of rows and collects the
// results: 0 when all are done, -2 after a worker's failure (once every
// running shot has reported), -1000 after a failure in a group or of the
// messages themselves.
// When report is given it receives the shots that failed, with the node
// and the worker's reason, and the first shot never handed out.
struct ShotFailure {
    int shot;
    int node;
    std::string reason;
};
struct ScheduleReport {
    std::vector<ShotFailure> failed;
    long long firstUnsent = 0;
};
int ScheduleShots(IWorkComm& comm, const std::vector<GroupRow>& rows, int first, int last, bool debug,
                  ScheduleReport* report = nullptr);

// Worker side: receives the group, then shots until the stop value.
// runShot computes one shot (0 when done or skipped, else the failure).
// groupSize and groupRank receive the group before the first shot. 0 after
// the stop value, -1 after a failure or when the master gave up.
int WorkerLoop(IWorkComm& comm, bool debug, int* groupSize, int* groupRank, const std::function<int(int)>& runShot);
