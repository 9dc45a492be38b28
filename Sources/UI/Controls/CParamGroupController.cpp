/*
 * Copies or resets the current parameter group on a set of bridges, with one undo record for the
 * whole set. initChilds finds the client, the selector and the bridges, and "group-change" keeps
 * currentGroup in step with the selector afterwards. Copy and reset share one sequence: get the
 * group names for the label, create the undo record, hand its id to each bridge, then submit it.
 */
#include "UI/Controls/CParamGroupController.h"

#include "Core/CError.h"
#include "UI/Params/CParamBridge.h"
#include "UI/Params/CParamGroupSelector.h"
#include "UI/Params/ParamText.h"

namespace mqd {

namespace {

CError* onGroupChangeEntry(CObject* o, CAttrMap& attributes) {
    auto* c = static_cast<CParamGroupController*>(o);
    if (CError* e = c->onGroupChange(attributes)) return MQD_ANNOTATE(e, c->fullName());
    return nullptr;
}

CError* onCopyGroupEntry(CObject* o, CAttrMap& attributes) {
    auto* c = static_cast<CParamGroupController*>(o);
    if (CError* e = c->onCopyGroup(attributes)) return MQD_ANNOTATE(e, c->fullName());
    return nullptr;
}

CError* onResetGroupEntry(CObject* o) {
    auto* c = static_cast<CParamGroupController*>(o);
    if (CError* e = c->onResetGroup()) return MQD_ANNOTATE(e, c->fullName());
    return nullptr;
}

// Passed to createUndoData and also compared with its result: an id equal to it means there is no
// record to submit. The bridges take the id as int32_t and then receive -1.
constexpr uint32_t kNoUndo = 0xFFFFFFFFu;

} // namespace

CObject* CParamGroupController::create(CObjectClassRecord* record) {
    auto* o = new CParamGroupController();
    o->setClassRecord(record);
    return o;
}

void CParamGroupController::initClass(CObjectClassRecord* r) {
    r->addBaseHandler();
    r->addEventHandler(CString("group-change"), &onGroupChangeEntry);
    r->addEventHandler(CString("copy-group"), &onCopyGroupEntry);
    r->addEventHandler(CString("reset-group"), &onResetGroupEntry);
}

CParamGroupController::~CParamGroupController() = default;

CError* CParamGroupController::initChilds() {
    if (CError* e = CObject::initChilds()) return MQD_ANNOTATE(e, fullName());
    interfaceClient.bind(this, CString("interface-client"), true);
    interfaceClient.setRequired(true);
    groupSelector.bind(this, CString("group-selector"), true);
    groupSelector.setRequired(true);
    // The first name is the selector's event, the second the handler registered in initClass. The
    // listener covers later changes only, so the starting group is read directly below.
    groupSelector.listen(CString("group-change"), CString("group-change"));
    CParamGroupSelector* selector = groupSelector.resolve();
    groupSelector.reportMissing(selector);
    // Without a group selection the controller works on group 0.
    currentGroup = selector != nullptr ? selector->getGroupIndex() : 0;

    // A child names its source in one of two ways: "bridge" is a path looked up from the child
    // itself, "object" a path looked up from this controller. A path that leads to nothing, or to
    // another type, adds no bridge and raises no error.
    for (CObject* child : children()) {
        const CString& bridgePath = child->getAttributeString(CString("bridge"));
        if (!bridgePath.isEmpty()) {
            if (auto* bridge = dynamic_cast<CParamBridge*>(child->findObject(bridgePath)))
                bridges.append(bridge);
            // Outside the inner test, so a child with a "bridge" path never falls through to
            // "object", even when the lookup found nothing.
            continue;
        }
        const CString& objectPath = child->getAttributeString(CString("object"));
        if (objectPath.isEmpty()) continue;
        // Copies the pointers the other controller holds at this moment, so its initChilds must
        // already have filled its list; bridges it gains later do not arrive here.
        if (auto* other = dynamic_cast<CParamGroupController*>(findObject(objectPath)))
            for (CParamBridge* bridge : other->bridges)
                bridges.append(bridge);
    }
    return nullptr;
}

CError* CParamGroupController::onGroupChange(CAttrMap& attributes) {
    int32_t index = 0;
    // Unreadable text selects group 0, the same fallback as a missing selector in initChilds.
    if (!parseIntText(attributes.get("index").asString(), index)) index = 0;
    currentGroup = index;
    return nullptr;
}

// From "A" to "B" with the title "Filter" gives "Group A to B copy (Filter)"; an empty title drops
// the parentheses.
CString CParamGroupController::copyLabel(const CString& from, const CString& to, const CString& title) {
    CString label("Group ");
    label.append(from);
    label.appendText(" to ");
    label.append(to);
    label.appendText(" copy");
    if (!title.isEmpty()) {
        label.appendText(" (");
        label.append(title);
        label.appendText(")");
    }
    return label;
}

// Group "A" with the title "Filter" gives "Filter (A) reset", without a title "Group A reset".
CString CParamGroupController::resetLabel(const CString& group, const CString& title) {
    CString label;
    if (!title.isEmpty()) {
        label.append(title);
        label.appendText(" (");
        label.append(group);
        label.appendText(") reset");
    } else {
        label.appendText("Group ");
        label.append(group);
        label.appendText(" reset");
    }
    return label;
}

CError* CParamGroupController::onCopyGroup(CAttrMap& attributes) {
    const CString text(attributes.get("text").asString());
    const int32_t at = text.findLast(CString(";"));
    const CString number = at < 0 ? text : text.substring(at + 1);
    int32_t n = 0;
    // The text counts groups from 1, currentGroup from 0: "Copy;3" leaves "3" after the last
    // semicolon and becomes destination 2. Unreadable text becomes -1.
    const int32_t destination = parseIntText(number, n) ? n - 1 : -1;
    // Leaves before the undo record is created, so a copy onto the same group adds no empty undo
    // step.
    if (destination < 0 || destination == currentGroup) return nullptr;
    CAudioInterfaceClient* client = interfaceClient.get();
    if (client == nullptr) return nullptr; // the null access is in the log
    CString from, to;
    client->getGroupName(from, currentGroup);
    client->getGroupName(to, destination);
    const uint32_t undoId =
        client->createUndoData(copyLabel(from, to, getAttributeString(CString("title"))), false, kNoUndo);
    for (CParamBridge* bridge : bridges)
        bridge->copyGroup(currentGroup, destination, int32_t(undoId));
    // Submitted only after the loop, once every bridge has been given the id.
    if (undoId != kNoUndo) client->submitUndoData(undoId, CString());
    return nullptr;
}

CError* CParamGroupController::onResetGroup() {
    CAudioInterfaceClient* client = interfaceClient.get();
    if (client == nullptr) return nullptr;
    CString group;
    client->getGroupName(group, currentGroup);
    // Created before the bridges reset, since each of them needs the id.
    const uint32_t undoId =
        client->createUndoData(resetLabel(group, getAttributeString(CString("title"))), false, kNoUndo);
    for (CParamBridge* bridge : bridges)
        bridge->reset(currentGroup, -1, int32_t(undoId), false, false);
    if (undoId != kNoUndo) client->submitUndoData(undoId, CString());
    return nullptr;
}

} // namespace mqd
