// Native byte buffers: small ones from the C++ allocator, large ones mapped for huge pages.
#include "native_buffer.h"

#include <sys/mman.h>

#include <new>
#include <utility>

namespace pellacor {
namespace {

// From this size on a buffer is mapped for huge pages. Below it the allocator's pools are as
// fast, and a huge page would not fit.
constexpr std::size_t kMappedFrom = std::size_t{2} << 20;

unsigned char* map_for_huge_pages(std::size_t size) {
    void* memory = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (memory == MAP_FAILED) throw std::bad_alloc();
    madvise(memory, size, MADV_HUGEPAGE);  // a hint; a kernel that refuses it gives small pages
    return static_cast<unsigned char*>(memory);
}

}  // namespace

NativeBuffer::NativeBuffer(std::size_t size) : data_(nullptr), size_(size), mapped_(0) {
    if (size >= kMappedFrom) {
        data_ = map_for_huge_pages(size);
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

}  // namespace pellacor
