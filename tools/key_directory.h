// The key's directory and the rules it must meet, for pellacor-keygen.
//
// The key's directory must belong to root, to the user running the tool or to the --owner
// account, every directory above it to root or that user, and none may be writable by group or
// others unless it is a sticky directory of root's: anyone else who may change one of them could
// put a file of their own where the key is being written. The directory is opened once and every
// later step goes through that descriptor, so the directory checked is the one written to.
// Messages name directories by absolute paths.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <string>

namespace pellacor::keygen {

struct Owner {
    uid_t uid;
    gid_t gid;
};

// "name (uid N)", or "uid N" for a uid without an entry in the user database.
std::string user_name(uid_t uid);
// "name (gid N)", or "gid N".
std::string group_name(gid_t gid);

// `path` as an absolute name for messages, made from the working directory without resolving
// anything: the name a reader can find, whatever the working directory is later.
std::string absolute(const std::string& path);

// The directory part of PATH ("." for a bare name), and its last part, the name the key gets.
std::string directory_of(const std::string& path);
std::string name_of(const std::string& path);

// The key's directory, opened once and checked; every later step names files through it.
class Directory {
public:
    Directory() = default;
    Directory(const Directory&) = delete;
    Directory& operator=(const Directory&) = delete;
    ~Directory() {
        if (fd_ >= 0) close(fd_);
    }

    // Opens `path` and checks it and every directory above it against the rules for a key's
    // directory. Returns 0, or prints which rule which directory breaks and returns 1.
    int open_checked(const std::string& path, const Owner* owner);

    int fd() const { return fd_; }
    const std::string& name() const { return name_; }
    const struct stat& status() const { return status_; }

private:
    int fd_ = -1;
    std::string name_;
    struct stat status_ {};
};

}  // namespace pellacor::keygen
