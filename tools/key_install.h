// Writing a new key into its directory, for pellacor-keygen.
//
// The key is written to a temporary file (mode 0600) in that directory, given its final owner,
// group and mode while still empty, synced, moved into place in one step and the directory
// synced after the move: a service reading the key file never sees half a key, after a crash the
// name holds either the old file or the whole new key, and no one but the key's final owner (and
// group, where the mode says so) can read it at any moment. After the move the file at the name
// must be the one written (same device and inode), else it is removed and the tool fails.
//
// The key never gets more access than a new file of mode 0600 would, or than the regular file it
// replaces had: never a permission bit for others, never an execute bit, never an access-list
// entry, never the attributes of a symbolic link's target. --force keeps the owner and group of a
// regular file only when that owner is the user running the tool or the owner of the directory
// (anyone else may have put the file there to receive the key); otherwise it refuses.
#pragma once

#include <string>

#include "key_directory.h"

namespace pellacor::keygen {

// The modulus size of a key made without --bits.
inline constexpr unsigned kDefaultBits = 2046;

// Makes a key of `bits` bits and puts it at `path` (replacing a file there only with `force`),
// owned by `owner` when it is not null. Returns 0, or prints why not and returns 1.
int install_key(const std::string& path, unsigned bits, bool force, const Owner* owner);

}  // namespace pellacor::keygen
