// GPU start-up of the GPU builds: count the node's devices, choose and
// select this process's one, check it and run a test calculation on it.
#include <exception>

#include "CUDA/gpu_diagnostics.h"
#include "driver/KelvoApp.h"
#include "driver/engine_factory.h"
#include "foundation/console.h"
#include "foundation/os_utils.h"

// The build's CUDA targets ("75,86"), from the CUDA architectures of the
// build; empty when they are not known by number.
#ifndef KELVO_CUDA_ARCHS
#define KELVO_CUDA_ARCHS ""
#endif

int CKelvoApp::InitGPU()
{
    try {
        m_nGPUCount = 0;
        os::GetCUDADeviceCount();  // names and memory figures for the back-end
        m_nGPUCount = CUDA_GetDeviceCount();
        if (m_nGPUCount <= 0) {
            // The runtime's reason, when it gave one (no driver, no device).
            const char* why = CUDA_GetDeviceCountFailure();
            u_Print("CUDA: disabled, %d GPU cards found%s%s%s. Continue using CPU...\n", m_nGPUCount,
                    why ? " (" : "", why ? why : "", why ? ")" : "");
            m_bUseCUDA = false;
            return 0;
        }
        u_Print("CUDA: Found %d GPU card%s! Using module version %s...\n", m_nGPUCount, m_nGPUCount > 1 ? "s" : "",
                CUDA_3D_GetVersion());
        if (m_nDevice >= m_nGPUCount || m_nDevice < 0) {
            u_Line();
            u_Print("CUDA: Requested device #%d is out of range. CUDA devices available in range 0..%d.\n", m_nDevice,
                    m_nGPUCount - 1);
            u_Line();
            m_bUseCUDA = false;
            return 1;
        }
        // Workers of one node take the node's devices in turn; the master
        // (rank 0) keeps device 0.
        if (m_nDevice == 0 && m_nGPUCount > 1 && m_nSize > 1 && m_nNode > 0) {
            const int index = m_nWorkerOnHost >= 0 ? m_nWorkerOnHost : m_nNode - 1;
            m_nDevice = index % m_nGPUCount;
        }
        const int e = CUDA_SetDevice(m_nDevice);
        if (e != 0) {
            u_Line();
            u_Print("CUDA: FAILED to acquire GPU CUDA device #%d (error %d)!\n", m_nDevice, e);
            u_Print("DETAILS: %s\n", CUDA_Error_Explain(e, nullptr));
            u_Line();
            m_bUseCUDA = false;
            return 1;
        }
        u_Print("CUDA: Using GPU Device #%d: %s\n", m_nDevice, CUDA_GetDeviceName(m_nDevice));

        const double c = CUDA_GetDeviceCapability(m_nDevice);
        if (c < 2.0) {
            u_Error("CUDA: GPU compute capability %g is not supported! Minimum 2.0 required.\n", c);
            return 1;
        }
        // A device below every target of the build would fail the test
        // calculation for want of code; say so instead.
        if (!CUDA_TargetsCoverDevice(c, KELVO_CUDA_ARCHS)) {
            u_Error("CUDA: Device #%d (%s) has compute capability %.1f; this build carries code for %.1f and "
                    "later only.\n",
                    m_nDevice, CUDA_GetDeviceName(m_nDevice), c, CUDA_LowestTargetCapability(KELVO_CUDA_ARCHS));
            m_bUseCUDA = false;
            return 1;
        }
        u_Print("CUDA: Compute capability %.1f - OK\n", c);

        const double d = CUDA_GetDriverVersion(m_nDevice);
        if (d >= 4.0)
            u_Print("CUDA: Driver version %.1f - OK\n", d);
        else
            u_Warning("CUDA: Driver version %.1f is too old! Minimum 4.0 is required. Continue at your own risk.\n", d);
        const double v = CUDA_GetRuntimeVersion(m_nDevice);
        if (v >= 4.0)
            u_Print("CUDA: Runtime version %.1f - OK\n", v);
        else
            u_Warning("CUDA: Runtime version %.1f is too old! Minimum 4.0 is required. Continue at your own risk.\n",
                      v);

        if (CUDA_IsCalcTestOK() == 0) {
            u_Print("CUDA: Test calculation on GPU - OK\n");
            return 0;
        }
        u_Line();
        u_Print("CUDA: Failed to run a test calculation! Possible causes:\n");
        u_Print("      1. NVidia CUDA driver is not installed.\n");
        u_Print("      2. The GPU card is not CUDA 2.0 computation compatible.\n");
        u_Line();
        m_bUseCUDA = false;
        return 1;
    } catch (...) {
        u_Print("CUDA: Error initializing CUDA environment! Continue using CPU...\n");
        m_bUseCUDA = false;
        return 0;
    }
}

bool BuildHasGpuBackend()
{
    return true;
}

int (*const CensusGpuCount)() = CUDA_GetDeviceCount;

int StartGpuBackend(CKelvoApp& app)
{
    return app.InitGPU();
}
