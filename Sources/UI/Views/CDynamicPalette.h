// CDynamicPalette ("ui:dynamic-palette", the object "ui.palette" of an editor's tree): the palette
// the user chose. Its "palette-name" (bound in the tree to "palette-name" of the colour scheme the
// local application data keeps, "ui.local-data.ui-color-scheme") names a palette object of the
// shared tree, "shared::pal.<name>". Each change of palette fires "dynamic-palette-updated" to the
// listeners: the root views that name no "palette" of their own, which then resolve their colours
// again and repaint.
//
// The name comes from stored user data: a name the shared tree does not hold writes a debug line
// and keeps the current palette (the first palette of "shared::pal" while there is none yet).
// Editor thread only.
#pragma once

#include "Core/CObject.h"

namespace mqd {

class CColor;
class CPalette;
class CPaletteObject;

class CDynamicPalette : public CObject {
public:
    static constexpr const char* kTag = "ui:dynamic-palette";
    static constexpr const char* kPath = "ui.palette";
    static constexpr const char* kUpdated = "dynamic-palette-updated";

    static CObject* create(CObjectClassRecord* record);
    static void initClass(CObjectClassRecord* record);

    // After the queued attributes: a tree that named no palette gets the first one.
    CError* runPendingAttributes() override;
    // Handler of "palette-name".
    virtual CError* attrPaletteName(CAttrValue& value);

    // The palette now chosen, or null when the shared tree has none. The palette objects live in
    // the shared tree, which outlives every editor.
    CPalette* palette() const;
    CPaletteObject* paletteObject() const { return m_object; }
    // A colour of the chosen palette by name and animation phase; null without a palette.
    const CColor* findColor(const CString& name, double phase) const;

private:
    // Makes the object the chosen palette; fires the event when it changed.
    CError* choose(CPaletteObject* object);

    CPaletteObject* m_object = nullptr;
};

} // namespace mqd
