// Native byte buffer: bytes in native memory owned by exactly one call.
//
// Every Java array a call reads is copied into one of these first, and every array it returns is
// made from one. The storage is never initialised by us: it is always filled completely (by a
// copy from the Java heap or by the signer) before it is read. Buffers below 2 MiB come from the
// C++ allocator, whose pools serve the next call from memory already in place; larger ones come
// straight from the kernel, marked for huge pages where the kernel allows, so that a
// multi-megabyte message is not slowed by a page fault every 4 KiB while it is copied in. Their
// pages are not faulted in ahead of the copy: the copy touches each page once anyway.
//
// Throws std::bad_alloc when the memory cannot be had. Not shared between threads.
#pragma once

#include <cstddef>

namespace pellacor {

class NativeBuffer {
public:
    explicit NativeBuffer(std::size_t size);
    ~NativeBuffer();
    NativeBuffer(NativeBuffer&& other) noexcept;
    NativeBuffer& operator=(NativeBuffer&&) = delete;
    NativeBuffer(const NativeBuffer&) = delete;
    NativeBuffer& operator=(const NativeBuffer&) = delete;

    unsigned char* data() noexcept { return data_; }
    const unsigned char* data() const noexcept { return data_; }
    std::size_t size() const noexcept { return size_; }

private:
    unsigned char* data_;
    std::size_t size_;
    std::size_t mapped_;  // bytes mapped from the kernel, or 0 for heap memory
};

}  // namespace pellacor
