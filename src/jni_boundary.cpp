// The JNI boundary: the two exported entry points, copy in / copy out between Java byte arrays
// and native byte buffers, and the guard that turns every failure into one Java exception.
//
// Rules kept here:
// - No C++ exception leaves an entry point; guarded() catches everything, and it is the only
//   place that knows Java exception classes.
// - After a JNI call that can fail, the call ends at once with the JVM's own exception pending;
//   no further JNI call is made while an exception is pending.
// - Only JDK exception classes are thrown, so any declaration of the Java class works.
// - The receiver (class or instance) is never used.
#include <jni.h>

#include <cstddef>
#include <cstdint>
#include <exception>
#include <new>

#include "edu_tarvik_signature_Pellacor.h"
#include "native_buffer.h"
#include "signature.h"

namespace pellacor {
namespace {

// A null array argument; `message` names the Java parameter ("message must not be null").
struct NullArgument {
    const char* message;
};

// A JNI call failed and left its own exception pending.
struct JavaExceptionPending {};

// Throws a new exception of the named JDK class, unless one is already pending: that one came
// first and stands. Returns whether the exception asked for was thrown; when it was not (the
// class cannot be loaded, or ThrowNew cannot build the exception), the JVM's own error is
// pending instead, so the caller sees an exception either way.
bool throw_java(JNIEnv* env, const char* class_name, const char* message) noexcept {
    if (env->ExceptionCheck()) return false;
    jclass type = env->FindClass(class_name);
    if (type == nullptr) return false;
    const bool thrown = env->ThrowNew(type, message) == 0;
    env->DeleteLocalRef(type);
    return thrown;
}

template <typename Result, typename Body>
Result guarded(JNIEnv* env, Result on_failure, Body&& body) noexcept {
    try {
        return body();
    } catch (const NullArgument& null) {
        throw_java(env, "java/lang/NullPointerException", null.message);
    } catch (const JavaExceptionPending&) {
        // The JVM's own exception (an OutOfMemoryError from NewByteArray, say) stands.
    } catch (const std::bad_alloc&) {
        throw_java(env, "java/lang/OutOfMemoryError", "native memory exhausted in Pellacor");
    } catch (const std::exception& failure) {
        throw_java(env, "java/security/ProviderException", failure.what());
    } catch (...) {
        throw_java(env, "java/security/ProviderException", "unknown native failure in Pellacor");
    }
    return on_failure;
}

void require_non_null(jbyteArray array, const char* message) {
    if (array == nullptr) throw NullArgument{message};
}

// The array's first `most` bytes, or all of it when it is shorter.
NativeBuffer copy_in(JNIEnv* env, jbyteArray array, std::size_t most = SIZE_MAX) {
    const jsize whole = env->GetArrayLength(array);
    const jsize length = static_cast<std::size_t>(whole) > most ? static_cast<jsize>(most) : whole;
    NativeBuffer buffer(static_cast<std::size_t>(length));
    env->GetByteArrayRegion(array, 0, length, reinterpret_cast<jbyte*>(buffer.data()));
    if (env->ExceptionCheck()) throw JavaExceptionPending{};
    return buffer;
}

jbyteArray copy_out(JNIEnv* env, const NativeBuffer& buffer) {
    const auto length = static_cast<jsize>(buffer.size());
    jbyteArray array = env->NewByteArray(length);
    if (array == nullptr) throw JavaExceptionPending{};
    env->SetByteArrayRegion(array, 0, length, reinterpret_cast<const jbyte*>(buffer.data()));
    if (env->ExceptionCheck()) throw JavaExceptionPending{};
    return array;
}

jbyteArray sign_array(JNIEnv* env, jbyteArray message) {
    require_non_null(message, "message must not be null");
    return copy_out(env, pellacor::sign([&] { return copy_in(env, message); }));
}

jboolean verify_arrays(JNIEnv* env, jbyteArray message, jbyteArray signature) {
    require_non_null(message, "message must not be null");
    require_non_null(signature, "signature must not be null");
    // Only the key's signature length of the signature is read, and so only that is copied.
    const bool valid =
        pellacor::verify([&] { return copy_in(env, message); },
                         [&](std::size_t most) { return copy_in(env, signature, most); });
    return valid ? JNI_TRUE : JNI_FALSE;
}

}  // namespace
}  // namespace pellacor

extern "C" JNIEXPORT jbyteArray JNICALL
Java_edu_tarvik_signature_Pellacor_sign(JNIEnv* env, jclass, jbyteArray message) {
    return pellacor::guarded(env, jbyteArray{nullptr},
                             [&] { return pellacor::sign_array(env, message); });
}

extern "C" JNIEXPORT jboolean JNICALL Java_edu_tarvik_signature_Pellacor_verify(
    JNIEnv* env, jclass, jbyteArray message, jbyteArray signature) {
    return pellacor::guarded(env, jboolean{JNI_FALSE},
                             [&] { return pellacor::verify_arrays(env, message, signature); });
}
