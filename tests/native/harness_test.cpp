// The entry points driven through the fake JNIEnv, for runs under AddressSanitizer with
// UndefinedBehaviorSanitizer and under valgrind memcheck, where no JVM can run. The behaviour
// itself is tested from Java; these cases walk every path the JVM suite walks so the tools see
// each one: good and broken key files, tampered, short and empty signatures, null arguments,
// a JVM that cannot allocate, a changed working directory, and a long loop whose memory must
// not grow.
#include <gtest/gtest.h>
#include <malloc.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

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

namespace pellacor::testing {
namespace {

namespace fs = std::filesystem;

const std::string& standard_key() {
    static const std::string key = generate_key_text(2046);
    return key;
}

const std::string& other_key() {
    static const std::string key = generate_key_text(2046);
    return key;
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

    // Takes the pending exception's class, or "" when none is pending.
    std::string take_exception() {
        const std::string type = jni_.pending() ? jni_.pending_class() : "";
        jni_.clear_exception();
        return type;
    }

    FakeJni jni_;
    fs::path home_;
    fs::path scratch_;
};

const Bytes kMessage = text_bytes("the message");

TEST_F(Harness, SignedMessagesVerify) {
    for (const Bytes& message : {Bytes(), Bytes{0}, kMessage, Bytes(3 << 20, 0x5a)}) {
        const Bytes signature = sign(message);
        EXPECT_EQ(signature.size(), 256u);
        EXPECT_TRUE(verify(message, signature));
    }
}

struct Layout {
    const char* name;
    std::string (*apply)(const std::string& hex);
};

std::string wrapped(const std::string& hex, std::size_t width, const std::string& separator) {
    std::string out;
    for (std::size_t i = 0; i < hex.size(); i += width) out += hex.substr(i, width) + separator;
    return out;
}

const Layout kLayouts[] = {
    {"one line", [](const std::string& h) { return h; }},
    {"CR LF wrapped", [](const std::string& h) { return wrapped(h, 64, "\r\n"); }},
    {"spaced pairs", [](const std::string& h) { return wrapped(h, 2, " "); }},
    {"lower case",
     [](const std::string& h) {
         std::string l = h;
         for (char& c : l) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
         return l;
     }},
    {"trailing text", [](const std::string& h) { return h + "\n# not part of the key 0123\n"; }},
    {"indefinite length",
     [](const std::string& h) {
         const std::size_t header = h[2] == '8' ? 4 + 2 * (h[3] - '0') : 4;  // 30 8k <k bytes>
         return "3080" + h.substr(header) + "0000";
     }},
};

TEST_F(Harness, EveryLayoutOfTheKeyLoadsTheSameKey) {
    const std::string hex = standard_key().substr(0, standard_key().find('\n'));
    for (const Layout& layout : kLayouts) {
        SCOPED_TRACE(layout.name);
        install_key(layout.apply(hex));
        const Bytes signature = sign(kMessage);
        install_key(standard_key());
        EXPECT_TRUE(verify(kMessage, signature));
    }
}

TEST_F(Harness, BrokenKeyFilesFailBothCallsWithProviderException) {
    const std::string hex = standard_key().substr(0, standard_key().find('\n'));
    const std::string cases[] = {
        "",
        "not a key at all",
        hex.substr(0, hex.size() / 2),
        hex.substr(0, hex.size() - 2),
        "020101",
        "3000",
        "30800000",
        "3084FFFFFFFF02",
        std::string(8192, 'F'),
    };
    const Bytes signature = sign(kMessage);
    for (const std::string& key : cases) {
        SCOPED_TRACE(key.substr(0, 40));
        install_key(key);
        EXPECT_EQ(jni_.sign(jni_.array(kMessage)), nullptr);
        EXPECT_NE(jni_.pending_message().find("esig2046.dat"), std::string::npos);
        EXPECT_EQ(take_exception(), "java/security/ProviderException");
        EXPECT_EQ(jni_.verify(jni_.array(kMessage), jni_.array(signature)), JNI_FALSE);
        EXPECT_EQ(take_exception(), "java/security/ProviderException");
    }
    fs::remove("esig2046.dat");
    EXPECT_EQ(jni_.sign(jni_.array(kMessage)), nullptr);
    EXPECT_EQ(take_exception(), "java/security/ProviderException");
}

TEST_F(Harness, TamperedShortAndEmptySignaturesAreFalse) {
    const Bytes signature = sign(kMessage);
    auto flipped = [&](std::size_t index) {
        Bytes s = signature;
        s[index] ^= 0x01;
        return s;
    };
    const Bytes cases[] = {
        flipped(0),
        flipped(signature.size() / 2),
        flipped(signature.size() - 1),
        Bytes(signature.size(), 0x00),
        Bytes(signature.size(), 0xff),
        Bytes(),
        Bytes(signature.begin(), signature.begin() + 1),
        Bytes(signature.begin(), signature.end() - 1),
    };
    for (const Bytes& tampered : cases) {
        EXPECT_FALSE(verify(kMessage, tampered)) << "length " << tampered.size();
    }
    Bytes longer = signature;
    longer.insert(longer.end(), 1000, 0xa5);
    EXPECT_TRUE(verify(kMessage, longer));
    EXPECT_FALSE(verify(text_bytes("the messagf"), signature));

    install_key(other_key());
    EXPECT_FALSE(verify(kMessage, signature));
}

TEST_F(Harness, NullArgumentsAreNullPointerExceptions) {
    const jbyteArray some = jni_.array(kMessage);
    EXPECT_EQ(jni_.sign(nullptr), nullptr);
    EXPECT_EQ(jni_.pending_message(), "message must not be null");
    EXPECT_EQ(take_exception(), "java/lang/NullPointerException");
    EXPECT_EQ(jni_.verify(nullptr, some), JNI_FALSE);
    EXPECT_EQ(take_exception(), "java/lang/NullPointerException");
    EXPECT_EQ(jni_.verify(some, nullptr), JNI_FALSE);
    EXPECT_EQ(jni_.pending_message(), "signature must not be null");
    EXPECT_EQ(take_exception(), "java/lang/NullPointerException");
}

TEST_F(Harness, AJvmThatCannotAllocateTheResultKeepsItsOwnError) {
    jni_.fail_next_new_array();
    EXPECT_EQ(jni_.sign(jni_.array(kMessage)), nullptr);
    EXPECT_EQ(take_exception(), "java/lang/OutOfMemoryError");
    EXPECT_TRUE(verify(kMessage, sign(kMessage)));
}

TEST_F(Harness, TheKeyFileIsReadFromTheWorkingDirectoryOfEachCall) {
    fs::create_directories("elsewhere");
    write_file("elsewhere/esig2046.dat", other_key());
    const Bytes here = sign(kMessage);

    fs::current_path("elsewhere");
    EXPECT_FALSE(verify(kMessage, here));
    const Bytes there = sign(kMessage);
    EXPECT_TRUE(verify(kMessage, there));

    fs::current_path("..");
    EXPECT_TRUE(verify(kMessage, here));
    EXPECT_FALSE(verify(kMessage, there));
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

}  // namespace
}  // namespace pellacor::testing
