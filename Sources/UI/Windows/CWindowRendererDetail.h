// Helpers shared by the renderer's source files (set-up, frames, mouse, keys); not for other users.
#pragma once

#include <cmath>

#include "Core/CAttrValue.h"
#include "Core/CError.h"
#include "Core/CString.h"
#include "UI/Views/CView.h"
#include "UI/Windows/CWindowRenderer.h"

namespace mqd::renderer_detail {

template <CError* (CWindowRenderer::*Handler)()> CError* valueEntry(CObject* o) {
    if (CError* e = (static_cast<CWindowRenderer*>(o)->*Handler)()) return MQD_ANNOTATE(e, o->fullName());
    return nullptr;
}

template <CError* (CWindowRenderer::*Handler)(CAttrMap&)> CError* listEntry(CObject* o, CAttrMap& a) {
    if (CError* e = (static_cast<CWindowRenderer*>(o)->*Handler)(a)) return MQD_ANNOTATE(e, o->fullName());
    return nullptr;
}

inline CError* positionEntry(CObject* o, CAttrValue& v) {
    if (CError* e = static_cast<CWindowRenderer*>(o)->attrPosition(v)) return MQD_ANNOTATE(e, o->fullName());
    return nullptr;
}

inline int32_t roundInt(double v) {
    return int32_t(std::lround(v));
}

inline CView* asView(CObject* o) {
    return dynamic_cast<CView*>(o);
}

// The window of a view: the renderer named by its root view's "window".
inline CWindowRenderer* windowOfView(CView* view) {
    return view != nullptr ? dynamic_cast<CWindowRenderer*>(view->findWindow()) : nullptr;
}

inline bool isWithin(CObject* a, CObject* b) {
    return a != nullptr && b != nullptr && (a == b || a->isWithinName(b->fullName()));
}

inline bool attrFlag(CAttrMap& list, const char* name) {
    auto* n = list.find(CString(name));
    return n != nullptr && n->value.asBool();
}

inline int32_t attrInt(CAttrMap& list, const char* name) {
    auto* n = list.find(CString(name));
    return n != nullptr ? n->value.asInt() : 0;
}

inline double attrDouble(CAttrMap& list, const char* name) {
    auto* n = list.find(CString(name));
    return n != nullptr ? n->value.asDouble() : 0.0;
}

// Copies an attribute unchanged (value and type) when the list has it.
inline void copyAttr(CAttrMap& from, CAttrMap& to, const char* name) {
    if (auto* n = from.find(CString(name))) to.get(name) = n->value;
}

inline const CString kRender("render");
inline const CString kTick("tick");

} // namespace mqd::renderer_detail
