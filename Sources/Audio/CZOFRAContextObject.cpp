/*
 * Ties the kernel context's lifetime to the tree object: init creates it, and detachFromParent or
 * the destructor destroys it.
 */
#include "Audio/CZOFRAContextObject.h"

namespace mqd {

CZOFRAContextObject::~CZOFRAContextObject() {
    CZOFRAContext::destroy(m_context);
    m_context = nullptr;
}

CObject* CZOFRAContextObject::create(CObjectClassRecord* record) {
    auto* object = new CZOFRAContextObject();
    object->setClassRecord(record);
    return object;
}

CError* CZOFRAContextObject::init() {
    if (CError* e = CObject::init()) return MQD_ANNOTATE(e, fullName());
    // Calling init again keeps the context already held, so pointers obtained from context() stay
    // valid.
    if (m_context == nullptr) m_context = CZOFRAContext::create();
    return nullptr;
}

void CZOFRAContextObject::detachFromParent() {
    CObject::detachFromParent();
    CZOFRAContext::destroy(m_context);
    m_context = nullptr;
}

} // namespace mqd
