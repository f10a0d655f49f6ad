/*
 * Turns a received signal into console messages and a class of error kept in nError. The handler
 * prints the numbers, looks up a text for the signal, and for signal 8 a finer one from the code,
 * then records the class.
 */
#include <csignal>

#include "foundation/console.h"

int nError = 0;

namespace
{
const char* fpe_text(int code)
{
    switch (code) {
    case 1: return "Floating point error: integer division by zero.";
    case 2: return "Floating point error: integer overflow.";
    case 3: return "Floating point error: floating point division by zero.";
    case 4: return "Floating point error: floating pint overflow.";
    case 5: return "Floating point error: floating point underflow.";
    case 6: return "Floating point error: floating point inexact result.";
    case 7: return "Floating point error: invalid floating point operation.";
    case 8: return "Floating point error: subscript out of range";
    default: return "Floating point error.";
    }
}

// The numbers follow Linux on x86; a null result leaves just the numeric line printed.
const char* signal_text(int sig, int code)
{
    switch (sig) {
    case 1: return "The terminal was disconnected.";
    case 2: return "Error: Interrupt!";
    case 4: return "Error: Illegal instruction - invalid function image.";
    case 5: return "User breakpoint encounter.";
    case 6: return "Error: Abnormal termination triggered by abort call.";
    case 7: return "Invalid pointer!";
    case 8: return fpe_text(code);
    case 11: return "Error: Segment violation.";
    case 15: return "Error: Software termination signal from kill.";
    case 31: return "Bad system call.";
    default: return nullptr;
    }
}
}  // namespace

void sig_ftest(int sig, int code)
{
    // Ignoring the signal first keeps a repeat from re-entering the handler while it prints. Only
    // SIGFPE gets the handler back at the end.
    signal(sig, SIG_IGN);
    u_Print("Signal %d(%d)!\n", sig, code);
    if (const char* text = signal_text(sig, code)) u_Print("%s", text);
    // The first signal decides: 15 gives 3, 8 gives 2, others 1.
    if (nError == 0) nError = sig == 15 ? 3 : sig == 8 ? 2 : 1;
    // Old-style handler that also takes the code; reinstalled for SIGFPE.
    signal(SIGFPE, reinterpret_cast<void (*)(int)>(reinterpret_cast<void (*)()>(sig_ftest)));
}
