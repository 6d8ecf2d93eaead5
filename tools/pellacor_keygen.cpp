// pellacor-keygen: writes a new private ESIGN key in the key-file format the library reads, the
// hexadecimal text of the DER SEQUENCE { n, e, p, q }.
//
// The key is written to a temporary file (mode 0600) in the target's directory, given its final
// owner, group and mode while still empty, synced, moved into place in one step and the directory
// synced after the move: a service reading the key file never sees half a key, after a crash the
// name holds either the old file or the whole new key, and no one but the key's final owner (and
// group, where the mode says so) can read it at any moment.
//
// The key never gets more access than a new file of mode 0600 would, or than the regular file it
// replaces had: never a permission bit for others, never an execute bit, never the attributes of a
// symbolic link's target. --force keeps the owner and group of a regular file only when that owner
// is the user running the tool or the owner of the directory (anyone else may have put the file
// there to receive the key); otherwise it refuses. A modulus small enough to be factored is refused
// unless --insecure-test-key says the key is for tests.
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>
#include <vector>

#include "key_file_name.h"
#include "key_text.h"

#ifndef PELLACOR_VERSION
#error "PELLACOR_VERSION must be defined by the build"
#endif

namespace {

constexpr unsigned kDefaultBits = 2046;
constexpr unsigned kMinBits = 96;
constexpr unsigned kMaxBits = 16383;
// Below this a modulus p*p*q has primes small enough for a patient attacker to factor.
constexpr unsigned kMinTrustedBits = 1536;
constexpr char kTestKeyFlag[] = "--insecure-test-key";
constexpr char kSynopsis[] =
    "pellacor-keygen [--bits N] [--insecure-test-key] [--force] [--owner USER[:GROUP]] [PATH]";
// The most a key file may allow: read and write for its owner and group, nothing else.
constexpr mode_t kKeyModeMask = 0660;
constexpr mode_t kNewKeyMode = 0600;

std::string format(const char* pattern, unsigned a, unsigned b) {
    char text[128];
    std::snprintf(text, sizeof text, pattern, a, b);
    return text;
}

std::string bits_rule() { return format("a multiple of 3 from %u to %u", kMinBits, kMaxBits); }

void print_help() {
    std::printf(
        "NAME\n"
        "    pellacor-keygen - write a new private key file for Pellacor\n"
        "\n"
        "SYNOPSIS\n"
        "    %s\n"
        "\n"
        "DESCRIPTION\n"
        "    Writes a new private ESIGN key, one line of hexadecimal text of the DER SEQUENCE\n"
        "    { n, e, p, q }, to PATH (default %s in the working directory; an empty\n"
        "    PATH is wrong usage, never the default).\n"
        "\n"
        "    The key goes to a temporary file of mode 0600 beside PATH, which gets its final\n"
        "    owner, group and mode while still empty, is synced to disk and then moved to PATH in\n"
        "    one step; the directory is synced after the move. A reader of PATH never sees half a\n"
        "    key, and after a crash PATH holds the old file or the whole new key. An existing\n"
        "    PATH is never replaced without --force.\n"
        "\n"
        "    The new key belongs to the user running the tool (or to --owner), with mode 0600.\n"
        "    It never gets a permission bit for others or an execute bit.\n"
        "\n"
        "OPTIONS\n"
        "    --bits N\n"
        "        Modulus size in bits, %s (default %u).\n"
        "        A modulus below %u bits can be factored, so it is refused unless\n"
        "        %s is given too.\n"
        "\n"
        "    %s\n"
        "        Allow a modulus below %u bits. Such a key is for tests only: it protects\n"
        "        nothing, since its signatures can be forged by anyone who factors it.\n"
        "\n"
        "    --force\n"
        "        Replace PATH if it exists. If PATH is a regular file, the new key keeps its\n"
        "        owner, group and read and write bits for owner and group (bits for others and\n"
        "        execute bits are dropped), but only when its owner is the user running the tool\n"
        "        or the owner of PATH's directory; a file of anyone else may have been put there\n"
        "        to receive the key, so it is refused (exit status 1). When the owner or group\n"
        "        cannot be kept (only root may give a file away), nothing is changed and the\n"
        "        exit status is 1. Anything else at PATH but a directory (a symbolic link, a\n"
        "        FIFO) is replaced as mv would do it: a link itself, never the file it points\n"
        "        to, whose owner and mode play no part; the new key gets what it would get if\n"
        "        PATH did not exist.\n"
        "\n"
        "    --owner USER[:GROUP]\n"
        "        Give the new key to USER and GROUP (a name or a number; by default USER's login\n"
        "        group), e.g. the account of the service that signs with it. The temporary file\n"
        "        gets them before the key is written, so no other user ever owns the key. With\n"
        "        --force it replaces the owner rule above; the group's bits of the replaced file\n"
        "        are kept only when GROUP is that file's group. Only root may use it.\n"
        "\n"
        "    -h, --help\n"
        "        Print this text.\n"
        "\n"
        "    --version\n"
        "        Print the version.\n"
        "\n"
        "EXIT STATUS\n"
        "    0  the key was written\n"
        "    1  the key could not be generated, written or synced, PATH exists without --force,\n"
        "       or its owner or group may not or cannot be kept; the message says which\n"
        "    2  wrong usage, --owner without root or with an unknown user or group included;\n"
        "       nothing was written\n",
        kSynopsis, pellacor::kKeyFileName, bits_rule().c_str(), kDefaultBits, kMinTrustedBits,
        kTestKeyFlag, kTestKeyFlag, kMinTrustedBits);
}

int usage_error(const std::string& message) {
    std::fprintf(stderr,
                 "pellacor-keygen: %s\n"
                 "usage: %s\n"
                 "Run 'pellacor-keygen --help' for details.\n",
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

// A new file of mode 0600 with a unique name in a directory; removed again when this object goes
// unless forget() says its name was moved elsewhere.
class TemporaryFile {
public:
    explicit TemporaryFile(const std::string& directory) {
        const std::string pattern = directory + "/.pellacor-keygen-XXXXXX";
        std::vector<char> name(pattern.begin(), pattern.end());
        name.push_back('\0');
        fd_ = mkostemp(name.data(), O_CLOEXEC);
        if (fd_ >= 0) name_.assign(name.data());
    }
    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;
    ~TemporaryFile() {
        if (fd_ >= 0) ::close(fd_);
        remove();
    }

    bool created() const { return fd_ >= 0; }
    int fd() const { return fd_; }
    const std::string& name() const { return name_; }

    bool close() {
        const int fd = fd_;
        fd_ = -1;
        return ::close(fd) == 0;
    }
    void remove() {
        if (!name_.empty()) unlink(name_.c_str());
        forget();
    }
    void forget() { name_.clear(); }

private:
    int fd_ = -1;
    std::string name_;
};

// What the new key gets: an owner and group to set (when `set_owner`) and a mode.
struct Attributes {
    bool set_owner = false;
    Owner owner{};
    mode_t mode = kNewKeyMode;
};

// Decides the new key's attributes from what is at `path` now, without following a symbolic
// link. Returns 0, or prints why the key may not replace it and returns 1.
int plan_attributes(const std::string& path, const std::string& directory, bool force,
                    const Owner* requested, Attributes& plan) {
    if (requested != nullptr) {
        plan.set_owner = true;
        plan.owner = *requested;
    }
    if (!force) return 0;  // link() will refuse anything at PATH
    struct stat old {};
    if (lstat(path.c_str(), &old) != 0) {
        if (errno == ENOENT) return 0;
        std::fprintf(stderr, "pellacor-keygen: cannot read the owner and mode of %s: %s\n",
                     path.c_str(), std::strerror(errno));
        return 1;
    }
    if (!S_ISREG(old.st_mode)) return 0;  // a link or anything else: as if PATH were free

    if (requested == nullptr) {
        struct stat dir {};
        if (stat(directory.c_str(), &dir) != 0) {
            std::fprintf(stderr, "pellacor-keygen: cannot read the owner of %s: %s\n",
                         directory.c_str(), std::strerror(errno));
            return 1;
        }
        if (old.st_uid != geteuid() && old.st_uid != dir.st_uid) {
            std::fprintf(stderr,
                         "pellacor-keygen: refusing to replace %s: it belongs to %s, who is "
                         "neither the user running this tool nor the owner of %s, and may have "
                         "put it there to be given the new key; remove it first, or name the "
                         "key's owner with --owner (as root)\n",
                         path.c_str(), user_name(old.st_uid).c_str(), directory.c_str());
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
        std::fprintf(stderr, "pellacor-keygen: cannot read %s: %s\n", temp.name().c_str(),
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
                     static_cast<unsigned>(plan.mode), temp.name().c_str(), std::strerror(errno));
        return 1;
    }
    return 0;
}

// A name lives in its directory: until the directory is synced, a crash can lose a new name even
// though the file's own data reached the disk.
bool sync_directory(const std::string& directory) {
    const int fd = open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    // EINVAL: a file system that keeps nothing to sync for a directory.
    const bool synced = fsync(fd) == 0 || errno == EINVAL;
    const int sync_errno = errno;
    close(fd);
    errno = sync_errno;
    return synced;
}

// Returns 0 on success, or prints why not and returns 1.
int install_key(const std::string& path, unsigned bits, bool force, const Owner* owner) {
    const std::string directory = directory_of(path);
    Attributes plan;
    if (plan_attributes(path, directory, force, owner, plan) != 0) return 1;
    std::string text;
    try {
        text = pellacor::generate_key_text(bits);
    } catch (const std::exception& failure) {
        std::fprintf(stderr, "pellacor-keygen: cannot generate a key: %s\n", failure.what());
        return 1;
    }
    TemporaryFile temp(directory);
    if (!temp.created()) {
        std::fprintf(stderr, "pellacor-keygen: cannot create a file in %s: %s\n", directory.c_str(),
                     std::strerror(errno));
        return 1;
    }
    if (apply_attributes(temp, path, plan) != 0) return 1;

    if (!write_all(temp.fd(), text) || fsync(temp.fd()) != 0 || !temp.close()) {
        std::fprintf(stderr, "pellacor-keygen: cannot write %s: %s\n", temp.name().c_str(),
                     std::strerror(errno));
        return 1;
    }
    // link() refuses an existing target, so "never overwrite" holds even against a racing writer.
    // rename() replaces a symbolic link itself, never the file it points to.
    if ((force ? rename(temp.name().c_str(), path.c_str())
               : link(temp.name().c_str(), path.c_str())) != 0) {
        if (errno == EEXIST) {
            std::fprintf(stderr, "pellacor-keygen: %s exists; use --force to replace it\n",
                         path.c_str());
        } else {
            std::fprintf(stderr, "pellacor-keygen: cannot write %s: %s\n", path.c_str(),
                         std::strerror(errno));
        }
        return 1;
    }
    if (force) {
        temp.forget();
    } else {
        temp.remove();  // before the sync, so that no second name of the key survives a crash
    }
    if (!sync_directory(directory)) {
        std::fprintf(stderr,
                     "pellacor-keygen: the new key is at %s, but syncing %s failed (%s): after a "
                     "crash the name may be missing or hold the old file\n",
                     path.c_str(), directory.c_str(), std::strerror(errno));
        return 1;
    }
    return 0;
}

bool parse_bits(const char* text, unsigned& bits) {
    char* end = nullptr;
    errno = 0;
    const unsigned long value = std::strtoul(text, &end, 10);
    if (errno != 0 || end == text || *end != '\0' || text[0] == '-') return false;
    if (value < kMinBits || value > kMaxBits || value % 3 != 0) return false;
    bits = static_cast<unsigned>(value);
    return true;
}

// The value of an option given as "--name VALUE" or "--name=VALUE", or nullptr when `arg` is not
// that option; `missing` is set when the value is absent.
const char* option_value(const char* name, int argc, char** argv, int& i, bool& missing) {
    const std::size_t length = std::strlen(name);
    if (std::strncmp(argv[i], name, length) != 0) return nullptr;
    if (argv[i][length] == '=') return argv[i] + length + 1;
    if (argv[i][length] != '\0') return nullptr;
    if (i + 1 == argc) {
        missing = true;
        return "";
    }
    return argv[++i];
}

}  // namespace

int main(int argc, char** argv) {
    unsigned bits = kDefaultBits;
    bool force = false;
    bool test_key = false;
    bool path_given = false;
    const char* owner_text = nullptr;
    std::string path = pellacor::kKeyFileName;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        bool missing = false;
        const char* value = nullptr;
        if (arg == "--help" || arg == "-h") {
            print_help();
            return 0;
        } else if (arg == "--version") {
            std::printf("pellacor-keygen %s\n", PELLACOR_VERSION);
            return 0;
        } else if (arg == "--force") {
            force = true;
        } else if (arg == kTestKeyFlag) {
            test_key = true;
        } else if ((value = option_value("--bits", argc, argv, i, missing)) != nullptr) {
            if (missing) return usage_error("--bits needs a number");
            if (!parse_bits(value, bits)) return usage_error("--bits must be " + bits_rule());
        } else if ((value = option_value("--owner", argc, argv, i, missing)) != nullptr) {
            if (missing) return usage_error("--owner needs USER[:GROUP]");
            owner_text = value;
        } else if (!arg.empty() && arg[0] == '-') {
            return usage_error("unknown option " + arg);
        } else if (path_given) {
            return usage_error("only one PATH may be given");
        } else if (arg.empty()) {
            return usage_error("PATH is empty");
        } else {
            path = arg;
            path_given = true;
        }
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
