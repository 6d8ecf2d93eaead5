// The key: loading it from the key file, the check that it may be used, and wiping what held it.
//
// Every call loads the key afresh from "esig2046.dat" in the working directory; nothing is kept
// between calls. Every buffer that held the key's text or its decoded bytes is wiped before it is
// freed, on every path. Safe from any number of threads.
#pragma once

#include <cryptopp/esign.h>
#include <cryptopp/sha.h>

#include <string>

#include "signature.h"

namespace pellacor {

using Scheme = CryptoPP::ESIGN<CryptoPP::SHA1>;

// "cannot sign with key file "esig2046.dat" in /srv/app: No such file or directory"
KeyFailure key_failure(const char* operation, const std::string& cause);

// The signer of the key in the key file, checked. `operation` ("sign" or "verify") names the call
// in the failure. Throws KeyFailure when the file cannot be read, does not hold a key, or holds a
// key that must not be used; std::bad_alloc when memory runs out.
Scheme::Signer load_signer(const char* operation);

}  // namespace pellacor
