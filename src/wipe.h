// Wiping memory that held key material, so that no copy of it outlives the call that read it.
#pragma once

#include <cstddef>
#include <cstring>

namespace pellacor {

// Overwrites `size` bytes with zeros, and the compiler may not drop the stores: the empty asm
// tells it that the memory is read afterwards.
inline void wipe(void* data, std::size_t size) noexcept {
    std::memset(data, 0, size);
    asm volatile("" : : "r"(data) : "memory");
}

}  // namespace pellacor
