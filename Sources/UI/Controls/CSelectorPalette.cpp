/*
 * Builds one button for each child of the shared palette object and translates between palette
 * names and button indices. paletteNames and the row follow the same child order, so an index
 * means the same palette in both. A click leaves through selectButton and storeSelectorValue as a
 * name; a stored name returns through attrPaletteName as an index on "active-button". The storing
 * step is a free function because the scale and integer selectors use it as well.
 */
#include "UI/Controls/CSelectorPalette.h"

#include "Core/CError.h"
#include "UI/Controls/CButton.h"

namespace mqd {

namespace {

CError* attrPaletteNameEntry(CObject* o, CAttrValue& value) {
    auto* s = static_cast<CSelectorPalette*>(o);
    if (CError* e = s->attrPaletteName(value)) return MQD_ANNOTATE(e, s->fullName());
    return nullptr;
}

} // namespace

CError* storeSelectorValue(CSelector* selector, CTarget<CSharedAttribute*>& target, const CString& text) {
    // Before initChilds the handle is unbound; a missing object stores nothing, silently.
    if (target.owner() == nullptr) return nullptr;
    CSharedAttribute* attribute = target.resolve();
    if (attribute == nullptr) return nullptr;
    if (CError* e = attribute->setValue(text)) return MQD_ANNOTATE(e, selector->fullName());
    return nullptr;
}

CObject* CSelectorPalette::create(CObjectClassRecord* record) {
    auto* v = new CSelectorPalette();
    v->setClassRecord(record);
    return v;
}

void CSelectorPalette::initClass(CObjectClassRecord* r) {
    CSelector::initClass(r);
    r->addAttributeHandler(CString("palette-name"), &attrPaletteNameEntry);
}

CSelectorPalette::~CSelectorPalette() = default;

// The comparison is exact and the first of equal names wins. On -1 the callers set "active-button"
// to -1, so an unknown name leaves no palette's button chosen.
int32_t CSelectorPalette::indexOfName(const CString& name) const {
    for (int32_t i = 0; i < paletteNames.count(); i++)
        if (*paletteNames[i] == name) return i;
    return -1;
}

CError* CSelectorPalette::initChilds() {
    CObject* palettes = findObject(CString("shared::pal"));
    if (palettes == nullptr)
        return MQD_ERROR(
            fullName(),
            "@mqdstr_CSelectorPalette_init_NoPalettes Unable to locate palette object 'shared::pal'.");
    // Emptied first so that a repeated initialisation does not append the names twice and shift
    // the count.
    paletteNames.clear();
    for (CObject* child : palettes->children())
        paletteNames.appendNew(CString(child->getAttributeString(CString("name"))));
    // Must come before the base initChilds, which builds the row from this count when there is no
    // title list.
    if (CError* e = setAttributeInt(CString("button-count"), paletteNames.count(), true))
        return MQD_ANNOTATE(e, fullName());
    if (CError* e = CSelector::initChilds()) return MQD_ANNOTATE(e, fullName());
    // Both bounds are needed: a title list can give the row a different length than the palette
    // list. A palette named "Blue" paints its button with "PalIconBlue".
    for (int32_t i = 0; i < buttons.count() && i < paletteNames.count(); i++) {
        CString colour("PalIcon");
        colour.append(*paletteNames[i]);
        if (CError* e = buttons[i]->setAttribute(CString("color"), colour, true))
            return MQD_ANNOTATE(e, fullName());
    }
    // Bound only after the row exists, so a selection made while the base class builds it stores
    // nothing.
    sharedAttribute.bind(this, CString("shared-attribute"), true);
    // Looked up again here because a "palette-name" that arrived earlier met an empty name list
    // and gave -1.
    const int32_t index = indexOfName(getAttributeString(CString("palette-name")));
    if (CError* e = setAttributeInt(CString("active-button"), index, true))
        return MQD_ANNOTATE(e, fullName());
    return nullptr;
}

CError* CSelectorPalette::attrPaletteName(CAttrValue& value) {
    const int32_t index = indexOfName(CString(value.asString()));
    if (CError* e = setAttributeInt(CString("active-button"), index, true))
        return MQD_ANNOTATE(e, fullName());
    return nullptr;
}

CError* CSelectorPalette::selectButton(int32_t index, bool apply) {
    const int32_t old = activeButton;
    if (CError* e = setActiveButton(index)) return MQD_ANNOTATE(e, fullName());
    // Without apply or a real change nothing is stored, which keeps a name coming back from the
    // shared attribute from being written once more.
    if (activeButton == old || !apply) return nullptr;
    // An index outside the list, -1 included, yields null and leaves the stored name as it was.
    const CString* name = paletteNames.valueAt(index, nullptr);
    if (name == nullptr) return nullptr;
    return storeSelectorValue(this, sharedAttribute, *name);
}

} // namespace mqd
