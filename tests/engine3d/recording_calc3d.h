#pragma once
// A back-end test double: records every call the engine makes, with the
// step it belongs to and the box of the propagation steps, and returns
// results that a test may script per operation and step.

#include <functional>
#include <string>
#include <vector>

#include "engine3d/CCalc3D.h"

// The time step the engine is in: the test's urgent probe, which the loop
// calls once before every step, counts the steps; it reports a pending
// terminate message at g_terminateAtStep.
inline int g_testStep = -1;
inline int g_terminateAtStep = -1;
inline bool CountingProbe()
{
    ++g_testStep;
    return g_testStep == g_terminateAtStep;
}

struct RecordedCall {
    std::string op;
    int step;  // the time step the call happened in (-1 outside the loop)
    int z0, y0, x0, z1, y1, x1;
    float svFactor;
    double timeNow;
};

class CRecordingCalc3D : public CCalc3D {
public:
    std::vector<RecordedCall> calls;
    // Result of an operation at a step; 0 unless a test says otherwise.
    std::function<int(const std::string& op, int step)> result = [](const std::string&, int) { return 0; };

    explicit CRecordingCalc3D(CKelvoAppSettings& app) : CCalc3D(app) {}

    int Record(const char* op, int z0 = 0, int y0 = 0, int x0 = 0, int z1 = 0, int y1 = 0, int x1 = 0)
    {
        calls.push_back({op, g_testStep, z0, y0, x0, z1, y1, x1, m_fSvFactor, m_dTimeNow});
        return result(op, g_testStep);
    }
    std::vector<std::string> OpsAtStep(int step) const
    {
        std::vector<std::string> ops;
        for (const auto& c : calls)
            if (c.step == step)
                ops.push_back(c.op);
        return ops;
    }
    std::vector<const RecordedCall*> Calls(const std::string& op) const
    {
        std::vector<const RecordedCall*> out;
        for (const auto& c : calls)
            if (c.op == op)
                out.push_back(&c);
        return out;
    }

    int AllocateMemory(bool, bool) override { return Record("AllocateMemory"); }
    int AllocateMemorySeismogram() override { return Record("AllocateMemorySeismogram"); }
    int FreeMemory(bool, bool, bool, bool, bool) override { return Record("FreeMemory"); }
    int LoadModel() override { return Record("LoadModel"); }
    int ApplySignal(int step) override
    {
        appliedSteps.push_back(step);
        return Record("ApplySignal");
    }
    std::vector<int> appliedSteps;
    int PropagateAcoWaveU(int a, int b, int c, int d, int e, int f) override
    {
        return Record("PropagateAcoWaveU", a, b, c, d, e, f);
    }
    int PropagateAcoWaveTau(int a, int b, int c, int d, int e, int f) override
    {
        return Record("PropagateAcoWaveTau", a, b, c, d, e, f);
    }
    int PropagateElaWaveU(int a, int b, int c, int d, int e, int f) override
    {
        return Record("PropagateElaWaveU", a, b, c, d, e, f);
    }
    int PropagateElaWaveTau(int a, int b, int c, int d, int e, int f) override
    {
        return Record("PropagateElaWaveTau", a, b, c, d, e, f);
    }
    int PropagateOrtWaveTau(int a, int b, int c, int d, int e, int f) override
    {
        return Record("PropagateOrtWaveTau", a, b, c, d, e, f);
    }
    int PropagateAniWaveTau(int a, int b, int c, int d, int e, int f) override
    {
        return Record("PropagateAniWaveTau", a, b, c, d, e, f);
    }
    int PropagateTimeField() override { return Record("PropagateTimeField"); }
    int RecordSeismogram() override
    {
        const int rc = Record("RecordSeismogram");
        if (rc == 0)
            ++m_nRecorded;
        return rc;
    }
    float* GrabShotgather(char) override { return nullptr; }
    float* Grab2DSnapshot(char, char) override { return nullptr; }
    float* Grab3DSnapshot(CCubeN&, C3DSizeN&, char) override { return nullptr; }
    float* GrabTimeField(int) override { return nullptr; }
    int GetCalcPlane(int, int, int, float**, bool) override { return Record("GetCalcPlane"); }
    int SetCalcPlane(int, int, int, float*) override { return Record("SetCalcPlane"); }
    int FreeCalcPlane(float**) override { return Record("FreeCalcPlane"); }
};
