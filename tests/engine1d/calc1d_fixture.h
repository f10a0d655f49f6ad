#pragma once
// The 1D engine on tiny depth models: model cubes written through the
// trace-file writer, a text survey, and the preparation steps of a run.
#include <gtest/gtest.h>
#include <unistd.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine1d/CCalc1D.h"
#include "foundation/console.h"
#include "seisdata/SdsPC.h"

class Calc1DTest : public ::testing::Test {
protected:
    CKelvoAppSettings app;
    CSurvey3D survey;
    std::unique_ptr<CCalc1D> calc;
    std::string dir;  // this test's folder, ending in '/'
    std::string out;  // console text of the last Quiet() call

    void SetUp() override
    {
        char tmpl[4096];
        snprintf(tmpl, sizeof(tmpl), "%skelvo1d-XXXXXX", ::testing::TempDir().c_str());
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = std::string(tmpl) + "/";
        app.m_nMethod = METHOD_1D;
        app.m_strOutputDir = dir.c_str();
        app.m_dTraceT0 = 0;
        app.m_dTraceT1 = 0.3;
        app.m_dTraceDt = 0.002;
        app.m_nThreads = 1;
        app.m_nSmoothModel = 0;
        calc.reset(new CCalc1D(app));
        calc->m_dStep = 10;
        calc->m_dDt = 0.001;
        calc->m_Signal.m_dFrequency = 20;
        prev_total = -1;
    }
    void TearDown() override
    {
        const std::string cmd = "rm -rf '" + dir + "'";
        if (system(cmd.c_str()) != 0) {
        }
    }

    // Runs f with the console captured into out.
    int Quiet(const std::function<int()>& f)
    {
        ::testing::internal::CaptureStdout();
        const int rc = f();
        out = ::testing::internal::GetCapturedStdout();
        return rc;
    }
    bool Printed(const std::string& s) const { return out.find(s) != std::string::npos; }

    // A depth model of nx x ny traces h apart from (0, 0) with nz samples
    // from z0 every dz: value f(ix, iy, iz).
    std::string Model(const std::string& name, int nx, int ny, int nz, double h, double z0, double dz,
                      const std::function<float(int, int, int)>& f)
    {
        const int traces = nx * ny;
        std::vector<float> data((size_t)traces * nz);
        std::vector<SDS_TRACEINFO> recs((size_t)traces);
        for (int iy = 0; iy < ny; ++iy)
            for (int ix = 0; ix < nx; ++ix) {
                const int t = iy * nx + ix;
                SDS_TRACEINFO& r = recs[(size_t)t];
                memset(&r, 0, sizeof(r));
                r.SrcX = r.RecX = (float)(ix * h);
                r.SrcY = r.RecY = (float)(iy * h);
                for (int iz = 0; iz < nz; ++iz)
                    data[(size_t)iz * traces + t] = f(ix, iy, iz);
            }
        const std::string path = dir + name;
        CSdsPC w;
        EXPECT_TRUE(w.OnSave(path.c_str(), data.data(), CRectR(0, z0, 1, z0 + (nz - 1) * dz), CSizeN(traces, nz), 0,
                             0, false, recs.data(), UNIT_DEPTH));
        return path;
    }
    // A survey whose receivers are the given points (one shot at the first).
    std::string Survey(const std::vector<C3DPointR>& receivers)
    {
        const std::string path = dir + "survey.txt";
        FILE* f = fopen(path.c_str(), "w");
        EXPECT_NE(f, nullptr);
        for (const auto& r : receivers)
            fprintf(f, "%g %g %g %g %g %g\n", receivers[0].x, receivers[0].y, 0.0, r.x, r.y, r.z);
        fclose(f);
        return path;
    }
    // Wavelet, survey and geometry of a run on the model with the given
    // receivers; the result of the first failing step.
    int Prepare(const std::string& model, const std::vector<C3DPointR>& receivers)
    {
        app.m_strModelP = model.c_str();
        const std::string path = Survey(receivers);
        return Quiet([&] {
            int rc = calc->GenerateSignal();
            if (rc == 0)
                rc = survey.LoadSurvey(path.c_str(), false);
            if (rc == 0)
                rc = calc->PrepareSurvey(survey, false);
            return rc;
        });
    }
    // Prepare, then the volumes and the model.
    int Build(const std::string& model, const std::vector<C3DPointR>& receivers)
    {
        int rc = Prepare(model, receivers);
        if (rc != 0)
            return rc;
        return Quiet([&] {
            int r = calc->AllocateMemory(false, false);
            return r != 0 ? r : calc->InitModel();
        });
    }
};

// The bytes of a file ("" when it cannot be read).
std::string ReadBytes(const std::string& path);
bool FileExists(const std::string& path);
