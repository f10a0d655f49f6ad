#pragma once
// Driver tests run in a fresh temporary working directory each, because
// the task file, the recovery file and the results live in the working
// directory. The engine object the task reading creates is the recording
// back-end of the engine tests, with gathers, sections and cubes of its own.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "driver/KelvoApp.h"
#include "recording_calc3d.h"
#include "scratch_dir.h"

// A back-end whose grabs return small deterministic buffers.
class CTestCalc3D : public CRecordingCalc3D {
public:
    explicit CTestCalc3D(CKelvoAppSettings& app) : CRecordingCalc3D(app) {}
    std::vector<float> gather, section, field;
    bool failGather = false;
    float* GrabShotgather(char c) override;
    float* Grab2DSnapshot(char, char c) override;
    float* Grab3DSnapshot(CCubeN& box, C3DSizeN& size, char c) override;
    float* GrabTimeField(int kind) override;
};

class DriverDir : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
    kelvo_test::ScratchDir scratch{"kelvo-driver-"};
    kelvo_test::WorkingDir cwd;
    std::string dir;
};

void WriteText(const std::string& path, const std::string& text);
bool FileExists(const std::string& path);
long FileSize(const std::string& path);

// A minimal acoustic modelling task; extra lines are appended to sections
// by the caller through the replacement text.
std::string BasicTask(const std::string& modelingExtra = "", const std::string& tail = "");
