// CKnobLabels ("ui:knob-labels"): the scale numbers that fade in around a knob while the pointer
// is over it. A picture (the label background) that owns one text-view label per item of its
// value list ".scale", each made from the run-time template "knob-labels-label-tag" and placed on
// an arc around the view's centre: the first item 36 degrees below the left horizontal, over the
// top, the last 36 degrees below the right horizontal (0.7 of a turn), a single item straight
// above. Labels are 16 x 12 on a radius of 38, in pixels at UI scale 1. Every "values-changed" of
// the list rebuilds the labels; every area change moves them. The knob shows and hides the whole
// view with its view state "show". The view itself paints nothing: its image range ("LabelBG", a
// nine-patch) is no single picture, and drawing its first piece left a dot at the view's corner.
//
// Editor thread only.
#pragma once

#include <cstdint>

#include "Core/CTarget.h"
#include "Core/CValueList.h"
#include "UI/Controls/CPicture.h"

namespace mqd {

class CTextView;

class CKnobLabels : public CPicture {
public:
    static constexpr const char* kTag = "ui:knob-labels";

    static CObject* create(CObjectClassRecord* record);
    static void initClass(CObjectClassRecord* record);
    ~CKnobLabels() override;

    CError* initChilds() override;
    virtual CError* onScaleValuesChange();
    CError* handleViewAreaUpdate(const CAreaRect& total, const CAreaRect& clip) override;
    void paint() override;

    // Angle (radians, y down) of label i of n: (0.15 + 0.7 t) x 2 pi - pi / 2.
    static double labelAngle(int32_t index, int32_t count, int32_t itemCount);

    CArray<CTextView*, 4> labels;
    double labelRadius = 0.0;
    double labelWidth = 0.0;
    double labelHeight = 0.0;
    CTargetListened<CValueList*> scale;
};

} // namespace mqd
