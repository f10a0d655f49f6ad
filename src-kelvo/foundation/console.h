#pragma once
// Console and log output. Every message is formatted once, shown on the
// console by one process (rank 0 with a "{rank}: " prefix when several run)
// and appended, without prefix or colour, to the process's own log file
// "Kelvo-<rank>.log". Safe to call from several threads at once.

#include <ctime>
#include <string>

int u_Print(const char* format, ...) __attribute__((format(printf, 1, 2)));
int u_Error(const char* format, ...) __attribute__((format(printf, 1, 2)));
int u_Warning(const char* format, ...) __attribute__((format(printf, 1, 2)));
int u_Success(const char* format, ...) __attribute__((format(printf, 1, 2)));
int u_Line();
// The system's reason for a failed call (an errno value), as a line of its
// own after the message of the failure.
int u_SystemReason(int err);
int u_LinePrint(const char* format, ...) __attribute__((format(printf, 1, 2)));
int u_CenterPrint(const char* format, ...) __attribute__((format(printf, 1, 2)));
int u_FaceTitle(const char* title);
int u_Percent(int percent, int overall, int done, int total);

// The text of the latest u_Error message of this process (empty when none
// since the last forgetting), so that a failure's reason can be passed on.
std::string u_LastError();
void u_ForgetLastError();

// Writes the terminal colour sequence (rank 0, terminal only).
void textcolor(int attributes, int foreground, int background);

// Report handler for fatal signals (provided, not installed).
void sig_ftest(int signal, int code);

// True when fd is the process's controlling terminal: a terminal the user
// sees, not a pseudo-terminal an MPI launcher made to forward output.
bool IsUserTerminal(int fd);

// -1 until first asked, then 1 when standard output is the user's terminal
// (IsUserTerminal), else 0.
extern int g_IsTerminal;
// Start time of the run (set by u_FaceTitle, read by progress lines).
extern time_t strt;
// The last percentage u_Percent showed; -1 at start and after a title.
extern int prev_total;
// First failure class recorded by sig_ftest (0 none).
extern int nError;
