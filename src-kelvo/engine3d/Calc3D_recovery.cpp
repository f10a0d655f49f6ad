// Recovery: a shot whose four gathers are complete is not computed again.
#include <cstdio>
#include <sys/stat.h>

#include "engine3d/CCalc3D.h"
#include "foundation/console.h"

namespace {

// The trace count field of the file header saturates at this value.
const unsigned kCountCap = 64000;

unsigned U16be(const unsigned char* p)
{
    return (unsigned)p[0] << 8 | p[1];
}

}  // namespace

bool SegyGatherComplete(const char* name, unsigned samples)
{
    FILE* f = fopen(name, "rb");
    if (!f)
        return false;
    unsigned char h[3600];
    const bool read = fread(h, 1, sizeof(h), f) == sizeof(h);
    fclose(f);
    struct stat st;
    if (!read || stat(name, &st) != 0)
        return false;
    const unsigned count = U16be(h + 3212);
    const unsigned ns = U16be(h + 3220);
    // An expected length of 0 means the caller does not know it, and then the file's own sample
    // count is accepted.
    if (count == 0 || ns == 0 || (samples != 0 && ns != samples))
        return false;
    // A trace is a 240-byte header plus 4 bytes a sample, so 500 samples take 2240 bytes. A body
    // that is no whole number of traces marks a file cut off while being written.
    const int64_t perTrace = 240 + 4 * (int64_t)ns;
    const int64_t body = (int64_t)st.st_size - 3600;
    if (body % perTrace != 0)
        return false;
    const int64_t traces = body / perTrace;
    return count == kCountCap ? traces >= kCountCap : traces == (int64_t)count;
}

bool CCalc3D::IsCalcNeeded(int nShot)
{
    if (!m_pApp->m_bRecovery)
        return true;
    // GetFileName builds the names from m_nShot, so it must be set before the loop. It keeps this
    // value after the return.
    m_nShot = nShot;
    const int len = m_pApp->GetSeismogramTraceLen();
    const unsigned samples = len > 0 ? (unsigned)len : 0;
    for (const char* c = "XYZC"; *c; ++c) {
        if (!SegyGatherComplete(GetFileName(FILE_GATHER, *c, false, false, 0), samples))
            return true;
    }
    u_Print("Shot Point #%d is already calculated - skipped.\n", nShot);
    return false;
}
