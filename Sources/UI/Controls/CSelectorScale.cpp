/*
 * Links a row of percentage buttons to a stored scale fraction. The titles are the only source of
 * the numbers: they are parsed again at each use, so nothing has to be kept in step when the row
 * is rebuilt. A scale coming in, at the start or through "scale", goes to selectNearest, which
 * sets just "active-button". A click goes the other way through selectButton, which divides the
 * title's number by 100 and stores it.
 */
#include "UI/Controls/CSelectorScale.h"

#include <cmath>

#include "Core/CError.h"
#include "UI/Controls/CButton.h"
#include "UI/Controls/CSelectorPalette.h"

namespace mqd {

namespace {

CError* attrScaleEntry(CObject* o, CAttrValue& value) {
    auto* s = static_cast<CSelectorScale*>(o);
    if (CError* e = s->attrScale(value)) return MQD_ANNOTATE(e, s->fullName());
    return nullptr;
}

} // namespace

CObject* CSelectorScale::create(CObjectClassRecord* record) {
    auto* v = new CSelectorScale();
    v->setClassRecord(record);
    return v;
}

void CSelectorScale::initClass(CObjectClassRecord* r) {
    CSelector::initClass(r);
    r->addAttributeHandler(CString("scale"), &attrScaleEntry);
}

CSelectorScale::~CSelectorScale() = default;

double CSelectorScale::percentValue(const CString& title) {
    // Sign, integer digits, one decimal sign and fraction digits, each part gathered as a 64-bit
    // integer; anything else makes the whole title 0.
    CString text;
    // Percent signs are dropped wherever they stand, but spaces stay, so "80 %" fails the parse
    // below and counts as 0.
    for (int32_t i = 0; i < title.length(); i++)
        if (title.charAt(i) != '%') text.appendChar(title.charAt(i));
    const int32_t n = text.length();
    int32_t i = 0;
    const bool negative = n > 0 && text.charAt(0) == '-';
    if (negative) i = 1;
    uint64_t whole = 0, fraction = 0;
    int32_t fractionDigits = 0;
    bool inFraction = false;
    for (; i < n; i++) {
        const uint32_t c = text.charAt(i);
        if (c >= '0' && c <= '9') {
            if (inFraction) {
                fraction = fraction * 10 + (c - '0');
                // The digit count keeps leading zeros of the fraction: "1.05" gathers 5 with two
                // digits, and 5 / 100 gives 0.05 where the number alone would not tell it from
                // 0.5.
                fractionDigits++;
            } else {
                whole = whole * 10 + (c - '0');
            }
        } else if ((c == '.' || c == ',') && !inFraction) {
            inFraction = true;
        } else {
            return 0.0;
        }
    }
    const double value = double(whole) + double(fraction) / std::pow(10.0, fractionDigits);
    return negative ? -value : value;
}

double CSelectorScale::titleValue(int32_t index) const {
    CButton* b = buttonAt(index);
    if (b == nullptr) return 0.0;
    return percentValue(b->getAttributeString(CString("title")));
}

CError* CSelectorScale::selectNearest(double scale) {
    // For titles 80, 100 and 125 and a scale of 1.1 the distances are 0.3, 0.1 and 0.15, so index
    // 1 is taken. An empty row keeps -1, as does a scale 999 or more away from each title.
    double best = 999.0;
    int32_t bestIndex = -1;
    for (int32_t i = 0; i < buttons.count(); i++) {
        const double distance = std::fabs(titleValue(i) / 100.0 - scale);
        if (distance < best) {
            best = distance;
            bestIndex = i;
        }
    }
    if (CError* e = setAttributeInt(CString("active-button"), bestIndex, true))
        return MQD_ANNOTATE(e, fullName());
    return nullptr;
}

CError* CSelectorScale::initChilds() {
    // The buttons must exist first, since the search below reads their titles.
    if (CError* e = CSelector::initChilds()) return MQD_ANNOTATE(e, fullName());
    sharedAttribute.bind(this, CString("shared-attribute"), true);
    return selectNearest(getAttributeDouble(CString("scale")));
}

CError* CSelectorScale::attrScale(CAttrValue& value) {
    return selectNearest(value.asDouble());
}

CError* CSelectorScale::selectButton(int32_t index, bool apply) {
    const int32_t old = activeButton;
    if (CError* e = setActiveButton(index)) return MQD_ANNOTATE(e, fullName());
    // The check for a missing button matters because titleValue gives 0 for one, and that 0 would
    // be stored as the scale.
    if (activeButton == old || !apply || buttonAt(index) == nullptr) return nullptr;
    // Rounding to four decimals may move the value slightly, 33.333% becoming "0.3333"; the
    // nearest-title search still finds the button when it comes back.
    return storeSelectorValue(this, sharedAttribute, CString::fromDouble(titleValue(index) / 100.0, 4));
}

} // namespace mqd
