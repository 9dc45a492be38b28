// CControlSurfaceBase: the model of the control surface, the editable point display on which the
// curves of the key and transient filters are edited. It keeps one record per layer (its points,
// the UI parameters they are bound to and the layer's options), the lists of what is drawn (points,
// segments, sliders), the selection and hover state, the press and drag state, the plot geometry,
// the scroll targets and the timers. The creatable view is CControlSurface; its layers are
// CControlSurfaceLayer children that register themselves here (addLayer) and forward their
// attributes and parameter reports.
//
// Display positions of points are x, y in 0..1 inside the plot area, y growing upwards. Edits mark
// points dirty or queue relative moves; flushPointUpdates writes them to the layers' UI parameters,
// joining every written parameter to the surface's undo transaction.
//
// Editor thread only; nothing here takes a lock.
#pragma once

#include <cstdint>
#include <map>
#include <set>

#include "Core/CArray.h"
#include "Core/CString.h"
#include "Core/CTarget.h"
#include "UI/Controls/CParamElementSelection.h"
#include "UI/Params/CParamBridge.h"
#include "UI/Params/CUIUndoTransaction.h"
#include "UI/Surface/CControlSurfaceSweep.h"
#include "UI/Surface/CSurfacePair.h"
#include "UI/Views/CView.h"
#include "UI/Windows/CDragInfo.h"
#include "UI/Windows/CGlobalSettings.h"

namespace mqd {

class CAudioInterfaceClient;
class CColor;
class CColorSwatch;
class CMinMax;
class CPalette;
class CRuler;
class CTextView;
class CUIParam;

// One point of a layer. x and y are display positions 0..1 (y grows upwards); the band width is
// the normalised value bound to the layer's "ui-param-bw". The label is the label base character
// plus the point's index.
struct CControlSurfacePoint {
    static constexpr int32_t kKindPoint = 0;
    static constexpr int32_t kKindAnchor = 3;

    double bandwidth = 0.0;
    int32_t labelBase = 49; // '1'
    int32_t color = 0;
    int32_t kind = kKindPoint;
    bool flag = true;
    bool fixedX = false;
    bool fixedY = false;
    double x = 0.0;
    double y = 0.0;
};

using CControlSurfacePointArray = CArray<CControlSurfacePoint, 1>;

// One point as it is drawn: centre in view pixels, whole-pixel image position, hit rectangle.
struct CDrawnPoint {
    double centerX = 0.0;
    double centerY = 0.0;
    // The colour name the point's image is painted with.
    CString label;
    int32_t pixelX = 0;
    int32_t pixelY = 0;
    bool drawsCurrentLine = false;
    int32_t image = 0;
    bool isOpaque = true;
    int32_t layer = -1;
    int32_t point = -1;
    double hitX = 0.0;
    double hitY = 0.0;
    double hitWidth = 0.0;
    double hitHeight = 0.0;
};

// A segment drawn between two points: both end pairs and their positions in window coordinates.
struct CControlSurfaceSegment {
    const CColor* color = nullptr;
    CSurfacePair first;
    CSurfacePair second;
    double x1 = 0.0, y1 = 0.0, x2 = 0.0, y2 = 0.0;
};

// A relative move of one point queued for the next flush, in normalised parameter units.
struct CSurfaceMoveEntry {
    double dx = 0.0;
    double dy = 0.0;
    bool moveX = false;
    bool moveY = false;
    int32_t layer = -1;
    int32_t point = -1;
};

// "add-band-auto-types": a new band whose displayed x lies in from..to gets the filter type.
struct CSurfaceAutoType {
    int32_t type = 0;
    int32_t from = 0;
    int32_t to = 0;
};

// The state of one drawn point as last shown in slider mode.
struct CSurfaceSliderState {
    double x = 0.0;
    double y = 0.0;
    int32_t layer = -1;
    int32_t point = -1;
    bool isHovered = false;
    bool isSelected = false;
};

// One entry of the slider table of slider mode.
// One slider of slider mode: the track's images, its body's clip slot (0: none yet), the knob's
// image position and the track rectangle (view pixels), which is also the slider's hit strip.
struct CSurfaceSliderEntry {
    int32_t imageBase = 0;
    int32_t endX = 0, endY = 0;
    int32_t bodyClipSlot = 0;
    int32_t startX = 0, startY = 0;
    int32_t knobX = 0, knobY = 0;
    double x = 0.0, y = 0.0, width = 0.0, height = 0.0;
    CSurfacePair pair;
};

// The record of one layer, owned by the surface; its index in `layers` is the layer index.
struct CControlSurfaceData {
    CColorSwatch* colorSwatch = nullptr;
    CControlSurfacePoint pointTemplate;
    CString text;
    CString filterModeValueList;
    double freeformDistanceThreshold = 0.05;
    int32_t freeformPointCount = 60;
    bool isInactive = false;
    bool isDragSegments = false;
    bool isEditable = false;
    bool isFreeformDrawing = false;
    bool arePointsHidden = false;
    bool isSorted = false;
    bool isVertical = false;
    bool isVisible = true;
    CString linkedLayerName;
    double minDistance = -1.0;
    CMinMax* minMaxX = nullptr;
    CMinMax* minMaxY = nullptr;
    CMinMax* minMaxYAlt = nullptr;
    CString name;
    int32_t pointCount = 0;
    CArray<int32_t, 4> pointOrder;

    CUIParam* uiParamCount = nullptr;
    CUIParam* uiParamXY = nullptr;
    CUIParam* uiParamX = nullptr;
    CUIParam* uiParamY = nullptr;
    CUIParam* uiParamBW = nullptr;
    CUIParam* uiParamDyn = nullptr;
    CUIParam* uiParamFilterMode = nullptr;
    CUIParam* uiParamPrevFilterMode = nullptr;
    CUIParam* uiParamSel = nullptr;
    CUIParam* uiParamReset = nullptr;
    CUIParam* uiParamFreeformDrawing = nullptr;
    CUIParam* uiParamHidePoints = nullptr;

    CControlSurfacePointArray points;

    // The point at the index; the array grows with copies of the template up to it.
    CControlSurfacePoint* getPoint(int32_t index);
    // The seven value parameters, in the order xy, x, y, bandwidth, dyn, filter mode, previous mode.
    CUIParam* valueParam(int32_t i) const;
    static constexpr int32_t kValueParamCount = 7;
    // Editable, active and with its points shown.
    bool isPickable() const { return isEditable && !isInactive && !arePointsHidden; }
};

// Sets the number of points; new points get the fixed initial values, whatever the template says.
void resizePoints(CControlSurfacePointArray& points, int32_t count);

// The first base of the surface model: plain records, no virtual operations.
class CControlSurfaceStructs {
public:
    static constexpr int32_t kMaxSliders = 30;
};

class CControlSurfaceBase : public CControlSurfaceStructs, public CView, public CParamElementSelection {
public:
    using CView::operator new;
    using CView::operator delete;
    static constexpr double kEpsilon = 2.220446049250313e-16;

    CControlSurfaceBase();
    ~CControlSurfaceBase() override;

    CError* init() override;
    CError* initChilds() override;
    void release() override;

    // --- Appended operations ----------------------------------------------------------------------
    virtual void syncBaseViewOffsets() {}
    virtual CError* updateSliders() { return nullptr; }

    // --- Layers (what the layer objects call) -------------------------------------------------------
    int32_t addLayer(const CString& name);
    CControlSurfaceData* layer(int32_t index) const { return layers.valueAt(index, nullptr); }
    int32_t layerCount() const { return layers.count(); }
    void onLayerParamActive(int32_t layer, CUIParam* param);
    void onLayerParamInactive(int32_t layer, CUIParam* param);
    // Takes the change of a bound parameter into the layer's points; the point count follows
    // "ui-param-count" and the positions follow the value parameters.
    virtual CError* onLayerParamChanged(int32_t layer, CUIParam* param, int32_t first, int32_t count);
    void setLayerColorSwatch(int32_t layer, CColorSwatch* swatch);
    void setLayerFreeformDistanceThreshold(int32_t layer, double value);
    void setLayerFreeformPointCount(int32_t layer, int32_t value);
    void setLayerDragSegments(int32_t layer, bool value);
    void setLayerEditable(int32_t layer, bool value);
    void setLayerSorted(int32_t layer, bool value);
    void setLayerVertical(int32_t layer, bool value);
    void setLayerVisible(int32_t layer, bool value);
    void setLayerLinkedLayer(int32_t layer, const CString& name);
    void setLayerMinMaxX(int32_t layer, CMinMax* range);
    void setLayerMinMaxY(int32_t layer, CMinMax* range);
    // Stores the layer's point count; when it grows the new elements are read from the parameters.
    CError* setPointCount(int32_t layer, int32_t count);
    // Replaces the layer's points, keeping the positions of existing points on axes not fixed.
    void setLayerPoints(int32_t layer, const CControlSurfacePointArray& points);
    // Re-reads every bound parameter of the layer into its points (errors are logged).
    void reloadLayer(int32_t layer);
    void requestDisplayRebuild();
    // Flags the surface's area for an area update in the next layout pass.
    void requestViewAreaUpdate();
    CError* getPointCount(int32_t layer, int32_t& count, int32_t& maximum, int32_t group = -1);
    int32_t getLayerGroup(int32_t layer);

    // --- Coordinates -----------------------------------------------------------------------------
    // direction true: display position to normalised parameter value; false: the reverse.
    double convertAxisValue(int32_t axis, int32_t layer, double value, bool direction);
    bool getPressedPosition(double& x, double& y);
    void rebuildPointOrder(int32_t layer);
    int32_t findLayerByName(const CString& name) const;
    double toPixelX(double x) const { return graphRect.x + x * graphRect.width; }
    double toPixelY(double y) const { return graphRect.y + (1.0 - y) * graphRect.height; }
    double fromPixelX(double px) const { return (px - graphRect.x) / graphRect.width; }
    double fromPixelY(double py) const { return 1.0 - (py - graphRect.y) / graphRect.height; }
    bool isValidPair(const CSurfacePair& p) const;

    // --- Writing points ----------------------------------------------------------------------------
    CError* flushPointUpdates();
    void markPointDirty(int32_t layer, int32_t point) { dirtyPoints[layer].insert(point); }
    CError* sortSimpleXyLayer(int32_t layer, bool sort, int32_t group, const double* extraPoint);

    // --- Selection and hit testing ------------------------------------------------------------------
    bool isParamElementSelected(CUIParam* param, int32_t element) override;
    void clearSelection(bool publish);
    void selectPoint(const CSurfacePair& pair, bool clicked);
    void publishSelection(const CSurfacePair& pair);
    CError* hitTestAndSelect(double x, double y, bool toggle, bool editableOnly);
    bool isOverSelectedPoint(double x, double y);
    int32_t findDrawnPoint(double x, double y, bool editableOnly, bool byXOnly);
    int32_t findSegment(double x, double y, bool editableOnly);
    double segmentPosition(double x, double y, int32_t segment, double* point);
    void updateHover(double x, double y);
    bool isInSelectionArea(double x, double y) const;
    void selectNeighbour(int32_t step);
    void resetSliderPoint(double x, double y, bool withLinked);
    void refreshSliders();
    CControlSurfacePoint* getPoint(const CSurfacePair& pair);
    void holdLayerParamUpdates();
    bool isLayerPickable(int32_t index) const;
    // The layer new points go to: the current band's layer, else the active layer (a click on
    // empty graph clears the current band).
    int32_t editLayer() const { return layer(currentLayer) != nullptr ? currentLayer : activeLayer; }
    bool isLayerEditable(int32_t index) const {
        const CControlSurfaceData* l = layer(index);
        return l != nullptr && l->isEditable;
    }

    // --- Read-outs, current band and selection context ------------------------------------------------
    CError* updateCursorReadouts();
    // Where the read-outs read: the pointer (or the point it stands for) in the graph's pixels, the
    // graph's scale, and the band under it with its layer (or the active layer).
    struct ReadoutSpot {
        double x = 0.0, y = 0.0;
        double scaleX = 0.0, scaleY = 0.0;
        bool hasBand = false;
        int32_t layerIndex = -1;
        CControlSurfaceData* layer = nullptr;
        CControlSurfacePoint* point = nullptr;
    };
    CError* exportReadoutX(const ReadoutSpot& spot);
    CError* exportReadoutY(const ReadoutSpot& spot, const CAreaRect& total, double& e);
    CError* exportReadoutBw(const ReadoutSpot& spot);
    CError* alignReadouts(double e, const CAreaRect& total);
    CError* exportCurrentBandReadouts();
    bool areReadoutsSuppressed();
    CError* setCurrentBand(const CSurfacePair& pair);
    CError* updateCurrentGraphPoint(bool force);
    CString getPointLabel(const CSurfacePair& pair);
    void switchSelectionContext();
    // The note nearest to a frequency ("A4", "A#4") and the distance to it in cents.
    static void noteOf(double frequency, CString& name, int32_t& cents);

    // --- Point editing ---------------------------------------------------------------------------------
    CError* addPoint(int32_t layer, double x, double y, bool forSweep, int32_t group);
    CError* removePoint(const CSurfacePair& pair, bool forSweep, int32_t group);
    CError* resetPointY(const CSurfacePair& pair);
    void queuePointUpdate(const CSurfacePair& pair);
    void toggleFilterType(const CSurfacePair& pair, bool onlyEnable, bool submitUndo);
    CError* setFreeformDrawing(int32_t layer, bool on);
    // The filter type "add-band-auto-types" gives a band at the normalised x position.
    int32_t autoFilterType(int32_t layer, double x);
    void clearHover();

    // --- Point popup and held updates --------------------------------------------------------------------
    CError* openPointPopup(double x, double y);
    CError* restartUnholdTimer();
    CError* releaseHeldUpdates();

    // --- Fields: layers, points and updates ----------------------------------------------------------
    CArray<CControlSurfaceData*, 4, true> layers;
    CArray<CSurfaceMoveEntry, 4> pendingUpdates;
    std::map<int32_t, std::set<int32_t>> dirtyPoints;
    CUIUndoTransaction undo;
    int32_t activeLayer = 0;
    int32_t lastAddedLayer = -1;
    int32_t lastAddedPoint = -1;
    CArray<CSurfaceAutoType*, 4, true> addBandAutoTypes;

    // --- Display lists -------------------------------------------------------------------------------
    CArray<CDrawnPoint*, 4, true> drawnPoints;
    CArray<CControlSurfaceSegment*, 4, true> segments;
    CArray<CSurfaceSliderState*, 4, true> sliders;
    CSurfaceSliderEntry sliderTable[kMaxSliders];
    int32_t sliderCount = 0;
    CArray<CView*, 4> sliderViews;
    bool isSliderCountDirty = false;
    // The display lists are rebuilt at the next prepareContent.
    bool isRebuildPending = true;
    // The palette the segments' colours were taken from at the last rebuild.
    const CPalette* segmentPalette = nullptr;
    // The vertical flag of the layer whose points were laid out last.
    int32_t axisVertical = 0;
    CArray<CView*, 4> pointNumberViews;
    CArray<CView*, 4> hairlineViews;
    // A zoom drag with the right button runs: no crosshair.
    bool isRightZoomDrag = false;

    // --- Selection, hover and press ----------------------------------------------------------------
    CSurfacePairArray selection;
    CSurfacePairArray secondarySelection;
    CString selectionContextText;
    std::map<CString, CSurfacePairArray> selectionContexts;
    std::map<CString, CSurfacePairArray> secondarySelectionContexts;
    CString readoutGroupText;
    int32_t currentLayer = -1;
    int32_t currentPoint = -1;
    int32_t pendingSelLayer = -1;
    int32_t pendingSelPoint = -1;
    int32_t hoverLayer = -1;
    int32_t hoverPoint = -1;
    CSurfacePairArray hoverPairs;
    int32_t hoverSegment = -1;
    int32_t hoverSliderLayer = -1;
    int32_t hoverSliderPoint = -1;
    int32_t pressedLayer = -1;
    int32_t pressedPoint = -1;
    int32_t pressedSegment = -1;
    double pressedSegmentFraction = 0.0;
    int32_t clickedSegment = -1;
    CSurfacePairArray segmentEnds;
    bool isSegmentReordered = false;
    double grabOffsetX = 0.0;
    double grabOffsetY = 0.0;
    struct Position {
        double x = 0.0;
        double y = 0.0;
    };
    CArray<Position, 4> dragStartPositions;
    double lastMouseX = 0.0;
    double lastMouseY = 0.0;
    CDragInfo pointDrag;
    double freehandRightButtonDelta = 0.0;
    double freehandPathLength = 0.0;
    struct Rect {
        double x = 0.0, y = 0.0, width = 0.0, height = 0.0;
    };
    Rect selectionArea;
    int32_t selectionAreaSlot = -1;
    double rubberStartX = 0.0, rubberStartY = 0.0, rubberEndX = 0.0, rubberEndY = 0.0;
    int32_t cornerImageX[4] = {0, 0, 0, 0};
    int32_t cornerImageY[4] = {0, 0, 0, 0};
    bool isGroupDragging = false;
    bool isDragStarted = false;
    bool isFreehandDrawing = false;
    bool isPointerOutside = true;
    bool isSelectingArea = false;
    bool isViewDragging = false;
    bool isZoomRectangle = false;

    // --- Geometry, scrolling and timers -------------------------------------------------------------
    Rect graphRect;
    double baseViewOffsetX = 0.0;
    double baseViewOffsetY = 0.0;
    bool isBaseViewOffsetChanged = false;
    CTarget<CView*> scrollerBaseViewX;
    CTarget<CView*> scrollerBaseViewY;
    CTarget<CView*> scrollerBaseViewYAlt;
    CObject* autoScrollTimer = nullptr;
    CObject* updateTimer = nullptr;
    CObject* unholdTimer = nullptr;
    int32_t crosshairSlotV = -1;
    int32_t crosshairSlotH = -1;
    // The crosshair lines as last placed: horizontal, then vertical (x, y, width, height).
    Rect crosshairH;
    Rect crosshairV;
    int32_t currentLineSlot = -1;
    double popupX = 0.0;
    double popupY = 0.0;
    // Recorded when the point popup opens; -1: no popup position.
    int32_t popupLayer = -1;
    CTextView* zoomInLabel = nullptr;
    CArray<CRuler*, 4> rulers;
    CControlSurfaceSweep sweep;

    // --- Targets, read-outs and settings --------------------------------------------------------------
    CTarget<CGlobalSettings*> globalSettings;
    CTarget<CAudioInterfaceClient*> interfaceClient;
    CTarget<CColorSwatch*> colorSwatch;
    bool isReadoutDirty = false;
    bool isPopupOpening = false;
    int32_t maxPointNumberShown = 0;
    int32_t maxPointNumberShownGroups = 0;
    bool isDblclickAddPoint = false;
    bool isDrawSegments = false;
    bool isExportX = false;
    bool isExportY = false;
    bool isExportBw = false;
    bool isFreehandModeAllowed = false;
    bool isGainShown = false;
    bool isSelectionAreaEnabled = false;
    bool isShowHairlines = false;
    bool isSimpleXyIgnoreMinmax = false;
    bool isSimpleXyParamMode = false;
    bool isZoomingEnabled = false;
    bool isCrosshairShown = false;
    bool isSliderMode = false;
    bool isStyleShadowHidden = true;
    // initChilds has finished: the scroller base views may be read.
    bool isBuilt = false;

    // Reads "add-band-auto-types": triples from,to,type; a piece that is no integer counts as 0.
    static void parseAutoTypes(const CString& text, CArray<CSurfaceAutoType*, 4, true>& out);

protected:
    void writePointToParams(int32_t layer, int32_t point,
                            std::map<CUIParam*, std::map<int32_t, CUIParamValue>>& map,
                            std::set<int32_t>& layerSet);
    bool containsPair(const CSurfacePairArray& list, const CSurfacePair& pair) const {
        return list.indexOf(pair) >= 0;
    }
    void setSelParam(CUIParam* param, double value);
};

} // namespace mqd
