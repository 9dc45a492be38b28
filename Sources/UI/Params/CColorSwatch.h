// CColorSwatch ("ui:color-swatch"): an indexed set of palette colour names, gathered once from
// the swatch's children whose "is-color" is true (their "index" and "color"; a later child wins an
// index). Knobs and control surfaces name a swatch by their "color-swatch" and take the colour of
// an index from it, the empty text when the swatch has none.
//
// Editor thread only.
#pragma once

#include <cstdint>

#include "Core/CObject.h"
#include "Core/CSortedMap.h"

namespace mqd {

class CColorSwatch : public CObject {
public:
    static constexpr const char* kTag = "ui:color-swatch";

    static CObject* create(CObjectClassRecord* record);

    CError* initChilds() override;
    // The colour name of an index; empty when no child named it.
    CString getColor(int32_t index) const;

    CSortedMap<int32_t, CString> colors;
};

} // namespace mqd
