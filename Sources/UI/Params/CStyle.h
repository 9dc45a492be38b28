// CStyle (tag "ui:style", the object "ui.style"): turns the four global look switches
// ("ui-flat-panels", "ui-textures", "ui-spotlight", "ui-shadows", each linked to its record in the
// global application data) into the derived look attributes held on itself, which views link
// their own attributes to: the buttons' image set, hidden shadows and global light, opacities of
// overlays and shadows, panel colours and the spread of title frames. Every change of a switch
// derives them all again and asks every open window of the editor for a redraw.
#pragma once

#include "Core/CObject.h"
#include "Core/CTarget.h"

namespace mqd {

class CWindowSharedData;

class CStyle : public CObject {
public:
    static constexpr const char* kTag = "ui:style";

    static CObject* create(CObjectClassRecord* record);
    static void initClass(CObjectClassRecord* record);

    CError* init() override;
    virtual CError* attrUiFlatPanels(CAttrValue& value);
    virtual CError* attrUiShadows(CAttrValue& value);
    virtual CError* attrUiSpotlight(CAttrValue& value);
    virtual CError* attrUiTextures(CAttrValue& value);

    // Derives the look attributes from the switches and asks the open windows for a redraw.
    CError* applyStyle();

private:
    CTarget<CWindowSharedData*> m_sharedData;
};

} // namespace mqd
