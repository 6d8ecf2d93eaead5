// The entry points driven through the fake JNIEnv, under AddressSanitizer with
// UndefinedBehaviorSanitizer and under valgrind memcheck, where no JVM can run.
//
// The behaviour is tested from Java; this harness holds what only it can reach: the committed
// key-file seeds run through both entry points (so the tools see every layout and every broken
// key), null arguments, a JVM that cannot allocate, a native allocation or mapping that fails, a
// changed and a removed working directory, a key file this user may not read, thousands of calls
// after which memory in use has not grown, hundreds of large messages after which the process's
// mappings have not grown, a key file that grows or fails while it is read, a random source of
// the wrong device bound over /dev/urandom, and no copy of the key's secret numbers given back
// to the allocator unwiped, whether the key signs or is refused.
#include <cryptopp/esign.h>
#include <cryptopp/hex.h>
#include <cryptopp/queue.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <malloc.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <valgrind/valgrind.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <new>
#include <sstream>
#include <string>
#include <vector>

#include "fake_jni.h"
#include "key_text.h"

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define PELLACOR_ASAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define PELLACOR_ASAN 1
#endif
#ifdef PELLACOR_ASAN
#include <sanitizer/allocator_interface.h>
#endif

// The harness replaces the global allocation functions, so that a case can make one allocation
// fail, and so that a case can look into every block given back; they are malloc and free
// underneath, which g++ cannot see through.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

// The next allocation of at least this many bytes fails with std::bad_alloc; 0 when none should.
static std::atomic<std::size_t> fail_allocation_from{0};

// While a case watches, each block given back is searched for these byte strings first, and the
// blocks that held one are counted. Every block given back is cleared, so that no block handed
// out later still holds what an earlier owner left in it (the harness's own copies of a key).
static std::atomic<bool> watching_freed_blocks{false};
static const std::vector<std::string>* watched_strings = nullptr;
static std::atomic<int> freed_blocks_holding_them{0};

static void give_back(void* memory) noexcept {
    if (memory == nullptr) return;
    const std::size_t size = malloc_usable_size(memory);
    if (watching_freed_blocks.load()) {
        for (const std::string& text : *watched_strings) {
            if (memmem(memory, size, text.data(), text.size()) != nullptr) {
                ++freed_blocks_holding_them;
                break;
            }
        }
    }
    std::memset(memory, 0, size);
    std::free(memory);
}

// While a case scripts it, the key file (known by its inode) changes as it is read: a read that
// reaches its end goes on with `key_file_grows_by` more bytes of line breaks (or of
// `key_file_grows_with`), as if the file grew meanwhile; or, with `key_file_fails` set, the reads
// stop after `key_file_fails_after` bytes and fail with that error. Every other read, and the key
// file's own bytes, come from the kernel.
static std::atomic<bool> scripting_key_file{false};
static ino_t scripted_inode = 0;
static std::size_t key_file_grows_by = 0;
static int key_file_fails = 0;
static std::size_t key_file_fails_after = 0;
// When set, the growth is these bytes, in order, instead of line breaks.
static const std::string* key_file_grows_with = nullptr;

extern "C" ssize_t read(int fd, void* buffer, std::size_t size) {
    struct stat status;
    if (!scripting_key_file.load() || fstat(fd, &status) != 0 || status.st_ino != scripted_inode) {
        return static_cast<ssize_t>(syscall(SYS_read, fd, buffer, size));
    }
    if (key_file_fails != 0) {
        if (key_file_fails_after == 0) {
            errno = key_file_fails;
            return -1;
        }
        size = std::min(size, key_file_fails_after);
    }
    auto got = static_cast<ssize_t>(syscall(SYS_read, fd, buffer, size));
    if (got < 0) return got;
    if (key_file_fails != 0) key_file_fails_after -= static_cast<std::size_t>(got);
    const std::size_t more = std::min(size - static_cast<std::size_t>(got), key_file_grows_by);
    if (key_file_grows_with != nullptr) {
        std::memcpy(static_cast<char*>(buffer) + got,
                    key_file_grows_with->data() + key_file_grows_with->size() - key_file_grows_by,
                    more);
    } else {
        std::memset(static_cast<char*>(buffer) + got, '\n', more);
    }
    key_file_grows_by -= more;
    return got + static_cast<ssize_t>(more);
}

// The next mapping of at least this many bytes fails as the kernel's do, with MAP_FAILED and
// ENOMEM; 0 when none should. Every other mapping is the C library's. With 64-bit file offsets
// on a 32-bit platform the headers name this function mmap64, whose offset is 64 bits wide; it
// hands over to glibc's mmap64, which every glibc has, under either name.
static std::atomic<std::size_t> fail_mapping_from{0};

extern "C" void* mmap(void* address, std::size_t length, int protection, int flags, int fd,
                      off_t offset) {
    static_assert(sizeof(off_t) == 8, "the library is built with 64-bit file offsets");
    using Mmap = void* (*)(void*, std::size_t, int, int, int, off_t);
    static const auto next = reinterpret_cast<Mmap>(dlsym(RTLD_NEXT, "mmap64"));
    std::size_t from = fail_mapping_from.load();
    if (from != 0 && length >= from && fail_mapping_from.compare_exchange_strong(from, 0)) {
        errno = ENOMEM;
        return MAP_FAILED;
    }
    return next(address, length, protection, flags, fd, offset);
}

void* operator new(std::size_t size) {
    std::size_t from = fail_allocation_from.load();
    if (from != 0 && size >= from && fail_allocation_from.compare_exchange_strong(from, 0)) {
        throw std::bad_alloc();
    }
    if (void* memory = std::malloc(size == 0 ? 1 : size)) return memory;
    throw std::bad_alloc();
}
void operator delete(void* memory) noexcept { give_back(memory); }
void operator delete(void* memory, std::size_t) noexcept { give_back(memory); }

namespace pellacor::testing {
namespace {

namespace fs = std::filesystem;

const std::string& standard_key() {
    static const std::string key = generate_key_text(2046);
    return key;
}

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

void write_file(const fs::path& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

void install_key(const std::string& text) {
    write_file("esig2046.dat.new", text);
    fs::rename("esig2046.dat.new", "esig2046.dat");
}

Bytes text_bytes(const std::string& text) { return Bytes(text.begin(), text.end()); }

const Bytes kMessage = text_bytes("the message");

class Harness : public ::testing::Test {
protected:
    void SetUp() override {
        home_ = fs::current_path();
        scratch_ = fs::temp_directory_path() /
                   ("pellacor-harness-" + std::to_string(getpid()) + "-" +
                    ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(scratch_);
        fs::create_directories(scratch_);
        fs::current_path(scratch_);
        install_key(standard_key());
    }

    void TearDown() override {
        EXPECT_TRUE(jni_.misuse().empty()) << jni_.misuse().front();
        fs::current_path(home_);
        fs::remove_all(scratch_);
    }

    Bytes sign(const Bytes& message) {
        jbyteArray signature = jni_.sign(jni_.array(message));
        EXPECT_FALSE(jni_.pending()) << jni_.pending_class() << ": " << jni_.pending_message();
        EXPECT_NE(signature, nullptr);
        return signature == nullptr ? Bytes() : jni_.bytes(signature);
    }

    bool verify(const Bytes& message, const Bytes& signature) {
        const jboolean verdict = jni_.verify(jni_.array(message), jni_.array(signature));
        EXPECT_FALSE(jni_.pending()) << jni_.pending_class() << ": " << jni_.pending_message();
        return verdict == JNI_TRUE;
    }

    // The pending exception as "class: message", or "" when none is pending; clears it.
    std::string take_exception() {
        const std::string thrown =
            jni_.pending() ? jni_.pending_class() + ": " + jni_.pending_message() : "";
        jni_.clear_exception();
        return thrown;
    }

    // Both entry points fail with ProviderException whose message holds `cause`.
    void expect_both_refuse(const std::string& cause) {
        EXPECT_EQ(jni_.sign(jni_.array(kMessage)), nullptr);
        const std::string signing = take_exception();
        EXPECT_EQ(signing.rfind("java/security/ProviderException: ", 0), 0u) << signing;
        EXPECT_NE(signing.find(cause), std::string::npos) << signing;
        EXPECT_EQ(jni_.verify(jni_.array(kMessage), jni_.array(Bytes(256))), JNI_FALSE);
        const std::string verifying = take_exception();
        EXPECT_EQ(verifying.rfind("java/security/ProviderException: ", 0), 0u) << verifying;
        EXPECT_NE(verifying.find(cause), std::string::npos) << verifying;
    }

    FakeJni jni_;
    fs::path home_;
    fs::path scratch_;
};

// The committed key-file seeds of the fuzz target: "key-*" hold a key that must sign and
// verify, "broken-*" a file both entry points must refuse; other seeds are the fuzzer's own.
std::vector<fs::path> seeds(const std::string& prefix) {
    std::vector<fs::path> found;
    for (const auto& entry : fs::directory_iterator(PELLACOR_KEY_FILE_SEEDS)) {
        if (entry.path().filename().string().rfind(prefix, 0) == 0) found.push_back(entry.path());
    }
    std::sort(found.begin(), found.end());
    return found;
}

TEST_F(Harness, EveryKeySeedSignsAndVerifies) {
    const std::vector<fs::path> keys = seeds("key-");
    ASSERT_GE(keys.size(), 8u);
    for (const fs::path& seed : keys) {
        SCOPED_TRACE(seed.filename().string());
        install_key(read_file(seed));
        for (const Bytes& message : {Bytes(), kMessage, Bytes(3 << 20, 0x5a)}) {
            EXPECT_TRUE(verify(message, sign(message)));
        }
    }
}

TEST_F(Harness, TheLayoutsOfOneKeyAreTheSameKey) {
    install_key(read_file(fs::path(PELLACOR_KEY_FILE_SEEDS) / "key-2046-one-line"));
    const Bytes signature = sign(kMessage);
    for (const fs::path& seed : seeds("key-2046-")) {
        SCOPED_TRACE(seed.filename().string());
        install_key(read_file(seed));
        EXPECT_TRUE(verify(kMessage, signature));
    }
}

TEST_F(Harness, EveryBrokenSeedFailsBothEntryPoints) {
    const std::vector<fs::path> broken = seeds("broken-");
    ASSERT_GE(broken.size(), 5u);
    for (const fs::path& seed : broken) {
        SCOPED_TRACE(seed.filename().string());
        install_key(read_file(seed));
        expect_both_refuse("esig2046.dat\" in " + scratch_.string() + ": ");
    }
}

TEST_F(Harness, NullArgumentsAreNullPointerExceptionsNamingThem) {
    EXPECT_EQ(jni_.sign(nullptr), nullptr);
    EXPECT_EQ(take_exception(), "java/lang/NullPointerException: message must not be null");
    EXPECT_EQ(jni_.verify(nullptr, jni_.array(kMessage)), JNI_FALSE);
    EXPECT_EQ(take_exception(), "java/lang/NullPointerException: message must not be null");
    EXPECT_EQ(jni_.verify(jni_.array(kMessage), nullptr), JNI_FALSE);
    EXPECT_EQ(take_exception(), "java/lang/NullPointerException: signature must not be null");
}

TEST_F(Harness, AJvmThatCannotAllocateTheResultKeepsItsOwnError) {
    jni_.fail_next_new_array();
    EXPECT_EQ(jni_.sign(jni_.array(kMessage)), nullptr);
    EXPECT_EQ(take_exception().rfind("java/lang/OutOfMemoryError: ", 0), 0u);
    EXPECT_TRUE(verify(kMessage, sign(kMessage)));
}

TEST_F(Harness, NativeMemoryRunningOutIsAnOutOfMemoryError) {
    if (RUNNING_ON_VALGRIND) GTEST_SKIP() << "valgrind puts its own operator new in place of ours";
    const Bytes message(64 << 10, 0x11);  // only its native copy is this large
    for (const bool signing : {true, false}) {
        SCOPED_TRACE(signing ? "sign" : "verify");
        const jbyteArray message_array = jni_.array(message);
        const jbyteArray signature_array = jni_.array(Bytes(256));
        fail_allocation_from = message.size();
        if (signing) {
            EXPECT_EQ(jni_.sign(message_array), nullptr);
        } else {
            EXPECT_EQ(jni_.verify(message_array, signature_array), JNI_FALSE);
        }
        EXPECT_EQ(fail_allocation_from.load(), 0u) << "the message copy was not allocated";
        EXPECT_EQ(take_exception(),
                  "java/lang/OutOfMemoryError: native memory exhausted in Pellacor");
    }
    EXPECT_TRUE(verify(message, sign(message)));
}

// A message of 1 MiB or more is copied into memory mapped from the kernel; a mapping the kernel
// refuses is native memory running out, not an address to write to.
TEST_F(Harness, AMappingTheKernelRefusesIsAnOutOfMemoryError) {
    const Bytes message(std::size_t{2} << 20, 0x22);
    for (const bool signing : {true, false}) {
        SCOPED_TRACE(signing ? "sign" : "verify");
        const jbyteArray message_array = jni_.array(message);
        const jbyteArray signature_array = jni_.array(Bytes(256));
        fail_mapping_from = message.size();
        if (signing) {
            EXPECT_EQ(jni_.sign(message_array), nullptr);
        } else {
            EXPECT_EQ(jni_.verify(message_array, signature_array), JNI_FALSE);
        }
        EXPECT_EQ(fail_mapping_from.load(), 0u) << "the message copy was not mapped";
        fail_mapping_from = 0;
        EXPECT_EQ(take_exception(),
                  "java/lang/OutOfMemoryError: native memory exhausted in Pellacor");
    }
    EXPECT_TRUE(verify(message, sign(message)));
}

TEST_F(Harness, TheKeyFileIsReadFromTheWorkingDirectoryOfEachCall) {
    fs::create_directories("elsewhere");
    write_file("elsewhere/esig2046.dat", generate_key_text(2046));
    const Bytes here = sign(kMessage);

    fs::current_path("elsewhere");
    EXPECT_FALSE(verify(kMessage, here));
    const Bytes there = sign(kMessage);
    EXPECT_TRUE(verify(kMessage, there));

    fs::current_path("..");
    EXPECT_TRUE(verify(kMessage, here));
    EXPECT_FALSE(verify(kMessage, there));
}

TEST_F(Harness, ARemovedWorkingDirectoryIsNamedAsTheKernelNamesIt) {
    fs::create_directories("gone");
    fs::current_path("gone");
    fs::remove(scratch_ / "gone");

    expect_both_refuse("\"esig2046.dat\" in " + (scratch_ / "gone").string() +
                       " (deleted): No such file or directory");
    fs::current_path(scratch_);
}

TEST_F(Harness, AKeyFileThisUserMayNotReadNamesTheCause) {
    ASSERT_EQ(chmod("esig2046.dat", 0), 0);
    if (geteuid() != 0) {
        expect_both_refuse("esig2046.dat\" in " + scratch_.string() + ": Permission denied");
        return;
    }
    // root reads anything; the case runs in a child that has given up root for good.
    ASSERT_EQ(chmod(scratch_.c_str(), 0755), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        const uid_t nobody = 65534;
        if (setgroups(0, nullptr) != 0 || setresgid(nobody, nobody, nobody) != 0 ||
            setresuid(nobody, nobody, nobody) != 0) {
            _exit(3);
        }
        expect_both_refuse("esig2046.dat\" in " + scratch_.string() + ": Permission denied");
        _exit(::testing::Test::HasFailure() ? 1 : 0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child status " << status;
}

std::size_t bytes_in_use() {
#ifdef PELLACOR_ASAN
    return __sanitizer_get_current_allocated_bytes();
#else
    const struct mallinfo2 info = mallinfo2();
    return info.uordblks + info.hblkhd;
#endif
}

TEST_F(Harness, ManyCallsLeaveNoMemoryBehind) {
    const char* configured = std::getenv("PELLACOR_LOOP_CALLS");
    const int calls = configured != nullptr ? std::atoi(configured) : 2000;
    auto round = [&](int count) {
        for (int i = 0; i < count; ++i) {
            const Bytes message = text_bytes("loop " + std::to_string(i));
            ASSERT_TRUE(verify(message, sign(message)));
            jni_.release_local_refs();
        }
    };
    round(20);  // the generator and the allocator's pools settle
    const std::size_t settled = bytes_in_use();
    round(calls / 2);
    const std::size_t half = bytes_in_use();
    round(calls / 2);
    const std::size_t full = bytes_in_use();
    // Memory in use must not grow with the number of calls; a few KiB of allocator noise is fine.
    EXPECT_LT(full, settled + 16 * 1024) << "after " << calls << " calls";
    EXPECT_LT(full, half + 16 * 1024);
}

// The process's size in bytes, as the kernel counts its mappings: memory a call maps for itself
// and never unmaps shows here, where LeakSanitizer and the allocator's counts do not look.
std::size_t mapped_bytes() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("VmSize:", 0) == 0) return std::stoull(line.substr(7)) * 1024;  // in kB
    }
    ADD_FAILURE() << "no VmSize in /proc/self/status";
    return 0;
}

TEST_F(Harness, LargeMessagesGiveTheirMappingsBack) {
    if (RUNNING_ON_VALGRIND) GTEST_SKIP() << "hashing 600 MiB under valgrind takes minutes";
    // One Java array for every call, so that only the library's copies of it come and go.
    const std::size_t size = std::size_t{2} << 20;
    const jbyteArray message = jni_.array(Bytes(size, 0x3c));
    const int rounds = 150;
    auto round = [&] {
        const jbyteArray signature = jni_.sign(message);
        ASSERT_NE(signature, nullptr) << jni_.pending_class() << ": " << jni_.pending_message();
        ASSERT_EQ(jni_.verify(message, signature), JNI_TRUE);
    };
    for (int i = 0; i < 5; ++i) round();
    const std::size_t settled = mapped_bytes();
    for (int i = 0; i < rounds; ++i) round();
    const std::size_t grown = mapped_bytes() - std::min(mapped_bytes(), settled);
    // A copy kept mapped by every call would add 2 * rounds * 2 MiB, 600 MiB.
    EXPECT_LT(grown, std::size_t{32} << 20)
        << "the process grew by " << (grown >> 20) << " MiB over " << 2 * rounds << " calls";
}

// Files that fstat finds shorter than they grow while they are read: the growth is read, and
// judged with what came before. The key text cut in two, its second half arriving as growth,
// signs (every byte read before the room for the text grows is kept); a file of 2^19 - 1 bytes
// that grows to exactly the bound, 1 MiB, signs (only a file past the bound is refused).
TEST_F(Harness, AKeyFileThatGrowsIsReadWhole) {
    const std::string& key = standard_key();
    struct Script {
        const char* name;
        std::string on_disk;
        std::string growth;
    };
    const std::size_t half = key.size() / 2;
    const std::size_t short_of_half_bound = (std::size_t{1} << 19) - 1;
    std::string padded = key;
    padded.resize(short_of_half_bound, '\n');
    const std::vector<Script> scripts = {
        {"its second half arrives as growth", key.substr(0, half), key.substr(half)},
        {"2^19 - 1 bytes grow to 1 MiB", padded,
         std::string((std::size_t{1} << 20) - short_of_half_bound, '\n')},
    };
    for (const Script& script : scripts) {
        SCOPED_TRACE(script.name);
        for (const bool signing : {true, false}) {
            install_key(key);
            const Bytes signature = sign(kMessage);
            install_key(script.on_disk);
            struct stat key_file;
            ASSERT_EQ(stat("esig2046.dat", &key_file), 0);
            ASSERT_EQ(static_cast<std::size_t>(key_file.st_size), script.on_disk.size());
            scripted_inode = key_file.st_ino;
            key_file_grows_by = script.growth.size();
            key_file_grows_with = &script.growth;
            key_file_fails = 0;
            jni_.release_local_refs();
            scripting_key_file = true;
            const bool done =
                signing ? jni_.sign(jni_.array(kMessage)) != nullptr
                        : jni_.verify(jni_.array(kMessage), jni_.array(signature)) == JNI_TRUE;
            scripting_key_file = false;
            key_file_grows_with = nullptr;
            EXPECT_TRUE(done) << take_exception();
            EXPECT_EQ(key_file_grows_by, 0u) << "the growth was not read";
        }
    }
}

// The key's secret numbers as they appear in a key file's text and in its decoded bytes: 16 bytes
// from the middle of p, as hexadecimal digits (upper case, as the file holds them) and as bytes.
std::vector<std::string> secret_prime_traces(const std::string& key_text) {
    std::string der;
    CryptoPP::StringSource(key_text, true, new CryptoPP::HexDecoder(new CryptoPP::StringSink(der)));
    CryptoPP::StringStore decoded(der);
    CryptoPP::InvertibleESIGNFunction key;
    key.BERDecode(decoded);
    const CryptoPP::Integer& p = key.GetPrime1();
    std::string bytes(p.MinEncodedSize(), '\0');
    p.Encode(reinterpret_cast<CryptoPP::byte*>(bytes.data()), bytes.size());
    const std::string middle = bytes.substr(bytes.size() / 2 - 8, 16);
    std::string hex;
    CryptoPP::StringSource(middle, true, new CryptoPP::HexEncoder(new CryptoPP::StringSink(hex)));
    return {hex, middle};
}

// The text of a key file holding the DER SEQUENCE of `numbers`, whatever they are.
std::string key_text_of(const std::vector<CryptoPP::Integer>& numbers) {
    std::string text;
    CryptoPP::HexEncoder hex(new CryptoPP::StringSink(text));
    CryptoPP::DERSequenceEncoder sequence(hex);
    for (const CryptoPP::Integer& number : numbers) number.DEREncode(sequence);
    sequence.MessageEnd();
    hex.MessageEnd();
    return text + "\n";
}

TEST_F(Harness, EveryCopyOfTheKeyIsWipedBeforeItIsFreed) {
    if (RUNNING_ON_VALGRIND)
        GTEST_SKIP() << "valgrind puts its own operator delete in place of ours";
    const std::string& key = standard_key();
    const std::vector<std::string> traces = secret_prime_traces(key);
    ASSERT_NE(key.find(traces[0]), std::string::npos);

    std::string der;
    CryptoPP::StringSource(key, true, new CryptoPP::HexDecoder(new CryptoPP::StringSink(der)));
    CryptoPP::StringStore decoded(der);
    CryptoPP::InvertibleESIGNFunction numbers;
    numbers.BERDecode(decoded);
    struct KeyFile {
        const char* name;
        std::string text;
        bool signs;
    };
    const std::vector<KeyFile> key_files = {
        {"a key that signs", key, true},
        {"a key cut short after p", key.substr(0, key.find(traces[0]) + 2 * traces[0].size()),
         false},
        {"a key whose numbers are refused",
         key_text_of({numbers.GetModulus() + 2, numbers.GetPublicExponent(), numbers.GetPrime1(),
                      numbers.GetPrime2()}),
         false},
    };
    const Bytes signature = sign(kMessage);

    watched_strings = &traces;
    for (const KeyFile& file : key_files) {
        SCOPED_TRACE(file.name);
        install_key(file.text);
        jni_.release_local_refs();
        freed_blocks_holding_them = 0;
        watching_freed_blocks = true;
        // The watch itself sees a copy given back unwiped (through a pointer the compiler cannot
        // see through, so that it keeps the allocation).
        static std::string* volatile copy;
        copy = new std::string(key);
        delete copy;
        const int seen_by_the_watch = freed_blocks_holding_them.exchange(0);
        const bool signed_it = jni_.sign(jni_.array(kMessage)) != nullptr;
        const std::string signing = take_exception();
        jni_.verify(jni_.array(kMessage), jni_.array(signature));
        take_exception();
        jni_.verify(jni_.array(kMessage), jni_.array(Bytes(signature.size(), 1)));
        take_exception();
        watching_freed_blocks = false;
        EXPECT_EQ(seen_by_the_watch, 1);
        EXPECT_EQ(signed_it, file.signs) << signing;
        EXPECT_EQ(freed_blocks_holding_them.load(), 0)
            << "blocks given back with the key's digits or bytes in them";
    }
    watched_strings = nullptr;
}

// The key file's text while it is read: grown past its bound, or failing after its text, it is
// refused with the cause; grown within the bound, it is read whole. Either way every buffer that
// held its text, the ones given up as the read grows included, is wiped before it is freed.
TEST_F(Harness, AKeyFileThatGrowsOrFailsWhileItIsReadIsJudgedAndWiped) {
    if (RUNNING_ON_VALGRIND)
        GTEST_SKIP() << "valgrind puts its own operator delete in place of ours";
    const std::vector<std::string> traces = secret_prime_traces(standard_key());
    struct Script {
        const char* name;
        std::size_t grows_by;
        int fails;
        const char* refusal;  // nullptr: the key signs
    };
    const std::vector<Script> scripts = {
        {"grows past the bound", std::size_t{2} << 20, 0,
         ": grew, more than the 1048576 bytes a key file may have"},
        {"grows to the bound", (std::size_t{1} << 20) - standard_key().size(), 0, nullptr},
        {"fails after the digits of p", 0, EIO, ": cannot be read: Input/output error"},
    };
    // The text up to q, which holds every digit of p.
    const std::size_t before_q = standard_key().size() - 100;
    const Bytes signature = sign(kMessage);
    struct stat key_file;
    ASSERT_EQ(stat("esig2046.dat", &key_file), 0);
    scripted_inode = key_file.st_ino;
    watched_strings = &traces;
    for (const Script& script : scripts) {
        SCOPED_TRACE(script.name);
        for (const bool signing : {true, false}) {
            key_file_grows_by = script.grows_by;
            key_file_fails = script.fails;
            key_file_fails_after = before_q;
            jni_.release_local_refs();
            freed_blocks_holding_them = 0;
            watching_freed_blocks = true;
            scripting_key_file = true;
            const bool done =
                signing ? jni_.sign(jni_.array(kMessage)) != nullptr
                        : jni_.verify(jni_.array(kMessage), jni_.array(signature)) == JNI_TRUE;
            scripting_key_file = false;
            watching_freed_blocks = false;
            const std::string thrown = take_exception();
            if (script.refusal == nullptr) {
                EXPECT_TRUE(done) << thrown;
            } else {
                EXPECT_FALSE(done);
                EXPECT_NE(thrown.find(std::string("esig2046.dat\" in ") + scratch_.string() +
                                      script.refusal),
                          std::string::npos)
                    << thrown;
            }
            EXPECT_EQ(freed_blocks_holding_them.load(), 0)
                << "blocks given back with the key's digits or bytes in them";
        }
    }
    watched_strings = nullptr;
}

// Only the kernel's random device 1:9 may seed the generator. A character device of another
// major with the same minor (the virtual console 4:9), bound over /dev/urandom in a mount
// namespace of a child's own, is refused and named; it is never read (reading it would wait for
// ever). The generator may already exist: the child, a new process, reseeds and checks again.
TEST_F(Harness, ARandomSourceOfAnotherMajorIsRefused) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to bind a device over /dev/urandom";
    struct stat console;
    if (stat("/dev/tty9", &console) != 0 || !S_ISCHR(console.st_mode)) {
        GTEST_SKIP() << "no character device /dev/tty9 to bind";
    }
    int channel[2];
    ASSERT_EQ(pipe(channel), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        close(channel[0]);
        std::string outcome;
        if (unshare(CLONE_NEWNS) != 0 ||
            mount("none", "/", "none", MS_REC | MS_PRIVATE, nullptr) != 0 ||
            mount("/dev/tty9", "/dev/urandom", "none", MS_BIND, nullptr) != 0) {
            outcome = std::string("skip: cannot bind a device over /dev/urandom: ") +
                      std::strerror(errno);
        } else {
            alarm(20);
            jni_.sign(jni_.array(kMessage));
            outcome = take_exception();
        }
        const bool sent = write(channel[1], outcome.data(), outcome.size()) ==
                          static_cast<ssize_t>(outcome.size());
        _exit(sent ? 0 : 1);
    }
    close(channel[1]);
    std::string outcome;
    char chunk[256];
    for (ssize_t got; (got = ::read(channel[0], chunk, sizeof chunk)) > 0;)
        outcome.append(chunk, got);
    close(channel[0]);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << "the child failed or was stopped (status " << status
        << "): a signal means it read the device";
    if (outcome.rfind("skip: ", 0) == 0) GTEST_SKIP() << outcome.substr(6);
    EXPECT_EQ(outcome,
              "java/security/ProviderException: cannot sign: the random source /dev/urandom is not "
              "the kernel's random device (it is the character device 4:9, not 1:9), so the "
              "generator cannot be seeded");
}

}  // namespace
}  // namespace pellacor::testing
