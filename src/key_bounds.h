// The largest key the library works with, shared by the library and pellacor-keygen, so that the
// tool never makes a key the library would refuse.
//
// Signing and verifying cost grows with the modulus (and verifying with the public exponent's
// length); a key file within its size bound could otherwise hold numbers that keep one call busy
// for hours. These are the bounds common RSA implementations set for the same reason, and no
// published ESIGN key comes near them.
#pragma once

namespace pellacor {

// The modulus n may have at most this many bits.
inline constexpr unsigned kMaxModulusBits = 16384;

// The public exponent e may be at most 2 to this power.
inline constexpr unsigned kMaxPublicExponentLog2 = 32;

}  // namespace pellacor
