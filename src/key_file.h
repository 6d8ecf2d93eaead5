// Reading the key file's bytes.
//
// Only the operating system is asked here (no key decoding), so the benchmark can time the read
// alone. The file is opened by its relative name, so it resolves against the working directory at
// the moment of the call. Reading never blocks and is bounded: a FIFO, a device, a directory or a
// file larger than kKeyFileBound is refused before its content is read, and one that grows past
// it while it is read is refused too. Safe from any number of threads; nothing is kept between
// calls. Every buffer that held the file's text is wiped before it is given up: storage replaced
// while the file is read, the text of a file that is refused, and the text handed back, when its
// holder is destroyed.
#pragma once

#include <cstddef>
#include <string>

#include "key_file_name.h"

namespace pellacor {

// The largest key file read. A 16383-bit key is under 7 KB of hexadecimal text.
inline constexpr std::size_t kKeyFileBound = std::size_t{1} << 20;

// The key file's text, or why it could not be read. The text is wiped when this is destroyed, on
// every path: the one place where key text read from the file is wiped.
struct KeyFileContent {
    KeyFileContent() = default;
    KeyFileContent(KeyFileContent&& other) noexcept : missing(other.missing) {
        text.swap(other.text);
        refusal.swap(other.refusal);
    }
    KeyFileContent& operator=(KeyFileContent&&) = delete;
    ~KeyFileContent();

    std::string text;  // the whole file; when it was refused, what was read before (ignore it)
    // Empty when the file was read; else the reason alone ("No such file or directory", "is not
    // a regular file (it is a FIFO)", ...), never any of the file's content.
    std::string refusal;
    bool missing = false;  // there is no file of that name (ENOENT)
};

// Reads the key file `name` (by default "esig2046.dat", relative to the working directory) with
// the rules above. A file that cannot be read is not an exception: its refusal says why. Throws
// only std::bad_alloc.
KeyFileContent read_key_file(const char* name = kKeyFileName);

}  // namespace pellacor
