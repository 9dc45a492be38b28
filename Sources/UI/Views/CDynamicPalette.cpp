/*
 * Holds the user's choice of palette as a pointer to a palette object of the shared tree. A name
 * arrives through the attribute handler, is looked up, and goes through choose, which stores the
 * object and fires the event. When the queued attributes have run without a choice, the first
 * usable palette is taken the same way. Colour lookups go through the chosen object each time.
 */
#include "UI/Views/CDynamicPalette.h"

#include "Core/CError.h"
#include "Core/CObjectClassRecord.h"
#include "Gfx/CPalette.h"
#include "Gfx/CPaletteObject.h"

namespace mqd {

namespace {

const char* const kPalettes = "shared::pal";

// The palette object of a name under "shared::pal", or null (also for one holding no palette).
CPaletteObject* findPalette(CObject* from, const CString& name) {
    if (name.isEmpty()) return nullptr;
    CString path(kPalettes);
    path.appendChar('.');
    path.append(name);
    // The cast gives null both for a path that is not found and for an object of another type, so
    // the caller sees one kind of failure.
    auto* object = dynamic_cast<CPaletteObject*>(from->findObject(path));
    return object != nullptr && object->dataSet() != nullptr ? object : nullptr;
}

// The first palette object under "shared::pal" that holds a palette, or null.
CPaletteObject* firstPalette(CObject* from) {
    CObject* list = from->findObject(CString(kPalettes));
    if (list == nullptr) return nullptr;
    for (int32_t i = 0; i < list->childCount(); i++)
        if (auto* object = dynamic_cast<CPaletteObject*>(list->child(i)))
            if (object->dataSet() != nullptr) return object;
    return nullptr;
}

} // namespace

CObject* CDynamicPalette::create(CObjectClassRecord* record) {
    auto* o = new CDynamicPalette();
    o->setClassRecord(record);
    return o;
}

void CDynamicPalette::initClass(CObjectClassRecord* record) {
    record->addBaseHandler();
    record->addAttributeHandler(CString("palette-name"), [](CObject* o, CAttrValue& v) -> CError* {
        if (CError* e = static_cast<CDynamicPalette*>(o)->attrPaletteName(v))
            return MQD_ANNOTATE(e, o->fullName());
        return nullptr;
    });
}

CError* CDynamicPalette::runPendingAttributes() {
    // The base runs first because the queued attributes may include the palette name; the fallback
    // below must not fire an event for a palette that is replaced at once.
    if (CError* e = CObject::runPendingAttributes()) return MQD_ANNOTATE(e, fullName());
    if (m_object == nullptr)
        if (CError* e = choose(firstPalette(this))) return MQD_ANNOTATE(e, fullName());
    return nullptr;
}

CError* CDynamicPalette::attrPaletteName(CAttrValue& value) {
    const CString name(value.asString());
    CPaletteObject* object = findPalette(this, name);
    if (object == nullptr) {
        CString shown(name);
        shown.toNarrow();
        writeTraceLineFor(fullName(), "Palette not found: '%s'", shown.narrowText());
        // An unknown name never displaces an existing choice; the first palette is used only while
        // nothing is chosen.
        if (m_object != nullptr) return nullptr;
        object = firstPalette(this);
    }
    if (CError* e = choose(object)) return MQD_ANNOTATE(e, fullName());
    return nullptr;
}

CError* CDynamicPalette::choose(CPaletteObject* object) {
    // Null is ignored, so a choice once made is never taken back, and choosing the same object
    // again fires nothing.
    if (object == nullptr || object == m_object) return nullptr;
    // Stored before the event, because listeners that ask for the palette while being told must
    // get the new one. An error from a listener does not undo the choice.
    m_object = object;
    if (CError* e = fireEvent(CString(kUpdated), false)) return MQD_ANNOTATE(e, fullName());
    return nullptr;
}

CPalette* CDynamicPalette::palette() const {
    // Asked of the object on each call and not cached, so the answer follows the data the object
    // holds now.
    return m_object != nullptr ? m_object->dataSet() : nullptr;
}

const CColor* CDynamicPalette::findColor(const CString& name, double phase) const {
    CPalette* p = palette();
    return p != nullptr ? p->findColor(name, phase) : nullptr;
}

} // namespace mqd
