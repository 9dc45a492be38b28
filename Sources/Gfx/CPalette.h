// A named set of colours (CColor) read from a palette resource, with stepped gradients: a
// gradient of n steps is the colours "<name>|0" .. "<name>|<n-1>", picked by a position 0..1.
//
// Stream form: int32 version 1, int32 colour count, per colour a stored-string name and the
// colour, int32 gradient count, per gradient a stored-string name and an int32 step count.
// Colours and gradients are written in ascending name order (code units).
#pragma once

#include <cstdint>
#include <memory>

#include "Core/CDataSet.h"
#include "Core/CInputStream.h"
#include "Core/CSortedMap.h"
#include "Core/CString.h"
#include "Gfx/CColor.h"

namespace mqd {

class CPalette : public CDataSet {
public:
    static constexpr uint32_t kTypeId = containerId("plte");

    CPalette();
    ~CPalette() override;

    uint32_t getTypeId() const override { return kTypeId; }
    // Replaces the colours; gradients whose names the stream does not list stay. A version other
    // than 1 leaves the palette without colours and succeeds.
    CError* read(CInputStream& stream) override;
    CError* write(COutputStream& stream) override;

    // The colour to paint with: the colour of that name; else, for a gradient, its step at the
    // position (rounded half away from zero, a non-finite position taken as 0 or 1); else the
    // palette default, after one debug-log line. Never null. A gradient's step names are looked
    // up among the colours only, so no lookup can loop.
    const CColor* findColor(const CString& name, double position) const;
    void clearColors();

    // The default: a copy of the colour "Default" of the last version-1 read; a neutral grey ramp
    // with factor 1 before that, or when the palette has no "Default".
    const CColor* defaultColor() const { return m_defaultColor.get(); }

    CSortedMap<CString, std::unique_ptr<CColor>>& colors() { return m_colors; }
    const CSortedMap<CString, std::unique_ptr<CColor>>& colors() const { return m_colors; }
    CSortedMap<CString, int32_t>& gradients() { return m_gradients; }
    const CSortedMap<CString, int32_t>& gradients() const { return m_gradients; }

private:
    // The colour of that name or of its gradient step; null when neither exists.
    const CColor* findNamed(const CString& name, double position) const;

    std::unique_ptr<CColor> m_defaultColor;
    CSortedMap<CString, std::unique_ptr<CColor>> m_colors;
    CSortedMap<CString, int32_t> m_gradients;
};

} // namespace mqd
