#include "UI/Controls/CKnobLabels.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "Core/CError.h"
#include "UI/Controls/CKnob.h"
#include "UI/Layout/CViewArea.h"
#include "UI/Params/CValueListAudio.h"
#include "UI/Text/CTextView.h"
#include "UI/Text/CTextWrapper.h"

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
    labelPlaces.clear();
    labelWidths.clear();
    CValueList* list = scale.resolve();
    if (list == nullptr) return nullptr; // no list, no labels
    const int32_t n = list->count();
    labels.resize(n);
    labelPlaces.resize(n);
    labelWidths.resize(n);
    const CString tag(getAttributeString(CString("knob-labels-label-tag")));
    // The size attributes are in units of UI scale 1: the layout multiplies them.
    const double uiScale = layoutUIScale();
    const CString& separator = list->separator();
    for (int32_t i = 0; i < n; i++) {
        // Where the item says its value lies on the travel, if it says so.
        labelPlaces[i] = -1.0;
        if (!separator.isEmpty() && i < list->secondTexts().count()) {
            const CString& full = *list->secondTexts()[i];
            const int32_t at = full.findLast(separator);
            bool ok = false;
            const int32_t place = at >= 0 ? full.substring(at + separator.length()).toInt(0, &ok) : 0;
            if (ok)
                labelPlaces[i] = std::clamp(double(place) / CValueListAudio::kScalePositionUnit, 0.0, 1.0);
        }
        CAttrMap attributes;
        attributes.get("placement").setText(CString("overlay"));
        attributes.get("text-alignment").setText(CString("center"));
        attributes.get("title").setText(labelText(*list->values()[i]));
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
        // The box takes the whole text, with a pixel of room on each side.
        double textWidth = 0.0, textHeight = 0.0;
        if (label->wrapper != nullptr) label->wrapper->getContentSize(textWidth, textHeight);
        labelWidths[i] = std::max(labelWidth, std::ceil(textWidth) + 2.0 * uiScale);
        if (labelWidths[i] > labelWidth)
            if (CError* e = label->setAttributeDouble(CString("width"), labelWidths[i] / uiScale, true)) {
                labels.resize(i + 1);
                return MQD_ANNOTATE(e, fullName());
            }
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
    return labelAngleAt(t);
}

double CKnobLabels::labelAngleAt(double t) {
    return (0.15 + 0.7 * t) * 2.0 * std::numbers::pi - std::numbers::pi / 2.0;
}

CString CKnobLabels::labelText(const CString& item) {
    const int32_t at = item.findLast(CString(";"));
    if (at < 0 || at + 1 >= item.length()) return item;
    return item.substring(at + 1);
}

void CKnobLabels::placingOrder(int32_t count, CArray<int32_t, 8>& order) {
    order.clear();
    if (count <= 0) return;
    order.append(0);
    if (count == 1) return;
    order.append(count - 1);
    // The middles of the spans between placed labels, a whole round of spans at a time.
    CArray<int32_t, 8> spans;
    spans.append(0);
    spans.append(count - 1);
    while (!spans.isEmpty()) {
        CArray<int32_t, 8> next;
        for (int32_t k = 0; k + 1 < spans.count(); k += 2) {
            const int32_t a = spans[k], b = spans[k + 1];
            if (b - a < 2) continue;
            const int32_t m = a + (b - a) / 2;
            order.append(m);
            next.append(a);
            next.append(m);
            next.append(m);
            next.append(b);
        }
        spans.clear();
        for (int32_t v : next)
            spans.append(v);
    }
}

CError* CKnobLabels::handleViewAreaUpdate(const CAreaRect& total, const CAreaRect& clip) {
    if (CError* e = CPicture::handleViewAreaUpdate(total, clip)) return MQD_ANNOTATE(e, fullName());
    CValueList* list = scale.resolve();
    if (list == nullptr) return nullptr;
    const int32_t n = labels.count();
    CArray<int32_t, 8> order;
    placingOrder(n, order);
    // The knob's middle stays clear: its pointer's hub, half its inner radius.
    auto* knob = dynamic_cast<CKnob*>(parentCView);
    const double clear = knob != nullptr ? 0.5 * knob->innerRadius * total.width : 0.0;
    const double cx = total.width * 0.5, cy = total.height * 0.5;
    const double h = labelHeight;
    const double minCos = std::cos(kMaxTurn);
    CArray<CAreaRect, 8> placed;
    for (int32_t i : order) {
        CTextView* label = labels[i];
        if (label == nullptr || label->area == nullptr) continue;
        const double w = i < labelWidths.count() ? labelWidths[i] : labelWidth;
        const double place = i < labelPlaces.count() ? labelPlaces[i] : -1.0;
        const double a = place >= 0.0 ? labelAngleAt(place) : labelAngle(i, n, list->count());
        const double dx = -std::cos(a), dy = -std::sin(a);
        // Whether the label's box may stand with its centre at (x, y): in the view, clear of the
        // knob's middle and of the labels placed before it, and still in the direction of its
        // value as seen from the centre.
        auto fits = [&](double x, double y) {
            const CAreaRect box{x - w * 0.5, y - h * 0.5, w, h};
            const double nx = std::clamp(cx, box.x, box.x + box.width) - cx;
            const double ny = std::clamp(cy, box.y, box.y + box.height) - cy;
            if (nx * nx + ny * ny < clear * clear) return false;
            const double ox = x - cx, oy = y - cy, d = std::sqrt(ox * ox + oy * oy);
            if (d > 1e-9 && (ox * dx + oy * dy) / d < minCos) return false;
            for (const CAreaRect& other : placed)
                if (box.x < other.x + other.width && other.x < box.x + box.width &&
                    box.y < other.y + other.height && other.y < box.y + box.height)
                    return false;
            return true;
        };
        // The place it stands at: the nearest to its place on the arc that fits, searched on the
        // pixel grid when the arc's own place (taken into the view) does not.
        // A pixel inside the view's edges: a neighbour laid out at a fractional UI scale may reach
        // a pixel into the view.
        const double x0 = kEdge + w * 0.5, x1 = total.width - kEdge - w * 0.5;
        const double y0 = kEdge + h * 0.5, y1 = total.height - kEdge - h * 0.5;
        const double ix = cx + labelRadius * dx, iy = cy + labelRadius * dy;
        bool shown = x0 <= x1 && y0 <= y1;
        double bx = 0.0, by = 0.0;
        if (shown) {
            bx = std::clamp(ix, x0, x1);
            by = std::clamp(iy, y0, y1);
            if (!fits(bx, by)) {
                shown = false;
                double best = 0.0;
                for (double y = y0; y <= y1 + 1e-9; y += 1.0)
                    for (double x = x0; x <= x1 + 1e-9; x += 1.0) {
                        const double d2 = (x - ix) * (x - ix) + (y - iy) * (y - iy);
                        if ((shown && d2 >= best) || !fits(x, y)) continue;
                        shown = true;
                        best = d2;
                        bx = x;
                        by = y;
                    }
            }
        }
        label->area->setShown(shown);
        if (!shown) continue;
        placed.append(CAreaRect{bx - w * 0.5, by - h * 0.5, w, h});
        label->area->setOuterBorderLeft(bx - w * 0.5);
        label->area->setOuterBorderTop(by - h * 0.5);
    }
    return nullptr;
}

} // namespace mqd
