// CControlSurfaceSweep: the temporary points of a control surface. A Ctrl press on empty graph
// adds one temporary point at the pointer in every channel group the sweep serves (the groups of
// the value list "temp-point-audio-groups", "label;number" items, and the current group), with the
// filter mode "temp-point-filter-mode" and the band width remembered from the last sweep; the
// current group's point is selected and the unit labels ("label-units-x", "label-units-y") read
// "Hz" and "dB". The release removes the points, remembers the band width of the selected one and
// gives the labels their titles back. Temporary points make no undo steps.
//
// A "temp-point-filter-mode" of -1, or none at all, disables the sweep: it serves no group.
#pragma once

#include <cstdint>
#include <map>

#include "Core/CArray.h"
#include "Core/CString.h"
#include "UI/Surface/CSurfacePair.h"

namespace mqd {

class CControlSurfaceBase;
class CError;
class CObject;
class CValueList;

class CControlSurfaceSweep {
public:
    CError* init(CControlSurfaceBase* owner);
    CError* begin(double x, double y);
    CError* end();
    void collectGroups();
    // "label;2" -> 1; an item without ';' is skipped (false); a number that does not parse is -1.
    static bool parseGroup(const CString& item, int32_t& group);

    bool isActive() const { return !points.empty(); }
    bool holds(const CSurfacePair& pair) const;
    // The layer of the temporary points; a disabled sweep has none.
    bool isSweepLayer(int32_t layer) const { return filterMode != -1 && layer == sweepLayer; }

    double rememberedBandwidth = 0.5;
    int32_t filterMode = -1;
    int32_t sweepLayer = 0;
    std::map<int32_t, CSurfacePair> points;
    CSurfacePair mainPoint;
    CArray<int32_t, 7> groups;
    CValueList* groupList = nullptr;
    int32_t savedCurrentLayer = -1;
    CString savedTitleX;
    CString savedTitleY;
    CControlSurfaceBase* surface = nullptr;

private:
    CError* findLabels(CObject*& x, CObject*& y);
};

} // namespace mqd
