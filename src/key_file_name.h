// The key file's name, shared by the library and pellacor-keygen. The library opens it by this
// relative name, so it resolves against the working directory at the moment of each call.
#pragma once

namespace pellacor {

inline constexpr char kKeyFileName[] = "esig2046.dat";

}  // namespace pellacor
