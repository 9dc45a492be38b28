/*
 * Serves reads from a block of memory by moving a position through it. The position stays between
 * 0 and the size, so the bytes left, size minus position, are never negative and each count is
 * checked against them. A request that fails its check changes neither the position nor the
 * buffer.
 */
#include "Core/CMemoryReader.h"

#include <cstring>

#include "Core/CError.h"

namespace mqd {

CMemoryReader::CMemoryReader(const void* data, int32_t size)
    : m_data(static_cast<const uint8_t*>(data)), m_size(size > 0 ? size : 0), m_position(0) {}

const uint8_t* CMemoryReader::getDataPointer() {
    // At the end of the data the result is null, not a pointer just past the block.
    return m_position < m_size ? m_data + m_position : nullptr;
}

// Counts are checked against the bytes left rather than by adding them to the position, so that
// no count (negative or huge) can move the position outside the block.
CError* CMemoryReader::consume(int32_t count) {
    // With size 100 and position 90, a count of 10 passes and leaves the position at 100, while 11
    // fails.
    if (count < 0 || count > m_size - m_position)
        return MQD_ERROR(CString::emptyString,
                         "@mqdstr_CMemoryReader_consume_EOF Premature end of memory resource while consuming "
                         "(pos %1, count %2, size %3).",
                         CString::fromInt(m_position), CString::fromInt(count), CString::fromInt(m_size));
    m_position += count;
    return nullptr;
}

CError* CMemoryReader::read(void* buffer, int32_t count) {
    if (count < 0 || count > m_size - m_position)
        return MQD_ERROR(CString::emptyString,
                         "@mqdstr_CMemoryReader_read_EOF Premature end of memory resource while reading "
                         "(pos %1, count %2, size %3).",
                         CString::fromInt(m_position), CString::fromInt(count), CString::fromInt(m_size));
    // A default-constructed reader has a null m_data, and memcpy must not be given a null pointer
    // even for 0 bytes.
    if (count > 0) std::memcpy(buffer, m_data + m_position, static_cast<size_t>(count));
    m_position += count;
    return nullptr;
}

CError* CMemoryReader::readStreamed(void* buffer, int32_t& count) {
    const int32_t left = m_size - m_position;
    // A count above what is left shrinks to it and a negative one becomes 0: with 10 bytes left,
    // 32768 turns into 10 and the next call yields 0.
    if (count > left) count = left;
    if (count < 0) count = 0;
    if (count > 0) std::memcpy(buffer, m_data + m_position, static_cast<size_t>(count));
    m_position += count;
    return nullptr;
}

CError* CMemoryReader::getPosition(int64_t& position) {
    position = m_position;
    return nullptr;
}

CError* CMemoryReader::setPosition(int64_t position) {
    // Compared as 64-bit values before the cast below; 4294967296 would otherwise narrow to
    // position 0 and pass.
    if (position < 0 || position > m_size)
        return MQD_ERROR(CString::emptyString,
                         "@mqdstr_CMemoryReader_setPosition_seek Positioning beyond memory resource end "
                         "(newpos %1, size %2).",
                         numberText(position), CString::fromInt(m_size));
    m_position = static_cast<int32_t>(position);
    return nullptr;
}

CError* CMemoryReader::getSize(int64_t& size) {
    size = m_size;
    return nullptr;
}

} // namespace mqd
