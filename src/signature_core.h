// The work behind the two native methods, free of any JNI type.
//
// Everything here is built per call from the key file "esig2046.dat" in the process's current
// working directory and released when the call ends; the only object that outlives a call is the
// process-wide generator used for signing.
//
// Every function may throw: CryptoPP::Exception (or a subclass) for a missing, unreadable or
// malformed key file, a key unfit for the scheme or a signature that fails its check, and
// std::bad_alloc when native memory runs out. All functions are safe to call from any number of
// threads at once.
#pragma once

#include <cryptopp/esign.h>
#include <cryptopp/sha.h>

#include <cstddef>

#include "key_file_name.h"
#include "native_buffer.h"

namespace pellacor {

using Scheme = CryptoPP::ESIGN<CryptoPP::SHA1>;

// Reads the whole key file (hexadecimal text of the DER-encoded private key) into a signer.
Scheme::Signer load_signer();

// Signs the whole message into `signature`, which must hold signer.MaxSignatureLength() bytes,
// and returns the number of bytes written: the key's signature length. The key is checked
// before it is used and the signature is checked against the key's public part before it is
// handed back, so a key whose numbers do not fit together fails instead of hanging or yielding a
// signature that can never verify.
std::size_t sign_message(const Scheme::Signer& signer, const NativeBuffer& message,
                         NativeBuffer& signature);

// True when the first SignatureLength() bytes of `signature` are a valid signature of the whole
// message: an unsigned big-endian integer below n that the scheme accepts. A signature shorter
// than that is false; bytes beyond it are ignored.
bool verify_message(const Scheme::Verifier& verifier, const NativeBuffer& message,
                    const NativeBuffer& signature);

}  // namespace pellacor
