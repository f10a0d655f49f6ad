/*
 * Checks that shared_ptr1 closes a held file once, when its last owner lets go by destruction,
 * assignment or reset. The streams used have a close handler that raises a global counter, so a
 * missing or doubled close shows up as a wrong number. The fixture zeroes the counters before each
 * test.
 */
#include <cstdio>

#include <gtest/gtest.h>

#include "foundation/shared_ptr1.h"

namespace
{
// A FILE whose close is counted.
int g_closes = 0;

int count_close(void*)
{
    ++g_closes;
    return 0;
}

FILE* counted_file()
{
    // Without read, write and seek handlers the stream is good for one thing here: closing it
    // reaches count_close.
    cookie_io_functions_t io = {nullptr, nullptr, nullptr, count_close};
    return fopencookie(nullptr, "w", io);
}

int g_deleterCalls = 0;
// Starts as something other than null, so the final null check can't pass unless the deleter
// stored its argument.
FILE* g_deleterArg = reinterpret_cast<FILE*>(1);

void recording_deleter(FILE* f)
{
    ++g_deleterCalls;
    g_deleterArg = f;
    file_deleter(f);
}

class SharedPtr1Test : public ::testing::Test
{
protected:
    void SetUp() override
    {
        g_closes = 0;
        g_deleterCalls = 0;
    }
};
}  // namespace

TEST_F(SharedPtr1Test, SingleOwnerClosesOnDestruction)
{
    {
        shared_ptr1<FILE> f(counted_file(), smart_file_deleter());
        ASSERT_NE(f.get(), nullptr);
        EXPECT_EQ(g_closes, 0);
    }
    EXPECT_EQ(g_closes, 1);
}

TEST_F(SharedPtr1Test, CopiesCloseOnceByTheLastOwner)
{
    {
        shared_ptr1<FILE> a(counted_file(), smart_file_deleter());
        {
            shared_ptr1<FILE> b(a);
            shared_ptr1<FILE> c;
            c = b;
            EXPECT_EQ(c.get(), a.get());
        }
        EXPECT_EQ(g_closes, 0);
    }
    EXPECT_EQ(g_closes, 1);
}

TEST_F(SharedPtr1Test, AssignedFromTemporary)
{
    {
        shared_ptr1<FILE> target;
        target = shared_ptr1<FILE>(counted_file(), smart_file_deleter());
        EXPECT_EQ(g_closes, 0);
        EXPECT_NE(target.get(), nullptr);
    }
    EXPECT_EQ(g_closes, 1);
}

TEST_F(SharedPtr1Test, AssignmentReleasesTheOldFile)
{
    shared_ptr1<FILE> a(counted_file(), smart_file_deleter());
    shared_ptr1<FILE> b(counted_file(), &file_deleter);
    // The count goes to 1 here. The other file is now shared, so b.reset() leaves the count alone
    // and a.reset() brings it to 2.
    a = b;  // a's own file had no other owner
    EXPECT_EQ(g_closes, 1);
    // Self-assignment must not release the held file before taking it again.
    a = a;
    EXPECT_EQ(g_closes, 1);
    b.reset();
    EXPECT_EQ(g_closes, 1);
    a.reset();
    EXPECT_EQ(g_closes, 2);
}

TEST_F(SharedPtr1Test, ResetTwiceClosesOnce)
{
    shared_ptr1<FILE> f(counted_file(), &file_deleter);
    f.reset();
    EXPECT_EQ(g_closes, 1);
    EXPECT_EQ(f.get(), nullptr);
    f.reset();
    EXPECT_EQ(g_closes, 1);
}

TEST_F(SharedPtr1Test, NullFileWithFunctionDeleter)
{
    {
        shared_ptr1<FILE> f(nullptr, &recording_deleter);
        f.reset();  // nothing held: does nothing
        EXPECT_EQ(g_deleterCalls, 0);
    }
    // Unlike reset(), the destructor hands even a null pointer to the deleter, so a function used
    // as deleter has to accept null.
    EXPECT_EQ(g_deleterCalls, 1);
    EXPECT_EQ(g_deleterArg, nullptr);
}
