#include "foundation/os_utils.h"

#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <sys/types.h>

namespace
{
// 1 a directory, 0 missing, -1 something else (errno ENOTDIR).
int directory_state(const char* path)
{
    struct stat st;
    if (stat(path, &st) != 0) return 0;
    if (S_ISDIR(st.st_mode)) return 1;
    errno = ENOTDIR;
    return -1;
}
}  // namespace

int make_dir(const char* path)
{
    char buf[4096];
    const size_t len = strlen(path);
    // A cut path would create some other directory and report success.
    if (len >= sizeof(buf)) {
        errno = ENAMETOOLONG;
        return -1;
    }
    memcpy(buf, path, len + 1);

    size_t i = 0;
    while (i < len) {
        while (i < len && buf[i] == '/') ++i;  // empty components
        if (i >= len) break;
        while (i < len && buf[i] != '/') ++i;
        const char saved = buf[i];
        buf[i] = 0;  // the prefix up to and including this component
        int state = directory_state(buf);
        if (state == 0) {
            if (mkdir(buf, 0777) != 0) {
                const int err = errno;
                // Another process of the run may have made it meanwhile.
                state = directory_state(buf);
                if (state == 0) errno = err;
            } else {
                state = 1;
            }
        }
        if (state != 1) return -1;
        buf[i] = saved;
    }
    return 0;
}
