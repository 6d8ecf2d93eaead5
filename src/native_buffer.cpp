// Native byte buffers: small ones from the heap, large ones mapped with their pages populated.
#include "native_buffer.h"

#include <sys/mman.h>

#include <new>
#include <utility>

#ifndef MADV_POPULATE_WRITE
#define MADV_POPULATE_WRITE 23  // Linux 5.14; older kernels refuse it and pages fault in on use
#endif

namespace pellacor {
namespace {

// Below this the heap is as fast; above it a copy into fresh heap pages pays a fault per page.
constexpr std::size_t kMappedFrom = std::size_t{1} << 20;
constexpr std::size_t kHugePage = std::size_t{2} << 20;

unsigned char* map_populated(std::size_t size) {
    void* memory = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (memory == MAP_FAILED) throw std::bad_alloc();
    if (size >= kHugePage) madvise(memory, size, MADV_HUGEPAGE);  // a hint; refusals are fine
    madvise(memory, size, MADV_POPULATE_WRITE);
    return static_cast<unsigned char*>(memory);
}

}  // namespace

NativeBuffer::NativeBuffer(std::size_t size) : data_(nullptr), size_(size), mapped_(0) {
    if (size >= kMappedFrom) {
        data_ = map_populated(size);
        mapped_ = size;
    } else if (size > 0) {
        data_ = static_cast<unsigned char*>(::operator new(size));
    }
}

NativeBuffer::~NativeBuffer() {
    if (mapped_ != 0) {
        munmap(data_, mapped_);
    } else {
        ::operator delete(data_);
    }
}

NativeBuffer::NativeBuffer(NativeBuffer&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      mapped_(std::exchange(other.mapped_, 0)) {}

void NativeBuffer::shrink(std::size_t size) noexcept {
    if (size < size_) size_ = size;
}

}  // namespace pellacor
