// CView: the base of every visible element of the editor.
//
// Chain of parts, base first: CObject -> CViewBasePlacement (geometry, opacities, redraw requests)
// -> CViewBaseState (states, morphs, commands) -> CViewBaseCtlEvents (pointer and key events)
// -> CViewBase -> CView (colours, appearance, window link, painting, draw slots, popups). The
// view also implements CSectorView, what the window's sector map reads of it.
//
// Plain views are made from "ui:view" and "ui:knob-multichange-item"; CView::initClass fills the
// handler table with every attribute and event a view answers to, through forwarders that call
// the view's virtual operations, so a derived control that overrides, say, onMousePress gets
// "mouse-press" without registering it again.
//
// Painting: the window's renderer asks prepareContentOnce once per frame and then calls
// drawToSector for every dirty 128 x 128 sector the view covers. drawToSector sets the paint
// state (paintTarget, the sector's column, row and origin, paintClip) and calls paint(), which
// draws through the draw-slot primitives (fillDrawSlot, drawImage, drawImageLayer,
// invertDrawSlot, strokePolyline, fillPolygon). Translucent views are painted through the opacity layer, a
// running look cross-fade through the two morph layers (the window shared data's scratch
// surfaces).
//
// Editor thread only.
#pragma once

#include <cstdint>

#include "Core/CArray.h"
#include "Core/CTarget.h"
#include "Platform/Window.h"
#include "UI/Layout/CAreaRect.h"
#include "UI/Views/CDrawSlot.h"
#include "UI/Views/CSectorMap.h"
#include "UI/Views/CViewBaseCtlEvents.h"
#include "UI/Views/CViewWindowSharedData.h"
#include "Gfx/CPixelRect.h"

namespace mqd {

class CBrush;
class CBrushSet;
class CColor;
class CHIDInfo;
class CImage;
class CImageLayer;
class CImageSet;
class CLinearBitmap;
class CSectorMap;
class CViewColors;
class CViewWindowSharedData;
struct CStrokePoint;

// Adds neither fields nor operations; the class chain names it.
class CViewBase : public CViewBaseCtlEvents {};

class CView : public CViewBase, public CSectorView {
public:
    static constexpr const char* kTag = "ui:view";
    // Sector side of the window's sector map.
    static constexpr int32_t kSectorSide = 128;
    // Forwarded "popup-result" events stop after this many hops.
    static constexpr int32_t kMaxPopupResultHops = 16;

    CView();
    ~CView() override;

    static CObject* create(CObjectClassRecord* record);
    // Takes the redraw requests queued under `rootArea` and marks the sectors they cover dirty in
    // `map` (a whole view, or only the rectangles it asked for), clearing each view's requests.
    static void invalidateRedrawList(CViewArea* rootArea, CSectorMap* map);
    // CViewBaseCtlEvents::initClass, then the view's own attributes and events.
    static void initClass(CObjectClassRecord* record);

    // --- Object life ------------------------------------------------------------------------------
    CError* init() override;
    CError* runPendingAttributes() override;
    CError* initChilds() override;
    void detachFromParent() override;

    // --- What the placement and state parts ask of the view ----------------------------------------
    CError* updateVisibility() override;
    CPlacementSectorMap* createSectorMap() override;
    CError* handleViewAreaUpdate(const CAreaRect& total, const CAreaRect& clip) override;
    // The "render" tick: the gradient animation and the state morphs.
    CError* onTimer() override;

    // --- Handlers, in their slot order ------------------------------------------------------------
    virtual CError* attrBrushSet(CAttrValue& value);
    virtual CError* attrColor(CAttrValue& value);
    virtual CError* attrImageSet(CAttrValue& value);
    virtual CError* attrImageSetRange(CAttrValue& value);
    virtual CError* attrIsGradientAnimated(CAttrValue& value);
    virtual CError* attrPalette(CAttrValue& value);
    virtual CError* onCloseWindow();
    virtual CError* onDynamicPaletteUpdated();
    virtual CError* onGradientTimer();
    virtual CError* onPreCloseWindow(CAttrMap& attributes);
    virtual CError* onPopupClosed();
    virtual CError* onPopupCreated(CAttrMap& attributes);
    virtual CError* onPopupToggle(CAttrMap& attributes);
    virtual CError* onPopupResult(CAttrMap& attributes);
    virtual CError* onRequestViewAreaUpdates();
    // Draws the view with the paint state; the base draws nothing.
    virtual void paint();
    // Per-frame preparation; true when the view has something to paint. The base answers true.
    virtual bool prepareContent(int32_t frame);
    // Whether the view takes typed text while it has the key focus (an edit field). Only such a
    // view takes the keyboard from the window that has it; the base answers false.
    virtual bool takesTypedText() const { return false; }

    // --- Colours and appearance ----------------------------------------------------------------
    // The colour of a colour index in the current colour state; never null.
    const CColor* getColor(int32_t index);
    void setColorName(int32_t index, const CString& name);
    // A root view takes the palette named by its "palette" ("pal." + name in the shared tree) or,
    // when it names none, follows the editor's dynamic palette "ui.palette" (which must exist).
    CError* updatePalette();
    CError* followDynamicPalette();
    // Picks the brush of the brush set nearest to brushWidth.
    void pickBrush();

    // --- Window link and painting --------------------------------------------------------------------
    // The object named by the root view's "window", or null.
    CObject* findWindow();
    // The window shared data ("ui.window-shared-data") as views see it, or null.
    CViewWindowSharedData* sharedData();
    // The window's platform window, or 0.
    platform::TargetHandle getWindowHandle();
    // The window's input snapshot, or null when there is no window shared data.
    CHIDInfo* getWindowSharedData();
    bool prepareContentOnce(int32_t frame);
    void drawToSector(CLinearBitmap& sector, int32_t sectorIndex, const CPixelRect& clip);
    CError* answerCloseRequest(CAttrMap& attributes, bool confirm);
    // The root view's sector map, or null.
    CSectorMap* windowSectorMap() const;

    // --- Draw slots and primitives (the primitives only inside paint()) ---------------------------
    CDrawSlot* appendDrawSlot();
    int32_t addDrawSlot();
    // Rectangle relative to the view's total rectangle; slots up to contentSlot are the view's own.
    void setDrawSlotRect(int32_t index, double x, double y, double width, double height);
    void clearDrawSlotRect(int32_t index);
    // The part of a slot visible in the sector being painted, in sector coordinates.
    bool visiblePiece(int32_t index, CPixelRect& out);
    int32_t fillDrawSlot(int32_t index, const CColor& color, int32_t shade);
    void drawImage(int32_t image, bool useRange, int32_t x, int32_t y, int32_t index, double opacity,
                   bool tileX, bool tileY, bool forceOpaque);
    int32_t drawImageLayer(const CImageLayer& layer, int32_t x, int32_t y, int32_t index, const CColor& color,
                           double opacity, bool textColor, bool forceOpaque);
    void invertDrawSlot(int32_t index);
    void strokePolyline(const CStrokePoint* points, int32_t count, double opacity, const CColor& color,
                        int32_t shade);
    // strokePolyline with the view's current brush, clipped to the content slot; `alpha` is the
    // shade of the colour's ramps the stroke takes (255: the colour itself). With sortedByX the
    // points are taken as sorted by x and those left of the slot's visible part in the sector are
    // skipped, so a long curve costs each sector only its own part. No brush: nothing is drawn.
    void fillPolygon(const CStrokePoint* points, int32_t count, double opacity, const CColor& color,
                     int32_t alpha, bool sortedByX);
    void getAlignedImageCoords(int32_t image, bool useRange, int32_t alignH, int32_t alignV, int32_t index,
                               int32_t& x, int32_t& y);
    void getImageSize(int32_t image, bool useRange, double& width, double& height);
    // "compact-width"/"compact-height" from the ranged size of image `image`, in layout units
    // (pixels divided by the UI scale), so a picture-like view takes its image's size.
    CError* setCompactSizeFromImage(int32_t image);
    void getImageColor(int32_t image, bool useRange, const CColor*& color, int32_t& shade);
    // First tile and tile count along one axis of a tiled image: the grid is anchored at p and
    // covers the sector at `origin`.
    static void tileAxis(int32_t p, int32_t origin, int32_t size, bool tiled, int32_t& start, int32_t& count);
    // The image of an index (offset by the range when useRange), or null.
    const CImage* findImage(int32_t image, bool useRange);

    // --- Pointer -----------------------------------------------------------------------------------
    // Pointer position relative to the view (its clip rectangle when `clip`); true when inside.
    bool getMousePos(double& x, double& y, bool clip);
    void setScreenMousePos(double x, double y, bool suppressNextMove);
    void setMousePos(double x, double y, bool suppressNextMove);
    void showMouseCursor(bool show);
    CError* updateScroller();
    CError* releaseKeyFocus();
    CError* forwardMouseWheel(CAttrMap& attributes);

    // --- Popups --------------------------------------------------------------------------------------
    // Shows the error in the error popup and deletes it; false when there is none.
    bool showErrorPopup(CError* error, const CString& title, bool copyButton);

    // --- CSectorView ------------------------------------------------------------------------------
    int32_t sectorZIndex() const override { return zIndex; }
    bool sectorAreaVisible() const override;
    CAreaRect sectorAreaRect() const override { return lastClipRect; }
    bool sectorIsDynamic() const override { return isDynamic; }
    bool sectorIsDecorative() const override { return isDecorative; }
    const CString& sectorHint() const override { return hint; }
    CSectorView* sectorParent() const override { return parentCView; }
    CSectorView* sectorRedirect() override;
    int32_t sectorChildCount() const override { return childCount(); }
    CSectorView* sectorChild(int32_t index) const override;

    // --- Fields ------------------------------------------------------------------------------------
    bool isDebugArea = false;
    int32_t contentSlot = 0;
    CTarget<CObject*> sharedDataTarget;
    CBrushSet* brushSet = nullptr;
    CLinearBitmap* paintTarget = nullptr;
    CArray<CDrawSlot*, 4, true> drawSlots;
    CViewColors* colors = nullptr;
    int32_t sectorColumn = 0;
    int32_t sectorRow = 0;
    // x, y: origin of the sector being painted (window pixels); width, height: the sector side.
    CPixelRect paintSectorRect;
    CPixelRect paintClip;
    const CBrush* brush = nullptr;
    double brushWidth = 1.0;
    double gradientStartTime = 0.0;
    CImageSet* imageSet = nullptr;
    // The image-set range of the look being painted.
    CString paintImageSetRange;
    CString imageSetRange;
    bool isAutoRatio = false;
    bool sharesColors = false;
    bool paintedDisabled = false;
    bool isGradientAnimated = false;
    bool isPopupOpen = false;
    bool preparedContent = false;
    bool viewAreaUpdatesRequested = false;
    bool isWindowDraggable = false;
    CAreaRect lastClipRect;
    CAreaRect lastTotalRect;
    CView* parentCView = nullptr;
    CString popupWindowPath;
    CTarget<CView*> redirectTarget;
    CView* rootCView = nullptr;
    CTarget<CView*> scrollerH;
    CTarget<CView*> scrollerV;
    bool scrollersBound = false;
    // The opacity layer and the two morph layers; null without window shared data.
    CLinearBitmap* scratchSurfaces[3] = {nullptr, nullptr, nullptr};

private:
    void paintLook(const CStateLook& look);
    CDrawSlot* slotAt(int32_t index, const char* operation);
    CError* findResource(const char* attribute, bool brushes);
};

} // namespace mqd
