/*
 * Derives a set of look attributes from four boolean switches stored as attributes on the same
 * object. Each switch has its own handler, but all of them lead to applyStyle(), which reads the
 * four switches, writes the derived attributes and then invalidates the view of each listed
 * window. The shared window data bound in init() is needed only for that last step.
 */
#include "UI/Params/CStyle.h"

#include "Core/CError.h"
#include "UI/Views/CView.h"
#include "UI/Windows/CWindowSharedData.h"

namespace mqd {

namespace {

// Adapts a member handler to the plain function the class record takes. The cast is unchecked, so
// the record must describe CStyle objects.
template <CError* (CStyle::*Method)(CAttrValue&)> CError* attrEntry(CObject* o, CAttrValue& v) {
    if (CError* e = (static_cast<CStyle*>(o)->*Method)(v)) return MQD_ANNOTATE(e, CString::emptyString);
    return nullptr;
}

} // namespace

CObject* CStyle::create(CObjectClassRecord* record) {
    auto* o = new CStyle();
    o->setClassRecord(record);
    return o;
}

void CStyle::initClass(CObjectClassRecord* record) {
    record->addBaseHandler();
    // The four names must match those applyStyle() reads, because the handlers ignore the value
    // passed to them.
    record->addAttributeHandler(CString("ui-flat-panels"), &attrEntry<&CStyle::attrUiFlatPanels>);
    record->addAttributeHandler(CString("ui-shadows"), &attrEntry<&CStyle::attrUiShadows>);
    record->addAttributeHandler(CString("ui-spotlight"), &attrEntry<&CStyle::attrUiSpotlight>);
    record->addAttributeHandler(CString("ui-textures"), &attrEntry<&CStyle::attrUiTextures>);
}

CError* CStyle::init() {
    if (CError* e = CObject::init()) return MQD_ANNOTATE(e, fullName());
    m_sharedData.bind(this, CString(CWindowSharedData::kPath), false);
    m_sharedData.setRequired(true);
    return nullptr;
}

CError* CStyle::attrUiFlatPanels(CAttrValue&) {
    if (CError* e = applyStyle()) return MQD_ANNOTATE(e, fullName());
    return nullptr;
}

CError* CStyle::attrUiShadows(CAttrValue&) {
    if (CError* e = applyStyle()) return MQD_ANNOTATE(e, fullName());
    return nullptr;
}

CError* CStyle::attrUiSpotlight(CAttrValue&) {
    if (CError* e = applyStyle()) return MQD_ANNOTATE(e, fullName());
    return nullptr;
}

CError* CStyle::attrUiTextures(CAttrValue&) {
    if (CError* e = applyStyle()) return MQD_ANNOTATE(e, fullName());
    return nullptr;
}

CError* CStyle::applyStyle() {
    const bool flat = getAttributeBool(CString("ui-flat-panels"));
    const bool shadows = getAttributeBool(CString("ui-shadows"));
    const bool spotlight = getAttributeBool(CString("ui-spotlight"));
    const bool textures = getAttributeBool(CString("ui-textures"));
    // From here on the first error ends the chain: attributes already written keep their new
    // values, the later ones are not touched and no window is redrawn.
    CError* e = setAttribute(CString("button-image-set"),
                             CString(flat ? "shared::is.buttonreal" : "shared::is.button"), true);
    if (e == nullptr) e = setAttr(CString("is-global-light-hidden"), int32_t(spotlight ? 0 : 1), true);
    if (e == nullptr) e = setAttr(CString("is-shadow-hidden"), int32_t(shadows ? 0 : 1), true);
    if (e == nullptr) e = setAttribute(CString("title-frame-spread"), CString(flat ? "1" : "0"), true);
    // Flat panels take precedence over the spotlight: flat gives 0.0 either way; otherwise it is
    // 0.66 with the spotlight and 1.0 without.
    if (e == nullptr)
        e = setAttr(CString("overlay-gradient-opacity"), flat ? 0.0 : spotlight ? 0.66 : 1.0, true);
    if (e == nullptr) e = setAttr(CString("scroller-shadow-opacity"), shadows ? 0.33 : 0.0, true);
    // Flat panels lower the opacity in both cases: from 1.0 to 0.5 with textures, from 0.33 to 0.0
    // without.
    if (e == nullptr)
        e = setAttr(CString("overlay-texture-opacity"), textures ? (flat ? 0.5 : 1.0) : (flat ? 0.0 : 0.33),
                    true);
    if (e == nullptr)
        e = setAttribute(CString("panel-color"), CString(textures || flat ? "Panel" : "RealisticPanel"),
                         true);
    // Depends on textures alone, unlike panel-color, so flat panels without textures combine Panel
    // with RealisticPanelGradient.
    if (e == nullptr)
        e = setAttribute(CString("panel-gradient-color"),
                         CString(textures ? "PanelGradient" : "RealisticPanelGradient"), true);
    if (e != nullptr) return MQD_ANNOTATE(e, fullName());
    // Without the window shared data there is no window to redraw.
    CWindowSharedData* shared = m_sharedData.get();
    if (shared == nullptr) return nullptr;
    for (const CString* name : shared->windowNames()) {
        // Each name leads to a renderer whose parent is the view to redraw. Null names, names that
        // find nothing and parents that are no CView are skipped.
        CObject* renderer = name != nullptr ? findObject(*name) : nullptr;
        auto* root = renderer != nullptr ? dynamic_cast<CView*>(renderer->parent()) : nullptr;
        if (root != nullptr) root->invalidate();
    }
    return nullptr;
}

} // namespace mqd
