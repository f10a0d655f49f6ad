/*
 * Exercises the os helpers against the running system: time formatting, the version text,
 * directory creation, the node report and the memory limit. Tests on the fixture run in a private
 * temporary directory, so their relative paths and log files land there. The cgroup cases build a
 * small /proc and /sys tree below that directory and hand its root to the function. The last test
 * passes an empty root instead and so works on the real machine.
 */
#include <algorithm>
#include <cerrno>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/os_utils.h"
#include "test_support.h"

namespace
{
bool is_dir(const char* path)
{
    // stat() follows symbolic links, so a link to a directory counts as one. A path that can't be
    // examined gives false.
    struct stat st;
    return stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

class OsUtilsTest : public TempDirTest
{
};
}  // namespace

TEST(SecToString, Durations)
{
    // Fractions are dropped, not rounded: 59.9 gives 00:59. Below an hour the fields have two
    // digits, from 3600 on they have no padding, so 3725 = 3600 + 2 * 60 + 5 gives 1:2:5. From
    // 86400 on a day count goes in front.
    struct Case {
        double seconds;
        const char* want;
    } cases[] = {
        {0, "00:00"},          {59.9, "00:59"},         {75.6, "01:15"},
        {3599, "59:59"},       {3600, "1:0:0"},         {3725, "1:2:5"},
        {86400 + 3661, "1 days, 1:1:1"}, {86400 + 5, "1 days, 0:0:5"},
    };
    for (const Case& c : cases) {
        char buf[256];
        os::SecToString(c.seconds, buf);
        EXPECT_STREQ(buf, c.want) << c.seconds;
    }
}

TEST(AppVersion, BuiltInVersion)
{
    // The old text shows that the call replaces the string instead of appending to it.
    CString text("old");
    EXPECT_EQ(os::GetAppVersionString(text), 1);
    EXPECT_TRUE(text == "version 9.0.9") << static_cast<const char*>(text);
    EXPECT_TRUE(os::isApp64());
    EXPECT_EQ(os::GetCPUCount(), static_cast<int>(sysconf(_SC_NPROCESSORS_ONLN)));
}

TEST_F(OsUtilsTest, MakeDirCreatesEveryComponent)
{
    EXPECT_EQ(make_dir("out/a/b"), 0);
    EXPECT_TRUE(is_dir("out"));
    EXPECT_TRUE(is_dir("out/a"));
    EXPECT_TRUE(is_dir("out/a/b"));
    // Making a path that already exists succeeds, and doubled or trailing slashes add no component
    // of their own.
    EXPECT_EQ(make_dir("out/a/b"), 0);
    EXPECT_EQ(make_dir("out//c/"), 0);
    EXPECT_TRUE(is_dir("out/c"));
    const std::string abs = dir_ + "/abs/x";
    EXPECT_EQ(make_dir(abs.c_str()), 0);
    EXPECT_TRUE(is_dir(abs.c_str()));
    // Paths without any component leave nothing to create and count as success.
    EXPECT_EQ(make_dir(""), 0);
    EXPECT_EQ(make_dir("///"), 0);
}

TEST_F(OsUtilsTest, MakeDirFailsOnRegularFileComponent)
{
    std::ofstream("plain") << "x";
    // Cleared so that the value checked below comes from this call and not from an earlier one.
    errno = 0;
    EXPECT_EQ(make_dir("plain/sub"), -1);
    EXPECT_EQ(errno, ENOTDIR);
    errno = 0;
    EXPECT_EQ(make_dir("plain"), -1);  // the last component is not a directory
    EXPECT_EQ(errno, ENOTDIR);
    // errno still holds ENOTDIR from the step before, so ENAMETOOLONG must have been set by this
    // call.
    EXPECT_EQ(make_dir(std::string(5000, 'd').c_str()), -1);
    EXPECT_EQ(errno, ENAMETOOLONG);
}

TEST_F(OsUtilsTest, MakeDirConcurrentCallersBothSucceed)
{
    // Each round takes a new path, so both threads start with nothing there and may collide at any
    // of the five levels. A caller that finds a component just made by the other has to carry on
    // and return 0. Repeating raises the chance of hitting that overlap.
    for (int round = 0; round < 20; ++round) {
        const std::string path = "race" + std::to_string(round) + "/a/b/c/d";
        int r1 = -1, r2 = -1;
        std::thread t1([&] { r1 = make_dir(path.c_str()); });
        std::thread t2([&] { r2 = make_dir(path.c_str()); });
        t1.join();
        t2.join();
        EXPECT_EQ(r1, 0);
        EXPECT_EQ(r2, 0);
        EXPECT_TRUE(is_dir(path.c_str()));
    }
}

TEST_F(OsUtilsTest, NodeReport)
{
    g_nSize = 1;
    StdoutCapture out;
    PrintSystemDetails();
    // Standard output is restored before the checks, so messages of failing checks are not
    // swallowed by the capture.
    const std::string report = out.Stop();
    // rfind with position 0 can match only at the very start, which makes this a prefix check.
    EXPECT_EQ(report.rfind("------------------------ Node System Information ----------------------\n", 0), 0u);
    EXPECT_NE(report.find("Process 1 of 1 (Rank=#0, Hostname \""), std::string::npos);
    EXPECT_NE(report.find("System Info: \n    Available Memory: "), std::string::npos);
    EXPECT_NE(report.find("    Uptime = "), std::string::npos);
    EXPECT_NE(report.find("\nInfo from /proc/meminfo\nMemTotal:"), std::string::npos);
    // The single line of /proc/loadavg appears once, right after its heading.
    const size_t at = report.find("\nInfo from /proc/loadavg\n");
    // Ends the test when the heading is missing, since the offset computed from it would be
    // meaningless.
    ASSERT_NE(at, std::string::npos);
    const std::string afterHeading = report.substr(at + strlen("\nInfo from /proc/loadavg\n"));
    const std::string loadLine = afterHeading.substr(0, afterHeading.find('\n') + 1);
    // The search starts at 1 to step over the line itself at index 0; a hit would be a second
    // copy.
    EXPECT_EQ(afterHeading.find(loadLine, 1), std::string::npos);
    const std::string tail(71, '-');
    // 71 dashes and the newline make the last 72 characters.
    EXPECT_EQ(report.substr(report.size() - 72), tail + "\n");
    EXPECT_EQ(read_file("Kelvo-0.log"), report);
}

namespace
{
// A file below the test's root, with the folders above it.
void put_file(const std::string& root, const std::string& path, const std::string& text)
{
    const size_t slash = path.rfind('/');
    // A failing ASSERT leaves only this helper; the calling test goes on.
    ASSERT_EQ(make_dir((root + path.substr(0, slash)).c_str()), 0) << path;
    std::ofstream(root + path) << text;
}

// The fourth field is the cgroup shown at the mount and the fifth the mount point. Optional fields
// such as shared:4 may stand before the lone dash, so the file system type has to be found from
// the dash and not by a fixed position.
const char kV2Mount[] = "30 25 0:26 / /sys/fs/cgroup rw,nosuid shared:4 - cgroup2 cgroup2 rw,nsdelegate\n";
const char kV1Mounts[] =
    "33 32 0:30 / /sys/fs/cgroup/cpu rw,relatime - cgroup cgroup rw,cpu\n"
    "36 32 0:33 / /sys/fs/cgroup/memory rw,relatime - cgroup cgroup rw,memory\n"
    "42 32 0:39 / /sys/fs/cgroup/unified rw,relatime - cgroup2 cgroup2 rw\n";
}  // namespace

// The memory cgroup limit read from /proc and /sys files laid out below a
// test root: v2 and v1, the lowest of the process's cgroup and those above
// it, limits a mount shows from a cgroup below the hierarchy's top (as in a
// container), and files that hold no limit.
TEST_F(OsUtilsTest, CgroupMemoryLimitFromFiles)
{
    const unsigned long long G = 1ULL << 30;
    struct File {
        const char* path;
        const char* text;
    };
    struct Case {
        const char* name;
        std::string cgroup, mountinfo;
        std::vector<File> files;
        unsigned long long want;
    };
    // 9223372036854771712 is 2^63 - 4096 and counts as no limit. In the container case the mount's
    // own root /docker/abc is taken off the process's path, which leaves the mount point itself.
    // \040 is the octal escape for a blank, so that mount point is "/cg 2". Text with a stray
    // letter, a minus sign or too many digits for 64 bits counts as no limit.
    const Case cases[] = {
        {"v2 own limit", "0::/job/step\n", kV2Mount,
         {{"/sys/fs/cgroup/job/step/memory.max", "2147483648\n"}, {"/sys/fs/cgroup/job/memory.max", "max\n"}},
         2 * G},
        {"v2 lower limit above", "0::/job/step\n", kV2Mount,
         {{"/sys/fs/cgroup/job/step/memory.max", "max\n"}, {"/sys/fs/cgroup/job/memory.max", "1073741824\n"}},
         G},
        {"v2 own folder not visible", "0::/job/step\n", kV2Mount, {{"/sys/fs/cgroup/job/memory.max", "3221225472"}},
         3 * G},
        {"v2 no limit anywhere", "0::/job\n", kV2Mount, {{"/sys/fs/cgroup/job/memory.max", "max\n"}}, 0},
        {"v2 container view", "0::/docker/abc\n",
         "30 25 0:26 /docker/abc /sys/fs/cgroup ro - cgroup2 cgroup2 rw\n",
         {{"/sys/fs/cgroup/memory.max", "536870912\n"}}, G / 2},
        {"v2 mounted elsewhere", "0::/a\n", "30 25 0:26 / /cg\\0402 rw - cgroup2 none rw\n",
         {{"/cg 2/a/memory.max", "1073741824\n"}}, G},
        {"v1 memory among controllers", "4:cpu,memory:/slurm/job1\n0::/\n",
         "36 32 0:33 / /sys/fs/cgroup/cpu,memory rw - cgroup cgroup rw,cpu,memory\n",
         {{"/sys/fs/cgroup/cpu,memory/slurm/job1/memory.limit_in_bytes", "2147483648\n"},
          {"/sys/fs/cgroup/cpu,memory/memory.limit_in_bytes", "9223372036854771712\n"}},
         2 * G},
        {"v1 unlimited", "4:memory:/x\n3:cpu:/x\n0::/\n", kV1Mounts,
         {{"/sys/fs/cgroup/memory/x/memory.limit_in_bytes", "9223372036854771712\n"},
          {"/sys/fs/cgroup/cpu/x/memory.limit_in_bytes", "1024\n"}},
         0},
        {"v1 without mountinfo", "4:memory:/x\n", "",
         {{"/sys/fs/cgroup/memory/x/memory.limit_in_bytes", "1073741824\n"}}, G},
        {"damaged limit files", "0::/a/b\n", kV2Mount,
         {{"/sys/fs/cgroup/a/b/memory.max", "12x\n"},
          {"/sys/fs/cgroup/a/memory.max", "-5\n"},
          {"/sys/fs/cgroup/memory.max", "123456789012345678901234567890\n"}},
         0},
        {"damaged cgroup lines", "memory\n::\n4:memory:relative\n", kV1Mounts,
         {{"/sys/fs/cgroup/memory/memory.limit_in_bytes", "1024\n"}}, 0},
        {"no files", "", "", {}, 0},
    };
    int n = 0;
    for (const Case& c : cases) {
        // A root per case keeps files of one case from supplying a limit to the next.
        const std::string root = dir_ + "/case" + std::to_string(n++);
        put_file(root, "/proc/self/cgroup", c.cgroup);
        // An empty text leaves the file out altogether; the v1 limit is then still expected below
        // /sys/fs/cgroup/memory.
        if (!c.mountinfo.empty()) put_file(root, "/proc/self/mountinfo", c.mountinfo);
        for (const File& f : c.files) put_file(root, f.path, f.text);
        EXPECT_EQ(os::CgroupMemoryLimit(root.c_str()), c.want) << c.name;
    }
    EXPECT_EQ(os::CgroupMemoryLimit((dir_ + "/missing").c_str()), 0u);
}

// The available figure is the least of the machine, its cgroup and the
// configured figure.
TEST(AvailableMemory, LeastOfMachineCgroupAndConfigured)
{
    double machine = (double)sysconf(_SC_PHYS_PAGES) * (double)sysconf(_SC_PAGE_SIZE) / 1048576.0;
    const unsigned long long limit = os::CgroupMemoryLimit("");
    // 0 means that no limit is set, so it must not take part in the minimum.
    if (limit > 0 && limit / 1048576.0 < machine) machine = limit / 1048576.0;
    // 0 stands for no configured figure. The argument counts in units of 1024 MB, as the next
    // check shows.
    EXPECT_EQ(os::AvailableMemoryMB(0), machine);
    EXPECT_EQ(os::AvailableMemoryMB(1), std::min(machine, 1024.0));
    // More than the machine has is not believed.
    EXPECT_EQ(os::AvailableMemoryMB(1 << 20), machine);
}
