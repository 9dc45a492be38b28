// CViewColors: the colour table of a view.
//
// A view names its colours and looks them up in the window's palette. The table holds two
// numbered name lists: the colour list, which controls address by index (CView::getColor), and
// the slot list, which the layers of the view's images address by their colour slot. Every name
// is resolved once per colour state the table has met ("Hover", "Active", ...), so switching
// between known states needs no lookup. Names are relative to the group name ("Panel" after the
// view's set-up, then its "color" attribute): "Text" in the state "Hover" is looked up as
// "PanelText_Hover"; a name that begins with "/" is absolute ("/Alarm" gives "Alarm").
//
// The palette is the one a root view names with its "palette" or, for a root view that names
// none, the one the editor's dynamic palette ("ui.palette") has chosen at the time.
//
// Resolution is lazy: any change of a name, the group, the state list, the animation phase or the
// palette marks the table dirty, and the next reader resolves every entry of every state at once.
// Every table takes the palette through the root view's table at each resolution and resolves
// again when it differs from the one it resolved with, so a palette change of the root, or a new
// choice of the dynamic palette, reaches every view at its next drawing.
//
// Readers never get null: without a palette an entry reads as a fixed neutral fallback colour.
// Editor thread only.
#pragma once

#include <cstdint>

#include "Core/CArray.h"
#include "Core/CString.h"

namespace mqd {

class CColor;
class CDynamicPalette;
class CPalette;

class CViewColors {
public:
    CViewColors();
    ~CViewColors();
    CViewColors(const CViewColors&) = delete;
    CViewColors& operator=(const CViewColors&) = delete;

    static void* operator new(std::size_t size);
    static void operator delete(void* block) noexcept;

    // Brings the resolved arrays up to date (see above).
    void resolve();
    // Names an entry of the slot list / of the colour list, growing the list with empty names. A
    // negative index is refused with a debug-log line.
    void setSlotName(int32_t index, const CString& name);
    void setColorName(int32_t index, const CString& name);
    // Makes the colour state of that name current, appending it when it is new.
    void selectState(const CString& name);
    // The colour of an entry of the colour list / the slot list in the current state, after
    // resolve(). An index outside the list writes "WRONG COLOR INDEX %i" / "WRONG SLOT INDEX %i"
    // to the debug log and gives the fallback colour.
    const CColor* colorAt(int32_t index);
    const CColor* slotColorAt(int32_t index);
    // The palette's default colour, or the fixed fallback colour without a palette; never null.
    const CColor* fallbackColor() const;
    // "Disabled" and "DisabledText" after resolve(); the fallback colour when unresolved.
    const CColor* disabled();
    const CColor* disabledText();
    // The neutral grey that stands in for every colour while no palette is known.
    static const CColor* fixedFallback();
    // Sets the palette (a root view's table); marks the table dirty when it changes.
    void setPalette(CPalette* value);
    // Sets the dynamic palette a root view without a palette of its own follows; marks the table
    // dirty when it changes.
    void setPaletteObject(CDynamicPalette* value);
    // The palette this table's settings give: its own palette, else the dynamic palette's choice.
    CPalette* effectivePalette() const;
    // The palette name of an entry in a state, by the name rules above.
    CString paletteName(const CString& entry, const CString& state) const;

    CString groupName;
    CStringArray colorNames;
    CArray<const CColor*, 4> colorValues;
    CStringArray slotNames;
    CArray<const CColor*, 4> slotColors;
    CStringArray stateNames;
    int32_t currentState = 0;
    const CColor* disabledColor = nullptr;
    const CColor* disabledTextColor = nullptr;
    double animationPhase = 0.0;
    double changeTime = 0.0;
    bool isDirty = true;
    CPalette* palette = nullptr;
    CDynamicPalette* paletteObject = nullptr;
    // The palette the resolved arrays come from.
    CPalette* resolvedPalette = nullptr;
    CViewColors* rootColors = nullptr;

private:
    void setName(CStringArray& list, int32_t index, const CString& name);
    void fill(const CStringArray& names, CArray<const CColor*, 4>& values);
};

} // namespace mqd
