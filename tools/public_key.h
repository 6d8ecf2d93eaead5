// Exporting the public key of a key file: the hexadecimal text (upper case, one line and a line
// break, as in the key file) of the DER SEQUENCE { n, e }, the dependency's own encoding of an
// ESIGN public key, so that anyone who verifies can be given it instead of the private key.
#pragma once

#include <string>

namespace pellacor {

// The public key text of the private key file at `path`, read with the library's bounds and
// checked with the library's key check. Returns an empty string with `refusal` set to why the
// key has no public key to export (the file cannot be read, holds no key, or a key the library
// refuses), never any key material. Throws only std::bad_alloc.
std::string public_key_text(const char* path, std::string& refusal);

}  // namespace pellacor
