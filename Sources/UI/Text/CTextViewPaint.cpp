// The text view's painting, its draw slots, and its part in the layout pass: the wrapper follows
// the area, the view grows with its text, publishes compact sizes and scroll ratios, and serves
// the edit-box and virtual-keyboard requests.
#include <algorithm>
#include <cmath>

#include "Core/CError.h"
#include "Gfx/CImage.h"
#include "Gfx/CImageLayer.h"
#include "Gfx/CPalette.h"
#include "UI/Layout/CViewArea.h"
#include "UI/Text/CTextView.h"
#include "UI/Views/CViewColors.h"
#include "UI/Views/UIClock.h"

namespace mqd {

namespace {

// This tolerance is absolute. It equals the spacing of doubles just above 1.0, so from 2.0 upward
// two doubles that are not identical count as different, while near zero tiny remainders are
// ignored.
constexpr double kSame = 2.220446049250313e-16; // 2^-52

// Layout code uses this to act on real changes only. A NaN on either side makes the comparison
// false, so it counts as no difference.
bool differs(double a, double b) {
    return std::fabs(a - b) > kSame;
}

} // namespace

// --- painting -----------------------------------------------------------------------------------------

CString CTextView::layerColorSuffix(const CImageLayer& layer) {
    // The suffix picks a palette entry per layer: paint() appends it to the image name, so slot 2
    // of an image looks up its name followed by "[2]". Slot 0 adds nothing and uses the plain
    // name.
    if (layer.colorSlot == 0) return CString();
    CString suffix("[");
    suffix.append(CString::fromInt(layer.colorSlot));
    suffix.appendChar(']');
    return suffix;
}

// Paints back to front: the fills for selection and hover, then the lines crossing the painted
// rectangle, then the inverted selection and caret. The slot rectangles come from
// updateDrawSlots(), so that must have run for the current layout. Colours are resolved before
// pointers to them are taken.
void CTextView::paint() {
    if (wrapper == nullptr || area == nullptr || colors == nullptr) return;
    colors->resolve();
    const CColor* fallback = colors->fallbackColor();
    const CAreaRect& total = area->totalRect;

    // The test compares pointers, not colour values: a slot is filled only when the lookup yields
    // something other than the fallback colour. No selection or a disabled view skips the fill.
    if (wrapper->selectedParagraph >= 0 && !isDisabledInTree()) {
        const CColor* c = getColor(kColorSelect);
        if (c != fallback) fillDrawSlot(selectDrawSlot, *c, 255);
    }
    if (const CColor* c = getColor(kColorHover); c != fallback) fillDrawSlot(hoverDrawSlot, *c, 255);

    // The painted rectangle in window pixels, and its top and bottom in text coordinates.
    const double left = paintSectorRect.x + paintClip.x;
    // Horizontal limits stay in window pixels, whereas the vertical ones lose total.y because
    // lineMap is keyed by line tops within the text. With a sector y of 100, a clip y of 20 and
    // total.y of -300, top is 420.
    const double right = left + paintClip.width;
    const double top = paintSectorRect.y + paintClip.y - total.y;
    const double bottom = top + paintClip.height;
    // The layout is brought up to date before lineMap is searched, since the line pointers read
    // below come from it.
    wrapper->updateLayout();
    const CPalette* palette = colors->rootColors != nullptr ? colors->rootColors->palette : colors->palette;

    // The lines from the last one starting at or above the top, in the order of their tops.
    auto* node = wrapper->lineMap.lowerBound(top);
    // The bound found may start below the top, which would miss a line cut by the upper edge. With
    // line tops 0, 20 and 40 and a top of 25, the search gives 40 and this steps back to 20. If
    // all lines start above the top, the last one is taken.
    if (node == nullptr || node->key > top) {
        auto* before = node != nullptr ? wrapper->lineMap.prev(node) : wrapper->lineMap.lastEntry();
        if (before != nullptr) node = before;
    }
    for (; node != nullptr && node->key < bottom; node = wrapper->lineMap.next(node)) {
        const CTextLine* line = node->value;
        const CTextParagraph& paragraph = wrapper->getParagraph(line->paragraph);
        const double opacity = paragraph.isDisabled ? disabledParagraphOpacity : 1.0;
        // The open edit box shows this paragraph's text, so drawing it here as well would double
        // it. Outside editing, editedParagraph is -1.
        if (line->paragraph == editedParagraph) continue;
        const bool selected = line->paragraph == wrapper->selectedParagraph;
        double penX = textOffsetX + line->x + total.x;
        // total.y is rounded before the line's own offset is added, so scrolling by fractions of a
        // pixel moves the lines together instead of changing the gaps between them.
        const double baseY = roundNearest(total.y) + line->y;
        for (int32_t r = 0; r < line->runs.count(); r++) {
            const CTextRun& run = line->runs[r];
            // Runs go left to right, so once the pen is past the right edge the rest of the line
            // is out of sight.
            if (penX > right) break;
            // From this run on the dots stand in for the text, so the loop ends and no later run
            // is drawn.
            if (r == line->ellipsisRun) {
                paintEllipsis(*line, penX, baseY, selected, opacity);
                break;
            }
            // A run reaches as far as its advance, or its image when that is wider (the rule has
            // no advance but spans the view).
            const CImageLayer* first = run.image != nullptr ? run.image->layers.valueAt(0, nullptr) : nullptr;
            const double reach =
                std::max(run.advance, first != nullptr ? double(first->box.imageWidth) : 0.0);
            // A run wholly left of the painted rectangle is not drawn, but the pen still advances
            // below, or the runs after it would shift.
            if (penX + reach >= left && run.image != nullptr) {
                const int32_t px = int32_t(roundNearest(penX));
                const int32_t py = int32_t(roundNearest(baseY + line->shiftY + run.offsetY));
                for (const CImageLayer* layer : run.image->layers) {
                    if (layer == nullptr) continue;
                    const CColor* c = nullptr;
                    // Colour is chosen in this order: the select colour for glyphs of the selected
                    // paragraph, then a palette colour for a run with an image name, then the text
                    // colour offset by the run's colour index. Named images that are not glyphs
                    // thus keep their own colours when selected.
                    if (selected && run.isGlyph) {
                        c = getColor(kColorSelectText);
                    } else if (const CString* name =
                                   paragraph.imageNames.valueAt(run.imageNameIndex, nullptr)) {
                        CString colorName(*name);
                        colorName.append(layerColorSuffix(*layer));
                        c = palette != nullptr ? palette->findColor(colorName, 0.0) : fallback;
                    } else {
                        c = getColor(kColorText + run.colorIndex);
                    }
                    drawImageLayer(*layer, px, py, textDrawSlot, *c, opacity, true, false);
                }
            }
            // extraSpace widens just the spaces of a line, so words move apart while the letters
            // within them keep their spacing.
            penX += run.advance + (run.isSpace ? line->extraSpace : 0.0);
        }
        // An item that opens a sub-list: the arrow at the right, on every line of the item.
        if (subListArrow != nullptr && subListKeyOf(line->paragraph) != -1)
            if (const CImageLayer* arrow = subListArrow->layers.valueAt(0, nullptr)) {
                // The arrow sits flush with the view's right edge and is centred in the line's
                // height: a 10 pixel arrow in a 30 pixel line starts 10 pixels below the line's
                // shifted top.
                const double x = total.x + total.width - arrow->box.imageWidth;
                const double y =
                    line->y + line->shiftY + (line->height - arrow->box.imageHeight) * 0.5 + total.y;
                drawImageLayer(*arrow, int32_t(roundNearest(x)), int32_t(roundNearest(y)), textDrawSlot,
                               *getColor(kColorHover), 1.0, true, false);
            }
    }
    // Inversion acts on what is already painted, so it has to come after the text.
    if (hasSelectionOrCaret) {
        for (int32_t slot : selectionDrawSlots)
            invertDrawSlot(slot);
        invertDrawSlot(caretDrawSlot);
    }
}

// Draws three copies of the line's dot image from the pen position, with all layers of a dot at
// the same place. A line without a dot image, or whose first layer is null, draws nothing.
void CTextView::paintEllipsis(const CTextLine& line, double penX, double baseY, bool selected,
                              double opacity) {
    const CImageLayer* dot =
        line.ellipsisDot != nullptr ? line.ellipsisDot->layers.valueAt(0, nullptr) : nullptr;
    if (dot == nullptr) return;
    const CColor* c = getColor(selected ? kColorSelectText : kColorText);
    const int32_t py = int32_t(roundNearest(baseY + line.shiftY + wrapper->ascent));
    for (int i = 0; i < 3; i++) {
        for (const CImageLayer* layer : line.ellipsisDot->layers)
            if (layer != nullptr)
                drawImageLayer(*layer, int32_t(roundNearest(penX)), py, textDrawSlot, *c, opacity, true,
                               false);
        // The unrounded pen is advanced and rounding is done per dot, so errors do not add up:
        // from 10 with an advance of 3.4, the dots land at 10, 13 and 17.
        penX += dot->box.advance;
    }
}

// Sideways scrolling after the caret applies to editable, unwrapped text.
bool CTextView::followsCaret() const {
    return wrapper != nullptr && !wrapper->isReadOnly && !isTextWrapped;
}

// Moves textOffsetX by the least amount that brings the caret between the borders. For a text room
// from 4 to 98, an offset of 0 and a caret at 150, the offset becomes -52; moving the caret back
// to 30 then makes it -26.
void CTextView::keepCaretInView() {
    if (!followsCaret()) return;
    double offset = 0.0;
    const CTextLine* line =
        wrapper->caret.lineTop >= 0.0 ? wrapper->findLineAt(wrapper->caret.lineTop, true) : nullptr;
    // The room the text is shown in, less the caret bar's width at the right.
    const double left = wrapper->leftBorder, right = wrapper->viewWidth - wrapper->rightBorder - 2.0;
    // A line that fits gets offset 0. The width test also guarantees that the lower limit given to
    // std::clamp is below the upper one, which std::clamp requires.
    if (line != nullptr && line->width > right - left) {
        offset = textOffsetX;
        const double caretX = wrapper->caret.x;
        if (caretX + offset < left) offset = left - caretX;
        if (caretX + offset > right) offset = right - caretX;
        // The limits keep the line's end from moving left of the right edge and its start from
        // moving right of the left edge, so no empty gap opens at either side.
        offset = std::clamp(offset, right - (line->x + line->width), left - line->x);
    }
    if (!differs(offset, textOffsetX)) return;
    textOffsetX = offset;
    invalidate();
}

// Recomputes the rectangles that paint() fills or inverts, in text coordinates. The wrapper's
// layout and the caret offset are settled first, because the rows, selection and caret are placed
// from them.
void CTextView::updateDrawSlots() {
    if (wrapper == nullptr || area == nullptr) return;
    wrapper->updateLayout();
    keepCaretInView();
    const double shift = caretScrollX();
    const int32_t hover = wrapper->normalizedHover();
    const double width = area->totalRect.width;
    auto row = [&](int32_t slot, int32_t paragraph) {
        const CTextParagraph& p = wrapper->getParagraph(paragraph);
        setDrawSlotRect(slot, 0.0, p.top, width, p.height);
    };
    // A paragraph both hovered and selected shows as selected: the hover slot gets an empty
    // rectangle, which also removes the one left from before.
    if (hover != wrapper->selectedParagraph)
        row(hoverDrawSlot, hover);
    else
        setDrawSlotRect(hoverDrawSlot, 0.0, 0.0, 0.0, 0.0);
    row(selectDrawSlot, wrapper->selectedParagraph);
    bool marks = false;
    for (int32_t i = 0; i < 3; i++) {
        const CTextRect& r = wrapper->selectionRects[i];
        setDrawSlotRect(selectionDrawSlots[i], r.x + shift, r.y, r.width, r.height);
        // A rectangle thinner or lower than 1e-5 counts as empty, so unused selection parts do not
        // make paint() invert anything.
        marks = marks || (r.width >= 1e-5 && r.height >= 1e-5);
    }
    const CTextLine* line = wrapper->isCaretVisible && wrapper->caret.lineTop >= 0.0
                                ? wrapper->findLineAt(wrapper->caret.lineTop, true)
                                : nullptr;
    if (line != nullptr) {
        // The caret bar is 2 pixels wide, the same room that keepCaretInView() leaves at the right
        // and publishCompactWidth() adds for editable text.
        setDrawSlotRect(caretDrawSlot, wrapper->caret.x + shift, line->y, 2.0, line->height);
        marks = marks || line->height >= 1e-5;
    } else {
        setDrawSlotRect(caretDrawSlot, 0.0, 0.0, 0.0, 0.0);
    }
    if (marks) hasSelectionOrCaret = true;
}

CError* CTextView::onMouseExit() {
    if (CError* e = unsetStates(CString("hover"), false)) return MQD_ANNOTATE(e, fullName());
    if (CError* e = runCommand(CString("mouse-exit"), nullptr)) return MQD_ANNOTATE(e, fullName());
    wrapper->trackPointer(-1.0, -1.0, false);
    return nullptr;
}

// Unlike onMouseExit(), this tells just the wrapper; the hover state stays set and no mouse-exit
// command runs.
CError* CTextView::onMouseTopExit() {
    wrapper->trackPointer(-1.0, -1.0, false);
    return nullptr;
}

// --- layout -------------------------------------------------------------------------------------------

CError* CTextView::handleViewAreaUpdate(const CAreaRect& total, const CAreaRect& clip) {
    // The base class handles the update first. The rest runs in dependency order: borders, text
    // height, view size, scroll ratios, draw slots, and finally the requests that need finished
    // positions.
    if (CError* e = CView::handleViewAreaUpdate(total, clip)) return MQD_ANNOTATE(e, fullName());
    if (wrapper == nullptr || area == nullptr) return nullptr;
    const double left = area->value(kSlotInnerLeft), right = area->value(kSlotInnerRight);
    const double top = area->value(kSlotInnerTop), bottom = area->value(kSlotInnerBottom);
    // Wrapping is thrown away only when a border has changed, as this runs on each area update.
    if (differs(left, wrapper->leftBorder) || differs(right, wrapper->rightBorder) ||
        differs(top, wrapper->topBorder) || differs(bottom, wrapper->bottomBorder)) {
        wrapper->leftBorder = left;
        wrapper->rightBorder = right;
        wrapper->topBorder = top;
        wrapper->bottomBorder = bottom;
        wrapper->invalidateWrapping();
    }
    double width = 0.0, height = 0.0;
    wrapper->getContentSize(width, height);
    // Growing with the text is on when maxTextHeight exceeds 1. The height last handled is
    // remembered, so an unchanged text does not ask for another layout pass each time.
    if (maxTextHeight > 1.0 && differs(height, lastTextHeight)) {
        lastTextHeight = height;
        const double q = height / layoutUIScale();
        // Pixels become layout units, and text up to 8 units over the limit is still shown whole.
        // A height of 200 at scale 2 gives 100: with a limit of 95 the view gets 100.3, with a
        // limit of 80 it gets 80.
        if (CError* e = setAttributeDouble(CString("height"),
                                           q < maxTextHeight + 8.0 ? q + 0.3 : maxTextHeight, true))
            return MQD_ANNOTATE(e, fullName());
        area->requestLayout();
    }
    if (differs(total.width, wrapper->viewWidth)) {
        wrapper->setWidth(total.width);
        area->requestLayout();
        // A title with a short form is fitted to the new width.
        if (!hasFocus && !shortFormOf(fullTitle).isEmpty())
            if (CError* e = showTitle()) return MQD_ANNOTATE(e, fullName());
    }
    if (differs(total.height, wrapper->viewHeight)) {
        wrapper->setHeight(total.height);
        area->requestLayout();
    }
    // A view that grew or shrank shows another part of its text: its scroll ratios follow (a
    // popup list gets its height from its text only after its first layout).
    if (isScrollable && (differs(clip.width, ratioClipWidth) || differs(clip.height, ratioClipHeight))) {
        // The clip size is remembered before the ratios are computed, so later updates with the
        // same size skip this work.
        ratioClipWidth = clip.width;
        ratioClipHeight = clip.height;
        if (CError* e = updateScrollRatios()) return MQD_ANNOTATE(e, fullName());
    }
    updateDrawSlots();
    if (isEditBoxRequested) {
        // The flag is cleared before the box opens, so one request is served once, even if opening
        // fails or leads to another layout pass. The keyboard request below works the same way.
        isEditBoxRequested = false;
        if (CError* e = openEditBox()) return MQD_ANNOTATE(e, fullName());
    }
    if (isVirtualKeyboardRequested) {
        isVirtualKeyboardRequested = false;
        if (CError* e = openVirtualKeyboard()) return MQD_ANNOTATE(e, fullName());
    }
    return nullptr;
}

// Publishes the size the text would like, then refreshes what depends on it. The ratios come
// before scrollToSelection(), which reads the vertical ratio to limit its offset.
CError* CTextView::updateCompactSize() {
    if (wrapper == nullptr) return nullptr;
    double width = 0.0, height = 0.0;
    wrapper->getContentSize(width, height);
    const double scale = layoutUIScale();
    if (CError* e = publishCompactWidth(width)) return MQD_ANNOTATE(e, fullName());
    if (CError* e = setAttributeDouble(CString("compact-height"), height / scale, true))
        return MQD_ANNOTATE(e, fullName());
    if (CError* e = updateScrollRatios()) return MQD_ANNOTATE(e, fullName());
    wrapper->refreshCaretLine();
    // For a limited time after a request, the selection is brought back into view whenever the
    // size is recomputed.
    if (uiClock() < scrollToSelectionUntil)
        if (CError* e = scrollToSelection()) return MQD_ANNOTATE(e, fullName());
    return nullptr;
}

CError* CTextView::publishCompactWidth(double textWidth) {
    // Wrapped text takes its width from the view, so no width of its own is published.
    if (isTextWrapped) return nullptr;
    // The text, the caret's room in an editable view and the strip the scroll bar keeps.
    const double strip = isScrollable ? getAttributeDouble(CString("scroller-width")) : 0.0;
    // Text and caret room are pixels and get divided by the scale, while the strip is already in
    // layout units and is added afterwards. An editable text of 200 pixels at scale 2 with a strip
    // of 8 gives 101 + 8 = 109.
    if (CError* e = setAttributeDouble(
            CString("compact-width"),
            (textWidth + (wrapper->isReadOnly ? 0.0 : 2.0)) / layoutUIScale() + strip, true))
        return MQD_ANNOTATE(e, fullName());
    return nullptr;
}

// Computes which share of the bordered text is visible in each direction, and pulls the offsets
// back into range. A clip less than 1 pixel high is not laid out yet and changes nothing. The
// wrapper must be set; the callers here test it.
CError* CTextView::updateScrollRatios() {
    if (!isScrollable || area == nullptr || area->clipRect.height < 1.0) return nullptr;
    double width = 0.0, height = 0.0;
    wrapper->getContentSize(width, height);
    const double fullW = roundNearest(area->value(kSlotInnerLeft) + width + area->value(kSlotInnerRight));
    const double fullH = roundNearest(area->value(kSlotInnerTop) + height + area->value(kSlotInnerBottom));
    auto ratio = [](double clip, double full) {
        double r = full > 1.0 ? clip / full : 1.0;
        r = r < 0.0 ? 0.0 : r > 1.0 ? 1.0 : r;
        // A share above 0.99 counts as everything visible, so a pixel or two of overflow does not
        // make the view scroll: 300 of 302 pixels gives 1, while 300 of 400 stays 0.75.
        return r > 0.99 ? 1.0 : r;
    };
    const double rx = ratio(area->clipRect.width, fullW), ry = ratio(area->clipRect.height, fullH);
    // Offsets are fractions of the full size, so the largest useful one is 1 minus the visible
    // share: with a ratio of 0.75, an offset of 0.4 is cut to 0.25.
    if (getAttributeDouble(CString("offset-x")) > 1.0 - rx)
        if (CError* e = setAttributeDouble(CString("offset-x"), 1.0 - rx, true))
            return MQD_ANNOTATE(e, fullName());
    if (getAttributeDouble(CString("offset-y")) > 1.0 - ry)
        if (CError* e = setAttributeDouble(CString("offset-y"), 1.0 - ry, true))
            return MQD_ANNOTATE(e, fullName());
    if (CError* e = setAttributeDouble(CString("ratio-x"), rx, true)) return MQD_ANNOTATE(e, fullName());
    if (CError* e = setAttributeDouble(CString("ratio-y"), ry, true)) return MQD_ANNOTATE(e, fullName());
    // A list that shows its scroll bar only while it scrolls keeps the bar's strip only then.
    if (const double strip = getAttributeDouble(CString("auto-scroller-width")); strip > 0.0) {
        const double wanted = ry < 1.0 ? strip : 0.0;
        // The strip is part of the compact width, so a change of strip has to publish that width
        // again. An unchanged strip skips both writes.
        if (differs(getAttributeDouble(CString("scroller-width")), wanted)) {
            if (CError* e = setAttributeDouble(CString("scroller-width"), wanted, true))
                return MQD_ANNOTATE(e, fullName());
            if (CError* e = publishCompactWidth(width)) return MQD_ANNOTATE(e, fullName());
        }
    }
    // The scroller is updated last, once offsets, ratios and strip have their new values.
    if (CError* e = updateScroller()) return MQD_ANNOTATE(e, fullName());
    return nullptr;
}

// Sets offset-y so that the selected paragraph is centred in the clip, as far as the ends of the
// text allow. Without a selection, or before the area has a height, nothing changes.
CError* CTextView::scrollToSelection() {
    const int32_t selected = wrapper->selectedParagraph;
    if (selected < 0 || area == nullptr || area->totalRect.height < 1.0) return nullptr;
    double width = 0.0, height = 0.0;
    wrapper->getContentSize(width, height);
    // h is the visible share of the text. An area that does not scroll has share 1, which limits
    // the offset to 0.
    const double h = area->isScrollable ? area->value(kSlotRatioY) : 1.0;
    // An index past the last paragraph scrolls to the end of the text.
    if (selected >= wrapper->paragraphCount()) {
        if (CError* e = setAttributeDouble(CString("offset-y"), 1.0 - h, true))
            return MQD_ANNOTATE(e, fullName());
    } else {
        const double top = wrapper->getParagraph(selected).top;
        const double next =
            selected + 1 < wrapper->paragraphCount() ? wrapper->getParagraph(selected + 1).top : 0.0;
        // A paragraph that starts at the top of the text, or has no position yet, leaves the
        // offset alone.
        if (!(top > 1.0)) return nullptr;
        const double bottom = next >= 1.0 ? next : top;
        // With top 400, next top 440, a clip of 200 and a text of 1000 pixels, the offset is 0.32:
        // pixels 320 to 520 show, with the paragraph's middle at 420. The last paragraph has no
        // next top, so its own top is centred.
        const double offset = (top + bottom - area->clipRect.height) * 0.5 / height;
        if (CError* e =
                setAttributeDouble(CString("offset-y"), offset < 0.0 ? 0.0 : std::min(offset, 1.0 - h), true))
            return MQD_ANNOTATE(e, fullName());
    }
    if (CError* e = updateScroller()) return MQD_ANNOTATE(e, fullName());
    return nullptr;
}

CError* CTextView::openVirtualKeyboard() {
    // A window that cannot be found serves no keyboard: the request is dropped.
    CObject* window = findWindow();
    if (window == nullptr) return nullptr;
    // The window records the keyboard last opened in it. That one is closed first, so keyboards do
    // not pile up when focus moves between views.
    const CString last(window->getAttributeString(CString("last-virtual-keyboard")));
    if (!last.isEmpty())
        if (CObject* old = findObject(last))
            if (CError* e = old->runEvent(CString("close-window"))) return MQD_ANNOTATE(e, fullName());
    CString tag(getAttributeString(CString("virtual-keyboard-tag")));
    if (tag.isEmpty()) tag = "ui:virtual-keyboard";
    CAttrMap request;
    request.get("popup-tag").setText(tag);
    request.setBool("is-popup-toggle-always-create", true);
    request.get("window-alignment").setText(CString("bottom-local-center"));
    if (CError* e = runEvent(CString("popup-toggle"), request)) return MQD_ANNOTATE(e, fullName());
    // The path is stored after popup-toggle has run, so that the next request can find this
    // keyboard and close it.
    if (CError* e = window->setAttribute(CString("last-virtual-keyboard"), popupWindowPath, true))
        return MQD_ANNOTATE(e, fullName());
    return nullptr;
}

// --- edit box -----------------------------------------------------------------------------------------

CError* CTextView::openEditBox() {
    // Closing comes first because closeEditBox() sets editedParagraph back to -1, which would undo
    // the assignment below.
    closeEditBox();
    // A paragraph explicitly waiting to be edited takes precedence over the selected one.
    const int32_t paragraph = pendingEditParagraph >= 0 ? pendingEditParagraph : wrapper->selectedParagraph;
    editedParagraph = paragraph;
    const double scale = layoutUIScale();
    CAttrMap a;
    a.get("accept-chars").setText(getAttributeString(CString("accept-chars")));
    CString keyboard(getAttributeString(CString("virtual-keyboard-tag")));
    a.get("virtual-keyboard-tag").setText(keyboard.isEmpty() ? CString("ui:virtual-keyboard") : keyboard);
    a.setInt("max-paragraph-length", maxParagraphLength);
    a.setText("placement", getAttributeString(CString("editbox-placement")));
    a.get("placement-match").setText(fullName());
    a.setText("readout-placement", getAttributeString(CString("editbox-readout-placement")));
    a.get("readout-placement-match").setText(fullName());
    a.get("tab-group").setText(getAttributeString(CString("tab-group")));
    a.get("text-alignment").setText(getAttributeString(CString("text-alignment")));
    a.get("temp-editbox-owner").setText(fullName());
    const CTextParagraph& edited = wrapper->getParagraph(paragraph);
    // A box that opens again after its text was refused holds that text.
    const CString boxText(refusedText.isEmpty() ? edited.text : refusedText);
    // The fact is kept before refusedText is cleared, since the error state can be set only once
    // the box exists. Clearing makes the refused text serve a single reopening.
    const bool refused = !refusedText.isEmpty();
    refusedText.clear();
    // An empty text is passed as one space, so the title is not empty.
    a.get("title").setText(boxText.isEmpty() ? CString(" ") : boxText);
    a.setInt("z-index", zIndex + 10000);
    if (getAttributeBool(CString("is-editbox-full"))) {
        a.get("width").setText(CString("100%"));
        a.get("height").setText(CString("100%"));
    } else {
        a.get("width").setText(CString("compact"));
        a.get("height").setText(CString("compact"));
        // The border places a compact box over the paragraph, converted from pixels to layout
        // units: an inner left of 24 and a top of 80 at scale 2 become 12 and 40.
        CString border("L");
        border.append(CString::fromDouble(area != nullptr ? area->value(kSlotInnerLeft) / scale : 0.0, 4));
        border.appendText(" T");
        border.append(CString::fromDouble(edited.top / scale, 4));
        a.get("outer-border").setText(border);
        const CString inner(getAttributeString(CString("editbox-inner-border")));
        if (!inner.isEmpty()) a.setText("inner-border", inner);
    }
    CObject* box = nullptr;
    if (CError* e = createChild(box, getAttributeString(CString("editbox-popup-tag")),
                                CString("temp-editbox"), false, nullptr, &a)) {
        // The paragraph is drawn again; a half-made box goes.
        if (box != nullptr) CObject::destroyTree(box);
        editedParagraph = -1;
        return MQD_ANNOTATE(e, fullName());
    }
    // The name is stored before listening and focusing, because closeEditBox() finds the box by
    // it; the failure path below depends on that.
    editBoxName = box->fullName();
    CString readout(editBoxName);
    readout.appendText(".readout");
    listenObject(readout, CString("editbox-text-changed"), CString("editbox-text-changed"));
    if (CError* e = changeKeyFocus(readout, true)) {
        closeEditBox();
        return MQD_ANNOTATE(e, fullName());
    }
    if (refused)
        if (auto* view = dynamic_cast<CView*>(box))
            if (CError* e = view->setStates(CString("error"), true)) return MQD_ANNOTATE(e, fullName());
    wrapper->trackPointer(-1.0, -1.0, false);
    invalidate();
    return nullptr;
}

// Can be called with no box open, as openEditBox() does. The box is looked up by name, so one that
// has already gone is skipped and just the state is reset.
void CTextView::closeEditBox() {
    if (!editBoxName.isEmpty())
        if (CObject* box = findObject(editBoxName)) {
            CString readout(editBoxName);
            readout.appendText(".readout");
            // The listener is removed while the box still exists, before it is released.
            unlistenObject(readout, CString("editbox-text-changed"));
            box->notifyReleaseChildBridged();
        }
    editBoxName.clear();
    // With -1 here paint() draws the paragraph again, and the repaint requested below makes it
    // appear.
    editedParagraph = -1;
    invalidate();
}

} // namespace mqd
