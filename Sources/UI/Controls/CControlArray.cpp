/*
 * Creates or releases copies of one control until their number matches a title list, a count
 * parameter or a fixed number, and keeps what they show in step with one source of values.
 * changeObjectCount hands new copies their first values as creation attributes, while updateValues
 * pushes fresh ones into copies that already exist. Both go through valueOf and look up the text
 * in the value list, so bindValueList has to run before them. Popup choices travel the other way:
 * onPopupResult writes them into the values parameter or into the array's own attribute.
 */
#include "UI/Controls/CControlArray.h"

#include <cmath>

#include "Core/CError.h"
#include "UI/Layout/CViewArea.h"
#include "UI/Params/CDynListValueList.h"
#include "UI/Params/CUIParam.h"
#include "UI/Params/ParamText.h"

namespace mqd {

namespace {

// The method is a template argument, so each instantiation is a plain function that the class
// record can store as a handler. The static_cast is unchecked: the handler must be registered for
// CControlArray or classes derived from it.
template <CError* (CControlArray::*Method)(CAttrValue&)> CError* attrEntry(CObject* o, CAttrValue& value) {
    auto* a = static_cast<CControlArray*>(o);
    if (CError* e = (a->*Method)(value)) return MQD_ANNOTATE(e, a->fullName());
    return nullptr;
}

template <CError* (CControlArray::*Method)()> CError* eventEntry(CObject* o) {
    auto* a = static_cast<CControlArray*>(o);
    if (CError* e = (a->*Method)()) return MQD_ANNOTATE(e, a->fullName());
    return nullptr;
}

template <CError* (CControlArray::*Method)(CAttrMap&)> CError* listEntry(CObject* o, CAttrMap& attributes) {
    auto* a = static_cast<CControlArray*>(o);
    if (CError* e = (a->*Method)(attributes)) return MQD_ANNOTATE(e, a->fullName());
    return nullptr;
}

const CString kMark("[N/A]");
// An absolute tolerance of 2 to the power of -52. From magnitude 2 upwards neighbouring doubles
// lie further apart than this, so there the comparison passes for exactly equal values alone.
constexpr double kEqual = 2.220446049250313e-16;

CUIParamValue record(double value) {
    CUIParamValue v;
    v[0] = value;
    return v;
}

// The value list's texts of key 0.
void loadTexts(CDynListObject* list, CStringArray& out, bool requestFlag) {
    // Cleared before the null check, so without a list the caller gets an empty array and its
    // lookups find no text.
    out.clear();
    if (list != nullptr) list->getList(0, out, requestFlag);
}

} // namespace

// Adding the mark twice has no further effect: "Kick" becomes "[N/A]Kick" and then stays so.
// Removing takes one leading mark away and leaves an unmarked text as it is.
CString& markNotAvailable(CString& out, const CString& text, bool remove) {
    const bool marked = text.substring(0, kMark.length()) == kMark;
    if (remove)
        out = marked ? text.substring(kMark.length()) : CString(text);
    else if (marked)
        out = text;
    else {
        CString made(kMark);
        made.append(text);
        out = made;
    }
    return out;
}

CObject* CControlArray::create(CObjectClassRecord* record) {
    auto* v = new CControlArray();
    v->setClassRecord(record);
    return v;
}

void CControlArray::initClass(CObjectClassRecord* r) {
    CView::initClass(r);
    r->addAttributeHandler(CString("element"), &attrEntry<&CControlArray::attrElement>);
    r->addAttributeHandler(CString("selected-object"), &attrEntry<&CControlArray::attrSelectedObject>);
    r->addEventHandler(CString("object-title-list-update"),
                       &eventEntry<&CControlArray::onObjectTitleListUpdate>);
    r->addEventHandler(CString("object-value-list-update"),
                       &eventEntry<&CControlArray::onObjectValueListUpdate>);
    r->addEventHandler(CString("set-object-value-by-string"),
                       &listEntry<&CControlArray::onSetObjectValueByString>);
    r->addEventHandler(CString("toggle-default-value"), &listEntry<&CControlArray::onToggleDefaultValue>);
}

CControlArray::~CControlArray() = default;

// Undo grouping is available only if the interface client resolves here. Otherwise undoReady keeps
// its initial false and onPopupResult falls back to a plain beginEdit and endEdit pair.
CError* CControlArray::init() {
    if (CError* e = CView::init()) return MQD_ANNOTATE(e, fullName());
    interfaceClient.bind(this, CString("interface-client"), true);
    if (CAudioInterfaceClient* client = interfaceClient.resolve()) {
        undoTransaction.init(client);
        undoReady = true;
    }
    isAttrMode = getAttributeBool(CString("is-attr-mode"));
    isDisableValuesUpdate = getAttributeBool(CString("is-disable-values-update"));
    isIgnoreInactiveValues = getAttributeBool(CString("is-ignore-inactive-values"));
    isUniqueValuesOnly = getAttributeBool(CString("is-unique-values-only"));
    valueSeparator = getAttributeString(CString("value-separator-char"));
    ownValueTitle = getAttributeString(CString("own-value-title"));
    objectTag = getAttributeString(CString("object-tag"));
    if (objectTag.isEmpty())
        return MQD_ERROR(fullName(), "@mqdstr_CControlArray_init_NoTag Object tag not defined.");
    return nullptr;
}

// A title list that resolves wins over the other sources. With a count parameter and no list,
// nothing is created here and the number arrives through onUIParamChanged. The ready event is
// fired last, so its receivers find the copies made here in place.
CError* CControlArray::initChilds() {
    if (CError* e = CView::initChilds()) return MQD_ANNOTATE(e, fullName());
    titleList.bind(this, CString("object-title-list"), true);
    titleList.listen(CString("values-changed"), CString("object-title-list-update"));
    if (CValueList* list = titleList.resolve()) {
        if (CError* e = changeObjectCount(list->count())) return MQD_ANNOTATE(e, fullName());
    } else if (countParam == nullptr) {
        const int32_t count = getAttributeInt(CString("object-count"));
        if (count != -1)
            if (CError* e = changeObjectCount(count)) return MQD_ANNOTATE(e, fullName());
    }
    CAttrMap none;
    if (CError* e = fireEvent(CString("control-array-ready"), none, false))
        return MQD_ANNOTATE(e, fullName());
    return nullptr;
}

// Keeps plain pointers that the destructor does not release. onUIParamChanged tells the parameters
// apart by comparing these pointers, so a parameter with another name is ignored there.
void CControlArray::onRegisterUIParam(CUIParam* param) {
    if (param == nullptr) return;
    const CString& name = param->name();
    if (name == "ui-param-count")
        countParam = param;
    else if (name == "ui-param-selected-object")
        selectedObjectParam = param;
    else if (name == "ui-param-values")
        valuesParam = param;
}

// The element range is not used: a change to one element of the values parameter refreshes the
// whole array. Count and selection are rounded, so a count of 3.6 gives 4 copies.
CError* CControlArray::onUIParamChanged(CUIParam* param, int32_t, int32_t) {
    if (param == nullptr) return nullptr;
    if (param == countParam) {
        if (CError* e = changeObjectCount(roundHalfAway(param->getValue(0)[0])))
            return MQD_ANNOTATE(e, fullName());
    } else if (param == selectedObjectParam) {
        selectedObject = roundHalfAway(param->getValue(0)[0]);
    } else if (param == valuesParam) {
        if (CError* e = updateValues()) return MQD_ANNOTATE(e, fullName());
    }
    return nullptr;
}

// Once the parameter is registered it owns the selection, and the attribute no longer overwrites
// it.
CError* CControlArray::attrSelectedObject(CAttrValue& value) {
    if (selectedObjectParam == nullptr) selectedObject = value.asInt();
    return nullptr;
}

CError* CControlArray::attrElement(CAttrValue& value) {
    elementOffset = value.asInt();
    return nullptr;
}

// The view is disabled if the caller asks for it or if at least one registered parameter is
// inactive. Parameters that were not registered do not count.
CError* CControlArray::updateDisabled(bool isDisabled) {
    bool inactive = false;
    for (CUIParam* p : {countParam, selectedObjectParam, valuesParam})
        if (!inactive && p != nullptr && !p->isActive()) inactive = true;
    if (CError* e = setDisabled(isDisabled || inactive)) return MQD_ANNOTATE(e, fullName());
    return nullptr;
}

CError* CControlArray::attrIsDisabled(CAttrValue& value) {
    return updateDisabled(value.asBool());
}

// Works out the state afresh from the attribute and the three parameters, so one parameter
// becoming active does not enable the view while another is still inactive. There is no error to
// return to the caller, so it is logged and deleted here.
void CControlArray::onUIParamActive(CUIParam*) {
    if (CError* e = updateDisabled(getAttributeBool(CString("is-disabled")))) CError::logAndDelete(e);
}

void CControlArray::onUIParamInactive(CUIParam* param) {
    onUIParamActive(param);
}

// Can be called repeatedly: a list that is bound and resolves is kept, otherwise binding is tried
// again. Returning no error does not promise a list, so callers still test resolve() for null.
CError* CControlArray::bindValueList() {
    if (valueList.owner() != nullptr && valueList.resolve() != nullptr) return nullptr;
    if (CError* e = CDynListValueList::bindByAttr(this, valueList, CString("object-value-list"),
                                                  CString("object-value-list-update"), false))
        return MQD_ANNOTATE(e, fullName());
    return nullptr;
}

// In attribute mode the result is the same for every index. Otherwise the parameter's minimum is
// taken off first: with a minimum of 1, an element value of 5 gives 4, and a value list then turns
// 4 into the position of the item that carries it. onPopupResult does the reverse.
int32_t CControlArray::valueOf(int32_t index) {
    if (isAttrMode) return getAttributeInt(CString("object-value"));
    if (valuesParam == nullptr) return -1;
    const int32_t v = roundHalfAway(valuesParam->getValue(index)[0]);
    const int32_t m = roundHalfAway(valuesParam->getMinValue(0));
    if (CDynListObject* list = valueList.owner() != nullptr ? valueList.resolve() : nullptr)
        return list->findItemByValue(0, v - m);
    return v - m;
}

bool CControlArray::isOwnValue(int32_t index, int32_t value) const {
    return value == index && !ownValueTitle.isEmpty();
}

// Falls back to the copy itself if the path is empty, finds nothing or leads to an object that is
// not a view, so the result is not null for a valid copy.
CView* CControlArray::stateViewOf(CView* copy) {
    const CString& path = copy->getAttributeString(CString("object-state-path"));
    if (!path.isEmpty())
        if (auto* view = dynamic_cast<CView*>(copy->findObject(path))) return view;
    return copy;
}

// Copies are added and removed at the end, so those that stay keep their index and their name.
// Going from 2 to 4 creates "object2" and "object3"; going back to 2 releases "object3" first.
CError* CControlArray::changeObjectCount(int32_t count) {
    // -1 means "leave the count alone" to the callers; any other negative count is no copies.
    if (count < 0) count = 0;
    const int32_t n = copies.count();
    // An unchanged count returns without touching titles or values, so a caller that needs these
    // refreshed must do it itself, as onObjectTitleListUpdate does.
    if (count == n) return nullptr;
    if (count > n) {
        CValueList* titles = titleList.owner() != nullptr ? titleList.resolve() : nullptr;
        if (valuesParam != nullptr) (void)valuesParam->getElementCount();
        if (CError* e = bindValueList()) return MQD_ANNOTATE(e, fullName());
        CDynListObject* list = valueList.resolve();
        CStringArray texts;
        loadTexts(list, texts, true);
        for (int32_t i = n; i < count; i++) {
            const int32_t c = valueOf(i);
            const CString* valueText = texts.valueAt(c, nullptr);
            const CString* title = titles != nullptr ? titles->values().valueAt(i, nullptr) : nullptr;
            CAttrMap attributes;
            attributes.setInt("object-index", i);
            attributes.setInt("object-index-incr", i + 1);
            attributes.setText("object-title", title != nullptr ? *title : CString("?"));
            attributes.setInt("object-value", c);
            attributes.setInt("selected-item", c);
            attributes.setText("object-value-title", valueText != nullptr && isOwnValue(i, c) ? ownValueTitle
                                                     : valueText != nullptr                   ? *valueText
                                                                                              : CString("?"));
            // Passes on the list's full name, so that the copy can refer to the same value list as
            // the array.
            if (list != nullptr) attributes.get("object-value-list").setText(list->fullName());
            CString name("object");
            name.append(CString::fromInt(i));
            CObject* made = nullptr;
            CError* e = createChild(made, objectTag, name, true, &attributes);
            auto* copy = dynamic_cast<CView*>(made);
            if (e == nullptr && copy == nullptr)
                e = MQD_ERROR(fullName(),
                              "@mqdstr_CControlArray_changeObjectCount_NotView Object is not a view.");
            // The array holds only the copies that were made, so no later step visits an empty slot.
            if (e != nullptr) return MQD_ANNOTATE(e, fullName());
            copies.append(copy);
            if (valueText == nullptr)
                if (CError* e2 = stateViewOf(copy)->setStates(CString("error"), true))
                    return MQD_ANNOTATE(e2, fullName());
        }
    } else {
        // Runs from the end because resize(i) drops the last entry, which has to be the copy just
        // taken out.
        for (int32_t i = copies.count() - 1; i >= count; i--) {
            CView* copy = copies[i];
            // Shrunk first: a failure leaves no released copy in the array.
            copies.resize(i);
            // The error is held back until the copy has been released, so a failure to hide it
            // does not keep it alive.
            CError* e = copy->setAttributeInt(CString("is-hidden"), 1, true);
            copy->notifyReleaseChildBridged();
            if (e != nullptr) return MQD_ANNOTATE(e, fullName());
        }
    }
    if (area != nullptr) area->requestAreaUpdate();
    return nullptr;
}

CError* CControlArray::onObjectTitleListUpdate() {
    CValueList* list = titleList.resolve();
    if (list == nullptr) {
        titleList.reportMissing(list);
        return nullptr;
    }
    if (CError* e = changeObjectCount(list->count())) return MQD_ANNOTATE(e, fullName());
    // Goes over the old copies as well as new ones, since changeObjectCount sets titles at
    // creation only. A copy without a string in the list gets "?".
    for (int32_t i = 0; i < copies.count(); i++) {
        const CString* title = list->values().valueAt(i, nullptr);
        if (CError* e = copies[i]->setAttribute(CString("object-title"),
                                                title != nullptr ? *title : CString("?"), true))
            return MQD_ANNOTATE(e, fullName());
    }
    return nullptr;
}

CError* CControlArray::updateValues() {
    // Nothing before the array's own children are ready (the copies have their creation values).
    if (state() < 3) return nullptr;
    if (CError* e = bindValueList()) return MQD_ANNOTATE(e, fullName());
    // A missing values parameter counts as inactive here. The copies then keep what they already
    // show.
    if (isIgnoreInactiveValues && (valuesParam == nullptr || !valuesParam->isActive())) return nullptr;
    CDynListObject* list = valueList.resolve();
    CStringArray texts;
    loadTexts(list, texts, true);
    for (int32_t i = 0; i < copies.count(); i++) {
        CView* copy = copies[i];
        const int32_t c = valueOf(i);
        if (CError* e = copy->setAttributeInt(CString("object-value"), c, true))
            return MQD_ANNOTATE(e, fullName());
        // A copy that opens its value list shows the row of its value chosen.
        if (CError* e = copy->setAttributeInt(CString("selected-item"), c, true))
            return MQD_ANNOTATE(e, fullName());
        CString title("?");
        if (const CString* text = texts.valueAt(c, nullptr)) {
            markNotAvailable(title, *text, true);
            // Cuts at the last separator and drops what follows it: with "/" the text "A/B/C"
            // becomes "A/B". A text without the separator stays whole.
            if (!valueSeparator.isEmpty()) {
                const int32_t at = title.findLast(valueSeparator);
                if (at >= 0) title = title.substring(0, at);
            }
            // Comes after the mark and separator steps, so the own title is shown exactly as it
            // was configured.
            if (isOwnValue(i, c)) title = ownValueTitle;
        }
        CView* stateView = stateViewOf(copy);
        // A title that is still "?" stands for a value without a text. The state has to be removed
        // in the other case, because the copy may have received it at creation or in an earlier
        // update.
        CError* e = title == "?" ? stateView->setStates(CString("error"), false)
                                 : stateView->unsetStates(CString("error"), false);
        if (e != nullptr) return MQD_ANNOTATE(e, fullName());
        if (CError* e2 = copy->setAttribute(CString("object-value-title"), title, true))
            return MQD_ANNOTATE(e2, fullName());
    }
    return nullptr;
}

CError* CControlArray::onObjectValueListUpdate() {
    if (isAttrMode) return updateValues();
    if (valuesParam != nullptr) return onUIParamChanged(valuesParam, 0, 0);
    return nullptr;
}

// Matches against the list's texts as they are, including a leading "[N/A]", and stores the
// position of the first match. Without a match the attribute keeps its value, and the copies are
// refreshed either way.
CError* CControlArray::onSetObjectValueByString(CAttrMap& attributes) {
    const CString wanted(attributes.get("string").asString());
    if (valueList.owner() == nullptr || valueList.resolve() == nullptr)
        if (CError* e = bindValueList()) return MQD_ANNOTATE(e, fullName());
    CDynListObject* list = valueList.resolve();
    if (list == nullptr) return nullptr;
    CStringArray texts;
    loadTexts(list, texts, false);
    for (int32_t j = 0; j < texts.count(); j++) {
        if (*texts[j] == wanted) {
            if (CError* e = setAttributeInt(CString("object-value"), j, true))
                return MQD_ANNOTATE(e, fullName());
            break;
        }
    }
    if (CError* e = updateValues()) return MQD_ANNOTATE(e, fullName());
    return nullptr;
}

// The source names the copy that was used, and its "object-index" selects the element to write.
// With no source, or one that is not found, element 0 is written.
CError* CControlArray::onPopupResult(CAttrMap& attributes) {
    const bool combine = attributes.get("combine-changes").asBool();
    int32_t b = 0;
    const CString source(attributes.get("source").asString());
    if (!source.isEmpty())
        if (CObject* from = findObject(source)) {
            b = from->getAttributeInt(CString("object-index"));
            if (b < 0) return nullptr;
        }
    const int32_t k = attributes.get("index").asInt();
    // Without a value list the item carries no value of its own: the position is the value.
    CDynListObject* list = valueList.owner() != nullptr ? valueList.resolve() : nullptr;
    int32_t value = list != nullptr ? list->getItemValue(0, k) : -1;
    // An item value of -1 is treated as no value, so the position in the popup is used instead.
    if (value == -1) value = k;
    if (isAttrMode) {
        if (CError* e = setAttributeInt(CString("object-value"), value, true))
            return MQD_ANNOTATE(e, fullName());
        if (CError* e = updateValues()) return MQD_ANNOTATE(e, fullName());
        CStringArray texts;
        loadTexts(valueList.resolve(), texts, false);
        const CString* text = texts.valueAt(value, nullptr);
        attributes.setInt("object-value", value);
        attributes.get("object-value-string").setText(text != nullptr ? *text : CString());
        if (CError* e = runCommand(CString("popup-result"), &attributes)) return MQD_ANNOTATE(e, fullName());
    }
    if (valuesParam == nullptr || isDisableValuesUpdate) return nullptr;
    // Adds back the minimum that valueOf takes off: with a minimum of 1, a chosen item value of 4
    // is stored as 5.
    const double target = value + roundHalfAway(valuesParam->getMinValue(0));
    const bool grouped = combine && undoReady;
    // The edit is opened before the first write and closed after the last, so the chosen value and
    // the resets of other elements belong to the same edit.
    if (grouped) {
        undoTransaction.begin();
        undoTransaction.addUIParam(valuesParam);
    } else {
        valuesParam->beginEdit(0, -1, nullptr);
    }
    valuesParam->setValue(b, record(target));
    if (isUniqueValuesOnly)
        for (int32_t i = 0; i < copies.count(); i++)
            if (i != b && std::fabs(valuesParam->getValue(i)[0] - target) <= kEqual)
                valuesParam->setValue(i, record(0.0));
    if (grouped)
        undoTransaction.submit(CString());
    else
        valuesParam->endEdit();
    return nullptr;
}

// With a default of 0 and a current value of 0.7, the first call remembers 0.7 and writes 0, and
// the second finds the default and writes 0.7 back.
CError* CControlArray::onToggleDefaultValue(CAttrMap& attributes) {
    if (valuesParam == nullptr) return nullptr;
    const int32_t i = attributes.get("object-index").asInt();
    if (i < 0) return nullptr;
    const double current = valuesParam->getValue(i)[0];
    // The memory is kept per elementOffset, so values remembered under one offset are not restored
    // under another.
    auto& remembered = rememberedValues.findOrInsert(elementOffset)->value;
    // Fills the gap up to i with defaults, which keeps the keys contiguous from 0 and guarantees
    // that the find below has an entry. An element that was never changed is thus "restored" to
    // its own default.
    for (int32_t j = remembered.count(); j <= i; j++)
        remembered.set(j, valuesParam->getDefaultValue(j, 0));
    const double d = valuesParam->getDefaultValue(i, 0);
    if (std::fabs(current - d) <= kEqual) {
        valuesParam->setValue(i, record(remembered.find(i)->value));
    } else {
        remembered.set(i, current);
        valuesParam->setValue(i, record(d));
    }
    return nullptr;
}

} // namespace mqd
