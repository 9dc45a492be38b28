/*
 * Declares the text item that a store creates for string values and clones when values move to
 * another store.
 */
#pragma once

#include "Audio/Params/CAudioParamDataItem.h"
#include "Core/CString.h"

namespace mqd {

// A text item, stored as a stored string.
class CAudioParamDataItemString : public CAudioParamDataItem {
public:
    CAudioParamDataItemString() = default;
    explicit CAudioParamDataItemString(const CString& text) : m_text(text) {}

    CAudioParamDataItem* clone() const override;
    CError* write(COutputStream& stream) const override;
    CError* read(CInputStream& stream) override;
    // CAudioParamData writes this number ahead of the content and picks the class by it on
    // loading.
    int32_t getType() const override { return 1; }
    bool assignFrom(const CAudioParamDataItem& other) override;

    CString m_text;
};

} // namespace mqd
