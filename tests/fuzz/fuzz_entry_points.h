// What both fuzz targets check of every call through the fake JNIEnv: the library used the
// JNIEnv by the rules, and the only exception it raised (if any) is one of the agreed ones.
// A broken property aborts, which libFuzzer records as a finding. And the working directory each
// target's key file goes in.
#pragma once

#include <stdlib.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>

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

namespace detail {
inline char scratch_directory[PATH_MAX];

inline void remove_scratch_directory() {
    std::error_code ignored;
    std::filesystem::remove_all(scratch_directory, ignored);
}
}  // namespace detail

// Makes a new directory NAME-XXXXXX (private to this user) in the directory the fuzzer started
// in, and makes it the working directory, where the library looks for its key file: a run never
// writes over a key file of the directory it was started in, and two runs never share one. The
// directory and all in it are removed when the process exits (libFuzzer exits so at the end of
// a replay or of its time). A finding ends the process at once, with no exit handler, and then
// the directory stays beside the finding's input for a look at the key file it read.
inline void enter_scratch_directory(const char* name) {
    const std::string pattern =
        (std::filesystem::current_path() / (std::string(name) + "-XXXXXX")).string();
    if (pattern.size() >= sizeof detail::scratch_directory) {
        finding("the working directory's name is too long for a scratch directory in it");
    }
    std::strcpy(detail::scratch_directory, pattern.c_str());
    if (mkdtemp(detail::scratch_directory) == nullptr) {
        finding("cannot make a scratch directory " + pattern + ": " + std::strerror(errno));
    }
    std::atexit(detail::remove_scratch_directory);
    std::filesystem::current_path(detail::scratch_directory);
}

}  // namespace pellacor::testing
