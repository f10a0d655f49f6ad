/*
 * Prints a failure report and hands the code back, so a caller can report and return in one
 * statement. Both entry points feed one printer, which asks the device module about the code
 * before the runtime.
 */
#include "CUDA/cuda_error_box.h"

#include <cstdarg>
#include <cstdio>

#include "CUDA/gpu_diagnostics.h"
#include "CUDA/kelvo_cuda.h"
#include "foundation/console.h"

namespace
{
// The device module's own codes have their own explanations; every other
// code is the runtime's.
const char* Explain(int code)
{
    static char text[1024];
    const char* own = CUDA_3DFD_OwnCodeText(code);
    if (!own)
        return CUDA_Error_Explain(code, nullptr);
    snprintf(text, sizeof(text), "Error %d: %s", code, own);
    return text;
}

int Box(int code, bool plainDetails, const char* message)
{
    u_Line();
    // The text is already formatted, so it goes through %s: a percent sign in it must not be read
    // as a conversion.
    u_Error("%s", message);
    if (plainDetails)
        u_Print("DETAILS: %s\n", Explain(code));
    else
        u_Error("DETAILS: %s\n", Explain(code));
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
