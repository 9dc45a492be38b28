#include "Audio/Params/CAudioParamUndoData.h"

#include "Audio/Params/CAudioParamStorage.h"

namespace mqd {

namespace {

// Copies n elements of values into an entry's array; string and raw ids are copied as items into
// the entry's own store under new ids. Returns n.
int32_t copyValues(CAudioParamUndoEntry& entry, CArray<double, 16>& out, const double* v, int32_t n,
                   const CAudioParamStorage& values) {
    const int32_t es = values.format().elementSize;
    if (values.format().holdsItems()) {
        for (int32_t e = 0; e < n; e++)
            for (int32_t c = 0; c < es; c++)
                out.append(double(entry.data.copyItem(values.data(), paramItemId(v[int64_t(e) * es + c]))));
    } else {
        for (int64_t i = 0; i < int64_t(n) * es; i++)
            out.append(v[i]);
    }
    return n;
}

// Copies a group's values (for group 9999: the default row) out of a storage into an entry's
// array. Returns the element count taken.
int32_t takeValues(CAudioParamUndoEntry& entry, CArray<double, 16>& out, int32_t group,
                   const CAudioParamStorage& values, bool absent) {
    out.clear();
    if (absent || !values.isSet()) return 0;
    if (group == CAudioParamChange::kAllGroups)
        return copyValues(entry, out, values.defaultRow().data(), values.defaultElementCount(), values);
    if (group < 0 || group >= values.groupCount() || values.elementCount(group) < 1) return 0;
    return copyValues(entry, out, values.groupValues(group), values.elementCount(group), values);
}

void releaseIds(CAudioParamUndoEntry& entry, const CArray<double, 16>& values) {
    if (!entry.format.holdsItems()) return;
    for (double v : values)
        entry.data.eraseItem(paramItemId(v));
}

CAudioParamUndoEntry* findEntry(CAudioParamUndoData::ParamRecord& record, int32_t group) {
    for (CAudioParamUndoEntry* e : record.entries)
        if (e->group == group) return e;
    return nullptr;
}

} // namespace

void CAudioParamUndoEntry::copyFrom(const CAudioParamUndoEntry& other) {
    group = other.group;
    format = other.format;
    beforeCount = other.beforeCount;
    afterCount = other.afterCount;
    before = other.before;
    after = other.after;
    data.assign(other.data);
}

CAudioParamUndoData::~CAudioParamUndoData() = default;

void CAudioParamUndoData::captureBefore(const CString& paramName, int32_t group,
                                        const CAudioParamStorage& values, uint32_t flags) {
    auto& slot = m_params.findOrInsert(paramName)->value;
    if (!slot) slot.reset(new ParamRecord());
    if (findEntry(*slot, group)) return; // the values from before the first change stay
    auto* entry = new CAudioParamUndoEntry();
    entry->group = group;
    entry->format = values.format();
    entry->beforeCount = takeValues(*entry, entry->before, group, values, (flags & kGroupNew) != 0);
    if (group != CAudioParamChange::kAllGroups) {
        slot->entries.append(entry);
        return;
    }
    // A change of every group replaces the default row and all groups. Its entry holds the
    // default row and goes first, so that applying the step sets the row (and the format) before
    // the entries of the single groups put each group's values back.
    slot->entries.insertAt(0, entry);
    for (int32_t g = 0; g < values.groupCount(); g++) {
        if (findEntry(*slot, g)) continue;
        auto* groupEntry = new CAudioParamUndoEntry();
        groupEntry->group = g;
        groupEntry->format = values.format();
        groupEntry->beforeCount = takeValues(*groupEntry, groupEntry->before, g, values, false);
        slot->entries.append(groupEntry);
    }
}

void CAudioParamUndoData::captureAfter(const CString& paramName, int32_t group,
                                       const CAudioParamStorage& values, uint32_t flags) {
    auto* node = m_params.find(paramName);
    if (node == nullptr || !node->value) return;
    for (CAudioParamUndoEntry* entry : node->value->entries) {
        // After a change of every group, each group's entry takes what the group holds now.
        if ((group != CAudioParamChange::kAllGroups && entry->group != group) ||
            entry->format != values.format())
            continue;
        releaseIds(*entry, entry->after);
        entry->afterCount = takeValues(*entry, entry->after, entry->group, values, (flags & kGroupGone) != 0);
    }
}

void CAudioParamUndoData::getParams(CArray<CAudioParam*, 8>& out) const {
    for (auto it = m_params.first(); it; ++it)
        for (auto e = it.value()->hostEdits.first(); e; ++e)
            out.append(e.value());
}

CAudioParamUndoData* CAudioParamUndoData::clone() const {
    auto* copy = new CAudioParamUndoData(m_title, m_mergeable, m_mergeId);
    for (auto it = m_params.first(); it; ++it) {
        auto& slot = copy->m_params.findOrInsert(it.key())->value;
        slot.reset(new ParamRecord());
        for (const CAudioParamUndoEntry* e : it.value()->entries) {
            auto* entry = new CAudioParamUndoEntry();
            entry->copyFrom(*e);
            slot->entries.append(entry);
        }
    }
    return copy;
}

int64_t CAudioParamUndoData::cost() const {
    int64_t n = 0;
    for (auto it = m_params.first(); it; ++it)
        for (const CAudioParamUndoEntry* e : it.value()->entries)
            n += int64_t(e->before.count()) + e->after.count() +
                 int64_t(e->data.itemCount()) * CAudioParamStorage::kItemCost;
    return n;
}

int32_t CAudioParamUndoData::entryCount() const {
    int32_t n = 0;
    for (auto it = m_params.first(); it; ++it)
        n += it.value()->entries.count();
    return n;
}

} // namespace mqd
