#include "Audio/Params/CAudioParamUndoData.h"

#include "Audio/Params/CAudioParamStorage.h"

namespace mqd {

namespace {

// Copies a group's values out of a storage into an entry's array; string and raw ids are copied
// as items into the entry's own store under new ids. Returns the element count taken.
int32_t takeValues(CAudioParamUndoEntry& entry, CArray<double, 16>& out, int32_t group,
                   const CAudioParamStorage& values, bool absent) {
    out.clear();
    if (absent || !values.isSet() || group < 0 || group >= values.groupCount() ||
        values.elementCount(group) < 1)
        return 0;
    const int32_t n = values.elementCount(group);
    const int32_t es = values.format().elementSize;
    const double* v = values.groupValues(group);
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
    slot->entries.append(entry);
}

void CAudioParamUndoData::captureAfter(const CString& paramName, int32_t group,
                                       const CAudioParamStorage& values, uint32_t flags) {
    auto* node = m_params.find(paramName);
    if (node == nullptr || !node->value) return;
    CAudioParamUndoEntry* entry = findEntry(*node->value, group);
    if (entry == nullptr || entry->format != values.format()) return;
    releaseIds(*entry, entry->after);
    entry->afterCount = takeValues(*entry, entry->after, group, values, (flags & kGroupGone) != 0);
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

int32_t CAudioParamUndoData::entryCount() const {
    int32_t n = 0;
    for (auto it = m_params.first(); it; ++it)
        n += it.value()->entries.count();
    return n;
}

} // namespace mqd
