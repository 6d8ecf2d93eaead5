// The JNI boundary: the two exported entry points, copy in / copy out between Java byte arrays
// and native byte buffers, and the guard that turns every failure into one Java exception.
//
// Rules kept here:
// - No C++ exception leaves an entry point; guarded() catches everything.
// - After a JNI call that can fail, the call ends at once with the JVM's own exception pending;
//   no further JNI call is made while an exception is pending.
// - Only JDK exception classes are thrown, so any declaration of the Java class works.
// - The receiver (class or instance) is never used.
#include <jni.h>
#include <unistd.h>

#include <climits>
#include <exception>
#include <new>
#include <string>

#include "edu_tarvik_signature_Pellacor.h"
#include "native_buffer.h"
#include "signature_core.h"

namespace pellacor {
namespace {

// A null array argument; `name` is the Java parameter's name.
struct NullArgument {
    const char* name;
};

// A JNI call failed and left its own exception pending.
struct JavaExceptionPending {};

void throw_java(JNIEnv* env, const char* class_name, const char* message) noexcept {
    jclass type = env->FindClass(class_name);
    if (type != nullptr) {  // otherwise FindClass left its own error pending
        env->ThrowNew(type, message);
        env->DeleteLocalRef(type);
    }
}

std::string working_directory() {
    std::string path(PATH_MAX, '\0');
    if (getcwd(path.data(), path.size()) == nullptr) {
        return "an unknown working directory";
    }
    path.resize(path.find('\0'));
    return path;
}

// The dependency's message with where the key was looked for; never any key material.
void throw_provider_failure(JNIEnv* env, const char* operation, const char* cause) noexcept {
    try {
        const std::string message = std::string("cannot ") + operation + " with key file \"" +
                                    kKeyFileName + "\" in " + working_directory() + ": " + cause;
        throw_java(env, "java/security/ProviderException", message.c_str());
    } catch (...) {
        throw_java(env, "java/security/ProviderException", cause);
    }
}

template <typename Result, typename Body>
Result guarded(JNIEnv* env, const char* operation, Result on_failure, Body&& body) noexcept {
    try {
        return body();
    } catch (const NullArgument& null) {
        try {
            const std::string message = std::string(null.name) + " must not be null";
            throw_java(env, "java/lang/NullPointerException", message.c_str());
        } catch (...) {
            throw_java(env, "java/lang/NullPointerException", null.name);
        }
    } catch (const JavaExceptionPending&) {
        // The JVM's own exception (an OutOfMemoryError from NewByteArray, say) stands.
    } catch (const std::bad_alloc&) {
        throw_java(env, "java/lang/OutOfMemoryError", "native memory exhausted in Pellacor");
    } catch (const std::exception& failure) {
        throw_provider_failure(env, operation, failure.what());
    } catch (...) {
        throw_provider_failure(env, operation, "unknown native failure");
    }
    return on_failure;
}

void require_non_null(jbyteArray array, const char* name) {
    if (array == nullptr) {
        throw NullArgument{name};
    }
}

NativeBuffer copy_in(JNIEnv* env, jbyteArray array) {
    const jsize length = env->GetArrayLength(array);
    NativeBuffer buffer(static_cast<std::size_t>(length));
    env->GetByteArrayRegion(array, 0, length, reinterpret_cast<jbyte*>(buffer.data()));
    if (env->ExceptionCheck()) {
        throw JavaExceptionPending{};
    }
    return buffer;
}

jbyteArray copy_out(JNIEnv* env, const NativeBuffer& buffer, std::size_t count) {
    const auto length = static_cast<jsize>(count);
    jbyteArray array = env->NewByteArray(length);
    if (array == nullptr) {
        throw JavaExceptionPending{};
    }
    env->SetByteArrayRegion(array, 0, length, reinterpret_cast<const jbyte*>(buffer.data()));
    if (env->ExceptionCheck()) {
        throw JavaExceptionPending{};
    }
    return array;
}

}  // namespace
}  // namespace pellacor

using namespace pellacor;

extern "C" JNIEXPORT jbyteArray JNICALL
Java_edu_tarvik_signature_Pellacor_sign(JNIEnv* env, jclass, jbyteArray message) {
    return guarded(env, "sign", jbyteArray{nullptr}, [&] {
        require_non_null(message, "message");
        const Scheme::Signer signer = load_signer();
        NativeBuffer signature(signer.MaxSignatureLength());
        const NativeBuffer input = copy_in(env, message);
        const std::size_t length = sign_message(signer, input, signature);
        return copy_out(env, signature, length);
    });
}

extern "C" JNIEXPORT jboolean JNICALL Java_edu_tarvik_signature_Pellacor_verify(
    JNIEnv* env, jclass, jbyteArray message, jbyteArray signature) {
    return guarded(env, "verify", jboolean{JNI_FALSE}, [&] {
        require_non_null(message, "message");
        require_non_null(signature, "signature");
        const Scheme::Signer signer = load_signer();
        const Scheme::Verifier verifier(signer);
        const NativeBuffer input = copy_in(env, message);
        const NativeBuffer signature_bytes = copy_in(env, signature);
        return verify_message(verifier, input, signature_bytes) ? jboolean{JNI_TRUE}
                                                                : jboolean{JNI_FALSE};
    });
}
