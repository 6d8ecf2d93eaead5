// How failure messages name the files they are about: a file's kind and the working directory.
// Safe from any number of threads.
#pragma once

#include <sys/types.h>

#include <string>

namespace pellacor {

// What kind of file `mode` (from stat) says it is, as a message names it: "a FIFO", "a directory".
const char* kind_of(mode_t mode);

// The working directory, as the operating system names it. When it has no name any more
// (removed while the process was in it), the kernel's own description of it, which says so.
std::string working_directory();

}  // namespace pellacor
