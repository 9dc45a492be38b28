// CParamGroupSelector (tag "ui:param-group-selector"): the channel group the editor edits. It
// keeps the index in three places: its own current index (announced with "group-change", attribute
// "index"), its UI parameter child ".ui-param-group" (so the audio side holds the choice across
// openings of the editor), and against the list of active groups ("active-groups-list", items
// "name;number" with the number counted from 1), which validates every requested index.
#pragma once

#include <cstdint>

#include "Audio/Interface/CAudioInterfaceClient.h"
#include "Core/CObject.h"
#include "Core/CTarget.h"
#include "Core/CValueList.h"
#include "UI/Params/CUIParamUpdateHandler.h"

namespace mqd {

// The 0-based group index of a list item "name;number": the number after the last ';' minus 1;
// 0 for an item without ';'; -1 when the text after it is not a number (an int32 in the
// integer notation of the texts).
int32_t parseIndexAfterSemicolon(const CString& item);

class CParamGroupSelector : public CObject, public CUIParamUpdateHandler {
public:
    using CObject::operator new;
    using CObject::operator delete;
    static constexpr const char* kTag = "ui:param-group-selector";

    static CObject* create(CObjectClassRecord* record);
    static void initClass(CObjectClassRecord* record);
    ~CParamGroupSelector() override;

    CError* init() override;
    CError* initChilds() override;
    virtual CError* attrGroupIndex(CAttrValue& value);
    virtual CError* onUpdateGroupCount();
    CError* onRegisteredUIParamChanged(const CUIParamChangeInfo& info) override;

    CError* selectGroup(int32_t index);
    int32_t getGroupIndex() const { return m_currentGroup; }
    int32_t requestedGroupIndex() const { return m_requestedGroup; }

private:
    int32_t m_currentGroup = 0;
    int32_t m_requestedGroup = 0;
    bool m_busy = false;
    int32_t m_groupParamId = -1;
    CTargetListened<CValueList*> m_activeGroups;
    CTargetListened<CAudioInterfaceClient*> m_client;
};

} // namespace mqd
