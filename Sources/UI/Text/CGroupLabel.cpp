/*
 * Turns a listened value list into the title of a label. A change of the list arrives as the event
 * "audio-routing-change", whose entry function calls the same method that initChilds runs once at
 * set-up, so the first title and the later ones are built alike. The text is set through the
 * "title" attribute, not written to the paragraphs directly.
 */
#include "UI/Text/CGroupLabel.h"

#include "Core/CError.h"
#include "Core/CValueList.h"

namespace mqd {

namespace {

CError* onAutoScrollTimerEntry(CObject* o) {
    if (CError* e = static_cast<CGroupLabel*>(o)->onAutoScrollTimer()) return MQD_ANNOTATE(e, o->fullName());
    return nullptr;
}

CError* onAudioRoutingChangeEntry(CObject* o) {
    if (CError* e = static_cast<CGroupLabel*>(o)->onAudioRoutingChange())
        return MQD_ANNOTATE(e, o->fullName());
    return nullptr;
}

} // namespace

CObject* CGroupLabel::create(CObjectClassRecord* record) {
    auto* v = new CGroupLabel();
    v->setClassRecord(record);
    return v;
}

void CGroupLabel::initClass(CObjectClassRecord* r) {
    CTextView::initClass(r);
    r->addEventHandler(CString("auto-scroll-timer"), &onAutoScrollTimerEntry);
    r->addEventHandler(CString("audio-routing-change"), &onAudioRoutingChangeEntry);
}

CError* CGroupLabel::initChilds() {
    if (CError* e = CTextViewAutoScroll::initChilds()) return MQD_ANNOTATE(e, fullName());
    routingLabels.bind(this, CString("audio-routing-labels"), true);
    routingLabels.setRequired(true);
    // The list's "values-changed" is delivered to this object under the event name that initClass
    // registers.
    routingLabels.listen(CString("values-changed"), CString("audio-routing-change"));
    if (CError* e = onAudioRoutingChange()) return MQD_ANNOTATE(e, fullName());
    return nullptr;
}

CError* CGroupLabel::onAudioRoutingChange() {
    // Without its list the label keeps the title it has.
    CValueList* list = routingLabels.get();
    if (list == nullptr) return nullptr;
    CString text;
    for (int32_t i = 0; i < list->values().count(); i++) {
        if (i > 0) text.appendText(", ");
        text.append(*list->values()[i]);
    }
    // Tests the joined text and not the item count, so a list with one empty item gets this text
    // too.
    if (text.isEmpty()) text = "No active channels";
    CAttrValue value;
    value.setText(text);
    if (CError* e = setAttributeValue(CString("title"), value, true)) return MQD_ANNOTATE(e, fullName());
    return nullptr;
}

} // namespace mqd
