/*
 * Collects written bytes in a chain of memory blocks, so that growing never moves what is already
 * stored. The blocks cover the offsets from 0 upwards without gaps, each starting where the one
 * before it ends. m_size is the end of the content and may lie well before the end of the chain,
 * because reset keeps the blocks for later writes. Every walk over the content therefore stops at
 * m_size. m_current is a shortcut to the block used last and has to be null or point into the
 * chain.
 */
#include "Core/CMemoryWriteBuffer.h"

#include <cstring>
#include <limits>
#include <new>

#include <zlib.h>

#include "Core/CBlockAllocator.h"
#include "Core/CByteBuffer.h"
#include "Core/CError.h"
#include "Core/CInputStream.h"

namespace mqd {

// At least 1, since appendBlock grows the size by doubling and 0 would stay 0.
CMemoryWriteBuffer::CMemoryWriteBuffer(int32_t blockSize) : m_nextBlockSize(blockSize > 0 ? blockSize : 1) {}

CMemoryWriteBuffer::~CMemoryWriteBuffer() {
    freeBlocks();
}

void CMemoryWriteBuffer::freeBlocks() {
    Block* b = m_first;
    while (b != nullptr) {
        Block* next = b->next;
        CBlockAllocator::free(b->memory);
        CBlockAllocator::free(b);
        b = next;
    }
    // Both pointers are cleared because blockHolding looks at m_current first and would otherwise
    // touch a freed block.
    m_first = nullptr;
    m_current = nullptr;
}

CMemoryWriteBuffer::Block* CMemoryWriteBuffer::blockHolding(int32_t offset) {
    // Writes that follow one another mostly land in the same block, so it is tried before the walk
    // from the start.
    if (m_current != nullptr && offset >= m_current->start && offset - m_current->start < m_current->size)
        return m_current;
    for (Block* b = m_first; b != nullptr; b = b->next)
        if (offset >= b->start && offset - b->start < b->size) return b;
    return nullptr;
}

// Appends a block after the last one, of the next block size or of exactly `need` bytes when
// that is more (then later blocks get twice the size).
CMemoryWriteBuffer::Block* CMemoryWriteBuffer::appendBlock(int32_t need) {
    Block* last = m_first;
    while (last != nullptr && last->next != nullptr)
        last = last->next;
    int32_t start = last != nullptr ? last->start + last->size : 0;
    // need arrives as an end offset and becomes the number of bytes wanted from the new block.
    // With a next block size of 100, a first write of 250 bytes gets a block of exactly 250 and
    // the next size becomes 200. Ten more bytes then give 260 - 250 = 10, and a block of 200 is
    // added at offset 250.
    need -= start;
    int32_t size;
    if (need < m_nextBlockSize) {
        size = m_nextBlockSize;
    } else {
        size = need;
        m_nextBlockSize = m_nextBlockSize > std::numeric_limits<int32_t>::max() / 2
                              ? std::numeric_limits<int32_t>::max()
                              : m_nextBlockSize * 2;
    }
    // The chain never passes 2^31 - 1 offsets: the last block is cut there.
    if (size > std::numeric_limits<int32_t>::max() - start)
        size = std::numeric_limits<int32_t>::max() - start;
    // The descriptor and its bytes are separate allocations, which lets takeData give away the
    // bytes and free the descriptor.
    auto* block = new (CBlockAllocator::allocate(sizeof(Block))) Block{
        static_cast<uint8_t*>(CBlockAllocator::allocate(static_cast<uint64_t>(size))), start, size, nullptr};
    if (last != nullptr)
        last->next = block;
    else
        m_first = block;
    return block;
}

// Clears the offsets from `from` up to but not including `to`, across block borders. The blocks
// must exist already, which is why write appends before it calls this.
void CMemoryWriteBuffer::zeroFill(int32_t from, int32_t to) {
    for (Block* b = blockHolding(from); b != nullptr && from < to; b = b->next) {
        const int32_t blockEnd = b->start + b->size;
        const int32_t stop = to < blockEnd ? to : blockEnd;
        std::memset(b->memory + (from - b->start), 0, static_cast<size_t>(stop - from));
        from = stop;
    }
}

CError* CMemoryWriteBuffer::write(const void* buffer, int32_t count) {
    // Subtracting from the limit keeps the test itself from overflowing, and makes the sum below
    // fit an int32_t.
    if (count < 0 || count > std::numeric_limits<int32_t>::max() - m_position)
        return MQD_ERROR(CString::emptyString,
                         "@mqdstr_CMemoryWriteBuffer_write_TooLarge Memory buffer cannot hold %1 bytes at "
                         "position %2.",
                         CString::fromInt(count), CString::fromInt(m_position));
    const int32_t end = m_position + count;
    if (end > m_size) {
        // Looking up the last byte is enough: the chain has no gaps, so a block that holds it
        // means that all earlier offsets are held too. If there is none, one appended block
        // reaches from the end of the chain to that byte.
        Block* b = blockHolding(end - 1);
        if (b == nullptr) b = appendBlock(end);
        m_current = b;
        // Bytes skipped over by a write beyond the end become zeros: block memory is not
        // initialised, and blocks kept by reset() still hold earlier content.
        if (m_position > m_size) zeroFill(m_size, m_position);
        // Raised after the zero fill, which needs the old size as its start. A write of 0 bytes
        // beyond the end also gets here and extends the content with zeros.
        m_size = end;
    }
    // After the step above some block holds the position whenever there is anything to copy.
    Block* b = blockHolding(m_position);
    // Happens for an empty write at an offset that no block covers, such as the first one into a
    // new buffer.
    if (b == nullptr) return nullptr;
    m_current = b;
    if (count == 0) return nullptr;

    const uint8_t* src = static_cast<const uint8_t*>(buffer);
    int32_t left = count;
    for (;;) {
        // With blocks of 100 and 200 bytes, a write of 50 at offset 80 copies 20 bytes into the
        // first block and leaves 30 for the second. The next block exists because the last byte's
        // block was made sure of above.
        const int32_t room = m_current->start + m_current->size - m_position;
        if (room >= left) break;
        std::memcpy(m_current->memory + (m_position - m_current->start), src, static_cast<size_t>(room));
        src += room;
        left -= room;
        m_position += room;
        m_current = m_current->next;
    }
    std::memcpy(m_current->memory + (m_position - m_current->start), src, static_cast<size_t>(left));
    m_position += left;
    return nullptr;
}

CError* CMemoryWriteBuffer::getPosition(int64_t& position) {
    position = m_position;
    return nullptr;
}

CError* CMemoryWriteBuffer::setPosition(int64_t position) {
    if (position < 0 || position > std::numeric_limits<int32_t>::max())
        return MQD_ERROR(CString::emptyString,
                         "@mqdstr_CMemoryWriteBuffer_setPosition_Range Position %1 is outside a memory "
                         "buffer.",
                         CInputStream::numberText(position));
    // The position may lie beyond the content; the size changes only when a write follows.
    m_position = static_cast<int32_t>(position);
    return nullptr;
}

CError* CMemoryWriteBuffer::getSize(int64_t& size) {
    size = m_size;
    return nullptr;
}

CError* CMemoryWriteBuffer::writeTo(COutputStream& target) const {
    for (const Block* b = m_first; b != nullptr && b->start < m_size; b = b->next) {
        // The block in which the content ends counts only up to m_size: with blocks of 250 and 200
        // bytes and a size of 260, the parts are 250 and 10.
        const int32_t n = m_size - b->start < b->size ? m_size - b->start : b->size;
        if (CError* e = target.write(b->memory, n)) return MQD_ANNOTATE(e, CString::emptyString);
    }
    return nullptr;
}

uint32_t CMemoryWriteBuffer::adler32() const {
    // This call yields the start value, which is also the result for an empty buffer. The sum runs
    // on from block to block, so the block borders do not affect it.
    uLong sum = ::adler32(0L, Z_NULL, 0);
    for (const Block* b = m_first; b != nullptr && b->start < m_size; b = b->next) {
        const int32_t n = m_size - b->start < b->size ? m_size - b->start : b->size;
        sum = ::adler32(sum, b->memory, static_cast<uInt>(n));
    }
    return static_cast<uint32_t>(sum);
}

// Hands over the content without copying when it lies in the first block alone, and otherwise
// joins the blocks in newly allocated memory. The first way empties the buffer whatever `reset`
// says; in the second, `reset` false leaves content and position as they are.
void CMemoryWriteBuffer::takeData(CByteBuffer& target, bool reset) {
    if (m_size == 0) {
        target.clear();
        return;
    }
    if (m_first->size >= m_size) {
        // The first block holds everything: it changes hands. The buffer keeps no block without
        // memory, so it stays usable afterwards.
        uint8_t* memory = m_first->memory;
        // Detached before freeBlocks runs, which would otherwise free the memory that the target
        // now holds.
        m_first->memory = nullptr;
        target.adopt(memory, m_size);
        freeBlocks();
        m_size = 0;
        m_position = 0;
        return;
    }
    uint8_t* out = target.allocate(m_size);
    for (const Block* b = m_first; b != nullptr && b->start < m_size; b = b->next) {
        const int32_t n = m_size - b->start < b->size ? m_size - b->start : b->size;
        std::memcpy(out + b->start, b->memory, static_cast<size_t>(n));
    }
    if (reset) this->reset();
}

void CMemoryWriteBuffer::reset() {
    m_size = 0;
    m_position = 0;
    // Writing starts over in the first block, and the kept blocks are filled again before a new
    // one is appended.
    m_current = m_first;
}

void CMemoryWriteBuffer::clear() {
    // Unlike reset, this gives the blocks back; a next block size that has grown stays as it is.
    freeBlocks();
    m_size = 0;
    m_position = 0;
}

} // namespace mqd
