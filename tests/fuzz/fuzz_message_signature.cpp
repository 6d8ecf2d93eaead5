// Fuzz target: message and signature under a fixed good 2046-bit key. The first input byte
// chooses where the input is split into message and signature. verify gives a verdict and never
// an exception; sign of the message returns a signature that verifies, and any signature that
// verify accepts for a message it does not belong to would be a forgery the fuzzer found.
#include <cstddef>
#include <cstdint>
#include <fstream>
#include <string>

#include "fuzz_entry_points.h"
#include "key_text.h"

using pellacor::testing::Bytes;
using pellacor::testing::expect_no_exception;
using pellacor::testing::FakeJni;
using pellacor::testing::finding;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    pellacor::testing::enter_scratch_directory("pellacor-fuzz-message");
    std::ofstream("esig2046.dat", std::ios::binary) << pellacor::generate_key_text(2046);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::size_t rest = size - 1;
    const std::size_t split = rest == 0 ? 0 : (data[0] * rest) / 255;
    const Bytes message(data + 1, data + 1 + split);
    const Bytes signature(data + 1 + split, data + size);

    FakeJni jni;
    jni.verify(jni.array(message), jni.array(signature));
    expect_no_exception(jni, "verify under a good key");

    const jbyteArray made = jni.sign(jni.array(message));
    expect_no_exception(jni, "sign under a good key");
    if (made == nullptr) finding("sign returned null without an exception");
    if (jni.bytes(made).size() != 256) finding("signature is not 256 bytes");
    if (jni.verify(jni.array(message), made) != JNI_TRUE) finding("own signature does not verify");

    // The new signature, with the input's bytes laid over its start, is a signature of this
    // message only if nothing changed.
    Bytes altered = jni.bytes(made);
    bool changed = false;
    for (std::size_t i = 0; i < signature.size() && i < altered.size(); ++i) {
        changed |= altered[i] != signature[i];
        altered[i] = signature[i];
    }
    if (changed && jni.verify(jni.array(message), jni.array(altered)) == JNI_TRUE) {
        finding("an altered signature verifies");
    }
    expect_no_exception(jni, "verify of an altered signature");
    return 0;
}
