/*
 * Ties an editable text to one element of a parameter, in both directions. init creates the
 * parameter child and, on request, a controller child; the parameter reaches uiParam through
 * onRegisterUIParam, and initChilds then picks the element. Element changes and value changes both
 * end in refresh, which writes the "title" attribute. Typed text goes the other way through
 * notifyTextChanged, while the mouse handlers feed the controller first and then let the text view
 * handle the same event.
 */
#include "UI/Controls/CReadOut.h"

#include "Core/CError.h"
#include "UI/Controls/CUIParamController.h"
#include "UI/Params/CUIParam.h"

namespace mqd {

CObject* CReadOut::create(CObjectClassRecord* record) {
    auto* v = new CReadOut();
    v->setClassRecord(record);
    return v;
}

void CReadOut::initClass(CObjectClassRecord* record) {
    CTextView::initClass(record);
    record->addAttributeHandler(CString("element"), [](CObject* o, CAttrValue& v) -> CError* {
        if (CError* e = static_cast<CReadOut*>(o)->attrElement(v)) return MQD_ANNOTATE(e, o->fullName());
        return nullptr;
    });
}

CReadOut::~CReadOut() = default;

CError* CReadOut::init() {
    if (CError* e = CTextView::init()) return MQD_ANNOTATE(e, fullName());
    // The field starts as 0 in the class, so without this reset the first setElement(0) would look
    // like no change and would skip the first refresh.
    elementIndex = -1;
    const CString bridge(getAttributeString(CString("bridge")));
    const CString selector(getAttributeString(CString("group-selector")));
    const CString shared(getAttributeString(CString("shared-attribute")));
    hasSharedAttribute = !shared.isEmpty();
    if (bridge.isEmpty() && shared.isEmpty()) return nullptr;
    CAttrMap attributes;
    attributes.setText("bridge", bridge);
    attributes.setText("group-selector", selector);
    attributes.setText("shared-attribute", shared);
    const CString sharedName(getAttributeString(CString("shared-attribute-name")));
    if (!sharedName.isEmpty()) {
        CString live("{*/");
        live.append(shared);
        live.appendText(" ");
        live.append(sharedName);
        live.appendText("}");
        attributes.get("shared-attribute-value").setText(live);
    }
    CUIParam* param = nullptr;
    if (CError* e = createChild(param, getAttributeString(CString("ui-param-tag")), CString("ui-param"), true,
                                &attributes))
        return MQD_ANNOTATE(e, fullName());
    if (!getAttributeBool(CString("needs-ui-param-controller"))) return nullptr;
    CAttrMap controllerAttributes;
    // The controller finds its parameter by full name, so the parameter child has to exist before
    // this point.
    controllerAttributes.get("ui-param").setText(param->fullName());
    CObject* made = nullptr;
    if (CError* e = createChild(made, getAttributeString(CString("ui-param-controller-tag")),
                                CString("ui-param-controller"), true, &controllerAttributes))
        CError::logAndDelete(MQD_ANNOTATE(e, fullName())); // works without drag and wheel
    // Null if the child is of another type; the mouse handlers test for that and leave the event
    // to the text view.
    controller = dynamic_cast<CUIParamController*>(made);
    return nullptr;
}

CError* CReadOut::initChilds() {
    if (CError* e = CTextView::initChilds()) return MQD_ANNOTATE(e, fullName());
    bool ok = false;
    // A text that is no number selects element 0, as in attrElement.
    const int32_t index = getAttributeString(CString("element")).toInt(0, &ok);
    if (CError* e = setElement(ok ? index : 0)) return MQD_ANNOTATE(e, fullName());
    return nullptr;
}

CError* CReadOut::attrElement(CAttrValue& v) {
    bool ok = false;
    const int32_t index = v.asString().toInt(0, &ok);
    return setElement(ok ? index : 0);
}

CError* CReadOut::setElement(int32_t index) {
    // Before a parameter has registered, the index is dropped, not stored. initChilds reads the
    // "element" attribute again, so a value that came too early still takes effect.
    if (uiParam == nullptr || index == elementIndex) return nullptr;
    // Stored before the calls below because refresh reads elementIndex.
    elementIndex = index;
    if (CError* e = setDisabled(index < 0 || !uiParam->isActive())) return MQD_ANNOTATE(e, fullName());
    if (CError* e = refresh(uiParam)) return MQD_ANNOTATE(e, fullName());
    return nullptr;
}

void CReadOut::onRegisterUIParam(CUIParam* param) {
    uiParam = param;
}

void CReadOut::onUIParamActive(CUIParam* param) {
    // Notices about a parameter other than the registered one are ignored. The state is worked out
    // afresh from isActive, which is why the inactive notice can share this body.
    if (param == nullptr || param != uiParam) return;
    if (CError* e = setDisabled(!param->isActive() || elementIndex < 0))
        CError::logAndDelete(MQD_ANNOTATE(e, fullName()));
}

void CReadOut::onUIParamInactive(CUIParam* param) {
    onUIParamActive(param);
}

// The changed range is not looked at: a change of another element also refreshes the text, which
// costs a little work but cannot miss an update.
CError* CReadOut::onUIParamChanged(CUIParam* param, int32_t, int32_t) {
    return refresh(param);
}

CError* CReadOut::refresh(CUIParam* param) {
    // Cleared first so that the previous value cannot survive when no element is selected; the
    // empty text then falls through to "default-value".
    valueText.clear();
    if (elementIndex != -1 && param != nullptr) param->getValueText(elementIndex, valueText, -1, -1);
    if (valueText.isEmpty()) valueText = getAttributeString(CString("default-value"));
    if (CError* e = setAttribute(CString("title"), valueText, true)) return MQD_ANNOTATE(e, fullName());
    return nullptr;
}

// Compares the committed text with the current value, puts the current value back in the title,
// and writes to the parameter only if the two really differ.
CError* CReadOut::notifyTextChanged() {
    if (uiParam != nullptr) {
        if (elementIndex < 0) {
            // No element to write: the entry is dropped and the read-out shows its default.
            if (CError* e = refresh(uiParam)) return MQD_ANNOTATE(e, fullName());
            return nullptr;
        } else {
            CString current;
            uiParam->getValueText(elementIndex, current, -1, -1);
            current = current.trimmed();
            // Has to be read before the title is set below, since that replaces the text the user
            // typed.
            CString typed = firstParagraphText().trimmed();
            const bool cleared = typed.isEmpty();
            if (cleared) typed = getAttributeString(CString("default-value"));
            if (CError* e = setAttribute(CString("title"), current, true)) return MQD_ANNOTATE(e, fullName());
            // A shown form of the value (its name before the separator, or its short form after
            // it) is the value unchanged.
            const CString shortForm(shortFormOf(current));
            // An empty short form must not take part in the comparison: an empty typed text,
            // possible when "default-value" is empty too, would match it and pass for unchanged.
            if (typed != current && typed != cutAtSeparator(current) &&
                (shortForm.isEmpty() || typed != shortForm)) {
                if (!cleared && !uiParam->parsesValueText(typed)) {
                    // A text the value cannot take is not dropped as if it were taken: the field
                    // opens again holding it, in its error look, for the user to mend or cancel.
                    // (A field left empty stands for the default value and just closes.)
                    refusedText = typed;
                    if (CError* e = beginParagraphEdit(0, false)) return MQD_ANNOTATE(e, fullName());
                } else {
                    // The write is enclosed in one edit. Nothing here sets the title afterwards;
                    // the new text comes back through onUIParamChanged.
                    uiParam->beginEdit(0, -1, nullptr);
                    uiParam->setValueText(elementIndex, typed);
                    uiParam->endEdit();
                }
            }
        }
    } else if (!hasSharedAttribute) {
        // With a shared attribute but no registered parameter the title is left alone; this branch
        // serves the plain text field.
        if (CError* e = setAttribute(CString("title"), firstParagraphText().trimmed(), true))
            return MQD_ANNOTATE(e, fullName());
    }
    // Reached for an unchanged text too, so listeners cannot take the event as proof of a new
    // value.
    if (CError* e = fireEvent(CString("text-changed"), false)) return MQD_ANNOTATE(e, fullName());
    return nullptr;
}

CError* CReadOut::onMousePress(CAttrMap& a) {
    if (controller != nullptr && elementIndex >= 0)
        controller->beginDrag(CUIParamController::kStraight, elementIndex, 1, nullptr);
    return CTextView::onMousePress(a);
}

CError* CReadOut::onMouseMove(CAttrMap& a) {
    if (controller != nullptr && elementIndex >= 0)
        controller->advanceDrag(a.getBool("is-shift"), false, true);
    return CTextView::onMouseMove(a);
}

CError* CReadOut::onMouseRelease(CAttrMap& a) {
    // No element test here, unlike in the press and move handlers: a drag begun on a valid element
    // must still be finished if the element has become -1 meanwhile.
    if (controller != nullptr) controller->finishDrag();
    return CTextView::onMouseRelease(a);
}

CError* CReadOut::onMouseWheel(CAttrMap& a) {
    if (controller != nullptr && elementIndex >= 0)
        controller->wheelStep(a.getDouble("delta"), elementIndex, 1, a.getBool("is-shift"));
    return CTextView::onMouseWheel(a);
}

} // namespace mqd
