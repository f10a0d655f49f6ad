#pragma once
// GPU discovery, device selection, checks and the explanation of CUDA
// failures. Device indices are runtime ordinals 0 .. count-1. Texts point
// into process-wide buffers valid until the next call of the same function.

int CUDA_GetDeviceCount();
// The runtime's code of the last device count (0: it answered) and its
// description (null when it answered); the start-up says why no device
// was found.
int CUDA_GetDeviceCountError();
const char* CUDA_GetDeviceCountFailure();
// Figures major.minor; 0 without a device or for an index out of range.
double CUDA_GetDriverVersion(int device);
double CUDA_GetRuntimeVersion(int device);
double CUDA_GetDeviceCapability(int device);
const char* CUDA_GetDeviceName(int device);
int CUDA_SetDevice(int device);
// 0 when the device squares 0..9 right, else 1.
int CUDA_IsCalcTestOK();
// With a place: records it for the next explanation and returns "".
// Without (null): "Error %d (in %s): %s" or "Error %d: %s".
const char* CUDA_Error_Explain(int code, const char* place);
const char* CUDA_3D_GetVersion();
void CUDA_Reset();

// A version figure: major plus the minor part as a decimal fraction
// (4020 gives 4.2, 10010 gives 10.1; capability 2 and 1 gives 2.1).
double CUDA_VersionFigure(int major, int minor);

// The lowest compute capability a build's targets carry native code or PTX
// for, as a figure: targets "75,86" (major and minor digits, separated by
// commas or semicolons) give 7.5. 0 when the list names none.
double CUDA_LowestTargetCapability(const char* targets);
// Whether a device of the capability can run a build of the targets: at or
// above their lowest (newer devices compile the PTX); true when the list
// names none.
bool CUDA_TargetsCoverDevice(double capability, const char* targets);
