// The queries over the real CUDA runtime. On a machine without a GPU the
// runtime answers the count with an error and the explanations come from
// its own tables.
#include <gtest/gtest.h>

#include <string>

#include "CUDA/gpu_diagnostics.h"

TEST(GpuRuntime, CountStartsAtZeroAndKeepsTheReason)
{
    const int count = CUDA_GetDeviceCount();
    if (count > 0)
        GTEST_SKIP() << "this machine has a GPU";
    EXPECT_EQ(count, 0);
    EXPECT_NE(CUDA_GetDeviceCountError(), 0);
    EXPECT_STREQ(CUDA_GetDeviceName(0), "No CUDA devices found!");
    EXPECT_EQ(CUDA_GetRuntimeVersion(0), 0);
}

TEST(GpuRuntime, ExplanationsFromTheRuntime)
{
    const std::string two = CUDA_Error_Explain(2, nullptr);
    EXPECT_EQ(two.rfind("Error 2: cudaErrorMemoryAllocation:\n", 0), 0u) << two;
    EXPECT_GT(two.size(), std::string("Error 2: cudaErrorMemoryAllocation:\n\n").size());
    EXPECT_EQ(two.back(), '\n');
    EXPECT_STREQ(CUDA_Error_Explain(-150, nullptr), "Error -150: Unknown CUDA error (-150)!\n");
    EXPECT_STREQ(CUDA_Error_Explain(123456, nullptr), "Error 123456: Unknown CUDA error (123456)!\n");
}
