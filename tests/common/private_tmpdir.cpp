// Gives each test process its own temporary directory: ctest runs test cases
// of one executable as parallel processes, and fixtures written under fixed
// names in a shared /tmp would collide. ::testing::TempDir() honours
// TEST_TMPDIR, so setting it before main is enough.

#include <cstdlib>

#include "scratch_dir.h"

namespace {

struct PrivateTmpDir
{
    kelvo_test::ScratchDir dir;
    PrivateTmpDir()
    {
        if (dir.Made()) setenv("TEST_TMPDIR", (dir.path() + "/").c_str(), 1);
    }
};

PrivateTmpDir g_privateTmpDir;

}  // namespace
