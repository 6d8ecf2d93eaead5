// Fuzz target: the input is the key file, or (when its first byte is 0xFF) the four numbers of
// a key, n, e, p and q, which are written as a well-formed key file so that the fuzzer reaches
// keys whose numbers are odd rather than keys that do not decode. Signing under it either fails
// with ProviderException or returns a signature of the key's length that verify accepts; verify of
// a fixed signature gives a verdict or ProviderException. Nothing may crash, hang or misuse JNI.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "fuzz_entry_points.h"
#include "fuzz_key_text.h"

using pellacor::testing::Bytes;
using pellacor::testing::FakeJni;
using pellacor::testing::finding;
using pellacor::testing::take_allowed_exception;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    pellacor::testing::enter_scratch_directory("pellacor-fuzz-key-file");
    return 0;
}

namespace {
constexpr const char kProvider[] = "java/security/ProviderException";
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string numbers = size > 0 && data[0] == 0xff
                                    ? pellacor::testing::key_file_from_numbers(data + 1, size - 1)
                                    : std::string();
    const std::uint8_t* content =
        numbers.empty() ? data : reinterpret_cast<const std::uint8_t*>(numbers.data());
    const std::size_t length = numbers.empty() ? size : numbers.size();
    std::FILE* file = std::fopen("esig2046.dat", "wb");
    if (file == nullptr) finding("cannot write the key file");
    if (length > 0 && std::fwrite(content, 1, length, file) != length) finding("short write");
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
