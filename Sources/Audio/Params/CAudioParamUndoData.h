// One undo record: what one user action changed, parameter by parameter and group by group, with
// the values before and after. Live parameters fill it while a change runs (captureBefore and
// captureAfter under the parameter's lock); the history then owns it as one step.
#pragma once

#include <cstdint>
#include <memory>

#include "Audio/Params/CAudioParamData.h"
#include "Audio/Params/CAudioParamFormat.h"
#include "Audio/Params/CAudioParamUndoCapture.h"
#include "Core/CArray.h"
#include "Core/CSortedMap.h"
#include "Core/CString.h"

namespace mqd {

class CAudioParam;
class CAudioParamStorage;

// The values of one group of one parameter before and after the action.
struct CAudioParamUndoEntry {
    int32_t group = 0;
    CAudioParamFormat format;
    int32_t beforeCount = 0;
    int32_t afterCount = 0;
    CArray<double, 16> before;
    CArray<double, 16> after;
    // The entry's own copies of the items its string and raw values name.
    CAudioParamData data;

    void copyFrom(const CAudioParamUndoEntry& other);
};

class CAudioParamUndoData : public CAudioParamUndoCapture {
public:
    struct ParamRecord {
        CArray<CAudioParamUndoEntry*, 2, true> entries;
        // Host edits the interface base opened for this record and has not closed yet (elements a
        // host parameter maps only), keyed by (element, group) as hostEditKey makes it, so the keys
        // sort by element and then by group. Empty once the record is submitted or dropped.
        CSortedMap<int64_t, CAudioParam*> hostEdits;
    };
    using ParamMap = CSortedMap<CString, std::unique_ptr<ParamRecord>>;

    // Key of a host edit: the element in the high half, the group in the low half. Unlike a
    // packed (element << 8 | group) neither part can spill into the other.
    static int64_t hostEditKey(int32_t group, int32_t element) {
        return int64_t(uint64_t(uint32_t(element)) << 32 | uint32_t(group));
    }
    static int32_t hostEditGroup(int64_t key) { return int32_t(uint32_t(uint64_t(key))); }
    static int32_t hostEditElement(int64_t key) { return int32_t(uint32_t(uint64_t(key) >> 32)); }

    CAudioParamUndoData(const CString& title, bool mergeable, int32_t mergeId)
        : m_title(title), m_mergeable(mergeable), m_mergeId(mergeId) {}
    ~CAudioParamUndoData() override;
    CAudioParamUndoData(const CAudioParamUndoData&) = delete;
    CAudioParamUndoData& operator=(const CAudioParamUndoData&) = delete;

    void captureBefore(const CString& paramName, int32_t group, const CAudioParamStorage& values,
                       uint32_t flags) override;
    void captureAfter(const CString& paramName, int32_t group, const CAudioParamStorage& values,
                      uint32_t flags) override;
    // The open host edits of every recorded parameter, in name order.
    void getParams(CArray<CAudioParam*, 8>& out) const;

    // Deep copy (values and own items).
    CAudioParamUndoData* clone() const;
    int32_t entryCount() const;
    // What the recorded values hold, in the units of CAudioParamStorage::groupCost: one for each
    // value before and after, kItemCost for each string or raw item the entries keep.
    int64_t cost() const;

    const CString& title() const { return m_title; }
    void setTitle(const CString& title) { m_title = title; }
    bool isMergeable() const { return m_mergeable; }
    int32_t mergeId() const { return m_mergeId; }
    const ParamMap& params() const { return m_params; }
    ParamMap& params() { return m_params; }

private:
    CString m_title;
    bool m_mergeable;
    int32_t m_mergeId;
    ParamMap m_params;
};

} // namespace mqd
