#include "UI/Controls/CKnobLabels.h"

#include <cmath>
#include <numbers>

#include "Core/CError.h"
#include "UI/Layout/CViewArea.h"
#include "UI/Text/CTextView.h"

namespace mqd {

CObject* CKnobLabels::create(CObjectClassRecord* record) {
    auto* v = new CKnobLabels();
    v->setClassRecord(record);
    return v;
}

void CKnobLabels::initClass(CObjectClassRecord* record) {
    CView::initClass(record);
    record->addEventHandler(CString("scale-values-change"),
                            &namedEventThunk<CKnobLabels, &CKnobLabels::onScaleValuesChange>);
}

CKnobLabels::~CKnobLabels() = default;

CError* CKnobLabels::initChilds() {
    if (CError* e = CPicture::initChilds()) return MQD_ANNOTATE(e, fullName());
    const double uiScale = layoutUIScale();
    labelRadius = 38.0 * uiScale;
    labelWidth = 16.0 * uiScale;
    labelHeight = 12.0 * uiScale;
    scale.bind(this, CString(".scale"), false);
    scale.setRequired(true);
    scale.listen(CString("values-changed"), CString("scale-values-change"));
    if (CError* e = onScaleValuesChange()) return MQD_ANNOTATE(e, fullName());
    return nullptr;
}

CError* CKnobLabels::onScaleValuesChange() {
    for (CTextView* label : labels)
        if (label != nullptr) label->notifyReleaseChildBridged();
    labels.clear();
    CValueList* list = scale.resolve();
    if (list == nullptr) return nullptr; // no list, no labels
    const int32_t n = list->count();
    labels.resize(n);
    const CString tag(getAttributeString(CString("knob-labels-label-tag")));
    // The size attributes are in units of UI scale 1: the layout multiplies them.
    const double uiScale = layoutUIScale();
    for (int32_t i = 0; i < n; i++) {
        CAttrMap attributes;
        attributes.get("placement").setText(CString("overlay"));
        attributes.get("text-alignment").setText(CString("center"));
        attributes.get("title").setText(*list->values()[i]);
        attributes.setDouble("width", labelWidth / uiScale);
        attributes.setDouble("height", labelHeight / uiScale);
        CObject* made = nullptr;
        if (CError* e = createChild(made, tag, CString("label"), true, &attributes)) {
            labels.resize(i);
            return MQD_ANNOTATE(e, fullName());
        }
        auto* label = dynamic_cast<CTextView*>(made);
        if (label == nullptr) {
            labels.resize(i);
            return MQD_ERROR(fullName(),
                             "@mqdstr_CKnobLabels_initChilds_FailScaleLabels Unable to create scale labels.");
        }
        labels[i] = label;
    }
    // Flagged, so that the new labels are placed even when the area stays as it is.
    if (area != nullptr) {
        area->isAreaUpdateRequested = true;
        area->requestAreaUpdate();
    }
    return nullptr;
}

void CKnobLabels::paint() {}

double CKnobLabels::labelAngle(int32_t index, int32_t count, int32_t itemCount) {
    const double t = (itemCount == 1 || count <= 1) ? 0.5 : double(index) / double(count - 1);
    return (0.15 + 0.7 * t) * 2.0 * std::numbers::pi - std::numbers::pi / 2.0;
}

CError* CKnobLabels::handleViewAreaUpdate(const CAreaRect& total, const CAreaRect& clip) {
    if (CError* e = CPicture::handleViewAreaUpdate(total, clip)) return MQD_ANNOTATE(e, fullName());
    CValueList* list = scale.resolve();
    if (list == nullptr) return nullptr;
    const int32_t n = labels.count();
    for (int32_t i = 0; i < n; i++) {
        CTextView* label = labels[i];
        if (label == nullptr || label->area == nullptr) continue;
        const double a = labelAngle(i, n, list->count());
        label->area->setOuterBorderLeft((total.width - labelWidth) * 0.5 - labelRadius * std::cos(a));
        label->area->setOuterBorderTop((total.height - labelHeight) * 0.5 - labelRadius * std::sin(a));
    }
    return nullptr;
}

} // namespace mqd
