/*
 * Turns colour names into palette colours and answers lookups by index. The name setters and
 * palette setters raise isDirty; the indexed and disabled readers call resolve() first, which
 * takes the palette from rootColors and refills the value arrays when the flag is up or that
 * palette differs. Each value array is one flat run of blocks, one block per entry of stateNames,
 * so currentState just picks a block. Until rootColors is set, reads end in the fallback colour.
 */
#include "UI/Views/CViewColors.h"

#include "Core/CBlockAllocator.h"
#include "Core/CError.h"
#include "Gfx/CColor.h"
#include "Gfx/CPalette.h"
#include "UI/Views/CDynamicPalette.h"
#include "UI/Views/UIClock.h"

namespace mqd {

// One empty entry per list makes index 0 and the unnamed state valid from the start, which
// currentState = 0 relies on.
CViewColors::CViewColors() {
    colorNames.appendNew();
    slotNames.appendNew();
    stateNames.appendNew();
}

CViewColors::~CViewColors() = default;

void* CViewColors::operator new(std::size_t size) {
    return CBlockAllocator::allocate(size);
}

void CViewColors::operator delete(void* block) noexcept {
    CBlockAllocator::free(block);
}

const CColor* CViewColors::fixedFallback() {
    static const CColor* grey = [] {
        auto* c = new CColor(1.0);
        c->setGreyRamps();
        return c;
    }();
    return grey;
}

const CColor* CViewColors::fallbackColor() const {
    // Before the first resolution resolvedPalette is null, so the table's own settings are asked
    // instead.
    const CPalette* p = resolvedPalette != nullptr ? resolvedPalette : effectivePalette();
    if (p != nullptr && p->defaultColor() != nullptr) return p->defaultColor();
    return fixedFallback();
}

void CViewColors::setName(CStringArray& list, int32_t index, const CString& name) {
    if (index < 0) {
        writeTraceLine("Negative colour slot index %i ignored", int(index));
        return;
    }
    if (index >= list.count()) {
        // Index 5 on a one-entry list appends five empty names. Growth alone marks the table
        // dirty, even for an empty name, because the block size in the value arrays follows the
        // list's count.
        while (list.count() <= index)
            list.appendNew();
        isDirty = true;
    }
    if (*list[index] == name) return;
    *list[index] = name;
    isDirty = true;
}

void CViewColors::setSlotName(int32_t index, const CString& name) {
    setName(slotNames, index, name);
}

void CViewColors::setColorName(int32_t index, const CString& name) {
    setName(colorNames, index, name);
}

void CViewColors::selectState(const CString& name) {
    for (int32_t i = 0; i < stateNames.count(); i++)
        if (*stateNames[i] == name) {
            // A known state needs no dirty mark: its block was filled along with the others, or
            // the table is still dirty from when the state was added.
            currentState = i;
            return;
        }
    *stateNames.appendNew() = name;
    currentState = stateNames.count() - 1;
    isDirty = true;
}

void CViewColors::setPalette(CPalette* value) {
    if (value == palette) return;
    palette = value;
    isDirty = true;
}

void CViewColors::setPaletteObject(CDynamicPalette* value) {
    if (value == paletteObject) return;
    paletteObject = value;
    isDirty = true;
}

CPalette* CViewColors::effectivePalette() const {
    if (palette != nullptr) return palette;
    return paletteObject != nullptr ? paletteObject->palette() : nullptr;
}

CString CViewColors::paletteName(const CString& entry, const CString& state) const {
    CString name;
    if (entry.length() > 0 && entry.charAt(0) == '/') {
        name = entry.substring(1);
    } else {
        name = groupName;
        name.append(entry);
    }
    // The state suffix also applies to absolute names: "/Alarm" in "Hover" gives "Alarm_Hover".
    if (!state.isEmpty()) {
        name.appendChar('_');
        name.append(state);
    }
    return name;
}

void CViewColors::fill(const CStringArray& names, CArray<const CColor*, 4>& values) {
    const int32_t n = names.count();
    values.resize(n * stateNames.count());
    for (int32_t s = 0; s < stateNames.count(); s++)
        for (int32_t j = 0; j < n; j++) {
            const CColor* c =
                resolvedPalette->findColor(paletteName(*names[j], *stateNames[s]), animationPhase);
            // With three names, entry 2 of state 1 lands at 1 * 3 + 2 = 5. Names the palette lacks
            // are stored as the fallback, so readers find no null here.
            values[s * n + j] = c != nullptr ? c : fallbackColor();
        }
}

void CViewColors::resolve() {
    if (rootColors == nullptr) {
        writeTraceLine("RootColors IS NULL");
        return;
    }
    CPalette* wanted = rootColors->effectivePalette();
    // Only a dirty table stamps changeTime; a change of palette alone refills the arrays and
    // leaves the time as it was.
    if (isDirty) {
        changeTime = uiClock();
    } else if (wanted == resolvedPalette) {
        return;
    }
    isDirty = false;
    palette = rootColors->palette;
    paletteObject = rootColors->paletteObject;
    resolvedPalette = wanted;
    if (wanted == nullptr) {
        writeTraceLine("PALETTE IS NULL");
        return;
    }
    fill(colorNames, colorValues);
    fill(slotNames, slotColors);
    disabledColor = wanted->findColor(CString("Disabled"), 0.0);
    disabledTextColor = wanted->findColor(CString("DisabledText"), 0.0);
}

namespace {

// Entry `index` of the current state's block, or null when the index lies outside the list.
const CColor* entryOf(const CArray<const CColor*, 4>& values, int32_t count, int32_t state, int32_t index) {
    // The index is tested before the sum because an excess would land in another state's block:
    // count 3, state 0, index 4 would read entry 1 of state 1.
    if (index < 0 || index >= count) return nullptr;
    const int64_t i = int64_t(state) * count + index;
    return i >= 0 && i < values.count() ? values[int32_t(i)] : nullptr;
}

} // namespace

const CColor* CViewColors::colorAt(int32_t index) {
    resolve();
    if (const CColor* c = entryOf(colorValues, colorNames.count(), currentState, index)) return c;
    if (index < 0 || index >= colorNames.count()) writeTraceLine("WRONG COLOR INDEX %i", int(index));
    return fallbackColor();
}

const CColor* CViewColors::slotColorAt(int32_t index) {
    resolve();
    if (const CColor* c = entryOf(slotColors, slotNames.count(), currentState, index)) return c;
    if (index < 0 || index >= slotNames.count()) writeTraceLine("WRONG SLOT INDEX %i", int(index));
    return fallbackColor();
}

const CColor* CViewColors::disabled() {
    resolve();
    return disabledColor != nullptr ? disabledColor : fallbackColor();
}

const CColor* CViewColors::disabledText() {
    resolve();
    return disabledTextColor != nullptr ? disabledTextColor : fallbackColor();
}

} // namespace mqd
