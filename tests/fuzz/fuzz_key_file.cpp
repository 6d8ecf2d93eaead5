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

// DER hex of SEQUENCE { INTEGER... } from the input after the 0xFF: three length bytes, then
// the big-endian magnitudes of n, e, p and q one after another (the last takes the rest).
std::string key_file_from_numbers(const std::uint8_t* data, std::size_t size) {
    std::string body;
    auto put_length = [](std::string& out, std::size_t length) {
        if (length < 0x80) {
            out += static_cast<char>(length);
        } else {
            out += static_cast<char>(0x82);
            out += static_cast<char>(length >> 8);
            out += static_cast<char>(length & 0xff);
        }
    };
    std::size_t offset = 3;
    for (int i = 0; i < 4; ++i) {
        std::size_t length = i < 3 ? (size > std::size_t(i) ? data[i] : 0) : size;
        length = offset >= size ? 0 : std::min(length, size - offset);
        std::string magnitude(1, '\0');  // a leading zero keeps the INTEGER non-negative
        magnitude.append(reinterpret_cast<const char*>(data) + offset, length);
        offset += length;
        body += '\x02';
        put_length(body, magnitude.size());
        body += magnitude;
    }
    std::string der = "\x30";
    put_length(der, body.size());
    der += body;
    static const char digits[] = "0123456789ABCDEF";
    std::string hex;
    for (unsigned char c : der) {
        hex += digits[c >> 4];
        hex += digits[c & 15];
    }
    return hex;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string numbers =
        size > 0 && data[0] == 0xff ? key_file_from_numbers(data + 1, size - 1) : std::string();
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
