#pragma once
// Whether every process of a run could start. A process whose task, device
// or survey fails while the others start would leave the master waiting
// for its shot forever, and the others waiting for the master: so every
// process reports how its start went before any shot is handed out, and
// all go on only together.
class IWorkComm;

// After the master/worker tags of scheduling.h (30-33).
enum { TAG_STARTED = 34 };
const int kStartHostLen = 80;

// Every process of several calls it once, with its start's result (0 when
// it started) and its host name. Rank 0 collects every report, names each
// worker that could not start and its host, and answers every worker with
// the verdict. 0 on every process when all started; otherwise nonzero on
// every process, the failure having been reported.
int AgreeOnStart(IWorkComm& comm, int result, const char* host);
