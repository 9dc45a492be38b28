#include "UI/Params/CDynListValueList.h"

#include "Core/CError.h"

namespace mqd {

CObject* CDynListValueList::create(CObjectClassRecord* record) {
    auto* o = new CDynListValueList();
    o->setClassRecord(record);
    return o;
}

void CDynListValueList::initClass(CObjectClassRecord* record) {
    record->addBaseHandler();
    record->addEventHandler(CString("values-changed"),
                            &namedEventThunk<CDynListValueList, &CDynListValueList::onValuesChanged>);
}

CError* CDynListValueList::init() {
    if (CError* e = CObject::init()) return MQD_ANNOTATE(e, fullName());
    valueList.bind(this, CString("value-list"), true, CString("values-changed"));
    valueList.setRequired(true);
    // Registers the listener on the list it finds (and runs "values-changed" for the new list).
    valueList.listen(CString("values-changed"), CString("values-changed"));
    return nullptr;
}

CError* CDynListValueList::onValuesChanged() {
    if (CError* e = notifyListUpdated()) return MQD_ANNOTATE(e, fullName());
    return nullptr;
}

void CDynListValueList::splitItem(const CString& text, const CString& separator, int32_t index,
                                  CString& shown, int32_t& value) {
    const int32_t at = separator.isEmpty() ? -1 : text.findLast(separator);
    value = index;
    if (at < 0) {
        shown = text;
        return;
    }
    shown = text.substring(0, at);
    bool ok = false;
    const int32_t number = text.substring(at + separator.length()).toInt(0, &ok);
    if (ok) value = number;
}

void CDynListValueList::loadList(int32_t key, CStringArray& out) {
    CValueList* list = valueList.resolve();
    if (list == nullptr || list->count() == 0) return;
    // The full texts: the value list itself shows them cut at the separator.
    const CStringArray& texts =
        list->secondTexts().count() == list->count() ? list->secondTexts() : list->values();
    const CString separator = list->separator().substring(0, 1);
    for (int32_t i = 0; i < texts.count(); i++) {
        CString shown;
        int32_t value = i;
        splitItem(*texts[i], separator, i, shown, value);
        setItemValue(key, i, value);
        out.appendNew(shown);
    }
}

CError* CDynListValueList::bindByAttr(CObject* owner, CTargetListened<CDynListObject*>& target,
                                      const CString& attributeName, const CString& updateEvent,
                                      bool required) {
    const CString path(owner->getAttributeString(attributeName));
    CObject* named = path.isEmpty() ? nullptr : owner->findObject(path);
    if (auto* plain = dynamic_cast<CValueList*>(named)) {
        CString tag(owner->getAttributeString(CString("dynlist-value-list-tag")));
        if (tag.isEmpty()) tag = CString(kTag);
        CAttrMap initial;
        initial.get("value-list").setText(plain->fullName());
        CDynListValueList* child = nullptr;
        if (CError* e = owner->createChild(child, tag, CString("dynlist-value-list"), false, &initial))
            return MQD_ANNOTATE(e, owner->fullName());
        target.bind(owner, child->fullName(), false, updateEvent);
    } else {
        target.bind(owner, attributeName, true, updateEvent);
    }
    target.setRequired(required);
    CDynListObject* found = target.resolve();
    if (found == nullptr && required)
        return MQD_ERROR(
            owner->fullName(),
            "@mqdstr_CControlArray_init_NoTag Name attribute '%1' refers to invalid dynamic/value list "
            "'%2' (in '%3').",
            attributeName, path, owner->fullName());
    if (updateEvent.isEmpty()) return nullptr;
    // The listener is added while the handle has no change event: an update event that looks the
    // list up itself would otherwise find it before the listener is in the table, and the listener
    // would never be registered. Then the handle finds the list again with its change event, which
    // registers the listener there and runs the update event once.
    const CString name(target.name());
    const bool byAttribute = target.byAttribute();
    target.bind(owner, name, byAttribute);
    target.listen(CString("dynamic-list-updated"), updateEvent);
    target.bind(owner, name, byAttribute, updateEvent);
    target.resolve();
    return nullptr;
}

} // namespace mqd
