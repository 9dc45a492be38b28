/*
 * Records parameter changes as steps and replays them to undo or redo. addUndoPoint merges a
 * record into the last applied step or appends it, then trims the history by cost; setHistoryPos
 * walks the position and lets applyStep write each step's before or after values through the
 * collector. The history object is created with the first recorded step, so a null history means
 * an empty one. The lock guards steps and position together; historyCost, takeHistory and
 * setHistory do not take it themselves.
 */
#include "Audio/Params/CAudioParamUndo.h"

#include "Audio/Params/CAudioParam.h"
#include "Audio/Params/CAudioParamChangeQueue.h"
#include "Audio/Params/CAudioParamCollector.h"
#include "Core/CError.h"

namespace mqd {

CAudioParamUndoHistory* CAudioParamUndoHistory::clone() const {
    auto* copy = new CAudioParamUndoHistory();
    // Each step is cloned, so the copy shares no step objects with this history and either can be
    // changed or deleted alone.
    for (const CAudioParamUndoData* step : steps)
        copy->steps.append(step->clone());
    copy->position = position;
    return copy;
}

CObject* CAudioParamUndo::create(CObjectClassRecord* record) {
    auto* o = new CAudioParamUndo();
    o->setClassRecord(record);
    return o;
}

CAudioParamUndo::~CAudioParamUndo() {
    delete m_history;
    m_history = nullptr;
}

CError* CAudioParamUndo::init() {
    if (CError* e = CObject::init()) return MQD_ANNOTATE(e, fullName());
    setMaxSteps(getAttributeInt("undo-count-max"));
    return nullptr;
}

bool CAudioParamUndo::canMerge(const CAudioParamUndoData& previous, const CAudioParamUndoData& record) {
    if (!record.isMergeable() || !previous.isMergeable() || previous.mergeId() != record.mergeId())
        return false;
    // Equal counts plus every key found means both records touch the same parameters. Entries are
    // compared by index, so their order must match too; addUndoPoint relies on both when it pairs
    // them without further checks.
    if (previous.params().count() != record.params().count()) return false;
    for (auto it = previous.params().first(); it; ++it) {
        auto* other = record.params().find(it.key());
        if (other == nullptr) return false;
        const auto& a = it.value()->entries;
        const auto& b = other->value->entries;
        if (a.count() != b.count()) return false;
        for (int32_t i = 0; i < a.count(); i++)
            if (a[i]->group != b[i]->group || a[i]->afterCount != b[i]->afterCount ||
                a[i]->format != b[i]->format)
                return false;
    }
    return true;
}

// The record belongs to this method from here on: it may be deleted before the return, so the
// caller must not use it again.
void CAudioParamUndo::addUndoPoint(CAudioParamUndoData* record, platform::Lock* holder) {
    if (record == nullptr) return;
    if (holder == nullptr) m_lock.lock();
    bool notify = false;
    if (record->entryCount() == 0) {
        delete record;
    } else {
        if (m_history == nullptr) m_history = new CAudioParamUndoHistory();
        CAudioParamUndoHistory& h = *m_history;
        CAudioParamUndoData* previous = h.position > 0 ? h.steps[h.position - 1] : nullptr;
        if (previous && canMerge(*previous, *record)) {
            // The step keeps its before values and title and takes the new after values.
            for (auto it = previous->params().first(); it; ++it) {
                auto& a = it.value()->entries;
                auto& b = record->params().find(it.key())->value->entries;
                for (int32_t i = 0; i < a.count(); i++) {
                    CAudioParamUndoEntry& to = *a[i];
                    const CAudioParamUndoEntry& from = *b[i];
                    // For such formats the values are item ids that are valid only within their
                    // own data. The step's old after items are erased, then the new ones are
                    // copied over and stored under the ids copyItem returns, because the record
                    // and its data are deleted below.
                    if (to.format.holdsItems()) {
                        for (double v : to.after)
                            to.data.eraseItem(paramItemId(v));
                        to.after.clear();
                        for (double v : from.after)
                            to.after.append(double(to.data.copyItem(from.data, paramItemId(v))));
                    } else {
                        to.after = from.after;
                    }
                    to.afterCount = from.afterCount;
                }
            }
            delete record;
        } else {
            // A new step ends the redo branch. Afterwards the position equals the step count,
            // which the lines below depend on.
            while (h.steps.count() > h.position)
                h.steps.removeAt(h.steps.count() - 1);
            // At the limit the oldest step makes room and the position stays: with a limit of 4, 4
            // steps at position 4 remain 4 at 4. Below it, 3 at 3 become 4 at 4.
            if (h.steps.count() >= m_maxSteps)
                h.steps.removeAt(0);
            else
                h.position++;
            h.steps.append(record);
            notify = true;
        }
        if (trimToCost()) notify = true;
    }
    // A merge alone changes neither titles nor position and is not announced. The callback runs
    // with the history lock held.
    if (notify) onUndoHistoryChanged();
    if (holder == nullptr) m_lock.unlock();
}

int64_t CAudioParamUndo::historyCost() const {
    int64_t n = 0;
    if (m_history != nullptr)
        for (const CAudioParamUndoData* step : m_history->steps)
            n += step->cost();
    return n;
}

bool CAudioParamUndo::trimToCost() {
    if (m_history == nullptr) return false;
    CAudioParamUndoHistory& h = *m_history;
    int64_t total = historyCost();
    bool dropped = false;
    // Removing the first step shifts the others down, so the position moves along. With costs 50,
    // 40 and 30, a limit of 60 and position 3, the total falls from 120 to 70 to 30 and the
    // position ends at 1.
    while (total > m_maxCost && h.position > 1) {
        total -= h.steps[0]->cost();
        h.steps.removeAt(0);
        h.position--;
        dropped = true;
    }
    return dropped;
}

void CAudioParamUndo::getHistory(CStringArray& titles, int32_t& position) {
    titles.clear();
    // This entry stands for position 0, so the returned position is also the index of the last
    // applied step's title.
    titles.appendNew(CString("Undo history start"));
    platform::LockGuard guard(m_lock);
    position = 0;
    if (m_history == nullptr) return;
    for (const CAudioParamUndoData* step : m_history->steps)
        titles.appendNew(step->title());
    position = m_history->position;
}

void CAudioParamUndo::applyStep(const CAudioParamUndoData& step, bool after) {
    auto* batch = new CAudioParamChangeQueue();
    CAudioParamChangeContext ctx;
    ctx.batch = batch;
    for (auto it = step.params().first(); it; ++it) {
        CAudioParam* p = m_collector ? m_collector->getParam(it.key()) : nullptr;
        // A parameter that cannot be found is skipped, and the rest of the step still applies.
        if (p == nullptr) continue;
        for (const CAudioParamUndoEntry* e : it.value()->entries) {
            CAudioParamChange c;
            c.group = e->group;
            c.startElement = 0;
            c.elementCount = after ? e->afterCount : e->beforeCount;
            c.truncate = true;
            c.sender = &step;
            c.format = e->format;
            const CArray<double, 16>& v = after ? e->after : e->before;
            // Values and data point into the step itself, so the step must outlive the call.
            c.values = c.elementCount > 0 ? v.data() : nullptr;
            c.data = &e->data;
            p->setValues(c, nullptr, ctx);
        }
    }
    // All changes of a step are gathered in one batch and committed together. Without a collector
    // there is no commit, and the batch is just released and deleted.
    if (m_collector) m_collector->commitChanges(batch);
    if (batch) {
        batch->release();
        delete batch;
    }
}

void CAudioParamUndo::setHistoryPos(int32_t target, bool notify) {
    platform::LockGuard guard(m_lock);
    if (m_history == nullptr || target < 0 || target > m_history->steps.count() ||
        target == m_history->position)
        return;
    CAudioParamUndoHistory& h = *m_history;
    // Redo applies the step at the position and then advances; undo steps back first. From 3 to 1,
    // the before values of steps[2] and then steps[1] are written, newest first, so overlapping
    // changes unwind correctly.
    while (h.position < target) {
        applyStep(*h.steps[h.position], true);
        h.position++;
    }
    while (h.position > target) {
        h.position--;
        applyStep(*h.steps[h.position], false);
    }
    if (notify) onUndoHistoryChanged();
}

// The caller owns the returned history, which may be null; this object then reads as empty.
CAudioParamUndoHistory* CAudioParamUndo::takeHistory() {
    CAudioParamUndoHistory* h = m_history;
    m_history = nullptr;
    return h;
}

void CAudioParamUndo::setHistory(CAudioParamUndoHistory* history) {
    // Installing the current history again must do nothing, or the delete below would destroy the
    // object being installed.
    if (history == m_history) return;
    delete m_history;
    m_history = history;
}

} // namespace mqd
