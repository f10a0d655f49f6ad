#pragma once
// The one place that knows which back-ends a build has and which class the
// 3D engine object is. The CPU builds link engine_factory_cpu.cpp and
// gpu_none.cpp, the GPU builds engine_factory_gpu.cpp and KelvoApp_gpu.cpp;
// tests of the driver link an engine factory of their own.

class CCalc3D;
class CKelvoApp;
class CKelvoAppSettings;

CCalc3D* CreateCalc3DEngine(CKelvoAppSettings& app);

// Whether this build has the GPU back-end (reads [GPU], no "CPU only" line).
bool BuildHasGpuBackend();
// The node's CUDA device count for the start-up census; null in the builds
// without the GPU back-end.
extern int (*const CensusGpuCount)();
// The GPU start-up of a GPU build (CKelvoApp::InitGPU): 0 to go on (on the
// GPU or the CPU, as app.m_bUseCUDA then says), 1 to stop.
int StartGpuBackend(CKelvoApp& app);
