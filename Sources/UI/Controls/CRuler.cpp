/*
 * Draws tick marks and labels along one edge of another view, the ruled view. Attribute and event
 * handlers store their value and request an area update; the work happens in update, which reads
 * the range and the ruled view's rectangles, has scale.layout compute ticks and labels, turns
 * ticks into hairline points and places the label views. paint then draws the stored points
 * without computing positions. The scale object carries the state between these steps, so its
 * fields must be filled before layout is called.
 */
#include "UI/Controls/CRuler.h"

#include <cmath>

#include "Core/CError.h"
#include "Core/CValueList.h"
#include "UI/Layout/CViewArea.h"
#include "UI/Params/CMinMax.h"
#include "UI/Params/CUIParam.h"

namespace mqd {

namespace {

// The gap between 1 and the next larger double; storeNumber treats a difference up to this size as
// no change.
constexpr double kEps = 2.220446049250313e-16;

// Adapts a member method to the plain function the class record stores. The method is a template
// argument, so each handler is its own function and needs no captured state. The cast relies on
// the object being a CRuler.
template <CError* (CRuler::*Method)(CAttrValue&)> CError* attrEntry(CObject* o, CAttrValue& v) {
    if (CError* e = (static_cast<CRuler*>(o)->*Method)(v)) return MQD_ANNOTATE(e, o->fullName());
    return nullptr;
}

template <CError* (CRuler::*Method)()> CError* eventEntry(CObject* o) {
    if (CError* e = (static_cast<CRuler*>(o)->*Method)()) return MQD_ANNOTATE(e, o->fullName());
    return nullptr;
}

// A missing area matches no placement, so callers need no null test of their own.
bool isPlacement(const CViewArea* area, int32_t kind) {
    return area != nullptr && area->placement == kind;
}

} // namespace

// Rounds to tenths first and then to whole pixels, so that tiny arithmetic errors around a half do
// not split equal positions. 2.4999999 becomes 25 tenths, just as 2.5 does, and both land on the
// same pixel.
int32_t rulerSnap(double v) {
    const double r = roundNearest(roundNearest(v * 10.0) * 0.1);
    // Far beyond any window; also where a coordinate that is no number goes.
    constexpr double kLimit = 1073741824.0;
    // Written as a negated comparison so that a NaN enters this branch too and gives 0. The limits
    // are applied before the cast because converting a double outside the int32_t range is
    // undefined.
    if (!(r > -kLimit)) return std::isnan(r) ? 0 : -int32_t(kLimit);
    if (r > kLimit) return int32_t(kLimit);
    return int32_t(r);
}

CObject* CRuler::create(CObjectClassRecord* record) {
    auto* v = new CRuler();
    v->setClassRecord(record);
    return v;
}

void CRuler::initClass(CObjectClassRecord* r) {
    CView::initClass(r);
    r->addAttributeHandler(CString("label-format"), &attrEntry<&CRuler::attrLabelFormat>);
    r->addAttributeHandler(CString("label-shift"), &attrEntry<&CRuler::attrLabelShift>);
    r->addAttributeHandler(CString("label-size"), &attrEntry<&CRuler::attrLabelSize>);
    r->addAttributeHandler(CString("min-max"), &attrEntry<&CRuler::attrMinMax>);
    r->addAttributeHandler(CString("ruler-stepping"), &attrEntry<&CRuler::attrRulerStepping>);
    r->addAttributeHandler(CString("step-major"), &attrEntry<&CRuler::attrStepMajor>);
    r->addAttributeHandler(CString("step-minor"), &attrEntry<&CRuler::attrStepMinor>);
    // Shares its method with "update-ruler"; the separate name lets a change of the titles be told
    // apart as an event.
    r->addEventHandler(CString("titles-update"), &eventEntry<&CRuler::updateRuler>);
    r->addEventHandler(CString("update-hint"), &eventEntry<&CRuler::onUpdateHint>);
    r->addEventHandler(CString("update-ruler"), &eventEntry<&CRuler::updateRuler>);
}

CRuler::~CRuler() = default;

CError* CRuler::init() {
    if (CError* e = CView::init()) return MQD_ANNOTATE(e, fullName());
    // Both targets raise "update-ruler" when they are bound anew and when their content changes,
    // so a different range or a moved ruled view leads to the same update.
    minMax.bind(this, CString("min-max"), true, CString("update-ruler"));
    minMax.listen(CString("min-max-update"), CString("update-ruler"));
    ruledView.bind(this, CString("ruled-view"), true, CString("update-ruler"));
    ruledView.listen(CString("view-area-update"), CString("update-ruler"));
    if (ruledView.resolve() == nullptr) {
        // The ruled view comes later in the tree: its "view-ready" brings the first update.
        const CString& path = getAttributeString(CString("ruled-view"));
        if (!path.isEmpty()) listenObject(expandPath(path), CString("view-ready"), CString("update-ruler"));
    }
    isRangeExternal = false;
    isExportChannelsToHint = getAttributeBool(CString("is-export-channels-to-hint"));
    isHairlineInward = getAttributeBool(CString("is-hairline-inward"));
    isShowHairlines = getAttributeBool(CString("is-show-hairlines"));
    isShowLabels = getAttributeBool(CString("is-show-labels"));
    isVertical = true;
    labelFontHeight = getAttributeDouble(CString("label-font-height"));
    labelShift = getAttributeDouble(CString("label-shift"));
    labelTag = getAttributeString(CString("label-tag"));
    scale.rulerSize = getAttributeDouble(CString("ruler-size"));
    scale.isLabelsLinear = getAttributeBool(CString("is-labels-linear"));
    scale.isWaveform = getAttributeBool(CString("is-waveform"));
    // Stored in scaled pixels, while rulerSize, labelShift and labelFontHeight stay unscaled and
    // are multiplied where they are used. A label-size of 30 at a UI scale of 1.5 is kept as 45,
    // which gives a label spacing of 54.
    scale.labelSize = roundNearest(layoutUIScale() * getAttributeDouble(CString("label-size")));
    scale.lineCount = getAttributeInt(CString("line-count"));
    scale.labelSpacing = 1.2 * scale.labelSize;
    return nullptr;
}

CError* CRuler::initChilds() {
    if (CError* e = CView::initChilds()) return MQD_ANNOTATE(e, fullName());
    scale.titles.bind(this, CString("titles"), true);
    // The titles stay bound either way; the attribute just stops their changes from triggering a
    // new layout.
    if (!getAttributeBool(CString("is-ignore-titles-update")))
        scale.titles.listen(CString("values-changed"), CString("titles-update"));
    if (isExportChannelsToHint) {
        // The template has to be saved here, because onUpdateHint overwrites the "hint" attribute
        // with the filled-in text and later updates still need the "%s".
        hintTemplate = getAttributeString(CString("hint"));
        routingLabels.bind(this, CString("audio-routing-labels"), true);
        routingLabels.setRequired(true);
        routingLabels.listen(CString("values-changed"), CString("update-hint"));
        // Set before the call below, which returns at once while this is false.
        isHintExportBound = true;
        if (CError* e = onUpdateHint()) return MQD_ANNOTATE(e, fullName());
    }
    if (CError* e = fireEvent(CString("ruler-ready"), false)) return MQD_ANNOTATE(e, fullName());
    return nullptr;
}

// --- attributes and events ------------------------------------------------------------------------

void CRuler::requestUpdate() {
    // Without an area there is nothing to request. The callers have stored their value by then, so
    // the first update picks it up.
    if (area == nullptr) return;
    area->isAreaUpdateRequested = true;
    area->requestAreaUpdate();
}

// Skips the layout when the value is the same. The field is set before the request, so the update
// sees the new number.
void CRuler::storeNumber(double& field, double value) {
    if (std::fabs(value - field) <= kEps) return;
    field = value;
    requestUpdate();
}

CError* CRuler::attrLabelFormat(CAttrValue& value) {
    const CString& text = value.asString();
    if (text == scale.labelFormat) return nullptr;
    scale.labelFormat = text;
    requestUpdate();
    return nullptr;
}

CError* CRuler::attrLabelShift(CAttrValue& value) {
    storeNumber(labelShift, value.asDouble());
    return nullptr;
}

CError* CRuler::attrLabelSize(CAttrValue& value) {
    // Converted as in init, so the comparison in storeNumber is between scaled pixel sizes.
    storeNumber(scale.labelSize, roundNearest(layoutUIScale() * value.asDouble()));
    return nullptr;
}

// The value itself is not needed: update resolves the minMax target again and reads the range from
// there.
CError* CRuler::attrMinMax(CAttrValue&) {
    requestUpdate();
    return nullptr;
}

CError* CRuler::attrStepMajor(CAttrValue& value) {
    storeNumber(scale.stepMajor, value.asDouble());
    return nullptr;
}

CError* CRuler::attrStepMinor(CAttrValue& value) {
    storeNumber(scale.stepMinor, value.asDouble());
    return nullptr;
}

// Reads items separated by spaces, each "minor/major": "1/5 10/50" gives two steps, minor 1 with
// major 5 and minor 10 with major 50. An item without exactly two pieces ends in an error; the
// steps read before it remain and no update is requested.
CError* CRuler::attrRulerStepping(CAttrValue& value) {
    scale.stepping.clear();
    CStringArray items;
    value.asString().split(items, ' ', true);
    for (const CString* item : items) {
        CStringArray pieces;
        item->split(pieces, '/', true);
        if (pieces.count() != 2)
            return MQD_ERROR(fullName(),
                             "@mqdstr_CRuler_init_BadRulerStepping Invalid ruler-stepping format.");
        // A piece that is no number counts as 0 (the parser leaves 0 then).
        CRulerStep* step = scale.stepping.appendNew();
        parseDecimalText(*pieces[0], step->minor);
        parseDecimalText(*pieces[1], step->major);
    }
    requestUpdate();
    return nullptr;
}

CError* CRuler::updateRuler() {
    requestUpdate();
    return nullptr;
}

// Fills the saved template with the label names: "Inputs: %s" with the labels L and R becomes
// "Inputs: L, R", and an empty list gives "Inputs: N/A". If the list cannot be resolved, the hint
// stays as it is.
CError* CRuler::onUpdateHint() {
    if (!isHintExportBound) return nullptr;
    CValueList* list = routingLabels.resolve();
    if (list == nullptr) return nullptr;
    CString names;
    for (int32_t i = 0; i < list->count(); i++) {
        if (i > 0) names.appendText(", ");
        names.append(*list->values()[i]);
    }
    if (names.isEmpty()) names = "N/A";
    // Every "%s" of the template, left to right; the inserted names are not scanned again.
    CString hintText;
    const int32_t n = hintTemplate.length();
    for (int32_t i = 0; i < n; i++) {
        // The bound on i + 1 keeps a "%" at the very end from reading past the text; such a "%",
        // or one before another letter, is copied as it stands.
        if (hintTemplate.charAt(i) == '%' && i + 1 < n && hintTemplate.charAt(i + 1) == 's') {
            hintText.append(names);
            // Steps over the "s" as well, so it does not show up in the hint.
            i++;
        } else {
            hintText.appendChar(hintTemplate.charAt(i));
        }
    }
    CAttrValue v;
    v.setText(hintText);
    if (CError* e = setAttributeValue(CString("hint"), v, true)) return MQD_ANNOTATE(e, fullName());
    return nullptr;
}

// --- painting --------------------------------------------------------------------------------------

bool CRuler::prepareContent(int32_t) {
    // This is where isShowHairlines takes effect; paint draws the stored points without testing
    // it.
    return isShowHairlines && !hairlines.isEmpty();
}

void CRuler::paint() {
    // Stays 0 for a ruler placed at the top.
    int32_t side = 0;
    if (isPlacement(area, kPlaceBottom)) side = 1;
    if (isPlacement(area, kPlaceLeft)) side = 2;
    if (isPlacement(area, kPlaceRight)) side = 3;
    const int32_t facing = isHairlineInward ? 0 : 1;
    for (auto it = hairlines.first(); it; ++it)
        for (const CRulerHairlinePoint& p : it.value())
            drawImage(8 * it.key() + 2 * side + facing, true, p.x, p.y, 1, 1.0, false, false, false);
}

// --- update ----------------------------------------------------------------------------------------

CError* CRuler::handleViewAreaUpdate(const CAreaRect& total, const CAreaRect& clip) {
    if (CError* e = update(total, clip)) return MQD_ANNOTATE(e, fullName());
    return nullptr;
}

// Recomputes the whole ruler from the current rectangles. The order matters: range, orientation
// and pixel positions go into scale first, then layout runs, then hairlines and labels are derived
// from its result.
CError* CRuler::update(const CAreaRect& total, const CAreaRect& clip) {
    if (CError* e = CView::handleViewAreaUpdate(total, clip)) return MQD_ANNOTATE(e, fullName());
    CView* ruled = ruledView.resolve();
    // Until the ruled view exists and has an area there is nothing to measure; the listeners set
    // up in init bring a later update.
    if (ruled == nullptr || ruled->area == nullptr || area == nullptr) return nullptr;
    // If no range object resolves, scale keeps the limits and mapping it had.
    if (CMinMax* range = minMax.resolve()) {
        scale.isLog = range->isLog;
        // A range object without a usable power maps linearly.
        scale.scalePower =
            std::isfinite(range->scalePower) && range->scalePower > 0.0 ? range->scalePower : 1.0;
        scale.min = range->min;
        scale.max = range->max;
    }
    const double uiScale = layoutUIScale();
    const bool left = isPlacement(area, kPlaceLeft), right = isPlacement(area, kPlaceRight);
    const bool top = isPlacement(area, kPlaceTop), bottom = isPlacement(area, kPlaceBottom);
    isVertical = left || right;
    // Sets just the thickness of the ruler, across its direction; the length is not touched here.
    if (isVertical)
        area->setWidth(uiScale * scale.rulerSize);
    else
        area->setHeight(uiScale * scale.rulerSize);
    const CAreaRect T = ruled->area->totalRect, C = ruled->area->clipRect;
    // Minimum at the bottom or left, maximum at the top or right, counted in whole pixels from 0.
    // A ruled view 200 high puts the maximum at 0 and the minimum at 199. With an external range
    // both positions are left as they were set.
    if (!isRangeExternal) {
        scale.maxPos = isVertical ? 0.0 : T.width - 1.0;
        scale.minPos = isVertical ? T.height - 1.0 : 0.0;
    }
    double x0, y0, w0, h0;
    // Along the ruler the full rectangle counts, so ticks keep their place when the view is
    // scrolled; across it the visible part counts. With T.y at -50, C.y at 0 and a clip height of
    // 100, the visible stretch runs from 50 to 150.
    if (isVertical) {
        x0 = C.x, w0 = C.width, y0 = T.y, h0 = T.height;
        scale.visibleFrom = C.y - T.y;
        scale.visibleTo = scale.visibleFrom + C.height;
    } else {
        x0 = T.x, w0 = T.width, y0 = C.y, h0 = C.height;
        scale.visibleFrom = C.x - T.x;
        scale.visibleTo = scale.visibleFrom + C.width;
    }
    // Looked up again on each update until it is found, then kept.
    if (scale.lineCountParam == nullptr) {
        const CString& path = getAttributeString(CString("line-count-ui-param"));
        if (!path.isEmpty()) scale.lineCountParam = dynamic_cast<CUIParam*>(findObject(path));
    }
    // Reads the fields filled above and yields the ticks and labels used below, as offsets from
    // the start of the ruled view.
    scale.layout(isVertical);

    // Hairlines on the edge of the ruled view's visible part that faces the ruler.
    hairlines.clear();
    // Each value has two uses: across the ruler it is the edge to draw on, along it the origin of
    // the offsets. A vertical ruler has bottom false, so ay is simply y0.
    const double ax = right ? x0 + w0 : x0, ay = bottom ? y0 + h0 : y0;
    for (auto it = scale.ticks.first(); it; ++it)
        for (double q : it.value()) {
            CRulerHairlinePoint p;
            if (left || right) {
                p = CRulerHairlinePoint{rulerSnap(ax), rulerSnap(q + ay)};
                // The last pixel is exclusive: with a clip from 10 and a height of 100, y from 10
                // to 109 is kept and 110 is dropped. Both sides are snapped, so the test is made
                // in whole pixels.
                if (p.y < rulerSnap(C.y) || p.y > rulerSnap(C.y + C.height) - 1) continue;
            } else if (top || bottom) {
                p = CRulerHairlinePoint{rulerSnap(q + ax), rulerSnap(ay)};
                if (p.x < rulerSnap(C.x) || p.x > rulerSnap(C.x + C.width) - 1) continue;
            }
            // Grouped under the tick's key because paint picks the image from it.
            hairlines.findOrInsert(it.key())->value.append(p);
        }
    // Cleared after the layout, so updateLabelViews finds no labels and hides every view it has
    // made so far.
    if (!isShowLabels) scale.labels.clear();
    if (CError* e = updateLabelViews(total, T, C, x0, y0, w0, h0)) return MQD_ANNOTATE(e, fullName());
    if (CError* e = fireEvent(CString("hairlines-update"), false)) return MQD_ANNOTATE(e, fullName());
    return nullptr;
}

CError* CRuler::updateLabelViews(const CAreaRect& own, const CAreaRect& T, const CAreaRect& C, double x0,
                                 double y0, double w0, double h0) {
    (void)T;
    // Label views are reused between updates: surplus ones turn transparent instead of being
    // removed, and new ones are made only when there are more labels than views.
    const int32_t n = scale.labels.count(), m = labelViews.count();
    for (int32_t i = n; i < m; i++)
        if (labelViews[i] != nullptr) labelViews[i]->setOpacity(0.0);
    if (n > m) {
        labelViews.resize(n);
        labelTexts.resize(n);
        for (int32_t i = m; i < n; i++) {
            CAttrMap list;
            list.setInt("element", i);
            // Starts invisible, since the view has no position until the loop below has placed it.
            list.setInt("opacity", 0);
            list.get("title").setText(CString("?"));
            list.get("tab-group").setText(getAttributeString(CString("tab-group")));
            if (isVertical) list.get("text-alignment-v").setText(CString("center"));
            CObject* child = nullptr;
            if (CError* e = createChild(child, labelTag, CString("label"), true, nullptr, &list))
                return MQD_ANNOTATE(e, fullName());
            auto* view = dynamic_cast<CView*>(child);
            if (view == nullptr)
                return MQD_ERROR(fullName(), "@mqdstr_CRuler_update_FailLabel Unable to create a label.");
            labelViews[i] = view;
        }
    }
    const double uiScale = layoutUIScale();
    const int32_t bx = rulerSnap(x0), by = rulerSnap(y0);
    const double half = roundNearest(scale.labelSize * 0.5);
    for (int32_t i = 0; i < n; i++) {
        CView* v = labelViews[i];
        const CRulerLabel& L = *scale.labels[i];
        if (v == nullptr || v->area == nullptr) continue;
        // The label stands on its nearest tick.
        double H = L.position, best = 9999.0;
        // A label takes the position of the closest tick; on a tie the first one found wins. With
        // no tick nearer than 9999 pixels it keeps its own position.
        for (auto it = scale.ticks.first(); it; ++it)
            for (double q : it.value())
                if (std::fabs(q - L.position) < best) {
                    best = std::fabs(q - L.position);
                    H = q;
                }
        double x = bx, y = by;
        if (isPlacement(area, kPlaceTop) || isPlacement(area, kPlaceBottom)) {
            const int32_t cx = rulerSnap(H + x0);
            // Same snapping and limits as for the hairlines, so a label disappears together with
            // its tick.
            if (cx < rulerSnap(C.x) || cx > rulerSnap(C.x + C.width) - 1) {
                v->setOpacity(0.0);
                continue;
            }
            // Centres the label on its tick: with a label size of 30 and cx at 100 it runs from 85
            // to 115.
            x = cx - half;
            if (isPlacement(area, kPlaceTop))
                y = by - roundNearest((labelFontHeight + labelShift) * uiScale);
            else
                y = by + roundNearest(labelShift * uiScale + h0);
        } else if (isVertical) {
            const int32_t cy = rulerSnap(H + y0);
            if (cy < rulerSnap(C.y) || cy > rulerSnap(C.y + C.height) - 1) {
                v->setOpacity(0.0);
                continue;
            }
            y = cy - half + 1;
            // On the left the label's full width and the shift are taken off the edge. With a
            // ruler size of 40, a shift of 5, a UI scale of 1 and bx at 100, x is 55 and the label
            // ends at 95, 5 pixels short of the ruled view. On the right the shift is added beyond
            // the far edge.
            if (isPlacement(area, kPlaceLeft))
                x = bx - roundNearest((scale.rulerSize + labelShift) * uiScale);
            else
                x = bx + roundNearest(labelShift * uiScale + w0);
        }
        // A text the view already shows is not set again (no new text layout).
        if (!(*labelTexts[i] == L.text)) {
            *labelTexts[i] = L.text;
            CAttrValue title;
            title.setText(L.text);
            if (CError* e = v->setAttributeValue(CString("title"), title, true))
                return MQD_ANNOTATE(e, fullName());
        }
        // labelSize is the extent along the ruler, so it becomes the height on a vertical ruler
        // and the width on a horizontal one.
        if (isVertical) {
            v->area->setWidth(uiScale * scale.rulerSize);
            v->area->setHeight(scale.labelSize);
        } else {
            v->area->setWidth(scale.labelSize);
            v->area->setHeight(uiScale * scale.rulerSize);
        }
        // x and y share the coordinates of the ruled view's rectangle, while the borders count
        // from this ruler's own corner: x at 55 with own.x at 50 gives a border of 5.
        v->area->setOuterBorderLeft(x - own.x);
        v->area->setOuterBorderTop(y - own.y);
        // Also brings back a label that an earlier update had hidden.
        v->setOpacity(1.0);
    }
    return nullptr;
}

} // namespace mqd
