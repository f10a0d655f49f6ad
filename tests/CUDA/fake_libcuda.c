/* A stand-in for the CUDA driver library: two devices, "Fake Board A" of
   4 GiB and "Fake Board B" of 8 GiB. KELVO_FAKE_CUDA_FAIL=init makes cuInit
   fail, =name makes the name query of device 1 fail. Built once with the
   current total-memory entry point and once (FAKE_OLD_DRIVER) with only
   the old one. */
#include <stddef.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static int Fails(const char* what)
{
    const char* v = getenv("KELVO_FAKE_CUDA_FAIL");
    return v && strcmp(v, what) == 0;
}

int cuInit(unsigned int flags)
{
    return flags != 0 || Fails("init") ? 3 : 0;
}

int cuDeviceGetCount(int* count)
{
    *count = 2;
    return 0;
}

static int TotalMem(size_t* bytes, int device)
{
    if (device < 0 || device > 1)
        return 101;
    *bytes = (size_t)(device == 0 ? 4 : 8) << 30;
    return 0;
}

#ifdef FAKE_OLD_DRIVER
int cuDeviceTotalMem(size_t* bytes, int device)
{
    return TotalMem(bytes, device);
}
#else
int cuDeviceTotalMem_v2(size_t* bytes, int device)
{
    return TotalMem(bytes, device);
}
#endif

int cuDeviceGetName(char* name, int len, int device)
{
    if (device < 0 || device > 1 || (device == 1 && Fails("name")))
        return 101;
    snprintf(name, (size_t)len, "Fake Board %c", device == 0 ? 'A' : 'B');
    return 0;
}
