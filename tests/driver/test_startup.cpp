// The checks of a run's output folder before its first shot: the lock that
// keeps a second run out, the write test, and the agreement of all
// processes.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "driver/startup_checks.h"
#include "driver_fixture.h"
#include "local_comm.h"

namespace {

class OutputFolder : public DriverDir {};

std::vector<std::string> Entries(const char* dir)
{
    std::vector<std::string> names;
    for (const char* n : {"Kelvo.lock"})
        if (access((std::string(dir) + n).c_str(), F_OK) == 0)
            names.push_back(n);
    return names;
}

}  // namespace

// A second taker is kept out while the first holds the lock and learns who
// holds it; once released the file is gone and the lock can be had again.
TEST_F(OutputFolder, SecondRunIsKeptOut)
{
    ASSERT_EQ(mkdir("out", 0777), 0);
    COutputLock first, second;
    std::string holder;
    ASSERT_EQ(first.Take("out/", &holder), COutputLock::Taken);
    EXPECT_TRUE(first.Held());
    EXPECT_EQ(second.Take("out/", &holder), COutputLock::Busy);
    EXPECT_FALSE(second.Held());
    EXPECT_EQ(holder.find("process " + std::to_string(getpid()) + " on "), 0u) << holder;
    first.Release();
    EXPECT_TRUE(Entries("out/").empty());
    EXPECT_EQ(second.Take("out/", &holder), COutputLock::Taken);
    // The working directory serves when no folder is named.
    COutputLock here;
    EXPECT_EQ(here.Take("", &holder), COutputLock::Taken);
    EXPECT_EQ(here.Path(), "Kelvo.lock");
    EXPECT_EQ(COutputLock().Take("missing/", &holder), COutputLock::Failed);
}

// A run killed with SIGKILL leaves its lock file behind; it blocks nobody.
TEST_F(OutputFolder, LockOfAKilledProcessDoesNotBlock)
{
    ASSERT_EQ(mkdir("out", 0777), 0);
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        COutputLock lock;
        const char c = lock.Take("out/", nullptr) == COutputLock::Taken ? 'y' : 'n';
        if (write(ready[1], &c, 1) != 1)
            _exit(1);
        for (;;)
            pause();
    }
    close(ready[1]);
    char c = 0;
    ASSERT_EQ(read(ready[0], &c, 1), 1);
    close(ready[0]);
    ASSERT_EQ(c, 'y');
    std::string holder;
    COutputLock lock;
    EXPECT_EQ(lock.Take("out/", &holder), COutputLock::Busy);
    EXPECT_EQ(holder, "process " + std::to_string(child) + " on " + [] {
        char h[80] = {0};
        gethostname(h, 79);
        return std::string(h);
    }());
    kill(child, SIGKILL);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_EQ(Entries("out/").size(), 1u);  // the stale file
    EXPECT_EQ(lock.Take("out/", &holder), COutputLock::Taken);
    lock.Release();
    EXPECT_TRUE(Entries("out/").empty());
}

// The write test leaves nothing behind and gives the system's reason.
TEST_F(OutputFolder, WriteTest)
{
    ASSERT_EQ(mkdir("out", 0777), 0);
    WriteText("plain", "a file");
    EXPECT_EQ(CheckWritable("out/"), 0);
    EXPECT_EQ(CheckWritable(""), 0);
    EXPECT_EQ(rmdir("out"), 0);  // it was left empty
    EXPECT_EQ(CheckWritable("missing/"), ENOENT);
    EXPECT_EQ(CheckWritable("plain/"), ENOTDIR);
    if (geteuid() != 0) {
        ASSERT_EQ(mkdir("ro", 0555), 0);
        EXPECT_EQ(CheckWritable("ro/"), EACCES);
    }
}

