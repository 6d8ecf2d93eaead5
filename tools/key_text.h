// Making key-file text: the hexadecimal text (upper case, one line) of the DER SEQUENCE
// { n, e, p, q } of a new private ESIGN key. Used by pellacor-keygen and the native tests.
#pragma once

#include <string>

namespace pellacor {

// A new key with a modulus of `bits` bits (a multiple of 3); throws CryptoPP::Exception when the
// dependency refuses the size, std::runtime_error with the library's reason when the library's key
// check refuses the key it made (a public exponent above 2^32, for example).
std::string generate_key_text(unsigned bits);

}  // namespace pellacor
