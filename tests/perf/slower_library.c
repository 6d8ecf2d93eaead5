// A stand-in for libPellacor.so that costs more instructions than the real one: both entry points
// forward to the real library (its path is built in), sign after PELLACOR_SIGN_TURNS turns of busy
// work and verify after PELLACOR_VERIFY_TURNS. A turn is some 6 instructions. The performance gate
// must fail a stand-in made 5 % slower in either, and only in that one.
#include <dlfcn.h>
#include <jni.h>
#include <stdio.h>
#include <stdlib.h>

typedef jbyteArray (*SignEntry)(JNIEnv*, jclass, jbyteArray);
typedef jboolean (*VerifyEntry)(JNIEnv*, jclass, jbyteArray, jbyteArray);

static void* entry(const char* name) {
    static void* library;
    if (library == NULL) library = dlopen(PELLACOR_REAL_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    void* found = library != NULL ? dlsym(library, name) : NULL;
    if (found == NULL) {
        fprintf(stderr, "slower_library: %s\n", dlerror());
        abort();
    }
    return found;
}

static void busy(unsigned turns) {
    for (volatile unsigned turn = 0; turn < turns; ++turn) {
    }
}

JNIEXPORT jbyteArray JNICALL Java_edu_tarvik_signature_Pellacor_sign(JNIEnv* env, jclass type,
                                                                     jbyteArray message) {
    static SignEntry sign;
    if (sign == NULL) sign = (SignEntry)entry("Java_edu_tarvik_signature_Pellacor_sign");
    busy(PELLACOR_SIGN_TURNS);
    return sign(env, type, message);
}

JNIEXPORT jboolean JNICALL Java_edu_tarvik_signature_Pellacor_verify(JNIEnv* env, jclass type,
                                                                     jbyteArray message,
                                                                     jbyteArray signature) {
    static VerifyEntry verify;
    if (verify == NULL) verify = (VerifyEntry)entry("Java_edu_tarvik_signature_Pellacor_verify");
    busy(PELLACOR_VERIFY_TURNS);
    return verify(env, type, message, signature);
}
