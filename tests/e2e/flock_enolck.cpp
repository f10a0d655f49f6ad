// A stand-in for flock, loaded with LD_PRELOAD: on a file named
// "Kelvo.lock" it fails with ENOLCK, as on a file system that keeps no
// locks; every other call goes to the C library's flock.
#include <dlfcn.h>
#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <sys/file.h>
#include <unistd.h>

extern "C" int flock(int fd, int operation)
{
    char link[64], target[4096];
    snprintf(link, sizeof(link), "/proc/self/fd/%d", fd);
    const ssize_t n = readlink(link, target, sizeof(target) - 1);
    if (n > 0) {
        target[n] = 0;
        const char* base = strrchr(target, '/');
        if (strcmp(base ? base + 1 : target, "Kelvo.lock") == 0) {
            errno = ENOLCK;
            return -1;
        }
    }
    using Flock = int (*)(int, int);
    static Flock real = (Flock)dlsym(RTLD_NEXT, "flock");
    if (!real) {
        errno = ENOSYS;
        return -1;
    }
    return real(fd, operation);
}
