// The check of the operating system's random source: that it is the kernel's random device, so
// that a generator seeded from it gets randomness and reading it never waits for ever. The
// process-wide generator asks it before it seeds; so does pellacor-keygen, which seeds a generator
// of its own and links this check alone. Safe from any number of threads.
#pragma once

#include <string>

namespace pellacor {

// The operating system's random source, which seeds the generators.
inline constexpr char kRandomSource[] = "/dev/urandom";

// Why the random source cannot be trusted to seed a generator ("the random source /dev/urandom is
// not the kernel's random device (it is a FIFO), so the generator cannot be seeded"), or an empty
// string when it is the kernel's random device 1:9. Never waits for it.
std::string random_source_refusal();

}  // namespace pellacor
