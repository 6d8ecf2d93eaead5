// pellacor-keygen: writes a new private ESIGN key in the key-file format the library reads, the
// hexadecimal text of the DER SEQUENCE { n, e, p, q }.
//
// Nothing it did not check is trusted. The random source must be the kernel's device before the
// generator is seeded. The key's directory must belong to root, to the user running the tool or
// to the --owner account, every directory above it to root or that user, and none may be
// writable by group or others unless it is a sticky directory of root's: anyone else who may
// change one of them could put a file of their own where the key is being written. The directory
// is opened once and every later step goes through that descriptor, so the directory checked is
// the one written to.
//
// The key is written to a temporary file (mode 0600) in that directory, given its final owner,
// group and mode while still empty, synced, moved into place in one step and the directory
// synced after the move: a service reading the key file never sees half a key, after a crash the
// name holds either the old file or the whole new key, and no one but the key's final owner (and
// group, where the mode says so) can read it at any moment. After the move the file at the name
// must be the one written (same device and inode), else it is removed and the tool fails.
//
// The key never gets more access than a new file of mode 0600 would, or than the regular file it
// replaces had: never a permission bit for others, never an execute bit, never the attributes of a
// symbolic link's target. --force keeps the owner and group of a regular file only when that owner
// is the user running the tool or the owner of the directory (anyone else may have put the file
// there to receive the key); otherwise it refuses. A modulus small enough to be factored is refused
// unless --insecure-test-key says the key is for tests, and so is one the library would refuse.
#include <fcntl.h>
#include <getopt.h>
#include <grp.h>
#include <pwd.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>

#include "key_bounds.h"
#include "key_file_name.h"
#include "key_text.h"
#include "random_source.h"

#ifndef PELLACOR_VERSION
#error "PELLACOR_VERSION must be defined by the build"
#endif

namespace {

constexpr unsigned kDefaultBits = 2046;
constexpr unsigned kMinBits = pellacor::kMinModulusBits;
// The dependency makes moduli of a multiple of 3 bits only.
constexpr unsigned kMaxBits = pellacor::kMaxModulusBits / 3 * 3;
// Below this a modulus p*p*q has primes small enough for a patient attacker to factor.
constexpr unsigned kMinTrustedBits = 1536;
constexpr char kTestKeyFlag[] = "--insecure-test-key";
constexpr char kSynopsis[] =
    "pellacor-keygen [--bits N] [--insecure-test-key] [--force] [--owner USER[:GROUP]] [PATH]";
// The most a key file may allow: read and write for its owner and group, nothing else.
constexpr mode_t kKeyModeMask = 0660;
constexpr mode_t kNewKeyMode = 0600;
constexpr char kTemporaryPrefix[] = ".pellacor-keygen-";

std::string format(const char* pattern, unsigned a, unsigned b) {
    char text[128];
    std::snprintf(text, sizeof text, pattern, a, b);
    return text;
}

std::string bits_rule() { return format("a multiple of 3 from %u to %u", kMinBits, kMaxBits); }

void print_help() {
    std::printf(
        "usage: %s\n"
        "Writes a new private ESIGN key for Pellacor to PATH (default %s).\n"
        "\n"
        "  --bits N              modulus size in bits, %s (default %u)\n"
        "  %s   allow a modulus below %u bits, for a key that is only for tests\n"
        "  --force               replace PATH if it exists\n"
        "  --owner USER[:GROUP]  give the new key to USER and GROUP (root only)\n"
        "  -h, --help            print this help\n"
        "  --version             print the version\n"
        "\n"
        "The manual page, man pellacor-keygen, says which owners, modes and directories are\n"
        "accepted, what --force keeps, and the exit status.\n",
        kSynopsis, pellacor::kKeyFileName, bits_rule().c_str(), kDefaultBits, kTestKeyFlag,
        kMinTrustedBits);
}

int usage_error(const std::string& message) {
    std::fprintf(
        stderr,
        "pellacor-keygen: %s\n"
        "usage: %s\n"
        "Run 'pellacor-keygen --help' for the options, 'man pellacor-keygen' for details.\n",
        message.c_str(), kSynopsis);
    return 2;
}

std::string directory_of(const std::string& path) {
    const auto slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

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

bool parse_id(const std::string& text, unsigned long& id) {
    if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos) return false;
    errno = 0;
    id = std::strtoul(text.c_str(), nullptr, 10);
    // (uid_t)-1 means "leave unchanged" to fchown, so it names no one.
    return errno == 0 && id < static_cast<unsigned long>(static_cast<uid_t>(-1));
}

struct Owner {
    uid_t uid;
    gid_t gid;
};

// Resolves USER[:GROUP] as chown does: a name first, else a number. Returns an error message, or
// an empty string with `owner` set.
std::string parse_owner(const std::string& text, Owner& owner) {
    const auto colon = text.find(':');
    const std::string user = text.substr(0, colon);
    const bool group_given = colon != std::string::npos;
    const std::string group_text = group_given ? text.substr(colon + 1) : std::string();
    if (user.empty()) return "--owner needs a USER";
    if (group_given && group_text.empty()) return "--owner " + text + ": the GROUP is empty";

    unsigned long id = 0;
    const passwd* user_entry = getpwnam(user.c_str());
    if (user_entry != nullptr) {
        owner.uid = user_entry->pw_uid;
    } else if (parse_id(user, id)) {
        owner.uid = static_cast<uid_t>(id);
        user_entry = getpwuid(owner.uid);
    } else {
        return "--owner " + text + ": no such user " + user;
    }
    if (!group_given) {
        if (user_entry == nullptr) {
            return "--owner " + text + ": uid " + user +
                   " has no entry in the user database, so give its GROUP too";
        }
        owner.gid = user_entry->pw_gid;
        return {};
    }
    const group* group_entry = getgrnam(group_text.c_str());
    if (group_entry != nullptr) {
        owner.gid = group_entry->gr_gid;
    } else if (parse_id(group_text, id)) {
        owner.gid = static_cast<gid_t>(id);
    } else {
        return "--owner " + text + ": no such group " + group_text;
    }
    return {};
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

// The last part of PATH, the name the key gets in its directory.
std::string name_of(const std::string& path) {
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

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

int Directory::open_checked(const std::string& path, const Owner* owner) {
    name_ = path;
    fd_ = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd_ < 0 || fstat(fd_, &status_) != 0) {
        std::fprintf(stderr, "pellacor-keygen: cannot create a file in %s: %s\n", path.c_str(),
                     std::strerror(errno));
        return 1;
    }
    const uid_t me = geteuid();
    const uid_t uid = status_.st_uid;
    if (uid != 0 && uid != me && (owner == nullptr || uid != owner->uid)) {
        return refuse_directory(
            path, "it belongs to " + user_name(uid) +
                      ", and the key's directory must belong to root, to the user running this "
                      "tool or to the --owner account: its owner could put a file of their own "
                      "where the key is written");
    }
    if (open_to_others(status_)) return refuse_directory(path, writable_rule("it"));

    // Up through "..", which names the directory actually above this one whatever links the path
    // went through; the names in messages come from the path as the kernel resolves it.
    char* resolved = realpath(path.c_str(), nullptr);
    std::string above = resolved != nullptr ? resolved : path;
    std::free(resolved);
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
                         path.c_str(), std::strerror(parent < 0 ? open_errno : errno));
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
                path, above + ", above it, belongs to " + user_name(parent_status.st_uid) +
                          ", and every directory above the key's must belong to root or to the "
                          "user running this tool: its owner could replace the directories "
                          "below it");
        }
        if (open_to_others(parent_status)) {
            close(current);
            return refuse_directory(path, writable_rule(above + ", above it,"));
        }
    }
    if (current >= 0) close(current);
    return 0;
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

// Returns 0 on success, or prints why not and returns 1.
int install_key(const std::string& path, unsigned bits, bool force, const Owner* owner) {
    const std::string name = name_of(path);
    if (name.empty() || name == "." || name == "..") {
        std::fprintf(stderr, "pellacor-keygen: cannot write %s: it names a directory\n",
                     path.c_str());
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
    if (directory.open_checked(directory_of(path), owner) != 0) return 1;
    Attributes plan;
    if (plan_attributes(directory, name, path, force, owner, plan) != 0) return 1;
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

// Accepts what the dependency can make and the library will use: a multiple of 3 bits from
// kMinBits to kMaxBits. Returns an empty string, or what is wrong.
std::string parse_bits(const char* text, unsigned& bits) {
    char* end = nullptr;
    errno = 0;
    const unsigned long value = std::strtoul(text, &end, 10);
    if (errno != 0 || end == text || *end != '\0' || text[0] == '-' || value < kMinBits ||
        value % 3 != 0) {
        return "--bits must be " + bits_rule();
    }
    if (value > kMaxBits) {
        return "--bits must be " + bits_rule() + ": the library refuses a modulus above " +
               std::to_string(pellacor::kMaxModulusBits) + " bits";
    }
    bits = static_cast<unsigned>(value);
    return {};
}

enum LongOnly { kBits = CHAR_MAX + 1, kTestKey, kForce, kOwner, kVersion };

const option kOptions[] = {
    {"bits", required_argument, nullptr, kBits},
    {kTestKeyFlag + 2, no_argument, nullptr, kTestKey},
    {"force", no_argument, nullptr, kForce},
    {"owner", required_argument, nullptr, kOwner},
    {"help", no_argument, nullptr, 'h'},
    {"version", no_argument, nullptr, kVersion},
    {nullptr, 0, nullptr, 0},
};

// What getopt_long refused: the argument it stopped at, or the short option.
std::string refused_option(char** argv) {
    if (optopt == 0 || optopt > CHAR_MAX || optopt == 'h') return argv[optind - 1];
    return std::string("-") + static_cast<char>(optopt);
}

}  // namespace

int main(int argc, char** argv) {
    unsigned bits = kDefaultBits;
    bool force = false;
    bool test_key = false;
    const char* owner_text = nullptr;
    opterr = 0;  // the messages below say it, with the usage
    int choice;
    while ((choice = getopt_long(argc, argv, ":h", kOptions, nullptr)) != -1) {
        switch (choice) {
            case 'h':
                print_help();
                return 0;
            case kVersion:
                std::printf("pellacor-keygen %s\n", PELLACOR_VERSION);
                return 0;
            case kForce:
                force = true;
                break;
            case kTestKey:
                test_key = true;
                break;
            case kBits: {
                const std::string wrong = parse_bits(optarg, bits);
                if (!wrong.empty()) return usage_error(wrong);
                break;
            }
            case kOwner:
                owner_text = optarg;
                break;
            case ':':
                return usage_error(optopt == kBits ? "--bits needs a number"
                                                   : "--owner needs USER[:GROUP]");
            default:
                return usage_error("unknown option " + refused_option(argv));
        }
    }
    if (argc - optind > 1) return usage_error("only one PATH may be given");
    std::string path = pellacor::kKeyFileName;
    if (argc - optind == 1) {
        path = argv[optind];
        if (path.empty()) return usage_error("PATH is empty");
    }
    if (bits < kMinTrustedBits && !test_key) {
        return usage_error(format("a %u-bit modulus can be factored; use at least %u bits", bits,
                                  kMinTrustedBits) +
                           ", or " + kTestKeyFlag + " for a key that is only for tests");
    }
    Owner owner{};
    if (owner_text != nullptr) {
        if (geteuid() != 0) {
            return usage_error(
                "--owner is for root only: only root may give a file to another "
                "user");
        }
        const std::string why = parse_owner(owner_text, owner);
        if (!why.empty()) return usage_error(why);
    }
    return install_key(path, bits, force, owner_text != nullptr ? &owner : nullptr);
}
