// The smallest and the largest key the library works with, shared by the library and
// pellacor-keygen, so that the tool never makes a key the library would refuse.
//
// Signing and verifying cost grows with the modulus (and verifying with the public exponent's
// length); a key file within its size bound could otherwise hold numbers that keep one call busy
// for hours. These are the bounds common RSA implementations set for the same reason, and no
// published ESIGN key comes near them.
#pragma once

namespace pellacor {

// The modulus n must have at least this many bits, the smallest key pellacor-keygen makes (with
// --insecure-test-key). Smaller moduli have primes of a few digits: with e a multiple of p - 1
// and q - 1, r^e mod n takes a handful of values and no random value ever suits the message; and
// with n = 5 * 5 * 7 a message's representative has one bit, so that 256 zero bytes verify about
// every second message. Every published ESIGN test key has 1152 bits or more.
inline constexpr unsigned kMinModulusBits = 96;

// The modulus n may have at most this many bits.
inline constexpr unsigned kMaxModulusBits = 16384;

// The public exponent e may be at most 2 to this power.
inline constexpr unsigned kMaxPublicExponentLog2 = 32;

}  // namespace pellacor
