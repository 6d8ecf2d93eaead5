#include "key_directory.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace pellacor::keygen {
namespace {

// Whether others than the owner may add, remove or rename files in a directory with `status`:
// in a directory of root's with the sticky bit, only a file's owner may remove or rename it.
bool open_to_others(const struct stat& status) {
    const bool writable = (status.st_mode & (S_IWGRP | S_IWOTH)) != 0;
    const bool sticky_of_root = status.st_uid == 0 && (status.st_mode & S_ISVTX) != 0;
    return writable && !sticky_of_root;
}

int refuse_directory(const std::string& directory, const std::string& why) {
    std::fprintf(stderr, "pellacor-keygen: refusing to write the key into %s: %s\n",
                 directory.c_str(), why.c_str());
    return 1;
}

std::string writable_rule(const std::string& which) {
    return which +
           " is writable by its group or by others, and only a sticky directory of root's may be: "
           "anyone who may write to it could put a file of their own where the key is written";
}

}  // namespace

std::string user_name(uid_t uid) {
    const passwd* entry = getpwuid(uid);
    if (entry != nullptr) return std::string(entry->pw_name) + " (uid " + std::to_string(uid) + ")";
    return "uid " + std::to_string(uid);
}

std::string group_name(gid_t gid) {
    const group* entry = getgrgid(gid);
    if (entry != nullptr) return std::string(entry->gr_name) + " (gid " + std::to_string(gid) + ")";
    return "gid " + std::to_string(gid);
}

// `path` as an absolute name for messages, made from the working directory without resolving
// anything: the name a reader can find, whatever the working directory is later.
std::string absolute(const std::string& path) {
    if (!path.empty() && path[0] == '/') return path;
    char* cwd = getcwd(nullptr, 0);
    if (cwd == nullptr) return path;
    std::string whole = cwd;
    std::free(cwd);
    std::string rest = path;
    while (rest.compare(0, 2, "./") == 0) rest.erase(0, 2);
    if (rest.empty() || rest == ".") return whole;
    return (whole == "/" ? "" : whole) + "/" + rest;
}

std::string directory_of(const std::string& path) {
    const auto slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

// The last part of PATH, the name the key gets in its directory.
std::string name_of(const std::string& path) {
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

int Directory::open_checked(const std::string& path, const Owner* owner) {
    // The names in messages are absolute, from the path as the kernel resolves it where it can.
    char* resolved = realpath(path.c_str(), nullptr);
    name_ = resolved != nullptr ? resolved : absolute(path);
    std::free(resolved);
    fd_ = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd_ < 0 || fstat(fd_, &status_) != 0) {
        std::fprintf(stderr, "pellacor-keygen: cannot create a file in %s: %s\n", name_.c_str(),
                     std::strerror(errno));
        return 1;
    }
    const uid_t me = geteuid();
    const uid_t uid = status_.st_uid;
    if (uid != 0 && uid != me && (owner == nullptr || uid != owner->uid)) {
        return refuse_directory(
            name_, "it belongs to " + user_name(uid) +
                       ", and the key's directory must belong to root, to the user running this "
                       "tool or to the --owner account: its owner could put a file of their own "
                       "where the key is written");
    }
    if (open_to_others(status_)) return refuse_directory(name_, writable_rule("it"));

    // Up through "..", which names the directory actually above this one whatever links the path
    // went through.
    std::string above = name_;
    int current = dup(fd_);
    struct stat current_status = status_;
    while (current >= 0) {
        const int parent = openat(current, "..", O_PATH | O_DIRECTORY | O_CLOEXEC);
        const int open_errno = errno;
        close(current);
        current = parent;
        struct stat parent_status {};
        if (parent < 0 || fstat(parent, &parent_status) != 0) {
            std::fprintf(stderr, "pellacor-keygen: cannot examine the directories above %s: %s\n",
                         name_.c_str(), std::strerror(parent < 0 ? open_errno : errno));
            if (parent >= 0) close(parent);
            return 1;
        }
        if (parent_status.st_dev == current_status.st_dev &&
            parent_status.st_ino == current_status.st_ino) {
            break;  // the root, its own parent
        }
        const auto slash = above.rfind('/');
        above = slash == 0 || slash == std::string::npos ? "/" : above.substr(0, slash);
        current_status = parent_status;
        if (parent_status.st_uid != 0 && parent_status.st_uid != me) {
            close(current);
            return refuse_directory(
                name_, above + ", above it, belongs to " + user_name(parent_status.st_uid) +
                           ", and every directory above the key's must belong to root or to the "
                           "user running this tool: its owner could replace the directories "
                           "below it");
        }
        if (open_to_others(parent_status)) {
            close(current);
            return refuse_directory(name_, writable_rule(above + ", above it,"));
        }
    }
    if (current >= 0) close(current);
    return 0;
}

}  // namespace pellacor::keygen
