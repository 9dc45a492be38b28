/*
 * Places a set of temporary points on a control surface, one for each channel group, and takes it
 * away again. The surface is stored by init, which must run first because begin and end call
 * through it. begin gathers the groups, adds the points and records each one's layer and point
 * number in the points map, and end walks that map to remove them. A filled map is also what marks
 * a sweep as active, so end empties it once its points are gone.
 */
#include "UI/Surface/CControlSurfaceSweep.h"

#include "Core/CError.h"
#include "Core/CValueList.h"
#include "UI/Params/CUIParam.h"
#include "UI/Surface/CControlSurfaceBase.h"

namespace mqd {

// The map is keyed by group, so a pair can only be found by walking the values.
bool CControlSurfaceSweep::holds(const CSurfacePair& pair) const {
    for (const auto& [group, p] : points)
        if (p == pair) return true;
    return false;
}

// The cut is made at the last semicolon, so a label may hold semicolons itself: "a;b;3" gives
// group 2. Listed numbers count from one, groups from zero.
bool CControlSurfaceSweep::parseGroup(const CString& item, int32_t& group) {
    const int32_t at = item.findLast(CString(";"));
    if (at < 0) return false;
    bool ok = false;
    const int32_t number = item.substring(at + 1).toInt(0, &ok);
    group = ok ? number - 1 : -1;
    return true;
}

CError* CControlSurfaceSweep::init(CControlSurfaceBase* owner) {
    surface = owner;
    // Without the attribute the sweep is off, as with -1: it needs no group list then.
    const CString& mode = owner->getAttributeString(CString("temp-point-filter-mode"));
    filterMode = mode.isEmpty() ? -1 : owner->getAttributeInt(CString("temp-point-filter-mode"));
    if (filterMode != -1) {
        if (CError* e = owner->findObjectByAttr(groupList, CString("temp-point-audio-groups"), true))
            return MQD_ANNOTATE(e, CString());
        const int32_t layer =
            owner->findLayerByName(owner->getAttributeString(CString("temp-point-layer-name")));
        // A name that finds no layer leaves sweepLayer as it was, 0 by default.
        if (layer >= 0) sweepLayer = layer;
    }
    return nullptr;
}

void CControlSurfaceSweep::collectGroups() {
    groups.clear();
    // Without a list the result stays empty, the current group included, and begin then adds no
    // point.
    if (groupList == nullptr) return;
    for (const CString* item : groupList->values()) {
        int32_t group = -1;
        if (parseGroup(*item, group) && groups.indexOf(group) < 0) groups.append(group);
    }
    const CControlSurfaceData* l = surface->layer(surface->editLayer());
    if (l != nullptr && l->uiParamCount != nullptr && groups.indexOf(l->uiParamCount->currentGroup()) < 0)
        groups.append(l->uiParamCount->currentGroup());
}

CError* CControlSurfaceSweep::findLabels(CObject*& x, CObject*& y) {
    if (CError* e = surface->findObjectByAttr(x, CString("label-units-x"), true))
        return MQD_ANNOTATE(e, CString());
    if (CError* e = surface->findObjectByAttr(y, CString("label-units-y"), true))
        return MQD_ANNOTATE(e, CString());
    return nullptr;
}

CError* CControlSurfaceSweep::begin(double x, double y) {
    // A sweep begun while one is active first takes the earlier temporary points away.
    if (isActive())
        if (CError* e = end()) return MQD_ANNOTATE(e, CString());
    if (surface->isSimpleXyParamMode) {
        savedCurrentLayer = surface->currentLayer;
        surface->currentLayer = sweepLayer;
    }
    points.clear();
    mainPoint = CSurfacePair();
    collectGroups();
    const int32_t target = surface->editLayer();
    const int32_t current = surface->getLayerGroup(target);
    for (int32_t g : groups) {
        // The current group waits until after the loop, because its point also becomes mainPoint
        // and the selection.
        if (g == current) continue;
        if (CError* e = surface->addPoint(target, x, y, true, g)) return MQD_ANNOTATE(e, CString());
        // A lastAddedLayer of -1 means that the call succeeded but made no point. Such a group
        // gets no entry, so end has nothing to remove for it.
        if (surface->lastAddedLayer != -1)
            points[g] = CSurfacePair{surface->lastAddedLayer, surface->lastAddedPoint};
    }
    if (groups.indexOf(current) >= 0) {
        if (CError* e = surface->addPoint(target, x, y, true, current)) return MQD_ANNOTATE(e, CString());
        if (surface->lastAddedLayer != -1) {
            mainPoint = CSurfacePair{surface->lastAddedLayer, surface->lastAddedPoint};
            points[current] = mainPoint;
            surface->clearSelection(true);
            surface->selectPoint(mainPoint, true);
        }
    }
    // The unit labels change only for a sweep that made points, which the release then ends.
    if (points.empty()) return nullptr;
    CObject *labelX = nullptr, *labelY = nullptr;
    if (CError* e = findLabels(labelX, labelY)) return e;
    // The titles are read before they are overwritten below, since end has no other source for
    // them.
    savedTitleX = labelX->getAttributeString(CString("title"));
    savedTitleY = labelY->getAttributeString(CString("title"));
    if (CError* e = labelX->setAttribute(CString("title"), CString("Hz"), true))
        return MQD_ANNOTATE(e, CString());
    if (CError* e = labelY->setAttribute(CString("title"), CString("dB"), true))
        return MQD_ANNOTATE(e, CString());
    return nullptr;
}

CError* CControlSurfaceSweep::end() {
    for (const auto& [group, pair] : points) {
        const CControlSurfaceData* l = surface->layer(pair.layer);
        if (l == nullptr) continue;
        // The value has to be read before removePoint, while pair.point still names this point.
        if (pair == mainPoint && l->uiParamBW != nullptr)
            rememberedBandwidth = l->uiParamBW->getValue(pair.point)[0];
        if (CError* e = surface->removePoint(pair, true, group)) return MQD_ANNOTATE(e, CString());
    }
    points.clear();
    mainPoint = CSurfacePair();
    CObject *labelX = nullptr, *labelY = nullptr;
    if (CError* e = findLabels(labelX, labelY)) return e;
    if (CError* e = labelX->setAttribute(CString("title"), savedTitleX, true))
        return MQD_ANNOTATE(e, CString());
    if (CError* e = labelY->setAttribute(CString("title"), savedTitleY, true))
        return MQD_ANNOTATE(e, CString());
    if (surface->isSimpleXyParamMode && savedCurrentLayer >= 0) {
        surface->currentLayer = savedCurrentLayer;
        // Back at -1, the saved layer cannot be applied a second time by a later end.
        savedCurrentLayer = -1;
    }
    return nullptr;
}

} // namespace mqd
