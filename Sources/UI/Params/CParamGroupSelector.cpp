/*
 * Reduces every request for a group to one accepted index and announces it. Requests come from the
 * attribute, the UI parameter and changes of the active group list, and all of them end in
 * selectGroup(), which checks the index, stores it, writes it to the parameter and fires
 * "group-change". The raw request is kept apart from the accepted index, so a later list change
 * can try it again. A busy flag stops these outputs from coming back in as new requests.
 */
#include "UI/Params/CParamGroupSelector.h"

#include "Core/CError.h"
#include "UI/Params/CUIParam.h"
#include "UI/Params/ParamText.h"

namespace mqd {

// The search runs from the end, so a name may itself hold semicolons: "Lead;Dry;3" gives 2 and
// "Master" gives 0. "A;0" gives -1, the same as unreadable text, and selectGroup() skips both.
int32_t parseIndexAfterSemicolon(const CString& item) {
    int32_t at = -1;
    for (int32_t i = item.length() - 1; i >= 0; i--)
        if (item.charAt(i) == ';') {
            at = i;
            break;
        }
    if (at < 0) return 0;
    int32_t number = 0;
    if (!parseIntText(item.substring(at + 1), number)) return -1;
    return int32_t(int64_t(number) - 1 < INT32_MIN ? INT32_MIN : number - 1);
}

namespace {

using Selector = CParamGroupSelector;

} // namespace

CObject* CParamGroupSelector::create(CObjectClassRecord* record) {
    auto* o = new CParamGroupSelector();
    o->setClassRecord(record);
    return o;
}

void CParamGroupSelector::initClass(CObjectClassRecord* record) {
    record->addBaseHandler();
    record->addAttributeHandler(CString("group-index"), [](CObject* o, CAttrValue& v) -> CError* {
        if (CError* e = static_cast<Selector*>(o)->attrGroupIndex(v))
            return MQD_ANNOTATE(e, CString::emptyString);
        return nullptr;
    });
    record->addEventHandler(CString("update-group-count"), [](CObject* o) -> CError* {
        if (CError* e = static_cast<Selector*>(o)->onUpdateGroupCount())
            return MQD_ANNOTATE(e, CString::emptyString);
        return nullptr;
    });
}

CParamGroupSelector::~CParamGroupSelector() = default;

CError* CParamGroupSelector::init() {
    if (CError* e = CObject::init()) return MQD_ANNOTATE(e, fullName());
    m_disableWhenUnbound = false;
    m_groupParamId = registerUIParam(CString(".ui-param-group"), 1);
    m_currentGroup = 0;
    m_busy = false;
    m_requestedGroup = 0;
    const CString update("update-group-count");
    m_client.bind(this, CString("interface-client"), true);
    m_client.setRequired(true);
    m_client.listen(update, update);
    m_activeGroups.bind(this, CString("active-groups-list"), true, update);
    m_activeGroups.listen(CString("values-changed"), update);
    return nullptr;
}

CError* CParamGroupSelector::initChilds() {
    if (CError* e = CObject::initChilds()) return MQD_ANNOTATE(e, fullName());
    m_activeGroups.resolve();
    if (CError* e = fireEvent(CString("group-selector-ready"), false)) return MQD_ANNOTATE(e, fullName());
    return nullptr;
}

CError* CParamGroupSelector::attrGroupIndex(CAttrValue& value) {
    if (CError* e = selectGroup(value.asInt())) return MQD_ANNOTATE(e, fullName());
    return nullptr;
}

// Retries the last request, not the accepted index: if 3 was asked for while the list lacked it, 3
// is selected once the list has it, unless another request came in between.
CError* CParamGroupSelector::onUpdateGroupCount() {
    if (CError* e = selectGroup(m_requestedGroup)) return MQD_ANNOTATE(e, fullName());
    return nullptr;
}

CError* CParamGroupSelector::onRegisteredUIParamChanged(const CUIParamChangeInfo&) {
    CUIParam* param = registeredUIParam(m_groupParamId);
    if (param == nullptr) return nullptr;
    const double x = param->getValue(0, -1)[0];
    if (CError* e = selectGroup(roundHalfAway(x))) return MQD_ANNOTATE(e, fullName());
    return nullptr;
}

CError* CParamGroupSelector::selectGroup(int32_t index) {
    // Calls made while a selection runs return before touching m_requestedGroup, so a reentrant
    // handler cannot replace the request being served.
    if (m_busy) return nullptr;
    m_busy = true;
    m_requestedGroup = index;
    CValueList* list = m_activeGroups.resolve();
    // Without a list, or with a negative index, the request is taken unchecked.
    if (list != nullptr && index >= 0) {
        bool valid = false;
        bool haveFallback = false;
        int32_t fallback = 0;
        for (const CString* item : list->values()) {
            const int32_t g = parseIndexAfterSemicolon(item != nullptr ? *item : CString::emptyString);
            if (g < 0) continue;
            if (!haveFallback) {
                fallback = g;
                haveFallback = true;
            }
            if (g == index) {
                valid = true;
                break;
            }
        }
        // With items that give 1 and 3, a request for 2 becomes 1, the first usable item. A list
        // with no usable item gives 0.
        if (!valid) index = haveFallback ? fallback : 0;
    }
    if (index == m_currentGroup) {
        m_busy = false;
        return nullptr;
    }
    // Stored before the parameter write and the event, so handlers that call getGroupIndex()
    // already see the new group.
    m_currentGroup = index;
    if (isUIParamsActive()) {
        if (CUIParam* param = registeredUIParam(m_groupParamId)) {
            CUIParamValue value;
            value[0] = index;
            param->setValue(0, value, -1);
        }
    }
    CAttrMap attributes;
    attributes.setInt("index", m_currentGroup);
    CError* e = fireEvent(CString("group-change"), attributes, false);
    // Cleared before the error is looked at; otherwise one failed handler would block every later
    // selection.
    m_busy = false;
    if (e != nullptr) return MQD_ANNOTATE(e, fullName());
    return nullptr;
}

} // namespace mqd
