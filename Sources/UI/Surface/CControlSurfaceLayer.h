// CControlSurfaceLayer ("ui:control-surface-layer"): one layer of editable points of its parent
// CControlSurface. At init it makes its record in the surface (addLayer) and from then on forwards
// its attributes and the reports of its UI parameters there. Its points are built from
// "point-count" (spread evenly over the axis when "is-balanced") or from its "ui:cs-point"
// children ("x", "y", "color", "kind", "is-fixed-x", "is-fixed-y"); the surface keeps the present
// position of every existing point on the axes the new point is not fixed in.
//
// UI parameter children are bound by name ("ui-param-count", "ui-param-xy", "ui-param-x",
// "ui-param-y", "ui-param-bw", "ui-param-dyn", "ui-param-filter-mode", "ui-param-prev-filter-mode",
// "ui-param-sel", "ui-param-reset", "ui-param-freeform-drawing", "ui-param-hide-points").
#pragma once

#include "Core/CObject.h"
#include "UI/Params/CUIParamUpdateHandler.h"
#include "UI/Surface/CControlSurfaceBase.h"

namespace mqd {

class CControlSurface;

class CControlSurfaceLayer : public CObject, public CUIParamUpdateHandler {
public:
    using CObject::operator new;
    using CObject::operator delete;
    static constexpr const char* kTag = "ui:control-surface-layer";
    static constexpr const char* kPointTag = "ui:cs-point";

    static CObject* create(CObjectClassRecord* record);
    static void initClass(CObjectClassRecord* record);

    CError* init() override;
    CError* initChilds() override;

    // --- Attribute handlers, in slot order -----------------------------------------------------------
    virtual CError* attrBasePointNum(CAttrValue& value);
    virtual CError* attrColor(CAttrValue& value);
    virtual CError* attrColorSwatch(CAttrValue& value);
    virtual CError* attrFreeformDrawingDistanceThreshold(CAttrValue& value);
    virtual CError* attrFreeformDrawingPointCount(CAttrValue& value);
    virtual CError* attrIsBalanced(CAttrValue& value);
    virtual CError* attrIsDragSegments(CAttrValue& value);
    virtual CError* attrIsEditable(CAttrValue& value);
    virtual CError* attrIsFixedX(CAttrValue& value);
    virtual CError* attrIsFixedY(CAttrValue& value);
    virtual CError* attrIsSorted(CAttrValue& value);
    virtual CError* attrIsVertical(CAttrValue& value);
    virtual CError* attrIsHidden(CAttrValue& value);
    virtual CError* attrLinkedLayer(CAttrValue& value);
    virtual CError* attrKind(CAttrValue& value);
    virtual CError* attrMinDistance(CAttrValue& value);
    virtual CError* attrMinMaxX(CAttrValue& value);
    virtual CError* attrMinMaxY(CAttrValue& value);
    virtual CError* attrMinMaxYAlt(CAttrValue& value);

    // --- UI parameter reports ------------------------------------------------------------------------
    void onRegisterUIParam(CUIParam* param) override;
    void onUIParamActive(CUIParam* param) override;
    void onUIParamInactive(CUIParam* param) override;
    CError* onUIParamChanged(CUIParam* param, int32_t first, int32_t count) override;

    // Builds the layer's points from "point-count" or the "ui:cs-point" children and hands them to
    // the surface.
    CError* rebuildPoints();

    CControlSurfacePoint defaultPoint;
    CControlSurface* surface = nullptr;
    bool isBalanced = false;
    bool isVertical = false;
    int32_t layerIndex = -1;
    CUIParam* countParam = nullptr;

private:
    CControlSurfaceData* record() const;
    // Stores a changed value and rebuilds the points; an unchanged value does nothing.
    template <typename T> CError* rebuildOnChange(T& field, T value);
    // An object-path attribute: empty clears the link; else the object must be of class T.
    template <typename T> CError* findLinked(CAttrValue& value, const char* attribute, T*& out);
};

} // namespace mqd
