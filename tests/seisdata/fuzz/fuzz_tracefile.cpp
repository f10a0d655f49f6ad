// libFuzzer target over opening and reading trace files. The first input
// byte chooses the file type (bits 0-1) and whether a ".cr2" header cache
// follows the trace file (bit 2; byte 1 x 64 is then the split point).

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>
#include <vector>

#include "scratch_dir.h"
#include "seisdata/SdsPC.h"

namespace
{
const std::string& Dir()
{
    static kelvo_test::ScratchDir dir("kelvo-fuzz-");
    if (!dir.Made()) abort();
    return dir.path();
}

void Write(const std::string& path, const uint8_t* p, size_t n)
{
    FILE* f = fopen(path.c_str(), "wb");
    if (!f) abort();
    if (n) fwrite(p, 1, n, f);
    fclose(f);
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2) return 0;
    static const char* const kNames[4] = {"/t.sgy", "/t.rec", "/t.qvg", "/t.segy"};
    std::string path = Dir() + kNames[data[0] & 3];
    bool withCache = data[0] & 4;
    size_t split = withCache ? (size_t)data[1] * 64 : size;
    if (split > size) split = size;
    Write(path, data + 2, split > 2 ? split - 2 : 0);
    std::string cache = path + ".cr2";
    if (withCache)
        Write(cache, data + split, size - split);
    else
        unlink(cache.c_str());

    CSdsPC f;
    if (f.OnOpen(path.c_str()))
    {
        int n = f.m_nTraceLen > 0 && f.m_nTraceLen < 4096 ? f.m_nTraceLen : 4096;
        std::vector<float> buf(n + 3), work(70000);
        int traces = f.m_nTraceCount < 8 ? f.m_nTraceCount : 8;
        for (int i = -1; i <= traces; i++)
        {
            f.GetTrace(i, buf.data(), n + 3);
            SGY_TRACEHEADER h;
            f.GetTraceHeader(i, h, 1);
            SDS_TRACEINFO r;
            f.Set_pSR(i, &r);
        }
        // Resampling onto a half-step shifted axis; the source trace length
        // follows from the file's axis and is kept small here.
        double s0 = f.m_traseParam[0], s1 = f.m_traseParam[1], ds = f.m_traseParam[2];
        double nS = ds > 0 ? (s1 - s0) / ds + 1.5 : 0;
        if (nS > 0 && nS < 65536)
        {
            double axis[3] = {s0 - ds / 2, s1 + ds, ds / 2};
            int nOut = (int)((axis[1] - axis[0]) / axis[2] + 1.5);
            if (nOut > 0 && nOut < 200000)
            {
                std::vector<float> out(nOut);
                f.GetTrace(0, out.data(), axis, nullptr, 10.0f);
                f.GetTrace(traces - 1, out.data(), axis, work.data(), 0.0f);
            }
        }
    }
    return 0;
}
