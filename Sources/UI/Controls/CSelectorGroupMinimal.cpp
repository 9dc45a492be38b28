/*
 * Holds a popup button and the shared group selection at the same group, and keeps a hint text up
 * to date beside them. A choice in the popup comes in through onPopupResult, a change of the
 * selection or of the group list through onUpdate, and both end in setGroup. The pair shownGroup
 * and shownPosition records what the popup was last told, which breaks the circle between popup
 * and selection. The hint runs on its own path, from the channel list to onUpdateHint.
 */
#include "UI/Controls/CSelectorGroupMinimal.h"

#include "Core/CError.h"
#include "Core/CPermanent.h"
#include "UI/Controls/CControlArray.h"
#include "UI/Params/CParamGroupSelector.h"
#include "UI/Windows/CWindowSharedData.h"

namespace mqd {

namespace {

CError* attrIsMinInfrastructureEntry(CObject* o, CAttrValue& value) {
    auto* s = static_cast<CSelectorGroupMinimal*>(o);
    if (CError* e = s->attrIsMinInfrastructure(value)) return MQD_ANNOTATE(e, s->fullName());
    return nullptr;
}

CError* onUpdateEntry(CObject* o) {
    auto* s = static_cast<CSelectorGroupMinimal*>(o);
    if (CError* e = s->onUpdate()) return MQD_ANNOTATE(e, s->fullName());
    return nullptr;
}

CError* onUpdateHintEntry(CObject* o) {
    auto* s = static_cast<CSelectorGroupMinimal*>(o);
    if (CError* e = s->onUpdateHint()) return MQD_ANNOTATE(e, s->fullName());
    return nullptr;
}

} // namespace

CObject* CSelectorGroupMinimal::create(CObjectClassRecord* record) {
    auto* v = new CSelectorGroupMinimal();
    v->setClassRecord(record);
    return v;
}

void CSelectorGroupMinimal::initClass(CObjectClassRecord* r) {
    CView::initClass(r);
    r->addAttributeHandler(CString("is-min-infrastructure"), &attrIsMinInfrastructureEntry);
    r->addEventHandler(CString("update"), &onUpdateEntry);
    r->addEventHandler(CString("update-hint"), &onUpdateHintEntry);
}

CSelectorGroupMinimal::~CSelectorGroupMinimal() = default;

CError* CSelectorGroupMinimal::initChilds() {
    if (CError* e = CView::initChilds()) return MQD_ANNOTATE(e, fullName());
    // Taken before onUpdateHint writes the filled text over the same attribute; read later, the
    // "%s" places would be gone and the hint could not be filled again.
    hintTemplate = getAttributeString(CString("hint"));
    channelList.bind(this, CString("audio-channel-list"), true);
    channelList.setRequired(true);
    channelList.listen(CString("values-changed"), CString("update-hint"));
    channelList.reportMissing(channelList.resolve());
    groupList.bind(this, CString("audio-group-list"), true);
    groupList.setRequired(true);
    groupList.listen(CString("values-changed"), CString("update"));
    groupList.reportMissing(groupList.resolve());
    groupSelector.bind(this, CString("group-selector"), true);
    groupSelector.setRequired(true);
    groupSelector.listen(CString("group-change"), CString("update"));
    groupSelector.reportMissing(groupSelector.resolve());
    // Positions start at 0, so -1 differs from whatever setGroup finds and the first call is sure
    // to inform the popup.
    shownGroup = -1;
    shownPosition = -1;
    if (CError* e = onUpdate()) return MQD_ANNOTATE(e, fullName());
    if (CError* e = onUpdateHint()) return MQD_ANNOTATE(e, fullName());
    return nullptr;
}

CError* CSelectorGroupMinimal::setGroup(int32_t group) {
    CControlArray* popup = nullptr;
    if (CError* e = findObjectByAttr(popup, CString("value-selector"), true))
        return MQD_ANNOTATE(e, fullName());
    // A group that is not in the list, or a missing list, leaves position 0, so the popup is then
    // pointed at its first entry.
    int32_t position = 0;
    if (CValueList* list = groupList.get()) {
        for (int32_t i = 0; i < list->count(); i++) {
            const CString* item = list->values()[i];
            // A null item is read as empty text. The same parser reads the chosen text in
            // onPopupResult, so both sides number the groups alike.
            if (parseIndexAfterSemicolon(item != nullptr ? *item : CString::emptyString) == group) {
                position = i;
                break;
            }
        }
    }
    // Both halves are compared because either can change alone. When an earlier item leaves the
    // list, the same group may move from position 2 to 1; two groups missing from the list share
    // position 0 but differ in number.
    if (position != shownPosition || group != shownGroup) {
        // Stored first: a result the popup button forwards back here finds the pair unchanged.
        shownGroup = group;
        shownPosition = position;
        CAttrMap attributes;
        attributes.setInt("index", position);
        if (CError* e = popup->runEvent(CString("popup-result"), attributes))
            return MQD_ANNOTATE(e, fullName());
    }
    // The selection is told last and also when the pair is unchanged. A "group-change" it raises
    // comes back through onUpdate with the pair already stored, so the popup is not run a second
    // time.
    CParamGroupSelector* selector = groupSelector.get();
    if (selector == nullptr) return nullptr; // the null access is in the log
    if (CError* e = selector->selectGroup(group)) return MQD_ANNOTATE(e, fullName());
    return nullptr;
}

CError* CSelectorGroupMinimal::onPopupResult(CAttrMap& attributes) {
    if (CError* e = CView::onPopupResult(attributes)) return MQD_ANNOTATE(e, fullName());
    const CString text(attributes.get("object-value-string").asString());
    return setGroup(parseIndexAfterSemicolon(text));
}

CError* CSelectorGroupMinimal::onUpdate() {
    // Serves both a new group and a rebuilt group list: the group is read afresh and setGroup
    // searches for its position again.
    CParamGroupSelector* selector = groupSelector.get();
    if (selector == nullptr) return nullptr;
    return setGroup(selector->getGroupIndex());
}

CString CSelectorGroupMinimal::fillHint(const CString& hintTemplate, const CString& channels) {
    static CPermanent<const CString> kFieldHeld("%s");
    const CString& kField = *kFieldHeld;
    CString out;
    const int32_t n = hintTemplate.length();
    // Start of the template text not yet copied to the output. For "In: %s." and "L, R" the match
    // at 4 copies "In: ", adds the channels and moves on to 6; the tail "." follows after the
    // loop.
    int32_t plainFrom = 0;
    // The bound keeps the two-character window inside the text. A template shorter than that skips
    // the loop and is copied whole at the end.
    for (int32_t i = 0; i + 2 <= n;) {
        if (hintTemplate.substring(i, 2) == kField) {
            out.append(hintTemplate.substring(plainFrom, i - plainFrom));
            out.append(channels);
            i += 2;
            plainFrom = i;
        } else {
            i++;
        }
    }
    out.append(hintTemplate.substring(plainFrom));
    return out;
}

CError* CSelectorGroupMinimal::onUpdateHint() {
    // Before initChilds the handle is unbound and the template is not read yet, so there is
    // nothing to fill.
    if (channelList.owner() == nullptr) return nullptr;
    CValueList* list = channelList.resolve();
    if (list == nullptr) return nullptr;
    CString channels;
    for (int32_t i = 0; i < list->count(); i++) {
        // The separator depends on the position and not on the item, so a null item between two
        // names still leaves its place: "L, , R".
        if (i > 0) channels.appendText(", ");
        if (const CString* v = list->values()[i]) channels.append(*v);
    }
    if (channels.isEmpty()) channels = "N/A";
    if (CError* e = setAttribute(CString("hint"), fillHint(hintTemplate, channels), true))
        return MQD_ANNOTATE(e, fullName());
    // Asked only after the attribute holds the new text, so that a refresh reads the current hint.
    if (CViewWindowSharedData* shared = sharedData())
        if (CError* e = shared->refreshHint()) return MQD_ANNOTATE(e, fullName());
    return nullptr;
}

CError* CSelectorGroupMinimal::attrIsMinInfrastructure(CAttrValue& value) {
    // The sense is turned round: true writes 0 to "is-hidden" and false writes 1.
    if (CError* e = setAttributeInt(CString("is-hidden"), value.asBool() ? 0 : 1, true))
        return MQD_ANNOTATE(e, fullName());
    return nullptr;
}

} // namespace mqd
