// The two operations behind the native methods, sign and verify, over the key in "esig2046.dat"
// (key.h) and, for signing, the process-wide generator (generator.h). Free of any JNI and
// Crypto++ type, so the boundary only copies arrays, calls one of these and maps failures to Java
// exceptions.
//
// Every call builds its key, signer, verifier and buffers afresh from the key file in the
// working directory and releases them before it returns; the only object that outlives a call
// is the process-wide generator used for signing. Both functions are safe to call from any
// number of threads at once.
//
// The arrays are handed over as copy-in steps rather than buffers, so that the key is loaded
// (and a missing or broken key file reported) before a large message is copied.
//
// What may leave these functions:
// - std::runtime_error, thrown once where the failure is found, with the whole message the
//   caller sees: the key file cannot be read, does not hold a key, or holds a key that must not
//   be used ("cannot sign with key file "esig2046.dat" in /srv/app: No such file or directory":
//   the operation, the file, the directory and the cause, never key material); or (sign only)
//   the operating system's random source cannot seed the process-wide generator.
// - std::bad_alloc when native memory runs out.
// - whatever a copy-in step throws, unchanged.
#pragma once

#include <cstddef>
#include <functional>

#include "native_buffer.h"

namespace pellacor {

// Copies one Java array into a native byte buffer of its length.
using CopyIn = std::function<NativeBuffer()>;

// Copies the first bytes of one Java array, at most the given count, into a native byte buffer of
// that length, so that no more of the array is copied than is read.
using CopyInAtMost = std::function<NativeBuffer(std::size_t most)>;

// The signature of the whole message: an unsigned big-endian number exactly as long as the
// key's modulus in bytes.
NativeBuffer sign(const CopyIn& copy_message);

// True when the first signature-length bytes of the signature are a valid signature of the
// whole message. A shorter signature is false; bytes beyond that length are ignored, and never
// copied: `copy_signature` is asked for the key's signature length at most.
bool verify(const CopyIn& copy_message, const CopyInAtMost& copy_signature);

}  // namespace pellacor
