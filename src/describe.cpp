// A file's kind and the working directory, as failure messages name them.
#include "describe.h"

#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace pellacor {

const char* kind_of(mode_t mode) {
    if (S_ISREG(mode)) return "a regular file";
    if (S_ISDIR(mode)) return "a directory";
    if (S_ISFIFO(mode)) return "a FIFO";
    if (S_ISCHR(mode)) return "a character device";
    if (S_ISBLK(mode)) return "a block device";
    if (S_ISSOCK(mode)) return "a socket";
    return "of an unknown kind";
}

std::string working_directory() {
    char path[PATH_MAX];
    if (getcwd(path, sizeof path) != nullptr) return path;
    // Removed (or too long to name): the kernel still describes it, as "/old/path (deleted)".
    const ssize_t length = readlink("/proc/self/cwd", path, sizeof path - 1);
    if (length > 0) return std::string(path, static_cast<std::size_t>(length));
    return "a working directory the system cannot name (" + std::generic_category().message(errno) +
           ")";
}

}  // namespace pellacor
