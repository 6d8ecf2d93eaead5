/*
 * Backs a JNIEnv with ordinary heap objects: a jbyteArray or jclass handed out is the address of
 * an entry held in arrays_ or classes_. The constructor fills the function table, sign and verify
 * pass env() to the native entry points, and the static callbacks get back to the object through
 * of(env). A Java exception is only state here, kept until clear_exception, and nothing unwinds.
 * Misuse is noted in misuse_ and the call still goes on.
 */
#include "fake_jni.h"

#include <cstring>

#include "edu_tarvik_signature_Pellacor.h"

namespace pellacor::testing {

FakeJni::FakeJni() {
    table_.GetArrayLength = &FakeJni::GetArrayLength;
    table_.GetByteArrayRegion = &FakeJni::GetByteArrayRegion;
    table_.NewByteArray = &FakeJni::NewByteArray;
    table_.SetByteArrayRegion = &FakeJni::SetByteArrayRegion;
    table_.FindClass = &FakeJni::FindClass;
    table_.ThrowNew = &FakeJni::ThrowNew;
    table_.ExceptionCheck = &FakeJni::ExceptionCheck;
    table_.DeleteLocalRef = &FakeJni::DeleteLocalRef;
    // env has to stay the first member of Slot, because of(JNIEnv*) casts its address back to the
    // Slot to reach owner.
    slot_.env.functions = &table_;
    slot_.owner = this;
}

jbyteArray FakeJni::array(const Bytes& bytes) {
    auto owned = std::make_unique<Array>();
    owned->bytes.assign(bytes.begin(), bytes.end());
    // Each Array has its own allocation, so handles given out earlier stay valid when arrays_
    // reallocates.
    arrays_.push_back(std::move(owned));
    return reinterpret_cast<jbyteArray>(arrays_.back().get());
}

Bytes FakeJni::bytes(jbyteArray array) const {
    const Array& a = of(array);
    return Bytes(a.bytes.begin(), a.bytes.end());
}

// Handles obtained before this call dangle afterwards. A pending exception survives, since raise
// copied its class name.
void FakeJni::release_local_refs() {
    arrays_.clear();
    classes_.clear();
}

void FakeJni::clear_exception() {
    pending_ = false;
    pending_class_.clear();
    pending_message_.clear();
}

jbyteArray FakeJni::sign(jbyteArray message) {
    return Java_edu_tarvik_signature_Pellacor_sign(env(), nullptr, message);
}

jboolean FakeJni::verify(jbyteArray message, jbyteArray signature) {
    return Java_edu_tarvik_signature_Pellacor_verify(env(), nullptr, message, signature);
}

FakeJni& FakeJni::of(JNIEnv* env) { return *reinterpret_cast<Slot*>(env)->owner; }

FakeJni::Array& FakeJni::of(jarray array) { return *reinterpret_cast<Array*>(array); }

void FakeJni::note_call(const char* function) {
    if (pending_) {
        misuse_.push_back(std::string(function) + " called with " + pending_class_ + " pending");
    }
}

void FakeJni::raise(const std::string& class_name, const std::string& message) {
    if (pending_) {
        misuse_.push_back("throw of " + class_name + " over pending " + pending_class_);
    }
    // A second throw replaces the first, so pending_class() names the latest one.
    pending_ = true;
    pending_class_ = class_name;
    pending_message_ = message;
}

jsize JNICALL FakeJni::GetArrayLength(JNIEnv* env, jarray array) {
    FakeJni& self = of(env);
    self.note_call("GetArrayLength");
    if (array == nullptr) {
        self.misuse_.push_back("GetArrayLength of null");
        return 0;
    }
    return static_cast<jsize>(of(array).bytes.size());
}

void JNICALL FakeJni::GetByteArrayRegion(JNIEnv* env, jbyteArray array, jsize start, jsize length,
                                         jbyte* buffer) {
    FakeJni& self = of(env);
    self.note_call("GetByteArrayRegion");
    const Array& a = of(array);
    // The signs are tested first, so the sum in size_t cannot wrap. With 10 bytes, start 8 and
    // length 3 give 11 and raise, while start 10 and length 0 pass and copy nothing.
    if (start < 0 || length < 0 || static_cast<std::size_t>(start) + length > a.bytes.size()) {
        self.raise("java/lang/ArrayIndexOutOfBoundsException", "GetByteArrayRegion");
        return;
    }
    if (length > 0) std::memcpy(buffer, a.bytes.data() + start, length);
}

jbyteArray JNICALL FakeJni::NewByteArray(JNIEnv* env, jsize length) {
    FakeJni& self = of(env);
    self.note_call("NewByteArray");
    if (self.fail_next_new_array_ || length < 0) {
        // The forced failure works once: the next call with a valid length succeeds.
        self.fail_next_new_array_ = false;
        self.raise("java/lang/OutOfMemoryError", "Java heap space");
        return nullptr;
    }
    return self.array(Bytes(static_cast<std::size_t>(length)));
}

void JNICALL FakeJni::SetByteArrayRegion(JNIEnv* env, jbyteArray array, jsize start, jsize length,
                                         const jbyte* buffer) {
    FakeJni& self = of(env);
    self.note_call("SetByteArrayRegion");
    Array& a = of(array);
    if (start < 0 || length < 0 || static_cast<std::size_t>(start) + length > a.bytes.size()) {
        self.raise("java/lang/ArrayIndexOutOfBoundsException", "SetByteArrayRegion");
        return;
    }
    if (length > 0) std::memcpy(a.bytes.data() + start, buffer, length);
}

jclass JNICALL FakeJni::FindClass(JNIEnv* env, const char* name) {
    FakeJni& self = of(env);
    self.note_call("FindClass");
    // Any name is found, and the stored copy is what ThrowNew later reads as the class name.
    self.classes_.push_back(std::make_unique<std::string>(name));
    return reinterpret_cast<jclass>(self.classes_.back().get());
}

// There is no note_call here because raise records a throw over a pending exception itself, and
// both would log it twice.
jint JNICALL FakeJni::ThrowNew(JNIEnv* env, jclass type, const char* message) {
    FakeJni& self = of(env);
    self.raise(*reinterpret_cast<std::string*>(type), message != nullptr ? message : "");
    return 0;
}

jboolean JNICALL FakeJni::ExceptionCheck(JNIEnv* env) {
    return of(env).pending_ ? JNI_TRUE : JNI_FALSE;
}

// Frees nothing: the object stays valid until release_local_refs or destruction.
void JNICALL FakeJni::DeleteLocalRef(JNIEnv*, jobject) {}

}  // namespace pellacor::testing
