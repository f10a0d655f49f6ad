// The output folder of a run: writable, and used by this run alone.
#include "driver/startup_checks.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "driver/KelvoApp.h"
#include "foundation/console.h"
#include "foundation/os_utils.h"
#include "foundation/process_globals.h"

namespace {

// What the holder wrote into the lock file, as printable text.
std::string HolderText(int fd)
{
    char buf[160] = {0};
    const ssize_t n = pread(fd, buf, sizeof(buf) - 1, 0);
    std::string text;
    for (ssize_t i = 0; i < n; ++i) {
        const unsigned char c = (unsigned char)buf[i];
        if (c == '\n')
            break;
        text += c >= 32 && c < 127 ? (char)c : '?';
    }
    return text;
}

// flock's errors of a file system that keeps no such locks (network
// mounts without locking among them).
bool LockUnsupported(int err)
{
    return err == ENOLCK || err == ENOSYS || err == EOPNOTSUPP || err == EINVAL;
}

}  // namespace

COutputLock::Result COutputLock::Take(const char* folder, std::string* holder)
{
    Release();
    const std::string path = std::string(folder ? folder : "") + "Kelvo.lock";
    // A holder that ends removes the file while it still holds the lock: a
    // lock got on a file no longer at the path is tried again on the new one.
    for (int attempt = 0; attempt < 100; ++attempt) {
        bool made = true;
        int fd = open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0 && errno == EEXIST) {
            made = false;
            fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
        }
        if (fd < 0)
            return Failed;
        if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
            const int err = errno;
            if (holder)
                *holder = err == EWOULDBLOCK ? HolderText(fd) : "";
            close(fd);
            const bool unsupported = LockUnsupported(err);
            if (unsupported && made)
                unlink(path.c_str());
            errno = err;
            return err == EWOULDBLOCK ? Busy : unsupported ? Unsupported : Failed;
        }
        struct stat held, named;
        if (fstat(fd, &held) == 0 && stat(path.c_str(), &named) == 0 && held.st_dev == named.st_dev &&
            held.st_ino == named.st_ino) {
            char text[160];
            const int n = snprintf(text, sizeof(text), "process %d on %s\n", (int)getpid(), os::GetHostName().c_str());
            if (ftruncate(fd, 0) == 0 && n > 0)
                (void)!pwrite(fd, text, (size_t)n < sizeof(text) ? (size_t)n : sizeof(text) - 1, 0);
            m_fd = fd;
            m_path = path;
            return Taken;
        }
        close(fd);
    }
    errno = EAGAIN;
    return Failed;
}

void COutputLock::Release()
{
    if (m_fd < 0)
        return;
    unlink(m_path.c_str());
    close(m_fd);
    m_fd = -1;
    m_path.clear();
}

int CheckWritable(const char* folder)
{
    char name[4096];
    const int n = snprintf(name, sizeof(name), "%sKelvo-write-test-%s-%d.tmp", folder ? folder : "",
                           os::GetHostName().c_str(), (int)getpid());
    if (n < 0 || (size_t)n >= sizeof(name))
        return ENAMETOOLONG;
    const int fd = open(name, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0)
        return errno;
    close(fd);
    return unlink(name) == 0 ? 0 : errno;
}

int CKelvoApp::ClaimOutputDir()
{
    const char* dir = m_strOutputDir;
    const char* shown = *dir ? dir : "./";
    const int err = CheckWritable(dir);
    if (err != 0) {
        u_Error("Error! OutputDir directory '%s' is not writable: %s\n", shown, strerror(err));
        u_Print("The computation is stopped.\n");
        return 1;
    }
    if (g_nNode != 0)
        return 0;
    // The process that merges the results holds the lock for the whole run;
    // the others write only while it lives.
    std::string holder;
    const COutputLock::Result r = m_outputLock.Take(dir, &holder);
    if (r == COutputLock::Taken)
        return 0;
    if (r == COutputLock::Unsupported) {
        u_Warning("Warning! The output folder '%s' cannot be locked (%s): nothing keeps another run from writing "
                  "into it at the same time.\n",
                  shown, strerror(errno));
        return 0;
    }
    if (r == COutputLock::Busy)
        u_Error("Error! OutputDir directory '%s' is in use by another run (%s). Two runs must not write into one "
                "folder.\n",
                shown, holder.empty() ? "which one is not known" : holder.c_str());
    else
        u_Error("Error! The lock file '%sKelvo.lock' of the output folder cannot be made: %s\n", dir,
                strerror(errno));
    u_Print("The computation is stopped.\n");
    return 1;
}
