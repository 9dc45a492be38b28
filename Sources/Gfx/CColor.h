// A colour of the editor: an opacity factor and three 256-entry ramps (red, green, blue) that map
// a shade 0..255 to the channel values. Shade 255 is the colour a mask is painted with.
//
// The ramps live either in memory the colour references (an embedded resource, which outlives
// every colour) or in a 768-byte buffer the colour owns; exactly one is in use.
// Stream form: f64 factor, then the red, green and blue tables.
#pragma once

#include <cstdint>

namespace mqd {

class CError;
class CInputStream;
class COutputStream;

class CColor {
public:
    static constexpr int32_t kRampBytes = 768;

    CColor() = default;
    explicit CColor(double factor) : factor(factor) {}
    ~CColor();
    CColor(const CColor&) = delete;
    CColor& operator=(const CColor&) = delete;

    // Reads factor and ramps. From a memory-backed stream, unless `copy`, the ramps are
    // referenced in place; otherwise they are read into the owned buffer.
    CError* read(CInputStream& stream, bool copy);
    CError* write(COutputStream& stream) const;

    // The ramps in use: the owned buffer when there is one, else the referenced memory; null for
    // a colour that has none yet.
    const uint8_t* ramps() const { return m_owned != nullptr ? m_owned : m_inPlace; }
    uint8_t red(int32_t shade) const { return ramps()[shade & 255]; }
    uint8_t green(int32_t shade) const { return ramps()[256 + (shade & 255)]; }
    uint8_t blue(int32_t shade) const { return ramps()[512 + (shade & 255)]; }

    // Takes the other colour's factor and ramps: a referenced ramp stays shared, owned ramps are
    // copied into a buffer of this colour.
    void copyFrom(const CColor& other);
    // Owned ramps holding a copy of the 768 bytes.
    void setOwnedRamps(const uint8_t* bytes);
    // Owned ramps of a neutral grey: every channel equals the shade.
    void setGreyRamps();
    const uint8_t* inPlaceRamps() const { return m_inPlace; }
    bool ownsRamps() const { return m_owned != nullptr; }

    double factor = 1.0;

private:
    void releaseOwned();

    const uint8_t* m_inPlace = nullptr;
    uint8_t* m_owned = nullptr;
};

} // namespace mqd
