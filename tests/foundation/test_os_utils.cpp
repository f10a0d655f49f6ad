#include <cerrno>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include <gtest/gtest.h>

#include "foundation/os_utils.h"
#include "test_support.h"

namespace
{
bool is_dir(const char* path)
{
    struct stat st;
    return stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

class OsUtilsTest : public TempDirTest
{
};
}  // namespace

TEST(SecToString, Durations)
{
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
    EXPECT_EQ(make_dir("out/a/b"), 0);
    EXPECT_EQ(make_dir("out//c/"), 0);
    EXPECT_TRUE(is_dir("out/c"));
    const std::string abs = dir_ + "/abs/x";
    EXPECT_EQ(make_dir(abs.c_str()), 0);
    EXPECT_TRUE(is_dir(abs.c_str()));
    EXPECT_EQ(make_dir(""), 0);
    EXPECT_EQ(make_dir("///"), 0);
}

TEST_F(OsUtilsTest, MakeDirFailsOnRegularFileComponent)
{
    std::ofstream("plain") << "x";
    errno = 0;
    EXPECT_EQ(make_dir("plain/sub"), -1);
    EXPECT_EQ(errno, ENOTDIR);
    errno = 0;
    EXPECT_EQ(make_dir("plain"), -1);  // the last component is not a directory
    EXPECT_EQ(errno, ENOTDIR);
    EXPECT_EQ(make_dir(std::string(5000, 'd').c_str()), -1);
    EXPECT_EQ(errno, ENAMETOOLONG);
}

TEST_F(OsUtilsTest, MakeDirConcurrentCallersBothSucceed)
{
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
    const std::string report = out.Stop();
    EXPECT_EQ(report.rfind("------------------------ Node System Information ----------------------\n", 0), 0u);
    EXPECT_NE(report.find("Process 1 of 1 (Rank=#0, Hostname \""), std::string::npos);
    EXPECT_NE(report.find("System Info: \n    Available Memory: "), std::string::npos);
    EXPECT_NE(report.find("    Uptime = "), std::string::npos);
    EXPECT_NE(report.find("\nInfo from /proc/meminfo\nMemTotal:"), std::string::npos);
    // The single line of /proc/loadavg appears once, right after its heading.
    const size_t at = report.find("\nInfo from /proc/loadavg\n");
    ASSERT_NE(at, std::string::npos);
    const std::string afterHeading = report.substr(at + strlen("\nInfo from /proc/loadavg\n"));
    const std::string loadLine = afterHeading.substr(0, afterHeading.find('\n') + 1);
    EXPECT_EQ(afterHeading.find(loadLine, 1), std::string::npos);
    const std::string tail(71, '-');
    EXPECT_EQ(report.substr(report.size() - 72), tail + "\n");
    EXPECT_EQ(read_file("Kelvo-0.log"), report);
}
