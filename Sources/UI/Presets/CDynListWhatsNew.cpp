/*
 * Builds the what's-new rows afresh from the shared object tree on every request, taking the text
 * straight from attributes, so only the name pattern is kept between calls.
 */
#include "UI/Presets/CDynListWhatsNew.h"

#include "Core/CPermanent.h"

namespace mqd {

CObject* CDynListWhatsNew::create(CObjectClassRecord* record) {
    auto* o = new CDynListWhatsNew();
    o->setClassRecord(record);
    return o;
}

void CDynListWhatsNew::loadList(int32_t, CStringArray& out) {
    // Clearing comes before the root test, so without a shared root the caller gets an empty list,
    // not its old rows.
    out.clear();
    CObject* root = CObject::sharedRoot();
    if (root == nullptr) return;
    static CPermanent<const CString> kPatternHeld("whatsnew*");
    const CString& kPattern = *kPatternHeld;
    bool first = true;
    for (CObject* version : root->children()) {
        // Counts children of any name: with children "about" and "whatsnew1", the version is the
        // second child and its heading gets a separator above it.
        const bool isFirstChild = first;
        first = false;
        if (!CString(version->getAttributeString(CString("name"))).matchesWildcard(kPattern, 0, 0)) continue;
        if (!isFirstChild) out.appendNew(CString(kSeparator));
        CString line("[B]Version ");
        line.append(version->getAttributeString(CString("version")));
        line.appendText(", ");
        line.append(version->getAttributeString(CString("date")));
        line.appendText("[/B]");
        out.appendNew(line);
        for (CObject* paragraph : version->children())
            for (CObject* item : paragraph->children()) {
                CString text(kMarker);
                text.append(item->getAttributeString(CString("value")));
                out.appendNew(text);
            }
    }
}

} // namespace mqd
