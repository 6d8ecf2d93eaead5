// What both fuzz targets check of every call through the fake JNIEnv: the library used the
// JNIEnv by the rules, and the only exception it raised (if any) is one of the agreed ones.
// A broken property aborts, which libFuzzer records as a finding.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>

#include "fake_jni.h"

namespace pellacor::testing {

[[noreturn]] inline void finding(const std::string& what) {
    std::fprintf(stderr, "PROPERTY BROKEN: %s\n", what.c_str());
    std::abort();
}

inline void expect_fair_use(FakeJni& jni) {
    if (!jni.misuse().empty()) finding("JNI misuse: " + jni.misuse().front());
}

// Aborts on JNI misuse or an exception outside `allowed`; clears a pending allowed one and
// tells whether there was one.
inline bool take_allowed_exception(FakeJni& jni, const char* allowed) {
    expect_fair_use(jni);
    if (!jni.pending()) return false;
    if (jni.pending_class() != allowed) {
        finding("unexpected " + jni.pending_class() + ": " + jni.pending_message());
    }
    jni.clear_exception();
    return true;
}

// Aborts on JNI misuse or any pending exception; `what` says which call must not fail.
inline void expect_no_exception(FakeJni& jni, const char* what) {
    expect_fair_use(jni);
    if (jni.pending()) {
        finding(std::string(what) + ": " + jni.pending_class() + ": " + jni.pending_message());
    }
}

}  // namespace pellacor::testing
