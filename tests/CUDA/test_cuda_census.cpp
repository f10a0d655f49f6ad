// The driver-library census against the fake driver library. The census
// runs once per process, so each case is its own test process (see
// CMakeLists.txt), chosen by the library directory and the failure mode.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include "foundation/os_utils.h"

namespace {

void ExpectBoards(size_t n)
{
    const char* names[] = {"Fake Board A", "Fake Board B"};
    const double mb[] = {4096, 8192};
    ASSERT_EQ(os::m_arCUDA_Name.size(), n);
    ASSERT_EQ(os::m_arCUDA_Memory.size(), n);
    for (size_t i = 0; i < n; ++i) {
        EXPECT_STREQ((const char*)os::m_arCUDA_Name[i], names[i]);
        EXPECT_EQ(os::m_arCUDA_Memory[i], mb[i]);
    }
}

}  // namespace

// Both the current library (libcuda.so.1 with cuDeviceTotalMem_v2) and the
// old one (only libcuda.so, only cuDeviceTotalMem) complete the census; a
// second call answers from the first without reading the library again.
TEST(CudaCensus, CompletesOnce)
{
    EXPECT_EQ(os::GetCUDADeviceCount(), 2);
    ExpectBoards(2);
    EXPECT_TRUE(os::bCudaFuncOk);
    EXPECT_EQ(os::GetCUDADeviceCount(), 2);
    ExpectBoards(2);
}

// A failing name query ends the census with 0 and keeps what was read.
TEST(CudaCensus, FailingNameKeepsEarlierDevices)
{
    EXPECT_EQ(os::GetCUDADeviceCount(), 0);
    ExpectBoards(1);
    EXPECT_EQ(os::GetCUDADeviceCount(), 0);
    ExpectBoards(1);
}

TEST(CudaCensus, FailingInitGivesNothing)
{
    EXPECT_EQ(os::GetCUDADeviceCount(), 0);
    ExpectBoards(0);
}

TEST(CudaCensus, NoLibraryGivesNothing)
{
    if (void* h = dlopen("libcuda.so.1", RTLD_LAZY)) {
        dlclose(h);
        GTEST_SKIP() << "this machine has a CUDA driver library";
    }
    EXPECT_EQ(os::GetCUDADeviceCount(), 0);
    EXPECT_EQ(os::GetCUDADeviceCount(), 0);
    ExpectBoards(0);
    EXPECT_TRUE(os::bCudaFuncLoaded);
    EXPECT_FALSE(os::bCudaFuncOk);
}
