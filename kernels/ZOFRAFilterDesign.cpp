#include "kernels/ZOFRAFilterDesign.h"

#include "Core/CBlockAllocator.h"
#include "kernels/CZOFRAContext.h"

ZOFRAFilterSection::~ZOFRAFilterSection() {
    if (bufferHandle != ZOFRA_NO_BUFFER && bufferContext != nullptr)
        bufferContext->releaseBuffer(bufferHandle);
}

void* ZOFRAFilterSection::operator new(std::size_t size) {
    return mqd::CBlockAllocator::allocate(size);
}

void ZOFRAFilterSection::operator delete(void* block) noexcept {
    mqd::CBlockAllocator::free(block);
}
