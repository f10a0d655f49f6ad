// GPU queries, self-test and error explanations over emulated devices.
#include <gtest/gtest.h>

#include <string>

#include "CUDA/gpu_diagnostics.h"
#include "CUDA/gpu_query_emul.h"

namespace {

// Each test edits its own copy of the node and installs it with EmulatedGpuNode; an edit made
// after SetUp needs another such call. The installed node outlives the test, so TearDown puts the
// default back for the tests that follow.
class GpuDiagnostics : public ::testing::Test {
protected:
    void SetUp() override
    {
        node = DefaultEmulatedNode();
        node.devices = {{"Board Zero", 7, 5}, {"Board One", 8, 6}};
        EmulatedGpuNode(node);
    }
    void TearDown() override { EmulatedGpuNode(DefaultEmulatedNode()); }
    CEmulatedNode node;
};

TEST(GpuVersionFigure, MinorBecomesDecimalFraction)
{
    // The minor number is read as the digits after the point, with trailing zeros dropping out: 20
    // gives .2, 1 gives .1 and 125 gives .125.
    struct Case {
        int major, minor;
        double figure;
    } cases[] = {{4, 20, 4.2}, {4, 0, 4.0}, {3, 20, 3.2}, {10, 10, 10.1}, {2, 1, 2.1}, {12, 125, 12.125}};
    for (const Case& c : cases)
        EXPECT_DOUBLE_EQ(CUDA_VersionFigure(c.major, c.minor), c.figure) << c.major << "." << c.minor;
}

TEST_F(GpuDiagnostics, FiguresOfADeviceAndOutOfRange)
{
    // CUDA encodes versions as 1000 * major + 10 * minor, so 4020 is 4.2 and 10010 is 10.1.
    node.driverVersion = 4020;
    node.runtimeVersion = 10010;
    EmulatedGpuNode(node);
    EXPECT_EQ(CUDA_GetDeviceCount(), 2);
    EXPECT_DOUBLE_EQ(CUDA_GetDriverVersion(1), 4.2);
    EXPECT_DOUBLE_EQ(CUDA_GetRuntimeVersion(0), 10.1);
    EXPECT_DOUBLE_EQ(CUDA_GetDeviceCapability(1), 8.6);
    EXPECT_STREQ(CUDA_GetDeviceName(1), "Board One");
    // With two devices, 2 is the first index past the end and -1 lies below the range; both give 0
    // as a figure.
    for (int bad : {2, -1}) {
        EXPECT_EQ(CUDA_GetDriverVersion(bad), 0);
        EXPECT_EQ(CUDA_GetRuntimeVersion(bad), 0);
        EXPECT_EQ(CUDA_GetDeviceCapability(bad), 0);
    }
    EXPECT_STREQ(CUDA_GetDeviceName(3), "Device 3 doesn't exists! Devices are in range [0..1]!");
}

// A failing runtime counts no device, whatever its error, and says so.
TEST_F(GpuDiagnostics, NoDevice)
{
    for (int error : {100, 35}) {
        // The two boards from SetUp stay in the node, so the zero count comes from the error
        // alone.
        node.countError = error;
        EmulatedGpuNode(node);
        EXPECT_EQ(CUDA_GetDeviceCount(), 0);
        EXPECT_EQ(CUDA_GetDeviceCountError(), error);
        EXPECT_STREQ(CUDA_GetDeviceName(0), "No CUDA devices found!");
        EXPECT_EQ(CUDA_GetDeviceCapability(0), 0);
        EXPECT_EQ(CUDA_GetDriverVersion(0), 0);
    }
}

// The device name is copied bounded into its buffer.
TEST_F(GpuDiagnostics, LongDeviceNameIsBounded)
{
    // Of the 400 characters 255 are kept, ahead of the terminating zero.
    node.devices[0].name = std::string(400, 'n');
    EmulatedGpuNode(node);
    EXPECT_EQ(std::string(CUDA_GetDeviceName(0)), std::string(255, 'n'));
}

TEST_F(GpuDiagnostics, SelfTest)
{
    EXPECT_EQ(CUDA_IsCalcTestOK(), 0);
    // Elements 0 and 1 equal their own squares, so 2 is the first that can reveal a kernel that
    // did not run.
    node.kernelFails = true;  // the host array keeps 0..9: 2*2 differs from 2
    EmulatedGpuNode(node);
    EXPECT_EQ(CUDA_IsCalcTestOK(), 1);
}

TEST_F(GpuDiagnostics, SetDeviceGivesTheRuntimeCode)
{
    EXPECT_EQ(CUDA_SetDevice(1), 0);
    EXPECT_EQ(EmulatedSelectedDevice(), 1);
    EXPECT_EQ(CUDA_SetDevice(2), 101);
    // The injected code comes back even for index 0, which is valid, whereas 101 above came from
    // an index out of range.
    node.setDeviceError = 2;
    EmulatedGpuNode(node);
    EXPECT_EQ(CUDA_SetDevice(0), 2);
}

TEST(GpuErrorExplain, Texts)
{
    struct Case {
        int code;
        const char* text;
    } cases[] = {
        {0, "Error 0: cudaSuccess:\nSuccess!\n"},
        {2, "Error 2: cudaErrorMemoryAllocation:\nthe device memory is exhausted\n"},
        {-150, "Error -150: Unknown CUDA error (-150)!\n"},
        {77777, "Error 77777: Unknown CUDA error (77777)!\n"},
    };
    for (const Case& c : cases)
        EXPECT_STREQ(CUDA_Error_Explain(c.code, nullptr), c.text) << c.code;
}

// A place is used by the next explanation only, and is cut at 99 characters.
TEST(GpuErrorExplain, PlaceServesOneExplanation)
{
    // Code 0 with a place returns an empty text and only stores the place. The next call with a
    // null place prints it and uses it up, so the call after that shows none.
    EXPECT_STREQ(CUDA_Error_Explain(0, "upload"), "");
    EXPECT_STREQ(CUDA_Error_Explain(-150, nullptr), "Error -150 (in upload): Unknown CUDA error (-150)!\n");
    EXPECT_STREQ(CUDA_Error_Explain(-150, nullptr), "Error -150: Unknown CUDA error (-150)!\n");

    // The place is far longer than what is kept, and the closing bracket and message must still
    // follow the cut.
    const std::string longPlace(300, 'p');
    CUDA_Error_Explain(0, longPlace.c_str());
    EXPECT_EQ(std::string(CUDA_Error_Explain(-1, nullptr)),
              "Error -1 (in " + std::string(99, 'p') + "): Unknown CUDA error (-1)!\n");
}

// The lowest target of a build against the capability of a device: below
// it the start-up refuses the device (newer ones compile the PTX).
TEST(GpuBuildTargets, DeviceAgainstTheLowestTarget)
{
    // Targets are capability times ten, split by commas or semicolons, in any order: "75;60" gives
    // 6.0. They compare as numbers, since as text "100" would come before "90". An empty or null
    // list gives 0, which every device here meets.
    struct Case {
        double capability;
        const char* targets;
        double lowest;
        bool runs;
    } cases[] = {
        {7.5, "75", 7.5, true},       {7.0, "75", 7.5, false},     {8.6, "75", 7.5, true},
        {12.0, "75", 7.5, true},      {6.1, "61,75", 6.1, true},   {5.2, "75;60", 6.0, false},
        {9.0, "90,100,120", 9.0, true}, {8.9, "90,100", 9.0, false}, {10.0, "100", 10.0, true},
        {2.0, "", 0, true},           {3.5, nullptr, 0, true},
    };
    for (const Case& c : cases) {
        // Appending a null pointer to a std::string is undefined, so the null list needs a
        // printable substitute.
        const std::string what = std::to_string(c.capability) + " on " + (c.targets ? c.targets : "(null)");
        EXPECT_DOUBLE_EQ(CUDA_LowestTargetCapability(c.targets), c.lowest) << what;
        EXPECT_EQ(CUDA_TargetsCoverDevice(c.capability, c.targets), c.runs) << what;
    }
}

TEST(GpuModule, Version)
{
    EXPECT_STREQ(CUDA_3D_GetVersion(), "1.8.0 (2017-09-05)");
}

}  // namespace
