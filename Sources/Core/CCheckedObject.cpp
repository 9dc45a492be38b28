/*
 * Sends plain new and delete to the small-block allocator and the aligned forms to the global
 * heap; a block must go back to the side it came from.
 */
#include "Core/CCheckedObject.h"

#include "Core/CBlockAllocator.h"

namespace mqd {

CCheckedObject::~CCheckedObject() = default;

void* CCheckedObject::operator new(std::size_t size) {
    return CBlockAllocator::allocate(size);
}

void CCheckedObject::operator delete(void* block) noexcept {
    CBlockAllocator::free(block);
}

void* CCheckedObject::operator new(std::size_t size, std::align_val_t align) {
    return ::operator new(size, align);
}

void CCheckedObject::operator delete(void* block, std::align_val_t align) noexcept {
    ::operator delete(block, align);
}

} // namespace mqd
