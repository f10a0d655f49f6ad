// Writes a small test model into a folder: P velocity, S velocity and
// density cubes as SEG-Y grid files (two layers with an interface, or one
// homogeneous layer), a survey with one shot and a line of receivers, and a
// runtask.ini for an acoustic or elastic shot. On request also a quality
// factor cube and the five anisotropy cubes, layered like the others.
//
// Usage: kelvo_make_model <folder> <acoustic|elastic> [layered|homogeneous]
//                         [name=value ...]
// Optional sizes (defaults in brackets): nx [101] and ny [101] cells across,
// nz [61] cells in depth, step [10] m, interface [300] m deep; q=Q writes
// q.sgy (Q above the interface, 2Q below) and aniso=1 writes epsilon.sgy,
// delta.sgy, gamma.sgy, phi.sgy and azimuth.sgy (tilt and azimuth in
// degrees; the task does not name them). The survey is
// one shot at the centre, 10 m deep, with receivers every 2 steps along x
// from 10 steps off the edge. The end-to-end tests write their own task and
// survey and take only the cubes.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "seisdata/SdsPC.h"

namespace {

struct ModelSize {
    int nx = 101, ny = 101, nz = 61;
    double step = 10, interface = 300;
    double q = 0;        // 0: no Q cube
    bool aniso = false;  // the anisotropy cubes
};

bool WriteCube(const std::string& path, const ModelSize& m, bool layered, float top, float bottom)
{
    const C3DSizeN size(m.nx, m.ny, m.nz);
    const CCubeR box(0, 0, 0, (m.nx - 1) * m.step, (m.ny - 1) * m.step, (m.nz - 1) * m.step);
    C3DPointR origin(0, 0, 0);
    {
        CSdsPC maker;
        if (!maker.Create3D_file(path.c_str(), size, box, 0.0f, UNIT_DEPTH, 0, &origin))
            return false;
    }
    CSdsPC f;
    if (!f.OnOpen(path.c_str(), 1, 1, 0, 0) || f.m_nTraceCount != m.nx * m.ny)
        return false;
    std::vector<float> column((size_t)m.nz);
    for (int t = 0; t < m.nx * m.ny; ++t) {
        for (int k = 0; k < m.nz; ++k)
            column[(size_t)k] = layered && k * m.step >= m.interface ? bottom : top;
        if (!f.SetTrace(t, column.data(), m.nz))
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

// One "name=value" option; false for an unknown name or a bad value.
bool ParseOption(const char* arg, ModelSize& m)
{
    const char* eq = strchr(arg, '=');
    if (!eq)
        return false;
    const std::string name(arg, (size_t)(eq - arg));
    char* end = nullptr;
    const double v = strtod(eq + 1, &end);
    if (end == eq + 1 || *end != 0)
        return false;
    if (name == "nx" || name == "ny" || name == "nz") {
        if (v < 2 || v > 2000 || v != (int)v)
            return false;
        (name == "nx" ? m.nx : name == "ny" ? m.ny : m.nz) = (int)v;
        return true;
    }
    if (name == "step" && v > 0) {
        m.step = v;
        return true;
    }
    if (name == "interface" && v >= 0) {
        m.interface = v;
        return true;
    }
    if (name == "q" && v > 0) {
        m.q = v;
        return true;
    }
    if (name == "aniso" && (v == 0 || v == 1)) {
        m.aniso = v == 1;
        return true;
    }
    return false;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 3 || (strcmp(argv[2], "acoustic") != 0 && strcmp(argv[2], "elastic") != 0)) {
        fprintf(stderr,
                "usage: %s <folder> <acoustic|elastic> [layered|homogeneous] [nx=N ny=N nz=N step=M "
                "interface=M q=Q aniso=1]\n",
                argv[0]);
        return 2;
    }
    const std::string dir = argv[1];
    const bool elastic = strcmp(argv[2], "elastic") == 0;
    int next = 3;
    bool layered = true;
    if (argc > 3 && (strcmp(argv[3], "layered") == 0 || strcmp(argv[3], "homogeneous") == 0)) {
        layered = strcmp(argv[3], "homogeneous") != 0;
        next = 4;
    }
    ModelSize m;
    for (int i = next; i < argc; ++i) {
        if (!ParseOption(argv[i], m)) {
            fprintf(stderr, "%s: bad option '%s'\n", argv[0], argv[i]);
            return 2;
        }
    }
    mkdir(dir.c_str(), 0777);

    if (!WriteCube(dir + "/vp.sgy", m, layered, 2000, 3000) || !WriteCube(dir + "/vs.sgy", m, layered, 1150, 1730) ||
        !WriteCube(dir + "/rho.sgy", m, layered, 2100, 2400)) {
        fprintf(stderr, "cannot write the model cubes in %s\n", dir.c_str());
        return 1;
    }
    if (m.q > 0 && !WriteCube(dir + "/q.sgy", m, layered, (float)m.q, (float)(2 * m.q))) {
        fprintf(stderr, "cannot write the Q cube in %s\n", dir.c_str());
        return 1;
    }
    if (m.aniso) {
        // name, value above and below the interface
        const struct {
            const char* name;
            float top, bottom;
        } cubes[] = {{"epsilon", 0.2f, 0.1f}, {"delta", 0.1f, 0.05f}, {"gamma", 0.15f, 0.08f},
                     {"phi", 20, 35}, {"azimuth", 30, 60}};
        for (const auto& c : cubes) {
            if (!WriteCube(dir + "/" + c.name + ".sgy", m, layered, c.top, c.bottom)) {
                fprintf(stderr, "cannot write the %s cube in %s\n", c.name, dir.c_str());
                return 1;
            }
        }
    }

    // One shot at the centre, 10 m deep; receivers every 2 steps along x.
    const double cx = (m.nx - 1) * m.step / 2, cy = (m.ny - 1) * m.step / 2;
    std::string survey = "; sx sy sz rx ry rz\n";
    char line[160];
    for (int i = 10; i <= m.nx - 11; i += 2) {
        snprintf(line, sizeof(line), "%g %g 10 %g %g 10\n", cx, cy, i * m.step, cy);
        survey += line;
    }

    std::string task = "[TASK]\ntaskType = modeling\n"
                       "[modeling]\n";
    task += elastic ? "Run Computation = 3D Elastic\nFileModelSW = vs.sgy\n" : "Run Computation = 3D Acoustic\n";
    snprintf(line, sizeof(line), "Margin = %g\n", 10 * m.step);
    task += "Model Name = vp.sgy\n"
            "FileModelD = rho.sgy\n"
            "OutputDir = results\n";
    task += line;
    task += "[optimization]\n"
            "threads per process = 0\n"
            "[Survey]\n"
            "Geometry = survey.txt\n"
            "t0 = 0\n"
            "t1 = 0.6\n"
            "dt = 0.002\n"
            "[Mesh]\n";
    snprintf(line, sizeof(line), "dx = %g\n", m.step);
    task += line;
    task += "dt = 0.001\n"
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
