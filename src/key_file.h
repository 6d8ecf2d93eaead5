// Reading the key file's bytes, naming where it was looked for, and wiping what held them.
//
// Only the operating system is asked here (no key decoding), so the benchmark can time the read
// alone. The file is opened by its relative name, so it resolves against the working directory at
// the moment of the call. Reading never blocks and is bounded: a FIFO, a device, a directory or a
// file larger than kKeyFileBound is refused before its content is read. Safe from any number of
// threads; nothing is kept between calls. Storage that held the file's text and is given up while
// it is read is wiped first; the caller wipes the text it gets.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstring>
#include <stdexcept>
#include <string>

#include "key_file_name.h"

namespace pellacor {

// The largest key file read. A 16383-bit key is under 7 KB of hexadecimal text.
inline constexpr std::size_t kKeyFileBound = std::size_t{1} << 20;

// The file cannot be opened or read; what() is the reason alone ("No such file or directory",
// "is not a regular file", ...), never any of the file's content.
class KeyFileUnreadable : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The whole content of the key file. Throws KeyFileUnreadable, or std::bad_alloc.
std::string read_key_file();

// Overwrites `size` bytes with zeros, and the compiler may not drop the stores: the empty asm
// tells it that the memory is read afterwards.
inline void wipe(void* data, std::size_t size) noexcept {
    std::memset(data, 0, size);
    asm volatile("" : : "r"(data) : "memory");
}

// The working directory, as the operating system names it. When it has no name any more
// (removed while the process was in it), the kernel's own description of it, which says so.
std::string working_directory();

// What kind of file `mode` (from stat) says it is, as a message names it: "a FIFO", "a directory".
const char* kind_of(mode_t mode);

}  // namespace pellacor
