// Builder of one named message between the audio side and an editor: the name as a stored string,
// then the payload fields in order, in a memory write buffer of 2048-byte blocks. A failing write
// is written to the debug log and the message goes out as far as it was written, so senders do
// not check every field; the error of the name itself is kept for the few senders that refuse to
// send without it.
#pragma once

#include <cstdint>
#include <initializer_list>

#include "Core/CByteBuffer.h"
#include "Core/CMemoryWriteBuffer.h"
#include "Core/CString.h"

namespace mqd {

class CError;
class CInputStream;

// Reads u32 fields of a message in order into the targets (as signed values); the first failure
// is returned with this location and the context (the handling object's name).
CError* readMessageInts(CInputStream& reader, std::initializer_list<int32_t*> fields, const CString& context);

class CAudioInterfaceMessage {
public:
    static constexpr int32_t kBlockSize = 2048;

    explicit CAudioInterfaceMessage(const char* name);
    ~CAudioInterfaceMessage();
    CAudioInterfaceMessage(const CAudioInterfaceMessage&) = delete;
    CAudioInterfaceMessage& operator=(const CAudioInterfaceMessage&) = delete;

    void putInt(int32_t value);
    void putUInt(uint32_t value);
    void putDouble(double value);
    void putString(const CString& text);
    // Logs and deletes the error of a record writer (null is ignored).
    void check(CError* error);

    // The stream, for record writers.
    CMemoryWriteBuffer& stream() { return m_buffer; }
    // The error of writing the name (owned by the caller once taken), or null.
    CError* takeNameError();
    // Hands the bytes over; the builder is empty afterwards.
    void take(CByteBuffer& out) { m_buffer.takeData(out, true); }

private:
    CMemoryWriteBuffer m_buffer;
    CError* m_nameError = nullptr;
};

} // namespace mqd
