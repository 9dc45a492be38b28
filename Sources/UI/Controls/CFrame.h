// CFrame ("ui:frame", "ui:shadow"): a view painted as a nine-patch. The eight border cells show the
// eight images of the view's image set (numbered from the start of its current range: 6 top-left,
// 3 top, 7 top-right, 1 left, 2 right, 4 bottom-left, 0 bottom, 5 bottom-right) and the centre is
// filled with the body colour, the colour and shade of the first layer of image 5. Without
// borders ("has-borders" false or absent) the whole view is one fill of the body colour.
//
// Attributes, read once by init: "has-borders", "is-fixed-frame" (cells laid out over the clip
// rectangle instead of the total one, so the borders follow the visible part of a scrolled view),
// "is-ignore-color-opacity" (border images fully opaque). The cell layout is recomputed lazily,
// before the first paint after an area update. Panels, window backgrounds, title bars and button
// faces are frames; a shadow is a frame with a shadow image set laid over a control.
//
// Editor thread only.
#pragma once

#include <cstdint>

#include "UI/Views/CView.h"

namespace mqd {

class CFrame : public CView {
public:
    static constexpr const char* kTag = "ui:frame";
    static constexpr const char* kShadowTag = "ui:shadow";

    static CObject* create(CObjectClassRecord* record);

    CError* init() override;
    void paint() override;
    bool prepareContent(int32_t frame) override;
    // Recomputes the nine cell rectangles from the area.
    virtual void rebuildCells();
    // Recomputes where the eight border images stand in their cells.
    virtual void alignCellImages();
    CError* handleViewAreaUpdate(const CAreaRect& total, const CAreaRect& clip) override;
    // Another image set or range brings other cell sizes: the cells are laid out again before
    // the next paint (the look switches change a button's image set while it is shown).
    CError* attrImageSet(CAttrValue& value) override;
    CError* attrImageSetRange(CAttrValue& value) override;

    // Cell index of column c and row r (both 0..2 from the left and the top).
    static int32_t cellIndex(int32_t column, int32_t row) { return column * 3 + row; }
    // The image number (from the start of the range) that a border cell shows; -1 for the centre.
    static int32_t cellImage(int32_t column, int32_t row);

    bool hasBorders = true;
    bool isFixedFrame = false;
    bool isOpaqueBorders = false;
    int32_t cellSlots[9] = {-1, -1, -1, -1, -1, -1, -1, -1, -1};
    int32_t cellImageX[9] = {};
    int32_t cellImageY[9] = {};
    bool isDrawable = false;
    bool needsRebuild = true;

private:
    // The body colour and shade (image 5's first layer); false without one.
    bool bodyColor(const CColor*& color, int32_t& shade);
};

} // namespace mqd
