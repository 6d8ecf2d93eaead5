// A stand-in for the JVM's JNIEnv, just large enough for the library's entry points, so that
// they run without a JVM under AddressSanitizer, valgrind and libFuzzer.
//
// It implements the array functions the library uses (GetArrayLength, GetByteArrayRegion,
// NewByteArray, SetByteArrayRegion) and the exception ones (FindClass, ThrowNew, ExceptionCheck,
// DeleteLocalRef). Like -Xcheck:jni it records misuse: any call other than ExceptionCheck or
// DeleteLocalRef made while an exception is pending, and a second throw. Every other function
// of the table is null, so an unexpected call crashes loudly.
#pragma once

#include <jni.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace pellacor::testing {

using Bytes = std::vector<std::uint8_t>;

class FakeJni {
public:
    FakeJni();
    FakeJni(const FakeJni&) = delete;
    FakeJni& operator=(const FakeJni&) = delete;

    JNIEnv* env() { return &slot_.env; }

    // A new Java byte array holding `bytes`, owned by this object.
    jbyteArray array(const Bytes& bytes);
    Bytes bytes(jbyteArray array) const;

    // Drops every array and class this object handed out, as the JVM drops a native frame's
    // local references when the call returns.
    void release_local_refs();

    bool pending() const { return pending_; }
    const std::string& pending_class() const { return pending_class_; }
    const std::string& pending_message() const { return pending_message_; }
    void clear_exception();

    // The next NewByteArray fails the way the JVM's does: null, with an OutOfMemoryError pending.
    void fail_next_new_array() { fail_next_new_array_ = true; }

    // Misuse seen so far, one line each; empty when the library played by the rules.
    const std::vector<std::string>& misuse() const { return misuse_; }

    // Calls the entry points with this environment and a null receiver.
    jbyteArray sign(jbyteArray message);
    jboolean verify(jbyteArray message, jbyteArray signature);

private:
    struct Array {
        std::vector<jbyte> bytes;
    };
    struct Slot {
        JNIEnv env;
        FakeJni* owner;
    };

    static FakeJni& of(JNIEnv* env);
    static Array& of(jarray array);
    void note_call(const char* function);
    void raise(const std::string& class_name, const std::string& message);

    static jsize JNICALL GetArrayLength(JNIEnv* env, jarray array);
    static void JNICALL GetByteArrayRegion(JNIEnv* env, jbyteArray array, jsize start, jsize length,
                                           jbyte* buffer);
    static jbyteArray JNICALL NewByteArray(JNIEnv* env, jsize length);
    static void JNICALL SetByteArrayRegion(JNIEnv* env, jbyteArray array, jsize start, jsize length,
                                           const jbyte* buffer);
    static jclass JNICALL FindClass(JNIEnv* env, const char* name);
    static jint JNICALL ThrowNew(JNIEnv* env, jclass type, const char* message);
    static jboolean JNICALL ExceptionCheck(JNIEnv* env);
    static void JNICALL DeleteLocalRef(JNIEnv* env, jobject object);

    JNINativeInterface_ table_{};
    Slot slot_{};
    std::vector<std::unique_ptr<Array>> arrays_;
    std::vector<std::unique_ptr<std::string>> classes_;
    bool pending_ = false;
    std::string pending_class_;
    std::string pending_message_;
    bool fail_next_new_array_ = false;
    std::vector<std::string> misuse_;
};

}  // namespace pellacor::testing
