#pragma once
// Emulated devices for the builds without a GPU: tests describe the node
// they want, and the emulated-device build starts with one capable device
// (or KELVO_EMULATED_GPUS of them).
#include <string>
#include <vector>

struct CEmulatedGpu {
    std::string name;
    int major;  // compute capability
    int minor;
};

struct CEmulatedNode {
    std::vector<CEmulatedGpu> devices;
    int countError;      // runtime code of the device count (0: answers)
    int driverVersion;   // 1000*major + 10*minor
    int runtimeVersion;
    int setDeviceError;  // code every device selection returns
    bool kernelFails;    // the self-test kernel cannot run
    bool throwOnCount;   // the count query throws (a broken installation)
};

// The node the emulated runtime reports from now on.
void EmulatedGpuNode(const CEmulatedNode& node);
// One device "Emulated GPU" of capability 7.5, driver and runtime 13.0.
CEmulatedNode DefaultEmulatedNode();
// The device the process selected last (-1 before any selection).
int EmulatedSelectedDevice();
