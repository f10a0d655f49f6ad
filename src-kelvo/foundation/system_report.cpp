/*
 * Prints a snapshot of the node through u_Print, from system calls, /proc files and the output of
 * two commands. The sections are independent: a source that cannot be opened or queried is left
 * out and the rest still prints.
 */
#include "foundation/os_utils.h"

#include <cstdio>
#include <sys/sysinfo.h>
#include <unistd.h>

#include "foundation/console.h"
#include "foundation/process_globals.h"

namespace
{
const int kLineSize = 255;  // lines come in pieces of up to 254 characters

void print_lines(FILE* f, int maxLines)
{
    char line[kLineSize];
    // A negative maxLines reads to the end. The limit counts pieces, so a line of 300 characters
    // uses up two.
    for (int i = 0; (maxLines < 0 || i < maxLines) && fgets(line, sizeof(line), f); ++i)
        u_Print("%s", line);
}

void print_file(const char* path, const char* heading, int maxLines)
{
    FILE* f = fopen(path, "r");
    if (!f) return;
    u_Print("%s", heading);
    print_lines(f, maxLines);
    fclose(f);
}

// popen succeeds once the shell starts, so the heading appears even when the command itself is
// missing.
void print_command(const char* command, const char* heading)
{
    FILE* f = popen(command, "r");
    if (!f) return;
    u_Print("%s", heading);
    print_lines(f, -1);
    pclose(f);
}
}  // namespace

void PrintSystemDetails()
{
    u_Print("------------------------ Node System Information ----------------------\n");

    char host[257];
    if (gethostname(host, 256) == 0) {
        // A truncated host name may come back without a terminator.
        host[256] = 0;
        u_Print("Process %d of %d (Rank=#%d, Hostname \"%s\"), CPUs=%d\n", g_nNode + 1, g_nSize,
                g_nNode, host, os::GetCPUCount());
    }

    struct sysinfo si;
    if (sysinfo(&si) == 0) {
        // The sysinfo sizes are in units of mem_unit bytes; with a unit of 1, 8589934592 becomes
        // 8192 MB.
        const double mb = static_cast<double>(si.mem_unit) / (1024.0 * 1024.0);
        const double total = si.totalram * mb, freeram = si.freeram * mb, buffers = si.bufferram * mb;
        const double swapTotal = si.totalswap * mb, swapFree = si.freeswap * mb;
        u_Print("System Info: \n    Available Memory: %g of %g MB (total=%g, buffers=%g, free=%g)\n"
                "    Swap Used:  %g of %g MB\n",
                freeram + buffers, total, total, buffers, freeram, swapTotal - swapFree, swapTotal);
        // The loads are fixed-point with 16 fractional bits: 98304 prints as 1.5.
        u_Print("    Uptime = %lds\n    Load: 1 min %g / 5 min %g / 15 min %g\n", si.uptime,
                si.loads[0] / 65536.0, si.loads[1] / 65536.0, si.loads[2] / 65536.0);
    }

    print_file("/proc/meminfo", "\nInfo from /proc/meminfo\n", 5);
    print_file("/proc/loadavg", "\nInfo from /proc/loadavg\n", -1);
    print_command("/bin/df -H -T", "\nInfo from 'df -H -T':\n");
    print_command("/usr/bin/free -m", "\nInfo from 'free -m':\n");

    u_Print("-----------------------------------------------------------------------\n");
}
