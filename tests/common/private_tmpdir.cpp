// Gives each test process its own temporary directory: ctest runs test cases
// of one executable as parallel processes, and fixtures written under fixed
// names in a shared /tmp would collide. ::testing::TempDir() honours
// TEST_TMPDIR, so setting it before main is enough.

#include <cstdlib>
#include <string>
#include <unistd.h>

namespace {

struct PrivateTmpDir
{
    std::string dir;
    PrivateTmpDir()
    {
        char tmpl[] = "/tmp/kelvo-test-XXXXXX";
        if (mkdtemp(tmpl) == nullptr) return;
        dir = tmpl;
        setenv("TEST_TMPDIR", (dir + "/").c_str(), 1);
    }
    ~PrivateTmpDir()
    {
        if (dir.empty()) return;
        const std::string cmd = "rm -rf '" + dir + "'";
        if (system(cmd.c_str()) != 0) {}
    }
};

PrivateTmpDir g_privateTmpDir;

}  // namespace
