// CGroupLabel ("ui:group-label"): the caption of a group of controls. It follows the value list of
// routing labels named by "audio-routing-labels" and shows its items joined with ", " as its
// title, or "No active channels" when they give no text; a caption wider than the label slides
// under the pointer (CTextViewAutoScroll).
#pragma once

#include "Core/CTarget.h"
#include "UI/Text/CTextViewAutoScroll.h"

namespace mqd {

class CValueList;

class CGroupLabel : public CTextViewAutoScroll {
public:
    static constexpr const char* kTag = "ui:group-label";

    static CObject* create(CObjectClassRecord* record);
    // CTextView::initClass, then "auto-scroll-timer" and "audio-routing-change".
    static void initClass(CObjectClassRecord* record);

    CError* initChilds() override;
    // Sets the title from the routing labels.
    virtual CError* onAudioRoutingChange();

    CTargetListened<CValueList*> routingLabels;
};

} // namespace mqd
