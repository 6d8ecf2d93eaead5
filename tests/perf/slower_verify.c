// A stand-in for libPellacor.so whose verify costs about 15 % more instructions than the real
// one's with a 2046-bit key: both entry points forward to the real library (its path is built in),
// verify after a loop of busy work. The performance gate must fail it.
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
        fprintf(stderr, "slower_verify: %s\n", dlerror());
        abort();
    }
    return found;
}

JNIEXPORT jbyteArray JNICALL Java_edu_tarvik_signature_Pellacor_sign(JNIEnv* env, jclass type,
                                                                     jbyteArray message) {
    static SignEntry sign;
    if (sign == NULL) sign = (SignEntry)entry("Java_edu_tarvik_signature_Pellacor_sign");
    return sign(env, type, message);
}

JNIEXPORT jboolean JNICALL Java_edu_tarvik_signature_Pellacor_verify(JNIEnv* env, jclass type,
                                                                     jbyteArray message,
                                                                     jbyteArray signature) {
    static VerifyEntry verify;
    if (verify == NULL) verify = (VerifyEntry)entry("Java_edu_tarvik_signature_Pellacor_verify");
    // Some 6 instructions a turn: about 70 thousand, 15 % of a verify.
    for (volatile unsigned turn = 0; turn < 11500; ++turn) {
    }
    return verify(env, type, message, signature);
}
