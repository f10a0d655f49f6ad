// Opens a trace file and prints what the reader found, one fact per line,
// for the checks that compare it with another library's view of the file.
//   seisdata_dump_tracefile FILE

#include <cstdio>
#include <vector>

#include "seisdata/SdsPC.h"

int main(int argc, char** argv)
{
    if (argc < 2) return 2;
    CSdsPC f;
    if (!f.OnOpen(argv[1])) return 1;
    printf("traces %d\nsamples %d\n", f.m_nTraceCount, f.m_nTraceLen);
    printf("axis %.9g %.9g %.9g\n", f.m_traseParam[0], f.m_traseParam[1], f.m_traseParam[2]);
    std::vector<float> v(f.m_nTraceLen);
    for (int i = 0; i < f.m_nTraceCount; i++)
    {
        const SDS_TRACEINFO& r = f.m_pSR[i];
        printf("trace %d %.9g %.9g %.9g %.9g %.9g %.9g %d %d %d\n", i, r.SrcX, r.SrcY, r.SrcZ, r.RecX, r.RecY,
               r.RecZ, r.Part, r.FileId, r.TraceId);
        if (!f.GetTrace(i, v.data(), f.m_nTraceLen)) return 1;
        printf("data");
        for (float x : v) printf(" %.9g", x);
        printf("\n");
    }
    return 0;
}
