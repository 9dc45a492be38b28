// The undo history of a plug-in instance: labelled steps of parameter changes, and a position that
// moves back and forth through them by writing the recorded values into the parameters again.
// The interface base derives from it; the registries exchange its history when programs switch
// and when the A/B states swap.
//
// Lock order: the history lock comes after the registry locks and before a parameter's lock (a
// replay writes parameters while it holds the history lock).
#pragma once

#include <cstdint>

#include "Audio/Params/CAudioParamStorage.h"
#include "Audio/Params/CAudioParamUndoData.h"
#include "Core/CArray.h"
#include "Core/CObject.h"
#include "Core/CString.h"
#include "Platform/Lock.h"

namespace mqd {

class CAudioParamCollector;

// The steps and the position: steps [0, position) are applied and can be undone, steps
// [position, count) can be redone.
struct CAudioParamUndoHistory {
    CArray<CAudioParamUndoData*, 4, true> steps;
    int32_t position = 0;

    CAudioParamUndoHistory* clone() const;
};

class CAudioParamUndo : public CObject {
public:
    static constexpr int32_t kMinSteps = 4;
    // What the steps together may hold by default (CAudioParamUndoData::cost): room for the values
    // before and after a change of one group at its largest. Beyond it the oldest steps go, but
    // never the newest applied step, so that the last action can always be undone. Without it the
    // history holds its step count times steps of up to a whole parameter each (a copied group, a
    // list of thousands of names), gigabytes that a session never gives back.
    static constexpr int64_t kMaxCost = 2 * CAudioParamStorage::kMaxGroupCost;

    static CObject* create(CObjectClassRecord* record);
    ~CAudioParamUndo() override;
    // Reads "undo-count-max" (never below 4).
    CError* init() override;

    // Takes the record: a new step, merged into the step before the position, or deleted when it
    // recorded nothing; then drops the oldest steps while the history holds more than maxCost().
    // `holder` is non-null when the caller already holds the lock.
    void addUndoPoint(CAudioParamUndoData* record, platform::Lock* holder);
    // "Undo history start" followed by every step's title; and the position.
    void getHistory(CStringArray& titles, int32_t& position);
    // Undoes or redoes steps until the position is reached.
    void setHistoryPos(int32_t position, bool notify);
    // Runs after the history changed; the interface base tells its clients.
    virtual void onUndoHistoryChanged() {}

    // Exchange of whole histories (registries, under the lock).
    CAudioParamUndoHistory* takeHistory();
    // Installs a history (null for none), deleting the current one.
    void setHistory(CAudioParamUndoHistory* history);
    const CAudioParamUndoHistory* history() const { return m_history; }

    void setCollector(CAudioParamCollector* collector) { m_collector = collector; }
    CAudioParamCollector* collector() const { return m_collector; }
    void setMaxSteps(int32_t n) { m_maxSteps = n < kMinSteps ? kMinSteps : n; }
    int32_t maxSteps() const { return m_maxSteps; }
    // The cost limit of the steps together, kMaxCost unless set; from the next step on.
    void setMaxCost(int64_t n) { m_maxCost = n; }
    int64_t maxCost() const { return m_maxCost; }
    int32_t stepCount() const { return m_history ? m_history->steps.count() : 0; }
    // What the steps hold together (CAudioParamUndoData::cost); under the lock where other
    // threads may add steps.
    int64_t historyCost() const;
    int32_t position() const { return m_history ? m_history->position : 0; }
    platform::Lock& lock() { return m_lock; }

private:
    static bool canMerge(const CAudioParamUndoData& previous, const CAudioParamUndoData& record);
    void applyStep(const CAudioParamUndoData& step, bool after);
    // Drops the oldest steps while they hold more than maxCost() together and the step before the
    // position is not the only applied one left; returns whether it dropped any.
    bool trimToCost();

    platform::Lock m_lock;
    CAudioParamCollector* m_collector = nullptr;
    int32_t m_maxSteps = kMinSteps;
    int64_t m_maxCost = kMaxCost;
    CAudioParamUndoHistory* m_history = nullptr;
};

} // namespace mqd
