// A block of bytes handed from one owner to another: container payloads, application-data
// records, message payloads.
//
// Up to 32 bytes live inside the object; a larger content lives in one block of the small-block
// allocator that the buffer owns. An empty buffer has no data pointer and size 0.
#pragma once

#include <cstdint>

namespace mqd {

class CByteBuffer {
public:
    static constexpr int32_t kInlineBytes = 32;

    CByteBuffer() : m_inline{}, m_data(nullptr), m_size(0) {}
    CByteBuffer(const void* bytes, int32_t size);
    CByteBuffer(const CByteBuffer& other);
    CByteBuffer(CByteBuffer&& other) noexcept;
    ~CByteBuffer();
    CByteBuffer& operator=(const CByteBuffer& other);
    CByteBuffer& operator=(CByteBuffer&& other) noexcept;

    int32_t size() const { return m_size; }
    bool isEmpty() const { return m_size == 0; }
    uint8_t* data() { return m_data; }
    const uint8_t* data() const { return m_data; }
    bool isInline() const { return m_data == m_inline; }

    // Frees a heap block; afterwards data is null and size 0.
    void clear();
    // Clears, then makes room for size bytes (inline up to 32, else a heap block of exactly that
    // size); their content is undefined. A size of 0 or less leaves the buffer empty.
    uint8_t* allocate(int32_t size);
    // Clears, then holds a copy of the bytes.
    void assign(const void* bytes, int32_t size);
    // Clears, then takes a block of the small-block allocator holding at least size bytes as its
    // own (size above 32), or copies the bytes inline and frees the block (size up to 32).
    void adopt(void* block, int32_t size);
    // Exchanges the contents of two buffers.
    void swap(CByteBuffer& other) noexcept;

    bool operator==(const CByteBuffer& other) const;

private:
    uint8_t m_inline[kInlineBytes];
    uint8_t* m_data;
    int32_t m_size;
};

} // namespace mqd
