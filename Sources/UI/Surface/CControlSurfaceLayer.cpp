/*
 * Turns attributes, child points and parameter reports into state held by a surface, addressed by
 * a layer index. The index comes from init, which must run before anything can be forwarded; until
 * then the guards make forwarding do nothing. Attribute values take one of two paths: those that
 * shape the points change a local template and rebuild the whole point list, while the others go
 * straight to the surface or its record. initChilds does the first build, and a report from the
 * bound count parameter later triggers another.
 */
#include "UI/Surface/CControlSurfaceLayer.h"

#include "Core/CError.h"
#include "UI/Params/CColorSwatch.h"
#include "UI/Params/CMinMax.h"
#include "UI/Params/CUIParam.h"
#include "UI/Surface/CControlSurface.h"

namespace mqd {

namespace {

// Makes one plain function per handler method, so that a member function can sit in the class
// record's table. The call goes through a member pointer, so an override in a derived class is
// still reached. The cast is unchecked: the object must be a CControlSurfaceLayer. An error gets
// the layer's full name added here, which is why the handlers can return theirs bare.
template <CError* (CControlSurfaceLayer::*Method)(CAttrValue&)>
CError* attrEntry(CObject* o, CAttrValue& value) {
    if (CError* e = (static_cast<CControlSurfaceLayer*>(o)->*Method)(value))
        return MQD_ANNOTATE(e, o->fullName());
    return nullptr;
}

// A value that can't be converted reads as false rather than as an error; readInt and readDouble
// likewise fall back to 0.
bool readBool(CAttrValue& value) {
    return value.convert(CAttrValue::kFlagBool) && value.asBool();
}

int32_t readInt(CAttrValue& value) {
    return value.convert(CAttrValue::kFlagInt) ? value.asInt() : 0;
}

double readDouble(CAttrValue& value) {
    return value.convert(CAttrValue::kFlagDouble) ? value.asDouble() : 0.0;
}

// "anchor" and "point" (exactly); any other text keeps the fallback.
int32_t kindOf(const CString& text, int32_t fallback) {
    if (text == "anchor") return CControlSurfacePoint::kKindAnchor;
    if (text == "point") return CControlSurfacePoint::kKindPoint;
    return fallback;
}

} // namespace

// The object starts with no surface and a layer index of -1; init binds both.
CObject* CControlSurfaceLayer::create(CObjectClassRecord* record) {
    auto* o = new CControlSurfaceLayer();
    o->setClassRecord(record);
    return o;
}

// Ties attribute names to handlers. A new handler method takes effect by name only once it has a
// row here. "point-count" has no row, so code that changes it must call rebuildPoints itself.
void CControlSurfaceLayer::initClass(CObjectClassRecord* record) {
    record->addBaseHandler();
    using L = CControlSurfaceLayer;
    const struct {
        const char* name;
        CAttrHandler handler;
    } rows[] = {
        {"base-point-num", &attrEntry<&L::attrBasePointNum>},
        {"color", &attrEntry<&L::attrColor>},
        {"color-swatch", &attrEntry<&L::attrColorSwatch>},
        {"freeform-drawing-distance-threshold", &attrEntry<&L::attrFreeformDrawingDistanceThreshold>},
        {"freeform-drawing-point-count", &attrEntry<&L::attrFreeformDrawingPointCount>},
        {"is-balanced", &attrEntry<&L::attrIsBalanced>},
        {"is-drag-segments", &attrEntry<&L::attrIsDragSegments>},
        {"is-editable", &attrEntry<&L::attrIsEditable>},
        {"is-fixed-x", &attrEntry<&L::attrIsFixedX>},
        {"is-fixed-y", &attrEntry<&L::attrIsFixedY>},
        {"is-hidden", &attrEntry<&L::attrIsHidden>},
        {"is-sorted", &attrEntry<&L::attrIsSorted>},
        {"is-vertical", &attrEntry<&L::attrIsVertical>},
        {"linked-layer", &attrEntry<&L::attrLinkedLayer>},
        {"kind", &attrEntry<&L::attrKind>},
        {"min-distance", &attrEntry<&L::attrMinDistance>},
        {"min-max-x", &attrEntry<&L::attrMinMaxX>},
        {"min-max-y", &attrEntry<&L::attrMinMaxY>},
        {"min-max-y-alt", &attrEntry<&L::attrMinMaxYAlt>},
    };
    for (const auto& row : rows)
        record->addAttributeHandler(CString(row.name), row.handler);
}

// Looks the record up through the surface at each call instead of keeping a pointer. The result is
// null before init has bound the surface, so callers that can run that early must test it.
CControlSurfaceData* CControlSurfaceLayer::record() const {
    return surface != nullptr ? surface->layer(layerIndex) : nullptr;
}

CError* CControlSurfaceLayer::init() {
    if (CError* e = CObject::init()) return MQD_ANNOTATE(e, fullName());
    CControlSurface* parentSurface = nullptr;
    // The surface must be found before anything else here: both the layer index and the record
    // come from it.
    if (CError* e = findObjectChecked(parentSurface, CString("^"))) return MQD_ANNOTATE(e, fullName());
    surface = parentSurface;
    layerIndex = surface->addLayer(getAttributeString(CString("name")));
    const CString& list = getAttributeString(CString("filter-mode-value-list"));
    // The path is expanded from this layer because the surface later looks it up with its own
    // findObject, where a relative path would start from another object. An empty list stays
    // empty, which openPointPopup takes as having no popup to offer.
    record()->filterModeValueList = list.isEmpty() ? CString() : expandPath(list);
    return nullptr;
}

CError* CControlSurfaceLayer::initChilds() {
    if (CError* e = CObject::initChilds()) return MQD_ANNOTATE(e, fullName());
    // Runs after the base call because, without a point count, the points are read from the child
    // objects.
    if (CError* e = rebuildPoints()) return MQD_ANNOTATE(e, fullName());
    return nullptr;
}

// --- Points -------------------------------------------------------------------------------------------

CError* CControlSurfaceLayer::rebuildPoints() {
    // Before init there is nowhere to put points. Template values set that early are only stored,
    // and the build in initChilds picks them up.
    if (surface == nullptr || layerIndex < 0) return nullptr;
    int32_t n = getAttributeInt(CString("point-count"));
    // Any count other than 0 wins over the children. A negative count therefore gives an empty
    // list without looking at them, and only 0 counts the point children instead.
    const bool countMode = n != 0;
    if (!countMode) {
        n = 0;
        for (int32_t i = 0; i < childCount(); i++)
            if (child(i)->tag() == kPointTag) n++;
    }
    // Spreads n points from 0 to 1 with both ends included: three points get a step of 0.5 and
    // land on 0, 0.5 and 1. A single point stays at 0.5, which also avoids dividing by n - 1 = 0.
    double step = 0.0, position = 0.5;
    if (n >= 2) {
        step = 1.0 / double(n - 1);
        position = 0.0;
    }
    // Only one axis gets the spread position: x for a vertical layer, y otherwise. The other axis
    // starts at 0, as do both when the layer is not balanced. The lambdas capture by reference, so
    // each call sees the position of the point being built.
    auto defaultX = [&] { return isVertical && isBalanced ? position : 0.0; };
    auto defaultY = [&] { return isBalanced && !isVertical ? position : 0.0; };
    CControlSurfacePointArray points;
    if (countMode) {
        for (int32_t i = 0; i < n; i++) {
            CControlSurfacePoint* p = points.append(CControlSurfacePoint());
            p->labelBase = defaultPoint.labelBase;
            p->color = defaultPoint.color;
            p->kind = defaultPoint.kind;
            p->fixedX = defaultPoint.fixedX;
            p->fixedY = defaultPoint.fixedY;
            p->x = defaultX();
            p->y = defaultY();
            position += step;
        }
    } else {
        for (int32_t i = 0; i < childCount(); i++) {
            CObject* c = child(i);
            if (c->tag() != kPointTag) continue;
            CControlSurfacePoint* p = points.append(CControlSurfacePoint());
            const int32_t color = c->getAttributeInt(CString("color"));
            // -1 is read as a child without a colour of its own, which then takes the layer's.
            p->color = color == -1 ? defaultPoint.color : color;
            // The text is tested first because a plain bool read can't tell a missing attribute
            // from an explicit false, and only a missing one may take the layer's default.
            const CString& fixedX = c->getAttributeString(CString("is-fixed-x"));
            p->fixedX = fixedX.isEmpty() ? defaultPoint.fixedX : c->getAttributeBool(CString("is-fixed-x"));
            const CString& fixedY = c->getAttributeString(CString("is-fixed-y"));
            p->fixedY = fixedY.isEmpty() ? defaultPoint.fixedY : c->getAttributeBool(CString("is-fixed-y"));
            p->kind = kindOf(c->getAttributeString(CString("kind")), defaultPoint.kind);
            p->x = c->getAttributeString(CString("x")).isEmpty() ? defaultX()
                                                                 : c->getAttributeDouble(CString("x"));
            p->y = c->getAttributeString(CString("y")).isEmpty() ? defaultY()
                                                                 : c->getAttributeDouble(CString("y"));
            // Advances even when the child gave its own x and y, so a default position depends on
            // the child's rank: the third of five points gets 0.5 whatever the others set.
            position += step;
        }
    }
    // The template goes into the record before the count is set, so the record already holds the
    // current defaults when setPointCount runs. The list follows last, once the layer has the
    // matching number of points.
    record()->pointTemplate = defaultPoint;
    if (CError* e = surface->setPointCount(layerIndex, points.count())) return MQD_ANNOTATE(e, fullName());
    surface->setLayerPoints(layerIndex, points);
    return nullptr;
}

// The comparison saves a full rebuild when an attribute is set again to the value it has. The
// field is written first because rebuildPoints reads the template from the members, not from an
// argument.
template <typename T> CError* CControlSurfaceLayer::rebuildOnChange(T& field, T value) {
    if (field == value) return nullptr;
    field = value;
    return rebuildPoints();
}

// Both failures leave `out` null and return an error, and the handlers return at once on it, so a
// bad path keeps the link the surface already had. The message carries the path as written and as
// expanded.
template <typename T>
CError* CControlSurfaceLayer::findLinked(CAttrValue& value, const char* attribute, T*& out) {
    out = nullptr;
    const CString path = value.asString();
    if (path.isEmpty()) return nullptr;
    CObject* found = findObject(path);
    if (found == nullptr)
        return MQD_ERROR(
            fullName(),
            "@mqdstr_CView_findObjectByAttr_FindError Name attribute '%1' refers to a non-existent "
            "object '%2' ('%3')",
            CString(attribute), path, expandPath(path));
    out = dynamic_cast<T*>(found);
    if (out == nullptr)
        return MQD_ERROR(fullName(),
                         "@mqdstr_CView_findObjectByAttr_CastError Name attribute '%1' refers to object '%2' "
                         "('%3') of incompatible type.",
                         CString(attribute), path, expandPath(path));
    return nullptr;
}

// --- Attribute handlers ------------------------------------------------------------------------------------

CError* CControlSurfaceLayer::attrBasePointNum(CAttrValue& value) {
    // Keeps the character code of the first character only; getPointLabel adds the point's index
    // to it, so "A" (65) labels point 2 as "C". Empty text leaves the present base alone.
    const CString text = value.asString();
    if (text.isEmpty()) return nullptr;
    return rebuildOnChange(defaultPoint.labelBase, int32_t(text.charAt(0)));
}

CError* CControlSurfaceLayer::attrColor(CAttrValue& value) {
    return rebuildOnChange(defaultPoint.color, readInt(value));
}

CError* CControlSurfaceLayer::attrColorSwatch(CAttrValue& value) {
    CColorSwatch* swatch = nullptr;
    // The lookup comes before the surface test, so a wrong path is reported even while no surface
    // is bound.
    if (CError* e = findLinked(value, "color-swatch", swatch)) return e;
    if (surface != nullptr) surface->setLayerColorSwatch(layerIndex, swatch);
    return nullptr;
}

CError* CControlSurfaceLayer::attrFreeformDrawingDistanceThreshold(CAttrValue& value) {
    if (surface != nullptr) surface->setLayerFreeformDistanceThreshold(layerIndex, readDouble(value));
    return nullptr;
}

CError* CControlSurfaceLayer::attrFreeformDrawingPointCount(CAttrValue& value) {
    if (surface != nullptr) surface->setLayerFreeformPointCount(layerIndex, readInt(value));
    return nullptr;
}

CError* CControlSurfaceLayer::attrIsBalanced(CAttrValue& value) {
    return rebuildOnChange(isBalanced, readBool(value));
}

CError* CControlSurfaceLayer::attrIsDragSegments(CAttrValue& value) {
    if (surface != nullptr) surface->setLayerDragSegments(layerIndex, readBool(value));
    return nullptr;
}

CError* CControlSurfaceLayer::attrIsEditable(CAttrValue& value) {
    if (surface != nullptr) surface->setLayerEditable(layerIndex, readBool(value));
    return nullptr;
}

CError* CControlSurfaceLayer::attrIsFixedX(CAttrValue& value) {
    return rebuildOnChange(defaultPoint.fixedX, readBool(value));
}

CError* CControlSurfaceLayer::attrIsFixedY(CAttrValue& value) {
    return rebuildOnChange(defaultPoint.fixedY, readBool(value));
}

CError* CControlSurfaceLayer::attrIsSorted(CAttrValue& value) {
    if (surface != nullptr) surface->setLayerSorted(layerIndex, readBool(value));
    return nullptr;
}

CError* CControlSurfaceLayer::attrIsVertical(CAttrValue& value) {
    // Kept in the layer as well as forwarded, because rebuildPoints chooses the spread axis from
    // it.
    isVertical = readBool(value);
    if (surface != nullptr) surface->setLayerVertical(layerIndex, isVertical);
    return nullptr;
}

CError* CControlSurfaceLayer::attrIsHidden(CAttrValue& value) {
    // The surface stores visibility, so the flag is inverted on the way.
    if (surface != nullptr) surface->setLayerVisible(layerIndex, !readBool(value));
    return nullptr;
}

CError* CControlSurfaceLayer::attrLinkedLayer(CAttrValue& value) {
    // Passed on as text, with no lookup here, so a name that matches nothing raises no error at
    // this point.
    if (surface != nullptr) surface->setLayerLinkedLayer(layerIndex, value.asString());
    return nullptr;
}

CError* CControlSurfaceLayer::attrKind(CAttrValue& value) {
    // Unknown text falls back to the current kind, which rebuildOnChange then sees as unchanged,
    // so no rebuild follows.
    return rebuildOnChange(defaultPoint.kind, kindOf(value.asString(), defaultPoint.kind));
}

CError* CControlSurfaceLayer::attrMinDistance(CAttrValue& value) {
    if (CControlSurfaceData* r = record()) r->minDistance = readDouble(value);
    return nullptr;
}

CError* CControlSurfaceLayer::attrMinMaxX(CAttrValue& value) {
    CMinMax* range = nullptr;
    if (CError* e = findLinked(value, "min-max-x", range)) return e;
    if (surface != nullptr) surface->setLayerMinMaxX(layerIndex, range);
    return nullptr;
}

CError* CControlSurfaceLayer::attrMinMaxY(CAttrValue& value) {
    CMinMax* range = nullptr;
    if (CError* e = findLinked(value, "min-max-y", range)) return e;
    if (surface != nullptr) surface->setLayerMinMaxY(layerIndex, range);
    return nullptr;
}

CError* CControlSurfaceLayer::attrMinMaxYAlt(CAttrValue& value) {
    CMinMax* range = nullptr;
    if (CError* e = findLinked(value, "min-max-y-alt", range)) return e;
    // Written straight into the record; exportReadoutY reads it for the value on the second y
    // scale.
    if (CControlSurfaceData* r = record()) r->minMaxYAlt = range;
    return nullptr;
}

// --- UI parameters
// -------------------------------------------------------------------------------------------

void CControlSurfaceLayer::onRegisterUIParam(CUIParam* param) {
    CControlSurfaceData* r = record();
    // A parameter reported before the record exists is dropped, not queued.
    if (r == nullptr || param == nullptr) return;
    const CString& n = param->name();
    const struct {
        const char* name;
        CUIParam* CControlSurfaceData::*slot;
    } slots[] = {
        {"ui-param-count", &CControlSurfaceData::uiParamCount},
        {"ui-param-xy", &CControlSurfaceData::uiParamXY},
        {"ui-param-x", &CControlSurfaceData::uiParamX},
        {"ui-param-y", &CControlSurfaceData::uiParamY},
        {"ui-param-bw", &CControlSurfaceData::uiParamBW},
        {"ui-param-dyn", &CControlSurfaceData::uiParamDyn},
        {"ui-param-filter-mode", &CControlSurfaceData::uiParamFilterMode},
        {"ui-param-prev-filter-mode", &CControlSurfaceData::uiParamPrevFilterMode},
        {"ui-param-sel", &CControlSurfaceData::uiParamSel},
        {"ui-param-reset", &CControlSurfaceData::uiParamReset},
        {"ui-param-freeform-drawing", &CControlSurfaceData::uiParamFreeformDrawing},
        {"ui-param-hide-points", &CControlSurfaceData::uiParamHidePoints},
    };
    // The first matching name wins and a later parameter of the same name replaces the earlier
    // one. Names outside the table are ignored without an error.
    for (const auto& s : slots) {
        if (!(n == s.name)) continue;
        r->*s.slot = param;
        // The layer keeps its own pointer to the count parameter so that onUIParamChanged can
        // recognise it by address.
        if (s.slot == &CControlSurfaceData::uiParamCount) countParam = param;
        return;
    }
}

void CControlSurfaceLayer::onUIParamActive(CUIParam* param) {
    if (surface != nullptr) surface->onLayerParamActive(layerIndex, param);
}

void CControlSurfaceLayer::onUIParamInactive(CUIParam* param) {
    if (surface != nullptr) surface->onLayerParamInactive(layerIndex, param);
}

CError* CControlSurfaceLayer::onUIParamChanged(CUIParam* param, int32_t first, int32_t count) {
    if (surface == nullptr) return nullptr;
    // The count is applied and the points rebuilt before the report is forwarded, so the surface
    // handles it with the new points in place. A count of 0 switches back to the point children.
    if (param != nullptr && param == countParam) {
        if (CError* e = setAttributeDouble(CString("point-count"), param->getValue(0)[0], true))
            return MQD_ANNOTATE(e, fullName());
        if (CError* e = rebuildPoints()) return MQD_ANNOTATE(e, fullName());
    }
    if (CError* e = surface->onLayerParamChanged(layerIndex, param, first, count))
        return MQD_ANNOTATE(e, fullName());
    return nullptr;
}

} // namespace mqd
