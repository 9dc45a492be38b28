/*
 * Collects meter records from the visualisation exchange and keeps peak and value per channel and
 * band, from which it derives channel and band levels for its owner. Two activity maps, one by
 * channel then band and one by band then channel, record which readings are fresh; a level counts
 * only when its row is complete. onVizRecord filters a record, stores it, marks both maps and then
 * recomputes, while onUpdateTimer ages the marks and onVizReset starts over. init needs a parent
 * that is a CLevelMeterListenerOwner, and attachToOwner must supply an index before levels are
 * reported. Freezing stops records and resets alike.
 */
#include "UI/Meters/CLevelMeterListener.h"

#include <algorithm>
#include <cmath>

#include "Audio/Params/CAudioParamText.h"
#include "Audio/Interface/CAudioVizData.h"
#include "Core/CError.h"
#include "Core/CValueList.h"
#include "UI/Meters/CLevelMeterListenerOwner.h"
#include "UI/Meters/CVizExchange.h"
#include "UI/Params/CParamGroupSelector.h"
#include "UI/Views/UIClock.h"

namespace mqd {

namespace {

// Equals what toLevel gives for 0, so a channel without data and one that receives zeros look the
// same.
const CMeterLevel kSilence{true, -400.0};

} // namespace

CObject* CLevelMeterListener::create(CObjectClassRecord* record) {
    auto* o = new CLevelMeterListener();
    o->setClassRecord(record);
    return o;
}

void CLevelMeterListener::initClass(CObjectClassRecord* record) {
    // The three event names below must match those passed to the listen calls in attachToOwner,
    // initChilds and init, or the updates never arrive.
    record->addBaseHandler();
    record->addEventHandler(
        CString("audio-channels-list-update"),
        &namedEventThunk<CLevelMeterListener, &CLevelMeterListener::onAudioChannelsListUpdate>);
    record->addEventHandler(
        CString("group-per-channel-list-update"),
        &namedEventThunk<CLevelMeterListener, &CLevelMeterListener::onGroupPerChannelListUpdate>);
    record->addEventHandler(CString("update-timer"),
                            &namedEventThunk<CLevelMeterListener, &CLevelMeterListener::onUpdateTimer>);
}

CLevelMeterListener::~CLevelMeterListener() = default;

// --- Set-up and tear-down ---------------------------------------------------------------------------

CError* CLevelMeterListener::init() {
    if (CError* e = CObject::init()) return MQD_ANNOTATE(e, fullName());
    // The parent is reached as a CObject, while the owner interface is a separate base, so the
    // cast has to be checked at run time. The two errors below tell a missing parent from one of
    // the wrong type.
    owner = dynamic_cast<CLevelMeterListenerOwner*>(parent());
    if (owner == nullptr) {
        if (parent() == nullptr)
            return MQD_ERROR(fullName(),
                             "@mqdstr_CView_findObjectChecked_FindError Unable to find object '%1' ('%2')",
                             CString("^"), expandPath(CString("^")));
        return MQD_ERROR(fullName(),
                         "@mqdstr_CView_findObjectChecked_CastError Incompatible type of object '%1' ('%2')",
                         CString("^"), parent()->fullName());
    }
    groupSelector.bind(this, CString("group-selector"), true);
    groupSelector.setRequired(true);
    groupSelector.resolve();
    silenceLevel = 0.0;
    isBandCountFixed = false;
    // The clamp keeps a negative or huge attribute from becoming an array size; 0 leaves the bands
    // to be learned from the records.
    initBandCount = std::clamp(getAttributeInt(CString("init-band-count")), 0, kMaxIndex);
    vizName = getAttributeString(CString("viz-name"));
    if (vizName.isEmpty())
        return MQD_ERROR(fullName(),
                         "@mqdstr_CLevelMeterListener_init_NoVizName Visual object name is not defined.");
    vizExchange.bind(this, CString("ui.viz-exchange"), false);
    vizExchange.setRequired(true);
    CVizExchange* exchange = vizExchange.get();
    // Without the exchange no record could ever arrive: the tree is broken, say so.
    if (exchange == nullptr)
        return MQD_ERROR(
            fullName(),
            "@mqdstr_CLevelMeterListener_init_NoVizExchange Visualisation exchange '%1' not found.",
            CString("ui.viz-exchange"));
    // The exchange is handed this object under vizName, and detachFromParent gives the same name
    // to take it out again.
    exchange->registerListener(this, vizName, -1, -1, -1);
    inactiveTimeout = getAttributeDouble(CString("inactive-timeout"));
    // Written as a negated comparison so that a value that is not a number also ends here. Without
    // a timer, readings never go stale.
    if (!(inactiveTimeout > 0.01)) return nullptr;
    CAttrMap attributes;
    // The tick interval equals the timeout, so a reading that just misses one tick is only dropped
    // at the next, up to about two intervals after its last record.
    attributes.setDouble("interval", inactiveTimeout);
    if (CError* e = createChild(updateTimer, getAttributeString(CString("timer-tag")),
                                CString("update-timer"), true, nullptr, &attributes))
        return MQD_ANNOTATE(e, fullName());
    listenObject(updateTimer->fullName(), CString("tick"), CString("update-timer"));
    return nullptr;
}

CError* CLevelMeterListener::initChilds() {
    if (CError* e = CObject::initChilds()) return MQD_ANNOTATE(e, fullName());
    groupPerChannelValues.bind(this, CString(".group-per-channel-values"), false,
                               CString("group-per-channel-list-update"));
    // listen() looks the list up: a found list runs the update once and is followed from then on.
    groupPerChannelValues.listen(CString("values-changed"), CString("group-per-channel-list-update"));
    return nullptr;
}

void CLevelMeterListener::detachFromParent() {
    // The exchange was given a pointer to this object, so it must drop it before the object leaves
    // the tree.
    if (CVizExchange* exchange = vizExchange.resolve()) exchange->unregisterListener(this, vizName);
    CObject::detachFromParent();
}

void CLevelMeterListener::attachToOwner(int32_t index, CValueList* audioChannels) {
    // Until an index of 0 or more is set here, records are stored but neither band levels nor
    // updates go to the owner.
    ownerIndex = index;
    // A null list leaves an earlier one in place. With no list at all, displayChannel uses the
    // record's channel number directly.
    if (audioChannels != nullptr) {
        audioChannelsList = audioChannels;
        listenObject(audioChannels->fullName(), CString("values-changed"),
                     CString("audio-channels-list-update"));
    }
    // The first layout is made at once only when something defines it, a channel list or a band
    // count. Otherwise it grows with the first records.
    if (audioChannelsList != nullptr || initBandCount > 0) onVizReset();
}

CError* CLevelMeterListener::onAudioChannelsListUpdate() {
    onVizReset();
    return nullptr;
}

int32_t CLevelMeterListener::parseGroup(const CString& text) {
    int32_t value = -1;
    // Text that is not an integer reads as -1, the value CLevelMeterBase::updateThresholds skips
    // as "no group".
    return CAudioParamText::parseInteger(text, &value) ? value : -1;
}

CError* CLevelMeterListener::onGroupPerChannelListUpdate() {
    CValueList* list = groupPerChannelValues.resolve();
    if (list == nullptr) return nullptr;
    const CStringArray& items = list->values();
    groupPerChannel.resize(items.count());
    for (int32_t i = 0; i < items.count(); i++)
        groupPerChannel[i] = items[i] ? parseGroup(*items[i]) : -1;
    // The owner reads groupPerChannel while it rebuilds its thresholds, so the array must be
    // filled first.
    if (owner != nullptr) owner->updateThresholds();
    return nullptr;
}

// --- Levels -----------------------------------------------------------------------------------------

CMeterLevel CLevelMeterListener::toLevel(double v) {
    // Converts an amplitude to decibels: 1.0 gives 0, 0.5 about -6.02. The added 1e-20 keeps the
    // logarithm finite, so 0 gives -400. The absolute value loses the sign, which the flag keeps,
    // with a small tolerance so that rounding just below zero still counts as positive.
    return CMeterLevel{v > -1e-9, 20.0 * std::log10(std::fabs(v) + 1e-20)};
}

CMeterLevel CLevelMeterListener::levelOf(double v) const {
    // Raw data is not an amplitude, so it goes through unconverted with the flag set.
    if (owner != nullptr && owner->isRawData()) return CMeterLevel{true, v};
    return toLevel(v);
}

// A row is complete when it has at least one counted entry and every counted entry is active. With
// a filter, entries whose own row in the other map is incomplete are not counted. If channel 0 has
// band 0 active and band 1 stale, band 1 is incomplete in bandActivity and is left out, so channel
// 0 is still complete with one entry. The inner call passes no filter, so the two maps cannot
// recurse into each other.
bool CLevelMeterListener::isComplete(const ActivityMap& map, int32_t key, const ActivityMap* filter) {
    const auto* row = map.find(key);
    if (row == nullptr) return false;
    int32_t counted = 0;
    for (auto it = row->value.first(); it; ++it) {
        if (filter != nullptr && !isComplete(*filter, it.key(), nullptr)) continue;
        if (!it.value().isActive) return false;
        counted++;
    }
    return counted > 0;
}

bool CLevelMeterListener::isChannelComplete(int32_t channel) const {
    // bandActivity as the filter keeps a band that stopped reporting from blocking the whole
    // channel.
    return isComplete(channelActivity, channel, &bandActivity);
}

bool CLevelMeterListener::isBandComplete(int32_t band) const {
    return isComplete(bandActivity, band, nullptr);
}

bool CLevelMeterListener::combineValues(const Doubles& list, double& out) const {
    if (list.isEmpty()) {
        // The output is set even on failure, so callers may read it without checking the result.
        out = silenceLevel;
        return false;
    }
    if (owner != nullptr) {
        out = owner->combine(list.data(), list.count());
    } else {
        // Without an owner, a default one lends its combine, so both cases follow the same kind of
        // sum.
        CLevelMeterListenerOwner sum;
        out = sum.combine(list.data(), list.count());
    }
    return true;
}

bool CLevelMeterListener::computeChannelLevel(int32_t channel, bool isPeak, double& out) const {
    out = silenceLevel;
    if (channel < 0 || channel >= channelCount() || !isChannelComplete(channel)) return false;
    const Doubles& row = isPeak ? *channelBandPeaks[channel] : *channelBandValues[channel];
    Doubles list;
    // The same band test that isChannelComplete uses as its filter, so the sum covers just the
    // bands that made the channel complete.
    for (int32_t k = 0; k < row.count(); k++)
        if (isBandComplete(k)) list.append(row[k]);
    return combineValues(list, out);
}

bool CLevelMeterListener::computeBandLevel(int32_t band, bool isPeak, double& out) const {
    out = silenceLevel;
    if (!isComplete(bandActivity, band, &channelActivity)) return false;
    Doubles list;
    for (int32_t k = 0; k < channelCount(); k++) {
        const Doubles& row = isPeak ? *channelBandPeaks[k] : *channelBandValues[k];
        // Rows grow one channel at a time as records arrive, so a channel may have fewer bands
        // than the one asked for.
        if (isComplete(channelActivity, k, nullptr) && band < row.count()) list.append(row[band]);
    }
    return combineValues(list, out);
}

bool CLevelMeterListener::getChannelLevel(int32_t channel, bool isPeak, CMeterLevel& out) const {
    if (channel < 0 || channel >= channelCount()) {
        out = kSilence;
        return false;
    }
    // The stored level is handed out even when the channel is incomplete, and the result tells
    // which it is. The caller decides whether to use the old level or replace it.
    out = isPeak ? channelPeaks[channel] : channelValues[channel];
    return isChannelComplete(channel);
}

// Grows only, never shrinks. New flags start as true, so a new band is worked out and reported as
// soon as it is complete.
void CLevelMeterListener::growBandChanged(int32_t count) {
    const int32_t old = bandChanged.count();
    if (count <= old) return;
    bandChanged.resize(count);
    for (int32_t k = old; k < count; k++)
        bandChanged[k] = true;
}

bool CLevelMeterListener::setChannelCount(int32_t count) {
    count = std::clamp(count, 0, kMaxIndex);
    const int32_t old = channelCount();
    // Called for every record through displayChannel, so an unchanged count must leave without
    // touching levels or telling the owner about a new layout.
    if (count == old) return false;
    channelPeaks.resize(count);
    channelValues.resize(count);
    channelBandPeaks.resize(count);
    channelBandValues.resize(count);
    if (owner != nullptr && owner->isMultibandDisplay()) {
        for (int32_t i = 0; i < count; i++) {
            for (int32_t pass = 0; pass < 2; pass++) {
                Doubles& row = pass == 0 ? *channelBandPeaks[i] : *channelBandValues[i];
                CArray<CMeterLevel, 4>& levels = pass == 0 ? channelPeaks : channelValues;
                for (int32_t j = 0; j < row.count(); j++) {
                    if (j < count) levels[j] = kSilence;
                    row[j] = 0.0;
                    growBandChanged(j + 1);
                    bandChanged[j] = true;
                }
            }
        }
    }
    for (int32_t i = old; i < count; i++) {
        channelPeaks[i] = kSilence;
        channelValues[i] = kSilence;
    }
    if (owner != nullptr) {
        owner->isLayoutChanged = true;
        owner->onChannelCountChanged(ownerIndex);
    }
    return true;
}

void CLevelMeterListener::clearBandActivity(int32_t band) {
    // Entries are made inactive, not removed. A band that had channels 0 and 1 stays incomplete
    // until both report again, while a new band gets an empty row, which is incomplete too.
    ActivityRow& row = bandActivity.findOrInsert(band)->value;
    for (auto it = row.first(); it; ++it)
        it.value() = CMeterActivity{false, 0.0};
}

void CLevelMeterListener::setBandCount(int32_t count, bool isFixed) {
    count = std::clamp(count, 0, kMaxIndex);
    const int32_t old = bandCount();
    bandValues.resize(count);
    bandPeaks.resize(count);
    for (int32_t b = old; b < count; b++) {
        bandValues[b] = bandPeaks[b] = silenceLevel;
        clearBandActivity(b);
    }
    const int32_t oldFlags = bandChanged.count();
    // The flags are resized along with the bands before clearValues runs, because that method
    // writes one flag for every band.
    bandChanged.resize(count);
    for (int32_t b = oldFlags; b < count; b++)
        bandChanged[b] = true;
    if (owner != nullptr) owner->isLayoutChanged = true;
    if (!isFixed) return;
    // Keeping the count as the initial one makes a later onVizReset return to it. While
    // isBandCountFixed is set, onVizRecord refuses to add bands.
    initBandCount = count;
    clearValues();
    isBandCountFixed = true;
}

void CLevelMeterListener::clearValues() {
    for (int32_t b = 0; b < bandCount(); b++) {
        bandValues[b] = bandPeaks[b] = silenceLevel;
        bandChanged[b] = false;
        clearBandActivity(b);
    }
    // The rows become empty but the channels stay; onVizRecord enlarges a row again when a band
    // arrives.
    for (Doubles* row : channelBandPeaks)
        row->clear();
    for (Doubles* row : channelBandValues)
        row->clear();
}

void CLevelMeterListener::setFrozen(bool frozen) {
    isFrozen = frozen;
    // The flag is already down at this point, as onVizReset returns at once while frozen. Records
    // were dropped in the meantime, so the old levels are discarded and not continued.
    if (!frozen) onVizReset();
}

void CLevelMeterListener::onVizReset() {
    if (isFrozen) return;
    isBandCountFixed = false;
    // Cleared before the counts are set again, so that no mark of an earlier channel or band can
    // make a level look complete.
    bandActivity.clear();
    channelActivity.clear();
    if (audioChannelsList != nullptr) setChannelCount(audioChannelsList->count());
    setBandCount(initBandCount, false);
    // The activity maps are empty: this leaves an empty entry for every band.
    clearValues();
    // An empty row counts as incomplete, so each channel waits for its first record.
    for (int32_t c = 0; c < channelCount(); c++)
        channelActivity.findOrInsert(c);
    if (ownerIndex < 0 || owner == nullptr) return;
    owner->onChannelValueChanged(ownerIndex, -1, 0.0);
    owner->onBandValueChanged(ownerIndex, -1, -1.0);
    // No channel is complete now, so CLevelMeterBase exports an empty list and sums of amplitude
    // 0, which read "-inf" unless raw data is on.
    if (CError* e = owner->onValuesUpdated()) CError::logAndDelete(MQD_ANNOTATE(e, fullName()));
}

// --- Records ----------------------------------------------------------------------------------------

int32_t CLevelMeterListener::displayChannel(int32_t channel) {
    if (audioChannelsList == nullptr) {
        if (channel < 0 || channel >= kMaxIndex) return -1;
        // Without a list the layout only grows: with 2 channels present, a record for channel 5
        // makes 6.
        setChannelCount(std::max(channelCount(), channel + 1));
        return channel;
    }
    setChannelCount(audioChannelsList->count());
    if (channel < 0 || channel >= kMaxIndex) return -1;
    // The list holds letters, not numbers: channel 0 is "A", channel 2 is "C". With a list of "C",
    // "A", channel 2 is shown at position 0. A letter that is not listed gives -1 and the record
    // is dropped.
    const char label[2] = {char(65 + channel), 0};
    const CStringArray& items = audioChannelsList->values();
    for (int32_t k = 0; k < channelCount() && k < items.count(); k++)
        if (items[k] != nullptr && *items[k] == CString(label)) return k;
    return -1;
}

void CLevelMeterListener::onVizRecord(const CString& name, const CAudioVizData& record) {
    if (isFrozen || owner == nullptr) return;
    if (!(name == vizName)) return;
    if (record.kind != CAudioVizData::kMeter) return;
    const auto& meter = static_cast<const CAudioVizDataMeter&>(record);
    // Without a group selector every group is shown.
    CParamGroupSelector* selector = groupSelector.resolve();
    if (selector != nullptr && int32_t(record.group) != selector->getGroupIndex() &&
        !owner->isShowAllChannels())
        return;
    int32_t band = int32_t(record.band);
    // A single accepted band is stored as band 0. With 3 accepted, a record of band 3 lands in
    // band 0 and the others are dropped; a negative setting lets every band through.
    if (owner->acceptSingleBand >= 0) {
        if (band != owner->acceptSingleBand) return;
        band = 0;
    }
    if (band < 0 || band >= kMaxIndex) return;
    const int32_t i = displayChannel(int32_t(record.channel));
    if (i < 0 || i >= channelCount()) return;
    // These references are taken only after displayChannel, which may resize the arrays they point
    // into.
    Doubles& peaks = *channelBandPeaks[i];
    Doubles& values = *channelBandValues[i];
    if (band >= peaks.count()) peaks.resize(band + 1);
    if (band >= values.count()) values.resize(band + 1);
    if (band >= bandCount()) {
        if (isBandCountFixed) return;
        // Passing false matters: a fixed count would run clearValues and empty the very rows that
        // peaks and values refer to.
        setBandCount(band + 1, false);
    }
    // A reading that is not a number shows as silence.
    peaks[band] = std::isfinite(meter.value2) ? meter.value2 : 0.0;
    values[band] = std::isfinite(meter.value1) ? meter.value1 : 0.0;
    growBandChanged(band + 1);
    bandChanged[band] = true;
    const double now = uiClock();
    // Both maps get the same entry and time, as the completeness tests check one against the
    // other. The marks must be set before the levels below are computed, or this reading would not
    // count.
    bandActivity.findOrInsert(band)->value.findOrInsert(i)->value = CMeterActivity{true, now};
    channelActivity.findOrInsert(i)->value.findOrInsert(band)->value = CMeterActivity{true, now};
    double peak = 0.0, value = 0.0;
    const bool complete = computeChannelLevel(i, true, peak) && computeChannelLevel(i, false, value);
    if (complete) {
        // An incomplete channel keeps its last stored level, so the display does not jump while
        // bands are still arriving.
        channelPeaks[i] = levelOf(peak);
        channelValues[i] = levelOf(value);
        if (ownerIndex >= 0) owner->onChannelValueChanged(ownerIndex, i, record.time);
    }
    if (ownerIndex < 0) return;
    // Covers all flagged bands, not just the one received, since a band keeps its flag until it is
    // complete and this record may have completed others.
    for (int32_t j = 0; j < bandCount() && j < bandChanged.count(); j++) {
        if (!bandChanged[j]) continue;
        double x = 0.0;
        if (computeBandLevel(j, false, x)) {
            bandValues[j] = x;
            bandChanged[j] = false;
            owner->onBandValueChanged(ownerIndex, j, record.time);
        }
        if (computeBandLevel(j, true, x)) bandPeaks[j] = x;
    }
    // The exchange calls in with no way to return an error, so it is logged and freed here.
    if (CError* e = owner->onValuesUpdated()) CError::logAndDelete(MQD_ANNOTATE(e, fullName()));
}

// --- Inactivity -------------------------------------------------------------------------------------

CError* CLevelMeterListener::onUpdateTimer() {
    if (inactiveTimeout < 0.01) return nullptr;
    CVizExchange* exchange = vizExchange.resolve();
    // While the exchange is idle nothing is aged, so the last readings stay on show instead of
    // falling to silence.
    if (exchange == nullptr || !exchange->isVizActive()) return nullptr;
    const double now = uiClock();
    // Stale entries are marked, not erased: isComplete sees an inactive entry as a gap but would
    // not miss an erased one. With a timeout of 2, a reading of time 10 survives a tick at 11.9
    // and is marked at 12.5.
    auto age = [&](ActivityMap& map) {
        bool changed = false;
        for (auto row = map.first(); row; ++row)
            for (auto it = row.value().first(); it; ++it)
                if (it.value().isActive && now - it.value().time > inactiveTimeout) {
                    it.value().isActive = false;
                    changed = true;
                }
        return changed;
    };
    if (!age(channelActivity) && !age(bandActivity)) return nullptr;
    int32_t complete = 0;
    for (auto row = channelActivity.first(); row; ++row)
        if (isChannelComplete(row.key())) complete++;
    // With nothing left to show, the reset clears the layout and tells the owner itself, so the
    // notifications below are not needed.
    if (complete == 0) {
        onVizReset();
        return nullptr;
    }
    if (ownerIndex < 0 || owner == nullptr) return nullptr;
    // Some channels are still complete, so their values stay and the owner only has to work out
    // its lists and sums again without the stale ones.
    owner->onBandValueChanged(ownerIndex, -1, -1.0);
    if (CError* e = owner->onValuesUpdated()) return MQD_ANNOTATE(e, fullName());
    return nullptr;
}

} // namespace mqd
