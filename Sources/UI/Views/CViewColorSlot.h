// CViewColorSlot ("ui:view-color-slot"): a child of a view that names one slot of the view's
// colour table: "slot-index" (not negative) and "color". Read once, when it initialises.
#pragma once

#include "Core/CObject.h"

namespace mqd {

class CView;

class CViewColorSlot : public CObject {
public:
    static constexpr const char* kTag = "ui:view-color-slot";

    static CObject* create(CObjectClassRecord* record);

    CError* init() override;

    CView* ownerView = nullptr;
};

} // namespace mqd
