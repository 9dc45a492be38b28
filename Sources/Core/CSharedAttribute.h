// CSharedAttribute ("core:shared-attribute"): mirrors one text record of an application-data
// store in one of its own attributes.
//
// Shared attributes that name the same record of the same store show the same value in every tree
// of the process once a change has reached them. setValue writes the record; the store then
// notifies every mirror (the writer included), and each one re-reads the record on the thread that
// owns its tree (the nearest "ui:ui-event-bridge" above it) when that thread pumps its loop. A
// mirror without such an owner keeps the value it read at init.
//
// Attributes, read once by init: "is-global" (the global store, else the local one), "attribute"
// (the attribute that receives the value; required), "data-name" (the record's key; the object's
// name when absent), "def-value" (the value when the record is empty or missing). Event "update"
// re-reads the record.
#pragma once

#include "Core/CBridge.h"
#include "Core/CObject.h"
#include "Core/CString.h"

namespace mqd {

class CApplicationData;
class CSharedAttribute;

// Turns a change of the record into an "update" of the owner on its own thread.
class CSharedAttributeBridge : public CApplicationDataBridge<CSharedAttribute> {
public:
    void notify(const void* record) override;
};

class CSharedAttribute : public CObject {
public:
    CSharedAttribute();
    ~CSharedAttribute() override;

    static CObject* create(CObjectClassRecord* record);
    static void initClass(CObjectClassRecord* record);

    CError* init() override;
    void release() override;
    // Reads the record into the attribute (the default when the record is empty or missing).
    CError* update();
    // Writes the text into the record; every mirror follows once its thread has run "update".
    // Fails when the text cannot be encoded or the record cannot be written (the mirrors still
    // follow the value the store serves from memory when only the file failed).
    CError* setValue(const CString& text);

    CApplicationData* store() const { return m_store; }
    const CString& attributeName() const { return m_attributeName; }
    const CString& dataName() const { return m_dataName; }
    const CString& defaultValue() const { return m_defaultValue; }
    CSharedAttributeBridge& bridge() { return m_bridge; }

private:
    CSharedAttributeBridge m_bridge;
    CApplicationData* m_store = nullptr;
    CString m_attributeName;
    CString m_dataName;
    CString m_defaultValue;
};

} // namespace mqd
