// The ruler's scale record: mapping values to distances, and the layout of ticks and labels in
// its three modes (line count, titles, steps).
#include <cmath>
#include <utility>

#include "Core/CAttrValue.h"
#include "Core/CNumberFormat.h"
#include "Core/CValueList.h"
#include "UI/Controls/CRuler.h"
#include "UI/Params/CUIParam.h"

namespace mqd {

namespace {

// An absolute tolerance of 2^-52, not scaled to the operands: 0.1 + 0.2 counts as equal to 0.3,
// but between numbers of 2 and above only exact equality passes.
constexpr double kEps = 2.220446049250313e-16;

bool same(double a, double b) {
    return std::fabs(a - b) <= kEps;
}

} // namespace

// --- mapping ---------------------------------------------------------------------------------------

double CRulerScale::mapValue(double value, bool invert) const {
    double t = 0.0;
    // t is the value's fraction of the range, 0 at min and 1 at max. On a logarithmic range from
    // 20 to 20000 the value 200 gives ln 10 / ln 1000, a third.
    if (isLog) {
        // A logarithmic range needs two positive, different bounds; otherwise everything lands on min.
        if (min > kEps && max > kEps && !same(max, min))
            t = (std::log(value) - std::log(min)) / std::log(max / min);
    } else if (!same(max, min)) {
        t = (value - min) / (max - min);
    }
    if (!std::isfinite(t)) t = 0.0;
    // A negative base with a fractional exponent would give NaN, hence the clamp at 0. Fractions
    // above 1 are not clamped, and with a power of 1 neither are negative ones, so values outside
    // the range map beyond its ends.
    if (std::fabs(scalePower - 1.0) > kEps) t = t < 0.0 ? 0.0 : std::pow(t, scalePower);
    if (!std::isfinite(t)) t = 0.0;
    const double u = invert ? 1.0 - t : t;
    double length = std::fabs(minPos - maxPos);
    if (isWaveform) length *= 0.5;
    // With maxPos 10 and minPos 110 a fraction of 0.25 gives distance 75, coordinate 85; with the
    // two positions swapped it gives 25, coordinate 35.
    const double d = minPos > maxPos ? (1.0 - u) * length : u * length;
    return std::isfinite(d) ? d : 0.0;
}

// --- labels ----------------------------------------------------------------------------------------

CString CRulerScale::formatLabel(double value, double logFlag, const CString& format, CValueList* titles,
                                 double min, double max) {
    if (titles != nullptr) {
        // Titles are picked by the linear fraction, even on a logarithmic scale: with five titles
        // 0.6 becomes 2.4 and picks index 2. The negated comparison below also turns NaN into 0.
        double e = same(max, min) ? 0.0 : (value - min) / (max - min);
        if (!(e > 0.0)) e = 0.0;
        if (e > 1.0) e = 1.0;
        const int32_t count = titles->count();
        const double i = roundNearest(double(count - 1) * e);
        // An empty list makes count - 1 equal to -1, which this test catches before the array is
        // read.
        if (i < 0.0 || i > double(count - 1)) return CString();
        return *titles->values()[int32_t(i)];
    }
    bool kilo = false;
    if (logFlag != 0.0 && value > 999.9) {
        value /= 1000.0;
        kilo = true;
    }
    // The checked formatter: a format from the tree never reaches printf, the text stays within its
    // bound and keeps a decimal point whatever the process locale.
    CString out = CNumberFormat::format(format, value);
    if (out == "-0") out = "0";
    if (kilo) out.appendText("k");
    return out;
}

CString CRulerScale::text(double value) {
    return formatLabel(value, isLog ? 1.0 : 0.0, labelFormat, titles.resolve(), min, max);
}

void CRulerScale::addLabel(const CRulerLabel& label) {
    CRulerLabel* copy = labels.appendNew();
    copy->position = label.position;
    copy->text = label.text;
}

void CRulerScale::addTick(int32_t kind, double position) {
    ticks.findOrInsert(kind)->value.append(position);
}

void CRulerScale::clearLayout() {
    ticks.clear();
    labels.clear();
    labelValues.resize(0);
}

// --- layout ----------------------------------------------------------------------------------------

void CRulerScale::layout(bool vertical) {
    clearLayout();
    origin = maxPos < minPos ? maxPos : minPos;
    // The signed way from maxPos to the place of min: 100 for maxPos 10 and minPos 110, negative
    // when min lies first. A waveform halves it, which puts min at the centre, coordinate 60.
    span = minPos - maxPos;
    if (isWaveform) span *= 0.5;
    if (same(min, 0.0) && same(max, 0.0)) return;
    if (same(span, 0.0)) {
        addLabel(CRulerLabel{maxPos, text(max)});
        return;
    }
    if (lineCount >= 2) {
        addLineLabels(0.0, 1.0 / double(lineCount - 1), true);
        return;
    }
    if (isLabelsLinear) {
        CValueList* list = titles.resolve();
        if (list == nullptr || list->count() == 0) return;
        const int32_t n = list->count();
        for (int32_t j = 0; j < n; j++) {
            // The first title stands at maxPos and the last at the far end: three titles over a
            // span of 100 get offsets 0, 50 and 100. A single title goes to the middle, which also
            // avoids a division by zero.
            const double h = n == 1 ? 0.0 : double(j) / double(n - 1);
            const double at = n == 1 ? maxPos + 0.5 * span : maxPos + span * h;
            addLabel(CRulerLabel{at, text(min + h * (max - min))});
        }
        return;
    }
    addEndLabels();
    // The labels added so far come first in the arrays; this count shields them from duplicate
    // removal and from mirroring.
    const int32_t endLabels = labelValues.count();
    if (!stepping.isEmpty()) {
        const double keptMinor = stepMinor, keptMajor = stepMajor;
        const double zero = mapValue(0.0, false);
        // Takes the first entry whose minor step spans more than labelSpacing, or the last entry
        // when none does. At 2 pixels per unit and a spacing of 8, a minor step of 1 is passed
        // over and 5, which spans 10, is taken.
        for (const CRulerStep* step : stepping) {
            stepMinor = step->minor;
            stepMajor = step->major;
            if (std::fabs(zero - mapValue(step->minor, false)) > labelSpacing) break;
        }
        // Major ticks go first, because the minor pass drops candidates that crowd the ticks and
        // labels already placed.
        addTicks(true, vertical);
        addTicks(false, vertical);
        stepMinor = keptMinor;
        stepMajor = keptMajor;
    } else if (same(stepMinor, 0.0)) {
        return;
    } else {
        addTicks(true, vertical);
        addTicks(false, vertical);
    }
    // Meant for formats without a dot or ending in ".0f", where different values can print alike:
    // with "%.0f" both 0.6 and 1 read "1".
    if (!labelFormat.matchesWildcard(CString("*.*")) || labelFormat.matchesWildcard(CString("*.0f")))
        removeDuplicateLabels(endLabels);
    if (isWaveform) {
        // Mirroring has to follow the duplicate removal, which would drop the mirrored copies for
        // their equal texts. n is fixed beforehand because the loop appends to the array it reads.
        const int32_t n = labels.count();
        for (int32_t i = endLabels; i < n; i++)
            addLabel(CRulerLabel{mirror(labels[i]->position), labels[i]->text});
    }
}

void CRulerScale::addEndLabels() {
    const int32_t kind = isLog ? kMinorTick : kEndTick;
    addTick(kind, maxPos);
    // Here and in addTicks a label's value is stored at the label's own index;
    // removeDuplicateLabels depends on that pairing.
    labelValues.append(max);
    addLabel(CRulerLabel{maxPos, text(max)});
    if (isWaveform) {
        addTick(kind, minPos);
        labelValues.append(max);
        addLabel(CRulerLabel{minPos, text(max)});
    }
    addTick(kind, maxPos + span);
    labelValues.append(min);
    addLabel(CRulerLabel{maxPos + span, text(min)});
    if (isLog) return;
    const double z = mapValue(0.0, false);
    const bool inside =
        (span > 0.0 && maxPos < z && z < maxPos + span) || (span < 0.0 && maxPos + span < z && z < maxPos);
    if (!inside) return;
    addTick(kEndTick, z + origin);
    labelValues.append(0.0);
    addLabel(CRulerLabel{z + origin, text(0.0)});
    if (isWaveform) addTick(kEndTick, mirror(z + origin));
}

void CRulerScale::addTicks(bool majorPass, bool vertical) {
    const double dMin = mapValue(min, false), dMax = mapValue(max, false), dZero = mapValue(0.0, false);
    const bool inverted = max < min;
    const double step = majorPass ? stepMajor : stepMinor;
    const double D = inverted ? -step : step;
    const int32_t kind = isLog ? kMinorTick : (majorPass ? kMajorTick : kMinorTick);
    double prevTick = 2.0 * span, prevLabel = 2.0 * span;

    auto consider = [&](double f) {
        if (same(f, min) || same(f, max) || same(f, 0.0)) return;
        const double I = mapValue(f, false);
        if (std::fabs(prevTick - I) > 2.0 && std::fabs(dZero - I) > 3.0 && std::fabs(dMin - I) > 3.0 &&
            std::fabs(dMax - I) > 3.0) {
            bool accepted = true;
            // A minor tick gives way to a major one nearby: a major tick at 50 rejects coordinates
            // between 49 and 53. On a logarithmic scale no tick has the major kind, so this
            // rejects nothing.
            if (!majorPass)
                for (double P : ticks.findOrInsert(kMajorTick)->value)
                    if (std::fabs(P - (I + origin) + 1.0) < 2.0) accepted = false;
            if (vertical && maxPos + span < I + origin) accepted = false;
            if (accepted) {
                addTick(kind, I + origin);
                prevTick = I;
                if (isWaveform) addTick(kind, mirror(I + origin));
            }
        }
        if (std::fabs(prevLabel - I) > labelSize && std::fabs(dMin - I) > labelSize &&
            std::fabs(dMax - I) > labelSize && std::fabs(dZero - I) > labelSize) {
            // Candidates can lie outside the range, since the linear walk looks one multiple past
            // min and the logarithmic one can start above max; such values get no label.
            bool accepted = !(inverted ? (f > min || f < max) : (f < min || f > max));
            if (accepted && !majorPass)
                for (const CRulerLabel* l : labels)
                    if (std::fabs(l->position - I - origin) < labelSize) accepted = false;
            if (accepted) {
                prevLabel = I;
                labelValues.append(f);
                addLabel(CRulerLabel{I + origin, text(f)});
            }
        }
    };

    if (isLog) {
        // The walk runs 1000000, 990000 and so on to 10000, then 9000, 8000 and on through the
        // lower decades to 1. Both passes visit the same values; the steps play no part.
        double an = 10000.0, n = 100.0, H = max;
        bool firstBelowMax = true;
        for (int32_t guard = 0; guard < kMaxTickCandidates; guard++) {
            const double f = n * an;
            double candidate = f;
            bool countDown = true;
            // When the walk crosses max, max takes this turn and consider ignores it. The multiple
            // below, 10000 for a max of 15000, gets the next turn if it lies more than labelSize
            // away; otherwise it is skipped.
            if (firstBelowMax && H > max && max > f) {
                candidate = max;
                firstBelowMax = false;
                if (std::fabs(mapValue(max, false) - mapValue(f, false)) > labelSize) countDown = false;
            }
            if (countDown) {
                n -= 1.0;
                if (n <= 0.0) {
                    an /= 10.0;
                    n = 9.0;
                    if (an < 0.9) return;
                }
            }
            consider(candidate);
            H = candidate;
        }
        return;
    }

    // A step that is no usable number would never walk from max to min: the pass is skipped.
    if (!std::isfinite(D) || std::fabs(D) <= kEps) return;
    // Starts on a multiple beyond max: for max 100 and step 30 at 150, so the walk passes over 120
    // and first considers 90. On an inverted range D is negative and the values rise.
    double H = (roundNearest(max / D) + 2.0) * D;
    if (!std::isfinite(H)) return;
    // Far more multiples than any ruler shows (or a step too fine for the numbers to move) end the
    // walk after a bounded number of candidates.
    for (int32_t guard = 0; guard < kMaxTickCandidates; guard++) {
        if (same(H, min) || (inverted ? H > min : H < min)) return;
        const double f = H - D;
        H = f;
        if (inverted ? f < max : f > max) continue;
        consider(f);
    }
}

void CRulerScale::removeDuplicateLabels(int32_t endLabelCount) {
    const int32_t n = labels.count();
    if (endLabelCount > n) endLabelCount = n;
    CStringArray current;
    for (const CRulerLabel* l : labels)
        *current.appendNew() = l->text;
    CArray<CRulerLabel*, 4, true> kept;
    auto keep = [&](const CRulerLabel* l) {
        CRulerLabel* copy = kept.appendNew();
        copy->position = l->position;
        copy->text = l->text;
    };
    for (int32_t i = 0; i < endLabelCount; i++)
        keep(labels[i]);
    for (int32_t i = endLabelCount; i < n; i++) {
        const CString t(*current[i]);
        if (t.isEmpty()) continue;
        bool isEndText = false;
        for (int32_t j = 0; j < endLabelCount; j++)
            if (labels[j]->text == t) isEndText = true;
        if (isEndText) continue;
        // Of the labels sharing a text, the one nearest to the number it reads survives: among
        // 0.6, 1 and 1.4, all shown as "1", the label of 1. For a text that is no number, -999
        // keeps the first label unless values are negative.
        double A = 0.0;
        if (!parseDecimalText(t, A)) A = -999.0;
        int32_t best = i;
        double bestDiff = 999.0;
        for (int32_t k = i; k < n; k++) {
            if (!(*current[k] == t) || k >= labelValues.count()) continue;
            const double diff = std::fabs(labelValues[k] - A);
            if (diff < bestDiff) {
                bestDiff = diff;
                best = k;
            }
        }
        keep(labels[best]);
        for (int32_t k = 0; k < n; k++)
            if (*current[k] == t) current[k]->clear();
    }
    labels = std::move(kept);
}

void CRulerScale::addLineLabels(double start, double step, bool firstLevel) {
    // Each level halves the step; levels end once lineCount labels stand, and a window too small to
    // show any line ends them after a bounded number of steps.
    if (!(step > 1e-6)) return;
    struct Local {
        double position;
        CString text;
    };
    // A level is gathered here first, so that one which would exceed lineCount is dropped whole.
    CArray<Local*, 8, true> local;
    int32_t candidates = 0;
    for (double h = start; h < 1.0001 && candidates < kMaxTickCandidates; h += step, candidates++) {
        const double q = maxPos + (1.0 - h) * span;
        if (q < visibleFrom - 0.1 || q > visibleTo + 0.1) continue;
        Local* l = local.appendNew();
        l->position = q;
        CParamBridge* bridge = lineCountParam != nullptr ? lineCountParam->getBridge() : nullptr;
        if (bridge != nullptr)
            bridge->formatNormalized(l->text, h, lineCountParam->getComponentCount() == 2 ? 1 : 0, -1);
        else
            l->text = "?";
        if (labels.count() + local.count() > lineCount) return;
    }
    for (const Local* l : local) {
        addLabel(CRulerLabel{l->position, l->text});
        addTick(firstLevel ? kMajorTick : kMinorTick, l->position);
    }
    // A partly visible scale may show too few lines, so values in between follow: with five lines
    // the first level starts at 0 with step 0.25, the second at 0.125 with step 0.25, the third at
    // 0.0625 with step 0.125.
    if (labels.count() < lineCount) {
        if (firstLevel)
            addLineLabels(step / 2.0, step, false);
        else
            addLineLabels(start / 2.0, step / 2.0, false);
    }
}

} // namespace mqd
