// The part that the brush-set, palette and image-set objects share: one data set of their class,
// loaded from the resource named by their "file" attribute, and their class set-up.
#pragma once

#include <memory>

#include "Core/CAttrValue.h"
#include "Core/CError.h"
#include "Core/CObject.h"
#include "Core/CObjectClassRecord.h"
#include "Core/CString.h"

namespace mqd {

template <class TSet, class TObject> class CDataSetObject : public CObject {
public:
    static CObject* create(CObjectClassRecord* record) {
        auto* object = new TObject();
        object->setClassRecord(record);
        return object;
    }
    // The base handler and "file".
    static void initClass(CObjectClassRecord* record) {
        record->addBaseHandler();
        record->addAttributeHandler(CString("file"), &fileThunk);
    }

    // Handler of "file": loads a new set; a failure keeps the one loaded before.
    virtual CError* attrFile(CAttrValue& value) = 0;

    // The loaded set, or null before the first successful load.
    TSet* dataSet() const { return m_set.get(); }

protected:
    // Loads a new set from the value's resource name. Frozen attributes and an empty name change
    // nothing; a failed load keeps the previous set and returns the load's error for the class to
    // annotate.
    CError* loadFile(CAttrValue& value) {
        if (readOnly()) return nullptr;
        const CString& name = value.asString();
        if (name.isEmpty()) return nullptr;
        auto fresh = std::make_unique<TSet>();
        if (CError* e = fresh->loadResource(name)) return e;
        m_set = std::move(fresh);
        return nullptr;
    }

private:
    static CError* fileThunk(CObject* object, CAttrValue& value) {
        if (CError* e = static_cast<TObject*>(object)->attrFile(value))
            return MQD_ANNOTATE(e, CString::emptyString);
        return nullptr;
    }

    std::unique_ptr<TSet> m_set;
};

} // namespace mqd
