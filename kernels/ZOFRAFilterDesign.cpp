/*
 * Recycles filter sections between generations: clear() empties each one, which gives back its
 * pooled buffer, and parks it on a spare list that appendSection() draws on before it allocates.
 */
#include "kernels/ZOFRAFilterDesign.h"

#include "Core/CBlockAllocator.h"
#include "kernels/CZOFRAContext.h"

ZOFRAFilterSection::~ZOFRAFilterSection() {
    if (bufferHandle != ZOFRA_NO_BUFFER && bufferContext != nullptr)
        bufferContext->releaseBuffer(bufferHandle);
}

void ZOFRAFilterSection::empty() {
    if (bufferHandle != ZOFRA_NO_BUFFER && bufferContext != nullptr)
        bufferContext->releaseBuffer(bufferHandle);
    kernelSet = nullptr;
    a.clear();
    b.clear();
    bufferContext = nullptr;
    // Without this reset, a later empty() or the destructor would release the same buffer again.
    bufferHandle = ZOFRA_NO_BUFFER;
    bufferCount = 0;
}

void ZOFRAFilterDesign::clear() {
    // Both lists are worked from the end, so sections A, B, C are parked as C, B, A and handed out
    // again as A, B, C.
    while (!sections.isEmpty()) {
        ZOFRAFilterSection* s = sections.detachAt(sections.count() - 1);
        s->empty();
        m_spare.append(s);
    }
    latency = 0;
}

ZOFRAFilterSection* ZOFRAFilterDesign::appendSection() {
    ZOFRAFilterSection* s =
        m_spare.isEmpty() ? new ZOFRAFilterSection() : m_spare.detachAt(m_spare.count() - 1);
    sections.append(s);
    return s;
}

void* ZOFRAFilterSection::operator new(std::size_t size) {
    return mqd::CBlockAllocator::allocate(size);
}

void ZOFRAFilterSection::operator delete(void* block) noexcept {
    mqd::CBlockAllocator::free(block);
}
