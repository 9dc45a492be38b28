// Growable output stream in memory.
//
// The content lives in a chain of blocks that tile the offsets from 0 without gaps; written bytes
// never move. A write that runs past the last block appends one block of the next block size
// (2048 bytes unless the constructor says otherwise), or of exactly what the write needs when
// that is more, in which case the next block size doubles. The block that holds the position is
// remembered, so sequential writes do not search.
#pragma once

#include <cstdint>

#include "Core/CPosOutputStream.h"

namespace mqd {

class CByteBuffer;

class CMemoryWriteBuffer : public CPosOutputStream {
public:
    static constexpr int32_t kDefaultBlockSize = 2048;

    CMemoryWriteBuffer() = default;
    // blockSize: the size of the first block and the least size of later ones (at least 1).
    explicit CMemoryWriteBuffer(int32_t blockSize);
    ~CMemoryWriteBuffer() override;
    CMemoryWriteBuffer(const CMemoryWriteBuffer&) = delete;
    CMemoryWriteBuffer& operator=(const CMemoryWriteBuffer&) = delete;

    // Writes at the position, overwriting or extending the content. Fails only when the content
    // would pass 2^31 - 1 bytes.
    CError* write(const void* buffer, int32_t count) override;
    CError* getPosition(int64_t& position) override;
    // Any position from 0 to 2^31 - 1; writing beyond the size extends the content, the bytes
    // skipped over becoming zeros.
    CError* setPosition(int64_t position) override;
    CError* getSize(int64_t& size) override;

    int32_t size() const { return m_size; }
    int32_t position() const { return m_position; }

    // Writes the whole content (whatever the position) to the target, one write per block.
    CError* writeTo(COutputStream& target) const;
    // Adler-32 of the whole content (1 when empty).
    uint32_t adler32() const;
    // Hands the content over to the byte buffer, which is cleared first. A content held by the
    // first block alone moves without a copy (at most 32 bytes are copied inline); that block is
    // given away, so the buffer is then empty. A content spanning several blocks is copied; with
    // reset the buffer is then emptied and keeps its blocks for later writes.
    void takeData(CByteBuffer& target, bool reset);
    // Empties the content (size and position 0); the blocks stay for later writes.
    void reset();
    // Empties the content and frees every block.
    void clear();

private:
    struct Block {
        uint8_t* memory;
        int32_t start;
        int32_t size;
        Block* next;
    };

    Block* blockHolding(int32_t offset);
    Block* appendBlock(int32_t need);
    // Zeros the content bytes from `from` up to `to`, which blocks already cover.
    void zeroFill(int32_t from, int32_t to);
    void freeBlocks();

    Block* m_first = nullptr;
    int32_t m_size = 0;
    int32_t m_nextBlockSize = kDefaultBlockSize;
    int32_t m_position = 0;
    Block* m_current = nullptr;
};

} // namespace mqd
