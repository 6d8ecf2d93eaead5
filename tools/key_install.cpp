#include "key_install.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <string>

#include "key_text.h"
#include "random_source.h"

namespace pellacor::keygen {
namespace {

// The most a key file may allow: read and write for its owner and group, nothing else.
constexpr mode_t kKeyModeMask = 0660;
constexpr mode_t kNewKeyMode = 0600;
constexpr char kTemporaryPrefix[] = ".pellacor-keygen-";
// Above this the tool says that making the key takes long.
constexpr unsigned kQuickBits = 4096;

// How much longer than the default key a key of `bits` bits takes to make: its primes' search
// grows about as the cube of their size (measured from 4,098 to 16,383 bits, where single runs
// vary by a factor of 3 either way, a prime search being a matter of luck).
std::string slowness(unsigned bits) {
    const double ratio = static_cast<double>(bits) / kDefaultBits;
    const double factor = ratio * ratio * ratio;
    const double step = factor >= 100 ? 100 : factor >= 10 ? 10 : 1;
    const unsigned rounded =
        static_cast<unsigned>(factor / step + 0.5) * static_cast<unsigned>(step);
    return "roughly " + std::to_string(rounded) + " times as long as the default key";
}

bool write_all(int fd, const std::string& text) {
    const char* next = text.data();
    std::size_t left = text.size();
    while (left > 0) {
        const ssize_t written = write(fd, next, left);
        if (written < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        next += written;
        left -= static_cast<std::size_t>(written);
    }
    return true;
}

// A new file of mode 0600 with a unique name in a directory; removed again when this object goes
// unless forget() says its name was moved elsewhere.
class TemporaryFile {
public:
    explicit TemporaryFile(const Directory& directory) : directory_(directory) {
        // The random part only keeps names apart; O_EXCL makes sure the file is a new one.
        static const char kLetters[] =
            "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
        for (int attempt = 0; attempt < 100 && fd_ < 0; ++attempt) {
            unsigned char random[6];
            if (getrandom(random, sizeof random, 0) != static_cast<ssize_t>(sizeof random)) break;
            std::string name = kTemporaryPrefix;
            for (const unsigned char b : random) name += kLetters[b % (sizeof kLetters - 1)];
            fd_ = openat(directory.fd(), name.c_str(),
                         O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, kNewKeyMode);
            if (fd_ >= 0) name_ = name;
            if (fd_ < 0 && errno != EEXIST) break;
        }
    }
    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;
    ~TemporaryFile() {
        if (fd_ >= 0) ::close(fd_);
        remove();
    }

    bool created() const { return fd_ >= 0; }
    int fd() const { return fd_; }
    // Its name in the directory.
    const std::string& name() const { return name_; }
    // Its name as a message gives it.
    std::string path() const { return directory_.name() + "/" + name_; }
    const std::string& directory_name() const { return directory_.name(); }

    bool close() {
        const int fd = fd_;
        fd_ = -1;
        return ::close(fd) == 0;
    }
    void remove() {
        if (!name_.empty()) unlinkat(directory_.fd(), name_.c_str(), 0);
        forget();
    }
    void forget() { name_.clear(); }

private:
    const Directory& directory_;
    int fd_ = -1;
    std::string name_;
};

// What the new key gets: an owner and group to set (when `set_owner`) and a mode.
struct Attributes {
    bool set_owner = false;
    Owner owner{};
    mode_t mode = kNewKeyMode;
};

// Decides the new key's attributes from what is at `name` in the directory now, without
// following a symbolic link. Returns 0, or prints why the key may not replace it and returns 1.
int plan_attributes(const Directory& directory, const std::string& name, const std::string& path,
                    bool force, const Owner* requested, Attributes& plan) {
    if (requested != nullptr) {
        plan.set_owner = true;
        plan.owner = *requested;
    }
    if (!force) return 0;  // linkat() will refuse anything at PATH
    struct stat old {};
    if (fstatat(directory.fd(), name.c_str(), &old, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno == ENOENT) return 0;
        std::fprintf(stderr, "pellacor-keygen: cannot read the owner and mode of %s: %s\n",
                     path.c_str(), std::strerror(errno));
        return 1;
    }
    if (!S_ISREG(old.st_mode)) return 0;  // a link or anything else: as if PATH were free

    if (requested == nullptr) {
        if (old.st_uid != geteuid() && old.st_uid != directory.status().st_uid) {
            std::fprintf(stderr,
                         "pellacor-keygen: refusing to replace %s: it belongs to %s, who is "
                         "neither the user running this tool nor the owner of %s, and may have "
                         "put it there to be given the new key; remove it first, or name the "
                         "key's owner with --owner (as root)\n",
                         path.c_str(), user_name(old.st_uid).c_str(), directory.name().c_str());
            return 1;
        }
        plan.set_owner = true;
        plan.owner = Owner{old.st_uid, old.st_gid};
    }
    plan.mode = old.st_mode & kKeyModeMask;
    // The group's bits were granted to that file's group, not to another one.
    if (plan.owner.gid != old.st_gid) plan.mode &= ~static_cast<mode_t>(070);
    return 0;
}

// Gives the still empty temporary file the planned attributes. Returns 0, or prints why not and
// returns 1.
int apply_attributes(const TemporaryFile& temp, const std::string& path, const Attributes& plan) {
    // A default access list on the directory gives a new file named users and groups of its own,
    // which the mode set below would open to them (its group bits become their mask): the key
    // carries no access list. ENODATA: none was given; ENOTSUP: the file system keeps none.
    if (fremovexattr(temp.fd(), "system.posix_acl_access") != 0 && errno != ENODATA &&
        errno != ENOTSUP) {
        std::fprintf(stderr,
                     "pellacor-keygen: cannot drop the access list that %s gives new files from "
                     "%s: %s\n",
                     temp.directory_name().c_str(), temp.path().c_str(), std::strerror(errno));
        return 1;
    }
    struct stat now {};
    if (fstat(temp.fd(), &now) != 0) {
        std::fprintf(stderr, "pellacor-keygen: cannot read %s: %s\n", temp.path().c_str(),
                     std::strerror(errno));
        return 1;
    }
    if (plan.set_owner && (now.st_uid != plan.owner.uid || now.st_gid != plan.owner.gid) &&
        fchown(temp.fd(), plan.owner.uid, plan.owner.gid) != 0) {
        const int why = errno;  // before the look-ups of the names, which may change it
        std::fprintf(stderr,
                     "pellacor-keygen: cannot give the new key to %s and group %s, as %s needs "
                     "(%s); %s was not changed\n",
                     user_name(plan.owner.uid).c_str(), group_name(plan.owner.gid).c_str(),
                     path.c_str(), std::strerror(why), path.c_str());
        return 1;
    }
    if ((now.st_mode & 07777) != plan.mode && fchmod(temp.fd(), plan.mode) != 0) {
        std::fprintf(stderr, "pellacor-keygen: cannot set mode %03o on %s: %s\n",
                     static_cast<unsigned>(plan.mode), temp.path().c_str(), std::strerror(errno));
        return 1;
    }
    return 0;
}

// Checks that the file now at `name` is the one written, `written` from its own descriptor: a
// process that could replace the temporary file between the write and the move would have put
// its own file there. Returns 0, or removes that file, prints what happened and returns 1.
int check_placed(const Directory& directory, const std::string& name, const std::string& path,
                 const struct stat& written) {
    struct stat placed {};
    if (fstatat(directory.fd(), name.c_str(), &placed, AT_SYMLINK_NOFOLLOW) != 0) {
        std::fprintf(stderr, "pellacor-keygen: cannot examine %s after moving the key there: %s\n",
                     path.c_str(), std::strerror(errno));
        return 1;
    }
    if (placed.st_dev == written.st_dev && placed.st_ino == written.st_ino) return 0;
    // No one may sign with a key someone else chose.
    const bool removed = unlinkat(directory.fd(), name.c_str(), 0) == 0;
    std::fprintf(stderr,
                 "pellacor-keygen: %s is not the file this tool wrote: the temporary file was "
                 "replaced before it was moved there; %s\n",
                 path.c_str(), removed ? "that file was removed" : "remove that file");
    return 1;
}

}  // namespace

// Returns 0 on success, or prints why not and returns 1.
int install_key(const std::string& given, unsigned bits, bool force, const Owner* owner) {
    const std::string name = name_of(given);
    if (name.empty() || name == "." || name == "..") {
        std::fprintf(stderr, "pellacor-keygen: cannot write %s: it names a directory\n",
                     absolute(given).c_str());
        return 1;
    }
    // Before the dependency seeds from it: a file there would make every key it could give
    // predictable, or never come.
    const std::string refusal = pellacor::random_source_refusal();
    if (!refusal.empty()) {
        std::fprintf(stderr, "pellacor-keygen: cannot generate a key: %s\n", refusal.c_str());
        return 1;
    }
    Directory directory;
    if (directory.open_checked(directory_of(given), owner) != 0) return 1;
    // The key's path in messages: absolute, in the directory as resolved.
    const std::string path = (directory.name() == "/" ? "" : directory.name()) + "/" + name;
    Attributes plan;
    if (plan_attributes(directory, name, path, force, owner, plan) != 0) return 1;
    if (bits > kQuickBits) {
        std::fprintf(stderr,
                     "pellacor-keygen: making a %u-bit key takes long, %s (%u bits, made in a "
                     "fraction of a second)\n",
                     bits, slowness(bits).c_str(), kDefaultBits);
    }
    std::string text;
    try {
        text = pellacor::generate_key_text(bits);
    } catch (const std::exception& failure) {
        std::fprintf(stderr, "pellacor-keygen: cannot generate a key: %s\n", failure.what());
        return 1;
    }
    TemporaryFile temp(directory);
    if (!temp.created()) {
        std::fprintf(stderr, "pellacor-keygen: cannot create a file in %s: %s\n",
                     directory.name().c_str(), std::strerror(errno));
        return 1;
    }
    if (apply_attributes(temp, path, plan) != 0) return 1;

    struct stat written {};
    if (!write_all(temp.fd(), text) || fsync(temp.fd()) != 0 || fstat(temp.fd(), &written) != 0 ||
        !temp.close()) {
        std::fprintf(stderr, "pellacor-keygen: cannot write %s: %s\n", temp.path().c_str(),
                     std::strerror(errno));
        return 1;
    }
    // linkat() refuses an existing target, so "never overwrite" holds even against a racing
    // writer. renameat() replaces a symbolic link itself, never the file it points to.
    const int fd = directory.fd();
    if ((force ? renameat(fd, temp.name().c_str(), fd, name.c_str())
               : linkat(fd, temp.name().c_str(), fd, name.c_str(), 0)) != 0) {
        if (errno == EEXIST) {
            std::fprintf(stderr, "pellacor-keygen: %s exists; use --force to replace it\n",
                         path.c_str());
        } else {
            std::fprintf(stderr, "pellacor-keygen: cannot write %s: %s\n", path.c_str(),
                         std::strerror(errno));
        }
        return 1;
    }
    if (force) temp.forget();
    const int placed = check_placed(directory, name, path, written);
    temp.remove();  // before the sync, so that no second name of the key survives a crash
    if (placed != 0) return 1;
    // A name lives in its directory: until the directory is synced, a crash can lose a new name
    // even though the file's own data reached the disk. EINVAL: a file system that keeps nothing
    // to sync for a directory.
    if (fsync(fd) != 0 && errno != EINVAL) {
        std::fprintf(stderr,
                     "pellacor-keygen: the new key is at %s, but syncing %s failed (%s): after a "
                     "crash the name may be missing or hold the old file\n",
                     path.c_str(), directory.name().c_str(), std::strerror(errno));
        return 1;
    }
    return 0;
}

}  // namespace pellacor::keygen
