#include "CUDA/cuda_error_box.h"

#include <cstdarg>
#include <cstdio>

#include "CUDA/gpu_diagnostics.h"
#include "foundation/console.h"

namespace
{
int Box(int code, bool plainDetails, const char* message)
{
    u_Line();
    u_Error("%s", message);
    if (plainDetails)
        u_Print("DETAILS: %s\n", CUDA_Error_Explain(code, nullptr));
    else
        u_Error("DETAILS: %s\n", CUDA_Error_Explain(code, nullptr));
    u_Line();
    return code;
}
}  // namespace

int CudaErrorBox(int code, const char* format, ...)
{
    char message[512];
    va_list args;
    va_start(args, format);
    vsnprintf(message, sizeof(message), format, args);
    va_end(args);
    return Box(code, false, message);
}

int CudaErrorBoxPlainDetails(int code, const char* message)
{
    return Box(code, true, message);
}
