// Writes a gather (OnSave) and a grid file (Create3D_file + SetTrace) into
// the directory given, for the independent reader check run by ctest
// (tools/check_segy_written.py). The values follow the formulas there.
#include "seisdata/SdsPC.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

int main(int argc, char** argv)
{
    if (argc < 2) {
        fprintf(stderr, "usage: %s outdir\n", argv[0]);
        return 2;
    }
    const std::string dir = argv[1];
    CSdsPC::COOR_SCALER = -100;
    CSdsPC::ELEV_SCALER = -100;

    // Gather: 5 traces of 50 samples, 2 ms.
    const int nx = 5, ny = 50;
    std::vector<float> data((size_t)nx * ny);
    std::vector<SDS_TRACEINFO> recs(nx);
    for (int t = 0; t < nx; t++) {
        memset(&recs[t], 0, sizeof(SDS_TRACEINFO));
        recs[t].SrcX = 1000.25f;
        recs[t].SrcY = 2000.5f;
        recs[t].SrcZ = 5.0f;
        recs[t].RecX = 1000.25f + (t - 2) * 25.5f;
        recs[t].RecY = 2000.5f + t;
        recs[t].RecZ = 12.0f;
        recs[t].Part = 3;
        for (int s = 0; s < ny; s++)
            data[(size_t)s * nx + t] = (float)((t + 1) * 100.0 * std::sin(0.3 * s + t));
    }
    CSdsPC w;
    if (!w.OnSave((dir + "/gather.sgy").c_str(), data.data(), CRectR(0, 0, 4, 98), CSizeN(nx, ny),
                  0, 0, false, recs.data(), UNIT_MSEC))
        return 1;

    // Grid: 3 x 2 traces of 6 depth samples from 60 to 110.
    const int gx = 3, gy = 2, gz = 6;
    if (!w.Create3D_file((dir + "/grid.sgy").c_str(), C3DSizeN(gx, gy, gz),
                         CCubeR(100, 50, 60, 300, 150, 110), 0, UNIT_DEPTH, 0, nullptr))
        return 1;
    CSdsPC u;
    if (!u.OnOpen((dir + "/grid.sgy").c_str(), 1, 1)) return 1;
    std::vector<float> tr(gz);
    for (int l = 0; l < gy; l++)
        for (int j = 0; j < gx; j++) {
            for (int k = 0; k < gz; k++) tr[k] = 1.0f + j + 10.0f * l + 0.5f * k;
            if (!u.SetTrace(l * gx + j, tr.data(), gz)) return 1;
        }
    return 0;
}
