// Input stream over a block of bytes owned by someone else (a host chunk, a byte buffer, an
// embedded resource). The block is never copied and must outlive the reader.
#pragma once

#include <cstdint>

#include "Core/CPosInputStream.h"

namespace mqd {

class CMemoryReader : public CPosInputStream {
public:
    CMemoryReader() = default;
    // A negative size counts as 0.
    CMemoryReader(const void* data, int32_t size);

    const uint8_t* getDataPointer() override;
    CError* consume(int32_t count) override;
    CError* read(void* buffer, int32_t count) override;
    // Never fails: fewer bytes remaining give a shorter count, 0 at the end.
    CError* readStreamed(void* buffer, int32_t& count) override;
    CError* getPosition(int64_t& position) override;
    // Positions from 0 up to the size (included) are accepted; anything else fails and the
    // position stays.
    CError* setPosition(int64_t position) override;
    CError* getSize(int64_t& size) override;

    int32_t position() const { return m_position; }
    int32_t size() const { return m_size; }

private:
    const uint8_t* m_data = nullptr;
    int32_t m_size = 0;
    int32_t m_position = 0;
};

} // namespace mqd
