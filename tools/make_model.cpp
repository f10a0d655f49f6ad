// Writes a small test model into a folder: P velocity, S velocity and
// density cubes as SEG-Y grid files (two layers with an interface, or one
// homogeneous layer), a survey with one shot and a line of receivers, and a
// runtask.ini for an acoustic or elastic shot.
//
// Usage: kelvo_make_model <folder> <acoustic|elastic> [layered|homogeneous]
#include <cstdio>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "seisdata/SdsPC.h"

namespace {

// 1 km x 1 km x 600 m, sampled every 10 m.
const int kNx = 101, kNy = 101, kNz = 61;
const double kStep = 10, kInterface = 300;

bool WriteCube(const std::string& path, bool layered, float top, float bottom)
{
    const C3DSizeN size(kNx, kNy, kNz);
    const CCubeR box(0, 0, 0, (kNx - 1) * kStep, (kNy - 1) * kStep, (kNz - 1) * kStep);
    C3DPointR origin(0, 0, 0);
    {
        CSdsPC maker;
        if (!maker.Create3D_file(path.c_str(), size, box, 0.0f, UNIT_DEPTH, 0, &origin))
            return false;
    }
    CSdsPC f;
    if (!f.OnOpen(path.c_str(), 1, 1, 0, 0) || f.m_nTraceCount != kNx * kNy)
        return false;
    std::vector<float> column((size_t)kNz);
    for (int t = 0; t < kNx * kNy; ++t) {
        for (int k = 0; k < kNz; ++k)
            column[(size_t)k] = layered && k * kStep >= kInterface ? bottom : top;
        if (!f.SetTrace(t, column.data(), kNz))
            return false;
    }
    return true;
}

bool WriteText(const std::string& path, const std::string& text)
{
    FILE* f = fopen(path.c_str(), "w");
    if (!f)
        return false;
    const bool ok = fputs(text.c_str(), f) >= 0;
    return fclose(f) == 0 && ok;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 3 || (strcmp(argv[2], "acoustic") != 0 && strcmp(argv[2], "elastic") != 0)) {
        fprintf(stderr, "usage: %s <folder> <acoustic|elastic> [layered|homogeneous]\n", argv[0]);
        return 2;
    }
    const std::string dir = argv[1];
    const bool elastic = strcmp(argv[2], "elastic") == 0;
    const bool layered = argc < 4 || strcmp(argv[3], "homogeneous") != 0;
    mkdir(dir.c_str(), 0777);

    if (!WriteCube(dir + "/vp.sgy", layered, 2000, 3000) || !WriteCube(dir + "/vs.sgy", layered, 1150, 1730) ||
        !WriteCube(dir + "/rho.sgy", layered, 2100, 2400)) {
        fprintf(stderr, "cannot write the model cubes in %s\n", dir.c_str());
        return 1;
    }

    // One shot at the centre, 10 m deep; receivers every 20 m along x.
    std::string survey = "; sx sy sz rx ry rz\n";
    char line[160];
    for (int i = 0; i <= 40; ++i) {
        snprintf(line, sizeof(line), "500 500 10 %d 500 10\n", 100 + 20 * i);
        survey += line;
    }

    std::string task = "[TASK]\ntaskType = modeling\n"
                       "[modeling]\n";
    task += elastic ? "Run Computation = 3D Elastic\nFileModelSW = vs.sgy\n" : "Run Computation = 3D Acoustic\n";
    task += "Model Name = vp.sgy\n"
            "FileModelD = rho.sgy\n"
            "OutputDir = results\n"
            "Margin = 100\n"
            "[optimization]\n"
            "threads per process = 0\n"
            "[Survey]\n"
            "Geometry = survey.txt\n"
            "t0 = 0\n"
            "t1 = 0.6\n"
            "dt = 0.002\n"
            "[Mesh]\n"
            "dx = 10\n"
            "dt = 0.001\n"
            "[Source]\n"
            "Type = 0\n"
            "Frequency = 15\n";
    if (!WriteText(dir + "/survey.txt", survey) || !WriteText(dir + "/runtask.ini", task)) {
        fprintf(stderr, "cannot write the task in %s\n", dir.c_str());
        return 1;
    }
    printf("model, survey and runtask.ini written in %s\n", dir.c_str());
    return 0;
}
