/*
 * Reads and writes a palette and finds the colour to paint with by name. A lookup tries the
 * colours, then a gradient step, which is itself a colour stored under a composed name, then the
 * default. The default is a separate copy made by read, so it outlives clearColors and findColor
 * has an answer even in an empty palette.
 */
#include "Gfx/CPalette.h"

#include <climits>
#include <cmath>

#include "Core/CError.h"
#include "Core/COutputStream.h"

namespace mqd {

CPalette::CPalette() : m_defaultColor(new CColor(1.0)) {
    m_defaultColor->setGreyRamps();
}

CPalette::~CPalette() = default;

void CPalette::clearColors() {
    m_colors.clear();
}

CError* CPalette::read(CInputStream& stream) {
    clearColors();
    bool current = false;
    if (CError* e = readVersion(stream, current)) return MQD_ANNOTATE(e, CString::emptyString);
    if (!current) return nullptr;

    int32_t count = 0;
    if (CError* e = stream.readInt(count)) return MQD_ANNOTATE(e, CString::emptyString);
    for (int32_t i = 0; i < count; i++) {
        CString name;
        if (CError* e = stream.readString(name)) return MQD_ANNOTATE(e, CString::emptyString);
        // The colour enters the map once it has been read whole; on a failure the pointer frees
        // it, while the colours read before it stay.
        auto color = std::make_unique<CColor>(1.0);
        if (CError* e = color->read(stream, false)) return MQD_ANNOTATE(e, CString::emptyString);
        // A name read twice keeps the later colour. Names are stored in order.
        m_colors.findOrInsertAscending(name)->value = std::move(color);
    }

    // Built aside and moved in when complete, so m_defaultColor does not become null; pointers to
    // the old default end here.
    auto fresh = std::make_unique<CColor>(1.0);
    if (const CColor* named = findNamed(CString("Default"), 0.0))
        fresh->copyFrom(*named);
    else
        fresh->setGreyRamps();
    m_defaultColor = std::move(fresh);

    if (CError* e = stream.readInt(count)) return MQD_ANNOTATE(e, CString::emptyString);
    for (int32_t i = 0; i < count; i++) {
        CString name;
        int32_t steps = 0;
        if (CError* e = stream.readString(name)) return MQD_ANNOTATE(e, CString::emptyString);
        if (CError* e = stream.readInt(steps)) return MQD_ANNOTATE(e, CString::emptyString);
        m_gradients.set(name, steps);
    }
    return nullptr;
}

// The order must match read, with each count ahead of its entries. The default is not written as
// such; read makes it again from the colour named "Default".
CError* CPalette::write(COutputStream& stream) {
    if (CError* e = stream.writeInt(int32_t(1))) return MQD_ANNOTATE(e, CString::emptyString);
    if (CError* e = stream.writeInt(m_colors.count())) return MQD_ANNOTATE(e, CString::emptyString);
    for (auto it = m_colors.first(); it; ++it) {
        if (CError* e = stream.writeString(it.key())) return MQD_ANNOTATE(e, CString::emptyString);
        if (CError* e = it.value()->write(stream)) return MQD_ANNOTATE(e, CString::emptyString);
    }
    if (CError* e = stream.writeInt(m_gradients.count())) return MQD_ANNOTATE(e, CString::emptyString);
    for (auto it = m_gradients.first(); it; ++it) {
        if (CError* e = stream.writeString(it.key())) return MQD_ANNOTATE(e, CString::emptyString);
        if (CError* e = stream.writeInt(it.value())) return MQD_ANNOTATE(e, CString::emptyString);
    }
    return nullptr;
}

const CColor* CPalette::findNamed(const CString& name, double position) const {
    if (auto* node = m_colors.find(name)) return node->value.get();
    auto* gradient = m_gradients.find(name);
    if (gradient == nullptr) return nullptr;
    if (std::isnan(position)) position = 0.0;
    if (std::isinf(position)) position = position > 0 ? 1.0 : 0.0;
    // With 5 steps, position 0.4 gives 0.4 * 4 = 1.6, rounded to 2, so the colour "name|2" is
    // sought. Finite positions are not clamped: 2.0 asks for step 8, and without a colour of that
    // name the result is null.
    const double k = roundNearest(position * double(gradient->value - 1));
    // Casting a double outside the int32 range is undefined, so such a step counts as not found.
    if (!(k >= double(INT32_MIN) && k <= double(INT32_MAX))) return nullptr;
    CString step(name);
    step.appendChar('|');
    step.append(CString::fromInt(int32_t(k)));
    auto* node = m_colors.find(step);
    return node != nullptr ? node->value.get() : nullptr;
}

const CColor* CPalette::findColor(const CString& name, double position) const {
    if (const CColor* color = findNamed(name, position)) return color;
    CString line("Color not found: '");
    line.append(name);
    line.appendChar('\'');
    writeDebugLog(line);
    return m_defaultColor.get();
}

} // namespace mqd
