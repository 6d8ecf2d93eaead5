// Fuzz target: the input is the key file. Signing under it either fails with
// ProviderException or returns a signature of the key's length that verify accepts; verify of a
// fixed signature gives a verdict or ProviderException. Nothing may crash, hang or misuse JNI.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>

#include "fuzz_entry_points.h"

using pellacor::testing::Bytes;
using pellacor::testing::FakeJni;
using pellacor::testing::finding;
using pellacor::testing::take_allowed_exception;

namespace {
constexpr const char kProvider[] = "java/security/ProviderException";
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // Every run gets a working directory of its own for the key file it writes.
    const auto scratch = std::filesystem::temp_directory_path() /
                         ("pellacor-fuzz-key-file-" + std::to_string(getpid()));
    std::filesystem::create_directories(scratch);
    std::filesystem::current_path(scratch);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::FILE* file = std::fopen("esig2046.dat", "wb");
    if (file == nullptr) finding("cannot write the key file");
    if (size > 0 && std::fwrite(data, 1, size, file) != size) finding("short write");
    std::fclose(file);

    FakeJni jni;
    const Bytes message = {'f', 'u', 'z', 'z'};
    const jbyteArray signature = jni.sign(jni.array(message));
    if (take_allowed_exception(jni, kProvider)) {
        if (signature != nullptr) finding("sign returned a signature and threw");
    } else {
        if (signature == nullptr) finding("sign returned null without an exception");
        const jboolean verdict = jni.verify(jni.array(message), signature);
        if (take_allowed_exception(jni, kProvider)) finding("verify failed on a key sign accepted");
        if (verdict != JNI_TRUE) finding("a signature sign returned does not verify");
    }

    // Verify alone, with a signature that is nothing in particular.
    jni.verify(jni.array(message), jni.array(Bytes(64, 0x42)));
    take_allowed_exception(jni, kProvider);
    return 0;
}
