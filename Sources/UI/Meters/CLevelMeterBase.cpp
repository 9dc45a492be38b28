/*
 * Turns the levels gathered by its listeners into texts, two combined sums and a threshold for
 * each grouped channel. Set-up has two steps: init reads the attributes and binds the targets,
 * then initChilds collects the listeners, without which updateThresholds and onValuesUpdated
 * return at once. onRegisterUIParam keeps the parameter pointers, and onUIParamChanged later tells
 * the parameters apart by comparing against them. A listener calls onValuesUpdated after records
 * and resets, and updateThresholds when its channel groups change. Errors travel up as CError
 * pointers, null meaning success, and gain the object's name on the way.
 */
#include "UI/Meters/CLevelMeterBase.h"

#include <cmath>

#include "Core/CError.h"
#include "Core/CValueList.h"
#include "UI/Params/CParamGroupSelector.h"
#include "UI/Params/CUIParam.h"

namespace mqd {

CObject* CLevelMeterBase::create(CObjectClassRecord* record) {
    auto* o = new CLevelMeterBase();
    o->setClassRecord(record);
    return o;
}

void CLevelMeterBase::addBaseHandlers(CObjectClassRecord* record) {
    // Handlers are plain functions without a bound object, so each casts the CObject it is given.
    // The cast is unchecked, so this table may only serve classes derived from CLevelMeterBase.
    record->addAttributeHandler(CString("accept-single-band"), [](CObject* o, CAttrValue& v) -> CError* {
        if (CError* e = static_cast<CLevelMeterBase*>(o)->attrAcceptSingleBand(v))
            return MQD_ANNOTATE(e, o->fullName());
        return nullptr;
    });
    record->addEventHandler(CString("freeze"), [](CObject* o, CAttrMap& a) -> CError* {
        if (CError* e = static_cast<CLevelMeterBase*>(o)->onFreeze(a)) return MQD_ANNOTATE(e, o->fullName());
        return nullptr;
    });
    record->addEventHandler(CString("group-change"), [](CObject* o) -> CError* {
        if (CError* e = static_cast<CLevelMeterBase*>(o)->onGroupChange())
            return MQD_ANNOTATE(e, o->fullName());
        return nullptr;
    });
}

void CLevelMeterBase::initClass(CObjectClassRecord* record) {
    CView::initClass(record);
    addBaseHandlers(record);
}

CLevelMeterBase::~CLevelMeterBase() = default;

// --- Set-up -----------------------------------------------------------------------------------------

CError* CLevelMeterBase::init() {
    if (CError* e = CView::init()) return MQD_ANNOTATE(e, fullName());
    // The path comes from the "group-selector" attribute. The listen call below turns the
    // selector's "group-change" into this object's own event of that name, which ends in
    // onGroupChange.
    groupSelector.bind(this, CString("group-selector"), true);
    groupSelector.setRequired(true);
    groupSelector.listen(CString("group-change"), CString("group-change"));
    acceptSingleBand = getAttributeInt(CString("accept-single-band"));
    exportPeaks = getAttributeBool(CString("is-export-peaks"));
    inverted = getAttributeBool(CString("is-inverted"));
    multibandDisplay = getAttributeBool(CString("is-multiband-display"));
    rawData = getAttributeBool(CString("is-raw-data"));
    // Only the presence of a bridge name matters here. Without one, updateThresholds does nothing
    // and the threshold map stays empty.
    hasThreshold = !getAttributeString(CString("threshold-bridge")).isEmpty();
    zeroBase = getAttributeBool(CString("is-zerobase"));
    outFormat = getAttributeString(CString("out-format"));
    // The check must come before the set below, so that formatLevel never works with a format that
    // was refused. An empty format passes and turns the level texts off.
    if (!isValidLevelFormat(outFormat))
        return MQD_ERROR(
            fullName(),
            "@mqdstr_CLevelMeterBase_init_InvalidOutFormat Output format '%1' does not format one "
            "number.",
            outFormat);
    m_levelFormat.set(outFormat);
    outValueList.bind(this, CString("out-value-list"), true);
    return nullptr;
}

CError* CLevelMeterBase::initChilds() {
    if (CError* e = CView::initChilds()) return MQD_ANNOTATE(e, fullName());
    // The listeners must be known before updateThresholds, which reads the groups of the first
    // one, and before the parameter below hands out its count.
    if (CError* e = initListeners(this)) return MQD_ANNOTATE(e, fullName());
    updateThresholds();
    if (listeners.isEmpty())
        return MQD_ERROR(
            fullName(), "@mqdstr_CLevelMeterBase_init_NoListeners At least one listener object is required.");
    // Applies the current element count once by hand, since the listeners have only just been
    // collected and a change reported before that would have reached none of them.
    if (corrFreqsParam != nullptr)
        if (CError* e = onUIParamChanged(corrFreqsParam, 0, 0)) return MQD_ANNOTATE(e, fullName());
    return nullptr;
}

void CLevelMeterBase::detachFromParent() {
    // Done while this object is still attached, because the source is looked up again through its
    // binding.
    releaseFreezeSource();
    CView::detachFromParent();
}

// --- Formats ----------------------------------------------------------------------------------------

bool CLevelMeterBase::isValidLevelFormat(const CString& format) {
    return format.isEmpty() || CNumberFormat(format).isAccepted();
}

CString CLevelMeterBase::formatLevel(double level) const {
    // Tested before the empty format, so silence gives "-inf" even when level texts are off. An
    // amplitude of 0 becomes 20 * log10(1e-20) = -400 and takes this path.
    if (level < -300.0) return CString("-inf");
    if (outFormat.isEmpty()) return CString::emptyString;
    const CString text = m_levelFormat.format(level);
    // A longer result is cut to the room of a level text.
    return text.length() < kLevelTextBytes ? text : text.substring(0, kLevelTextBytes - 1);
}

// Reads the text by hand so that both decimal marks work whatever the locale. "-12,5" gives whole
// = 12 and fraction = 5 * 0.1, hence -12.5. "12.", "+3" and "-6 dB" all give 0: the first lacks
// digits after the mark, the second starts with no digit, the third leaves characters unread.
double CLevelMeterBase::parseThreshold(const CString& text) {
    const int32_t n = text.length();
    int32_t i = 0;
    const bool negative = n > 0 && text.charAt(0) == '-';
    if (negative) i++;
    double whole = 0.0;
    int32_t digits = 0;
    for (; i < n && text.charAt(i) >= '0' && text.charAt(i) <= '9'; i++, digits++)
        whole = whole * 10.0 + (text.charAt(i) - '0');
    if (digits == 0) return 0.0;
    double fraction = 0.0;
    if (i < n && (text.charAt(i) == ',' || text.charAt(i) == '.')) {
        i++;
        double scale = 0.1;
        int32_t fractionDigits = 0;
        for (; i < n && text.charAt(i) >= '0' && text.charAt(i) <= '9'; i++, fractionDigits++, scale *= 0.1)
            fraction += (text.charAt(i) - '0') * scale;
        if (fractionDigits == 0) return 0.0;
    }
    if (i != n) return 0.0;
    const double value = whole + fraction;
    return negative ? -value : value;
}

// --- Handlers ---------------------------------------------------------------------------------------

CError* CLevelMeterBase::attrAcceptSingleBand(CAttrValue& value) {
    acceptSingleBand = value.asInt();
    // The band number also selects the parameter element the thresholds are read from, so they
    // must be read again.
    updateThresholds();
    return nullptr;
}

CError* CLevelMeterBase::onFreeze(CAttrMap& attributes) {
    freezeSource.bind(this, attributes.getString("source"), false);
    m_freezeSourceSet = true;
    const bool state = attributes.getBool("state");
    for (CLevelMeterListener* l : listeners)
        l->setFrozen(!state);
    return nullptr;
}

void CLevelMeterBase::releaseFreezeSource() {
    // Before the first "freeze" event there is no source to look up. A source that no longer
    // resolves is passed over as well.
    if (!m_freezeSourceSet) return;
    CObject* source = freezeSource.resolve();
    if (source == nullptr) return;
    // The method returns nothing, so an error ends here: it is logged and freed instead of being
    // passed up.
    if (CError* e = source->setAttributeInt(CString("is-active"), 0, true))
        CError::logAndDelete(MQD_ANNOTATE(e, fullName()));
}

CError* CLevelMeterBase::onGroupChange() {
    releaseFreezeSource();
    for (CLevelMeterListener* l : listeners)
        l->setFrozen(false);
    return nullptr;
}

void CLevelMeterBase::onRegisterUIParam(CUIParam* param) {
    const CString& name = param->name();
    if (name == "ui-param-corr-freqs")
        corrFreqsParam = param;
    else if (name == "ui-param-show-all-channels")
        showAllChannelsParam = param;
    else if (name == "ui-param-threshold")
        thresholdParam = param;
    else if (name == "ui-param-threshold-enabled")
        thresholdEnabledParam = param;
}

CError* CLevelMeterBase::onUIParamChanged(CUIParam* param, int32_t, int32_t) {
    if (param == nullptr) return nullptr;
    if (param == corrFreqsParam) {
        // One parameter serves both layouts: its element count becomes a fixed band count in a
        // multiband display and the channel count otherwise.
        const int32_t n = param->getElementCount(-1);
        for (CLevelMeterListener* l : listeners) {
            if (isMultibandDisplay())
                l->setBandCount(n, true);
            else
                l->setChannelCount(n);
        }
        // Needed here because updateThresholds also clears the old entries and asks for a repaint
        // after the layout has changed.
        updateThresholds();
    } else if (param == showAllChannelsParam) {
        showAllChannels = param->getValue(0)[0] > 0.5;
    } else if (param == thresholdParam || param == thresholdEnabledParam) {
        updateThresholds();
    }
    return nullptr;
}

void CLevelMeterBase::updateThresholds() {
    if (!hasThreshold || listeners.isEmpty()) return;
    // Cleared before the early returns below, so that switching the threshold off, or having no
    // threshold parameter, leaves an empty map and not the old lines.
    thresholds.clear();
    invalidate();
    // A negative acceptSingleBand means no band was singled out, and element 0 is used.
    const int32_t element = acceptSingleBand > 0 ? acceptSingleBand : 0;
    if (thresholdEnabledParam != nullptr && thresholdEnabledParam->getValue(element)[0] < 0.5) return;
    if (thresholdParam == nullptr) return;
    // Keys count only channels that have a group, so they are not channel indexes. Groups {0, -1,
    // 2} give key 0 for group 0 and key 1 for group 2.
    int32_t key = 0;
    for (int32_t group : listeners[0]->groupPerChannel) {
        if (group == -1) continue;
        CString text;
        thresholdParam->getValueText(element, text, -1, group);
        thresholds.set(key++, parseThreshold(text));
    }
}

// --- Data updates -----------------------------------------------------------------------------------

CError* CLevelMeterBase::onValuesUpdated() {
    if (listeners.isEmpty()) return nullptr;
    CLevelMeterListener* first = listeners[0];
    const int32_t n = first->channelCount();
    int32_t complete = 0;
    int32_t firstComplete = -1;
    for (int32_t j = 0; j < n; j++)
        if (first->isChannelComplete(j)) {
            // The count is the divisor of the sums below, and the first complete channel lends its
            // level to the incomplete ones in the exported list.
            complete++;
            if (firstComplete < 0) firstComplete = j;
        }
    if (CValueList* list = outValueList.resolve()) {
        CStringArray texts;
        if (firstComplete >= 0)
            for (int32_t j = 0; j < n; j++) {
                CMeterLevel level;
                // getChannelLevel fills the level even when it returns false, so a stale value has
                // to be overwritten here. The list keeps one text per channel; with no complete
                // channel it is set to an empty array.
                if (!first->getChannelLevel(j, exportPeaks, level))
                    first->getChannelLevel(firstComplete, exportPeaks, level);
                texts.appendNew(formatLevel(level.level));
            }
        if (CError* e = list->setValues(texts)) return MQD_ANNOTATE(e, fullName());
    }
    completeChannelCount = complete;
    double p2 = 0.0, v2 = 0.0;
    if (complete >= 1)
        for (int32_t j = 0; j < n; j++) {
            double p = 0.0, v = 0.0;
            if (first->computeChannelLevel(j, true, p) && first->computeChannelLevel(j, false, v)) {
                // Adds a mean square that keeps its sign. Channels at 1.0 and 0.5 give (1 + 0.25)
                // / 2 = 0.625, whose root 0.79 is about -2.04 dB. Incomplete channels fail the
                // test above and add nothing.
                p2 += p * std::fabs(p) / complete;
                v2 += v * std::fabs(v) / complete;
            }
        }
    // Opposite signs may leave a negative sum, whose plain square root would not be a number. The
    // root is taken of the magnitude and the sign put back.
    const double peak = p2 >= 0.0 ? std::sqrt(p2) : -std::sqrt(-p2);
    const double value = v2 >= 0.0 ? std::sqrt(v2) : -std::sqrt(-v2);
    if (rawData) {
        sumPeak = CMeterLevel{true, peak};
        sumValue = CMeterLevel{true, value};
    } else {
        sumPeak = CLevelMeterListener::toLevel(peak);
        sumValue = CLevelMeterListener::toLevel(value);
    }
    if (CError* e = setAttribute(CString("sum-peak"), formatLevel(sumPeak.level), true))
        return MQD_ANNOTATE(e, fullName());
    if (CError* e = setAttribute(CString("sum-value"), formatLevel(sumValue.level), true))
        return MQD_ANNOTATE(e, fullName());
    return nullptr;
}

} // namespace mqd
