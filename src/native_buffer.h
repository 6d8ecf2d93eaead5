// Native byte buffer: bytes in native memory owned by exactly one call.
//
// Every Java array a call reads is copied into one of these first, and every array it returns is
// made from one. The storage is left uninitialised on purpose: it is always filled completely
// (by a copy from the Java heap or by the signer) before it is read, and a multi-megabyte message
// should not be written twice.
#pragma once

#include <cstddef>
#include <memory>

namespace pellacor {

class NativeBuffer {
public:
    explicit NativeBuffer(std::size_t size)
        : data_(size == 0 ? nullptr : new unsigned char[size]), size_(size) {}

    unsigned char* data() noexcept { return data_.get(); }
    const unsigned char* data() const noexcept { return data_.get(); }
    std::size_t size() const noexcept { return size_; }

private:
    std::unique_ptr<unsigned char[]> data_;
    std::size_t size_;
};

}  // namespace pellacor
