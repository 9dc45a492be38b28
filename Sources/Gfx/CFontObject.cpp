/*
 * Fills one slot per style from the object's children, after the base class has done its own child
 * set-up. Children without "is-font-style" are passed over; for the others the name picks the
 * slot.
 */
#include "Gfx/CFontObject.h"

#include "Core/CError.h"

namespace mqd {

namespace {

// In the order of Style, as the index of a matching name becomes the slot in fonts.
const char* const kStyleNames[CFontObject::kStyleCount] = {"bold", "bold-italic", "italic", "regular",
                                                           "superscript"};

} // namespace

CObject* CFontObject::create(CObjectClassRecord* record) {
    auto* object = new CFontObject();
    object->setClassRecord(record);
    return object;
}

CError* CFontObject::initChilds() {
    if (CError* e = CObject::initChilds()) return MQD_ANNOTATE(e, fullName());
    fonts.resizeWithNulls(kStyleCount);
    for (int32_t i = 0; i < childCount(); i++) {
        CObject* styleChild = child(i);
        if (styleChild == nullptr || !styleChild->getAttributeBool(CString("is-font-style"))) continue;
        const CString& name = styleChild->getAttributeString(CString("name"));
        int32_t style = -1;
        for (int32_t s = 0; s < kStyleCount; s++)
            if (name.equals(kStyleNames[s])) style = s;
        if (style < 0)
            return MQD_ERROR(
                fullName(), "@mqdstr_CFontObject_initChilds_UnknownFontStyle Unknown font style '%1'.", name);
        // The font enters the array before it loads, so the array owns it even if the load fails.
        // A second child of the same style replaces the first, which is freed here.
        auto* font = new CFont();
        delete fonts[style];
        fonts[style] = font;
        if (CError* e = font->loadResource(styleChild->getAttributeString(CString("file"))))
            return MQD_ANNOTATE(e, fullName());
    }
    return nullptr;
}

} // namespace mqd
