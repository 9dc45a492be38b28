// Object of the shared tree (tag "font") that owns the fonts of one typeface, one per style. Its
// style children are plain objects with "is-font-style" set, named after the style, whose "file"
// names the font resource.
#pragma once

#include "Core/CArray.h"
#include "Core/CObject.h"
#include "Core/CObjectClassRecord.h"
#include "Gfx/CFont.h"

namespace mqd {

class CFontObject : public CObject {
public:
    static constexpr const char* kTag = "font";
    enum Style { kBold = 0, kBoldItalic = 1, kItalic = 2, kRegular = 3, kSuperscript = 4, kStyleCount = 5 };

    static CObject* create(CObjectClassRecord* record);

    // Loads the font of every style child once the children exist. A style name other than the
    // five fails; fonts loaded for earlier children stay.
    CError* initChilds() override;

    // The font of a style, or null.
    const CFont* font(int32_t style) const { return fonts.valueAt(style, nullptr); }

    // Exactly five entries once initChilds ran; styles that no child names stay null.
    CArray<CFont*, kStyleCount, true> fonts;
};

} // namespace mqd
