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

// Aborts on JNI misuse or an exception outside `allowed`; clears a pending allowed one and
// tells whether there was one.
inline bool take_allowed_exception(FakeJni& jni, const char* allowed) {
    if (!jni.misuse().empty()) finding("JNI misuse: " + jni.misuse().front());
    if (!jni.pending()) return false;
    if (jni.pending_class() != allowed) {
        finding("unexpected " + jni.pending_class() + ": " + jni.pending_message());
    }
    jni.clear_exception();
    return true;
}

}  // namespace pellacor::testing
