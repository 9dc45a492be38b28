/*
 * Writes a message's name and fields into a memory buffer, and reads integer fields back from a
 * received one.
 */
#include "Audio/Interface/CAudioInterfaceMessage.h"

#include "Core/CError.h"
#include "Core/CInputStream.h"

namespace mqd {

// Targets before a failing field keep their new values; later ones stay untouched.
CError* readMessageInts(CInputStream& reader, std::initializer_list<int32_t*> fields,
                        const CString& context) {
    for (int32_t* field : fields)
        if (CError* e = reader.readInt(*field)) return MQD_ANNOTATE(e, context);
    return nullptr;
}

CAudioInterfaceMessage::CAudioInterfaceMessage(const char* name) : m_buffer(kBlockSize) {
    m_nameError = m_buffer.writeString(CString(name));
    // Logged but not deleted, unlike in check(): the object owns it until takeNameError() or the
    // destructor.
    if (m_nameError) CError::log(m_nameError);
}

CAudioInterfaceMessage::~CAudioInterfaceMessage() {
    delete m_nameError;
}

CError* CAudioInterfaceMessage::takeNameError() {
    CError* e = m_nameError;
    // Cleared so the destructor cannot delete an error the caller now owns.
    m_nameError = nullptr;
    return e;
}

void CAudioInterfaceMessage::check(CError* error) {
    if (error) CError::logAndDelete(error);
}

void CAudioInterfaceMessage::putInt(int32_t value) {
    check(m_buffer.writeInt(value));
}

void CAudioInterfaceMessage::putUInt(uint32_t value) {
    check(m_buffer.writeInt(value));
}

void CAudioInterfaceMessage::putDouble(double value) {
    check(m_buffer.writeDouble(value));
}

void CAudioInterfaceMessage::putString(const CString& text) {
    check(m_buffer.writeString(text));
}

} // namespace mqd
