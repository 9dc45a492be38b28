/*
 * Keeps a parameter's definition, defaults and current values, and spreads changes of the values
 * to the audio side, the registry link and the bridges. Definitions, resets, texts and loads of
 * one group are turned into a CAudioParamChange and pass through setValues, which locks, fills
 * gaps, captures undo, applies and then calls deliver. A load of all groups swaps the storage
 * instead and calls deliver itself. Listeners belong to the audio side: they start from
 * m_audioValues and the changes in m_due, not from m_values. Callers that already hold the lock
 * hand it on as the slot argument.
 */
#include "Audio/Params/CAudioParam.h"

#include <cstring>

#include "Audio/Params/CAudioParamCollector.h"
#include "Audio/Params/CAudioParamRegistryLink.h"
#include "Audio/Params/CAudioParamUndoCapture.h"
#include "Core/CBlockAllocator.h"
#include "Core/CError.h"
#include "Core/CMemoryReader.h"
#include "Core/CMemoryWriteBuffer.h"

namespace mqd {

namespace {

// Works on a copy so that the parameter's own name keeps its form. Callers keep the copy in a
// local for as long as the trace call reads its narrowText.
CString narrowCopy(const CString& s) {
    CString n(s);
    n.toNarrow();
    return n;
}

// Nothing is copied: the change points at the caller's values and data, so both must outlive the
// setValues or deliver call it is made for. A count of 0 drops the value pointer; together with
// truncate it describes an emptied group.
CAudioParamChange makeChange(int32_t group, int32_t start, int32_t count, bool truncate, const void* sender,
                             const CAudioParamFormat& format, const double* values,
                             const CAudioParamData* data) {
    CAudioParamChange c;
    c.group = group;
    c.startElement = start;
    c.elementCount = count;
    c.truncate = truncate;
    c.sender = sender;
    c.format = format;
    c.values = count > 0 ? values : nullptr;
    c.data = data;
    return c;
}

// Hands on only batch, immediate, time and origin. The undo capture, the load scope and
// audioSideHasIt are left out, so the rows setInfo writes are not recorded in the caller's undo.
CAudioParamChangeContext plainContext(const CAudioParamChangeContext& from) {
    CAudioParamChangeContext c;
    c.batch = from.batch;
    c.immediate = from.immediate;
    c.time = from.time;
    c.origin = from.origin;
    return c;
}

} // namespace

// A stored form a parameter's group load read in the scope, and the values it read from it
// (clamped to the definition).
struct CAudioParamLoadScope::Form : CBlockAllocated {
    // The key find searches by.
    const CAudioParam* param = nullptr;
    // The whole stored form, name included, compared byte for byte before the values are reused.
    CByteBuffer bytes;
    // The format the bytes were read under; the same bytes under another format are read anew.
    CAudioParamFormat format;
    CAudioParamStorage values;
};

// The scope owns the forms readGroupValues appended to it.
CAudioParamLoadScope::~CAudioParamLoadScope() {
    for (Form* f : m_forms)
        delete f;
}

// A scope has at most one form per parameter, because readGroupValues overwrites the form found
// here instead of appending a second. Null means no load of this parameter has been kept yet.
CAudioParamLoadScope::Form* CAudioParamLoadScope::find(const CAudioParam* param) const {
    // The groups' loads of one preset follow each other: the latest forms are searched first.
    for (int32_t i = m_forms.count() - 1; i >= 0; i--)
        if (m_forms[i]->param == param) return m_forms[i];
    return nullptr;
}

// Listener nodes live inside the blocks, so freeing the blocks ends them all, attached, detached
// or free. No listener may use its node after this.
CAudioParam::~CAudioParam() {
    m_due.release();
    for (CAudioParamListenerNode* block : m_listenerBlocks)
        CBlockAllocator::free(block);
}

// A name set through m_name goes before the definition's own. saveValues does not use this one: it
// stores the definition's name.
const CString& CAudioParam::name() const {
    return m_name ? *m_name : m_info.m_name;
}

// Runs under the parameter's lock, after the values have changed. The audio side gets the change
// by one way at most: a batch takes it in place of the collector's queue, and neither does when
// the audio side already has it. Registry and bridges are told in all three cases.
void CAudioParam::deliver(const CAudioParamChange& change, CAudioParamLock& lock,
                          const CAudioParamChangeContext& context, bool toRegistry) {
    if (context.audioSideHasIt) {
        // Delivered to the audio side when the audio thread made it.
    } else if (context.batch) {
        context.batch->append(this, change, context.time);
    } else if (m_collector) {
        m_collector->enqueueChange(this, change, context.immediate != 0, context.time);
    }
    // loadAllGroups passes false for groups that have gone, which the registry link is not told
    // about.
    if (toRegistry && m_registry) m_registry->onParamChanged(this, change, context);
    if (m_collector) {
        // An origin given in the context stands in for the change's sender. The lock goes along so
        // that a bridge can put off its calls until the lock is released.
        CAudioParamChangeNotice notice{context.origin ? context.origin : change.sender, bridgeKey(), this,
                                       &change, &lock};
        m_collector->notifyBridges(&notice);
    }
}

// The central write path. A slot is the lock object of a caller that already holds m_lock; null
// makes this call take the lock itself.
void CAudioParam::setValues(const CAudioParamChange& change, CAudioParamLock* slot,
                            const CAudioParamChangeContext& context) {
    CAudioParamLock own;
    own.enter(m_lock, slot);
    // An undefined parameter, or a change that addresses no group, changes nothing.
    if (!m_info.m_defined || change.group < 0) {
        own.release();
        return;
    }
    const int32_t g = change.group;
    if (g != CAudioParamChange::kAllGroups && g >= 0) {
        // A change that starts past the group's end would leave a hole. With 2 elements held and a
        // change of 1 element at 5, the gap is 3 and the total 4: elements 2, 3 and 4 come from
        // the default row and 5 from the change.
        const int32_t current = m_values.elementCount(g);
        const int32_t es = change.format.elementSize;
        // The sum is made in 64 bits so that a large start and count cannot overflow before they
        // are compared with the limit. A change that fails one of these tests is not widened and
        // goes on to applyChange as it came.
        if (change.startElement > current && es > 0 && change.elementCount >= 0 &&
            int64_t(change.startElement) + change.elementCount <= CAudioParamStorage::kMaxElements &&
            (change.elementCount == 0 || change.values != nullptr)) {
            // Widen the change down to the group's end, the gap taking the default row's values.
            const bool items = change.format.holdsItems();
            const int32_t gap = change.startElement - current;
            const int32_t total = gap + change.elementCount;
            CArray<double, 4> values;
            values.resize(total * es);
            // In an item format the numbers are ids into a CAudioParamData. The gap's items come
            // from m_values and the others from the change's data, so both are copied into one
            // data and take their new ids from it.
            CAudioParamData fresh;
            for (int32_t e = 0; e < gap; e++)
                for (int32_t c = 0; c < es; c++) {
                    double v = m_values.defaultValue(current + e, c);
                    values[e * es + c] = items ? double(fresh.copyItem(m_values.data(), paramItemId(v))) : v;
                }
            for (int32_t i = 0; i < change.elementCount * es; i++) {
                double v = change.values[i];
                // The change's own elements follow the gap. An item change without data has
                // nothing its ids could refer to, so they become 0.
                values[gap * es + i] =
                    items ? double(change.data ? fresh.copyItem(*change.data, paramItemId(v)) : 0) : v;
            }
            // Group, truncate, sender and format stay those of the original change.
            CAudioParamChange widened = change;
            widened.startElement = current;
            widened.elementCount = total;
            widened.values = values.data();
            widened.data = items ? &fresh : change.data;
            // The second pass starts exactly at the group's end, so it is not widened again. Undo,
            // queue and bridges therefore see the filled elements as part of one change. The local
            // values and fresh data live until it returns.
            setValues(widened, &own, context);
            own.release();
            return;
        }
    }
    // The captures must stand on either side of applyChange, since both read m_values. For a
    // widened change only the inner call gets here, so it is captured once.
    if (context.undo && !m_info.m_undoDisabled) {
        context.undo->captureBefore(name(), g, m_values, 0);
        m_values.applyChange(change);
        context.undo->captureAfter(name(), g, m_values, 0);
    } else {
        m_values.applyChange(change);
    }
    // Delivered after the values are written and before the lock is released, so a bridge that
    // reads the element back finds the new value.
    deliver(change, own, context, true);
    own.release();
}

// Takes a new definition and writes its rows as ordinary changes. One with the same name, element
// size and data type as the present one counts as the same and is ignored, whatever else differs
// in it.
void CAudioParam::setInfo(const CAudioParamInfo& info, CAudioParamLock* slot,
                          const CAudioParamChangeContext& context) {
    CAudioParamLock own;
    own.enter(m_lock, slot);
    if (m_info.m_defined && m_info.m_name == info.m_name &&
        m_info.m_format.elementSize == info.m_format.elementSize &&
        m_info.m_format.dataType == info.m_format.dataType) {
        own.release();
        return;
    }
    // assign overwrites the format along with the rest, so the counter is saved first and carried
    // on: 4 becomes 5 whatever the new definition holds.
    const uint32_t counter = m_info.m_format.defCounter;
    m_info.assign(info);
    m_info.m_format.defCounter = counter + 1;
    m_info.m_defined = true;

    // Cleared first, so that a definition without a registry name drops the old link. Only a
    // numeric parameter of one component is linked, and a found object of another class leaves the
    // link null.
    m_registry = nullptr;
    if (!m_info.m_registryName.isEmpty() && m_info.m_format.elementSize == 1 &&
        m_info.m_format.dataType == CAudioParamFormat::kNumeric) {
        // The name is looked up from the collector, or from the shared root while the parameter
        // has no collector.
        CObject* from = m_collector ? static_cast<CObject*>(m_collector) : CObject::sharedRoot();
        CObject* found = from ? from->findObject(m_info.m_registryName) : nullptr;
        m_registry = dynamic_cast<CAudioParamRegistryLink*>(found);
    }

    // Kept at 1 or more because the row lengths are divided by it.
    const int32_t es = m_info.m_format.elementSize > 0 ? m_info.m_format.elementSize : 1;
    const CAudioParamChangeContext ctx = plainContext(context);
    for (int32_t k = 0; k < m_info.rowCount(); k++) {
        const CAudioParamInfo::Row* row = m_info.row(k);
        // Row 0 addresses all groups and a later row k only group k, so row 0 must go first or it
        // would cover the others. With an element size of 2, a row 2 of 6 numbers gives group 2
        // three elements.
        CAudioParamChange c = makeChange(k == 0 ? CAudioParamChange::kAllGroups : k, 0, row->count() / es,
                                         true, this, m_info.m_format, row->data(), &m_info.m_data);
        setValues(c, &own, ctx);
        // The defaults take the same change directly, with no undo or delivery. resetToDefaults
        // and isAtDefaults work from this copy.
        m_defaults.applyChange(c);
    }
    own.release();
}

// Pops the head of the free list. The node still carries its old contents, which listen overwrites
// as a whole. Blocks are not moved or given back before the destructor, so a node's address stays
// valid for its owner.
CAudioParamListenerNode* CAudioParam::takeListenerNode() {
    if (m_freeListeners == nullptr) {
        // The pool grows by blocks of kListenerBlock as long as listeners come; nodes are reused,
        // blocks stay.
        auto* block = static_cast<CAudioParamListenerNode*>(
            CBlockAllocator::allocate(sizeof(CAudioParamListenerNode) * kListenerBlock));
        m_listenerBlocks.append(block);
        for (int32_t i = 0; i < kListenerBlock; i++) {
            block[i] = CAudioParamListenerNode{};
            block[i].next = m_freeListeners;
            m_freeListeners = &block[i];
        }
    }
    CAudioParamListenerNode* n = m_freeListeners;
    m_freeListeners = n->next;
    return n;
}

// The starting values are queued as changes; the storage gets only its format and default row here
// and is filled when its owner folds the queue.
CAudioParamListenerNode* CAudioParam::addListener(CAudioParamChangeQueue* queue, CAudioParamStorage* storage,
                                                  uint8_t* changed, int32_t group, int32_t element) {
    return listen(queue, storage, changed, group, element, nullptr);
}

// Writes the starting values into the storage at once and reports the touched groups as a bit mask
// in groups. Without a storage the values are queued as in addListener and the mask stays 0.
CAudioParamListenerNode* CAudioParam::addListenerApplied(CAudioParamChangeQueue* queue,
                                                         CAudioParamStorage* storage, uint8_t* changed,
                                                         int32_t group, int32_t element, int32_t& groups) {
    groups = 0;
    return listen(queue, storage, changed, group, element, &groups);
}

// Both forms of adding come here; a null appliedGroups selects the queued one. The node is linked
// first, then brought up to the audio side's present state.
CAudioParamListenerNode* CAudioParam::listen(CAudioParamChangeQueue* queue, CAudioParamStorage* storage,
                                             uint8_t* changed, int32_t group, int32_t element,
                                             int32_t* appliedGroups) {
    CAudioParamListenerNode* node = takeListenerNode();
    *node = CAudioParamListenerNode{this, queue, storage, changed, group, element, m_listeners, nullptr, 0};
    m_listeners = node;
    if (m_audioValues.hasData()) {
        if (storage) {
            storage->setFormat(m_audioValues.format());
            storage->setDefaultRow(m_audioValues.defaultRow().data(), m_audioValues.defaultRow().count(),
                                   &m_audioValues.data());
        }
        // A negative group takes in all groups. A group the values do not hold gives an empty
        // range: group 5 of 3 makes first 5 and last 0, so no loop runs and the changed flag stays
        // as it was.
        const int32_t first = group < 0 ? 0 : group;
        const int32_t last =
            group < 0 ? m_audioValues.groupCount() : (group < m_audioValues.groupCount() ? group + 1 : 0);
        // Numbers taken at once: the storage, just set to the format, takes the groups in one
        // step each, as writing every group whole would leave it.
        const bool copyWhole = appliedGroups && storage && !m_audioValues.format().holdsItems();
        if (copyWhole) {
            storage->copyGroupsFrom(m_audioValues, first, last);
            // The mask has 32 bits and group numbers wrap: group 33 sets bit 1, as group 1 does. A
            // set bit thus means that one of the groups sharing it may have changed.
            for (int32_t g = first; g < last; g++)
                *appliedGroups |= int32_t(1u << (g & 31));
            if (changed && last > first) *changed = 1;
        }
        // After a whole copy the loop starts at its end and does nothing. Otherwise each group
        // goes out as a truncating change, so the receiver ends up with exactly as many elements.
        for (int32_t g = copyWhole ? last : first; g < last; g++) {
            CAudioParamChange c =
                makeChange(g, 0, m_audioValues.elementCount(g), true, m_collector, m_audioValues.format(),
                           m_audioValues.groupValues(g), &m_audioValues.data());
            if (appliedGroups && storage) {
                // What folding the queued record would write, written now: no record to make,
                // queue, fold and give back for each value a new binding starts from.
                storage->applyChange(c);
                *appliedGroups |=
                    c.group == CAudioParamChange::kAllGroups ? -1 : int32_t(1u << (c.group & 31));
            } else if (queue) {
                queue->append(this, c, -1.0);
            }
            if (changed) *changed = 1;
        }
    }
    // Due changes follow the starting values in their list order, so they are folded on top of
    // them. They go through the queue even when the values were applied at once.
    for (CAudioParamChangeQueue::Node* n = m_due.head(); n; n = n->next) {
        if (!CAudioQueuedParamChange::matches(n->change->m_change, group, element)) continue;
        if (queue) queue->appendRef(n->change);
        if (changed) *changed = 1;
    }
    return node;
}

// Brings an existing node up to date without taking a new one. Unlike listen it writes the values
// into the storage only, never as queued changes; a node without a storage gets just the due
// changes and its flag. It does not attach the node.
void CAudioParam::resyncListener(CAudioParamListenerNode* node) {
    CAudioParamStorage* storage = node->storage;
    if (m_audioValues.hasData()) {
        if (storage) {
            // The format is set only where it differs, so a storage that already fits is not set
            // up again.
            if (storage->format() != m_audioValues.format()) storage->setFormat(m_audioValues.format());
            storage->setDefaultRow(m_audioValues.defaultRow().data(), m_audioValues.defaultRow().count(),
                                   &m_audioValues.data());
        }
        const int32_t group = node->group;
        const int32_t first = group < 0 ? 0 : group;
        const int32_t last =
            group < 0 ? m_audioValues.groupCount() : (group < m_audioValues.groupCount() ? group + 1 : 0);
        for (int32_t g = first; g < last; g++) {
            const CAudioParamChange c =
                makeChange(g, 0, m_audioValues.elementCount(g), true, m_collector, m_audioValues.format(),
                           m_audioValues.groupValues(g), &m_audioValues.data());
            if (storage) storage->applyChange(c);
        }
        if (node->changed && last > first) *node->changed = 1;
    }
    for (CAudioParamChangeQueue::Node* n = m_due.head(); n; n = n->next) {
        if (!CAudioQueuedParamChange::matches(n->change->m_change, node->group, node->element)) continue;
        if (node->queue) node->queue->appendRef(n->change);
        if (node->changed) *node->changed = 1;
    }
}

// Gives the node back to the free list, after which its owner must not use it. A detached node is
// in no list and goes back directly; an attached one is unlinked first.
void CAudioParam::removeListener(CAudioParamListenerNode* node) {
    if (node->detached) {
        node->detached = 0;
        node->next = m_freeListeners;
        m_freeListeners = node;
        return;
    }
    // p points at the link that leads to the node, so the head of the list and a node further on
    // are unlinked in the same way.
    for (CAudioParamListenerNode** p = &m_listeners; *p; p = &(*p)->next) {
        if (*p == node) {
            *p = node->next;
            node->next = m_freeListeners;
            m_freeListeners = node;
            return;
        }
    }
}

// Takes the node out of the list but leaves it reserved, with its queue, storage and filter, so
// that attachListener can put it back without a new node. A second call does nothing.
void CAudioParam::detachListener(CAudioParamListenerNode* node) {
    if (node->detached) return;
    for (CAudioParamListenerNode** p = &m_listeners; *p; p = &(*p)->next) {
        if (*p == node) {
            *p = node->next;
            node->next = nullptr;
            node->detached = 1;
            return;
        }
    }
}

// Only links the node again. What changed while it was detached is not made up here;
// resyncListener does that.
void CAudioParam::attachListener(CAudioParamListenerNode* node) {
    if (!node->detached) return;
    node->detached = 0;
    node->next = m_listeners;
    m_listeners = node;
}

// Writes one element from the default row. The caller holds the lock and passes it on. The numbers
// are copied out first because setValues changes the storage they come from; item ids stay valid
// since the change refers to that storage's data.
void CAudioParam::writeElementFromRow(int32_t group, int32_t element, CAudioParamLock& lock,
                                      const CAudioParamChangeContext& context) {
    const CAudioParamFormat& f = m_values.format();
    const int32_t es = f.elementSize;
    CArray<double, 4> v;
    v.resize(es);
    for (int32_t c = 0; c < es; c++)
        v[c] = m_values.defaultValue(element, c);
    CAudioParamChange c = makeChange(group, element, 1, false, this, f, v.data(), &m_values.data());
    setValues(c, &lock, context);
}

// Returns values to m_defaults: all groups for a negative group, one group for element -1, else
// one element. A group the parameter does not hold is left alone. firstDefault takes the default
// of group 0, element 0 for whichever element is reset.
void CAudioParam::resetToDefaults(int32_t group, int32_t element, CAudioParamLock* slot,
                                  const CAudioParamChangeContext& context, bool firstDefault) {
    CAudioParamLock own;
    own.enter(m_lock, slot);
    if (!m_info.m_defined || (group >= 0 && group >= m_values.groupCount())) {
        own.release();
        return;
    }
    const CAudioParamFormat f = m_defaults.format();
    const int32_t es = f.elementSize;
    // Truncating, so elements added beyond the default count are dropped.
    auto wholeGroup = [&](int32_t g) {
        int32_t n = m_defaults.elementCount(g);
        CAudioParamChange c =
            makeChange(g, 0, n, true, this, f, m_defaults.groupValues(g), &m_defaults.data());
        setValues(c, &own, context);
    };
    if (group < 0) {
        // The larger count covers both groups added since the definition and default groups that
        // are no longer held.
        const int32_t groups =
            m_values.groupCount() > m_defaults.groupCount() ? m_values.groupCount() : m_defaults.groupCount();
        for (int32_t g = 0; g < groups; g++)
            wholeGroup(g);
    } else if (element == -1) {
        wholeGroup(group);
    } else if (element >= 0 && es > 0) {
        // Missing elements are written first. With 1 element held and element 3 reset, 1 and 2
        // take the default row's values and then 3 is written below. If the element is already
        // held the loop does not run.
        const int32_t current = m_values.elementCount(group);
        for (int32_t k = current < element ? current : element; k < element; k++)
            writeElementFromRow(group, k, own, context);
        const int32_t sg = firstDefault ? 0 : group;
        const int32_t se = firstDefault ? 0 : element;
        // Where the defaults hold no such element, the default row supplies the value instead.
        if (m_defaults.elementCount(sg) > se) {
            CAudioParamChange c =
                makeChange(group, element, 1, false, this, f, m_defaults.groupValues(sg) + int64_t(se) * es,
                           &m_defaults.data());
            setValues(c, &own, context);
        } else {
            writeElementFromRow(group, element, own, context);
        }
    }
    own.release();
}

// Answers whether resetToDefaults with the same arguments would leave the values as they are, so
// its cases must follow that method's. A reset that does nothing, as for an undefined parameter or
// a group not held, counts as true. It takes no lock; the caller must hold it.
bool CAudioParam::isAtDefaults(int32_t group, int32_t element, bool firstDefault) const {
    if (!m_info.m_defined || (group >= 0 && group >= m_values.groupCount())) return true;
    const CAudioParamFormat& f = m_defaults.format();
    const int32_t es = f.elementSize;
    // Item ids belong to their own data, so equal ids in two storages do not mean equal items.
    // Such parameters are reported as not at their defaults, as are values in another format.
    if (f.holdsItems() || m_values.format() != f) return false;
    auto groupAtDefaults = [&](int32_t g) {
        const int32_t n = m_defaults.elementCount(g);
        if (m_values.elementCount(g) != n) return false;
        const double* now = m_values.groupValues(g);
        const double* def = m_defaults.groupValues(g);
        for (int64_t i = 0; i < int64_t(n) * es; i++)
            if (now[i] != def[i]) return false;
        return true;
    };
    if (group < 0) {
        const int32_t groups =
            m_values.groupCount() > m_defaults.groupCount() ? m_values.groupCount() : m_defaults.groupCount();
        for (int32_t g = 0; g < groups; g++)
            if (!groupAtDefaults(g)) return false;
        return true;
    }
    if (element == -1) return groupAtDefaults(group);
    if (element < 0 || es <= 0) return true;
    // An element the group does not hold yet is written, and the elements before it.
    if (m_values.elementCount(group) <= element) return false;
    const int32_t sg = firstDefault ? 0 : group;
    const int32_t se = firstDefault ? 0 : element;
    // Picks the target as the reset does: the stored default if there is one, else the default
    // row's value.
    for (int32_t c = 0; c < es; c++) {
        const double target = m_defaults.elementCount(sg) > se
                                  ? m_defaults.groupValues(sg)[int64_t(se) * es + c]
                                  : m_values.defaultValue(element, c);
        if (m_values.value(group, element, c) != target) return false;
    }
    return true;
}

// Computes the elements resetToDefaults would write, without writing them; only group, start and
// count are filled in. It must follow that method's cases too, and takes no lock.
CAudioParamChange CAudioParam::resetRange(int32_t group, int32_t element) const {
    CAudioParamChange c;
    auto reach = [&](int32_t g) {
        const int32_t a = m_values.elementCount(g), b = m_defaults.elementCount(g);
        return a > b ? a : b;
    };
    if (group < 0) {
        c.group = CAudioParamChange::kAllGroups;
        c.startElement = 0;
        // One range stands for all groups, so it is as long as the longest of them, counting both
        // values and defaults.
        const int32_t groups =
            m_values.groupCount() > m_defaults.groupCount() ? m_values.groupCount() : m_defaults.groupCount();
        for (int32_t g = 0; g < groups; g++)
            if (reach(g) > c.elementCount) c.elementCount = reach(g);
    } else if (element < 0) {
        c.group = group;
        c.startElement = 0;
        c.elementCount = reach(group);
    } else {
        // The missing elements before the target belong to the range. With 1 element held, element
        // 3 gives start 1 and count 3; with 5 held it gives start 3 and count 1.
        const int32_t current = m_values.elementCount(group);
        c.group = group;
        c.startElement = current < element ? current : element;
        c.elementCount = element - c.startElement + 1;
    }
    return c;
}

// Resets from the current default row, not from m_defaults. Addressed to kAllGroups it restores
// the default row itself from row 0 of the definition. applyLoadedGroup also comes here when a
// stored form holds no element.
void CAudioParam::resetElement(int32_t group, int32_t element, bool truncate, CAudioParamLock* slot,
                               const CAudioParamChangeContext& context) {
    CAudioParamLock own;
    own.enter(m_lock, slot);
    if (!m_info.m_defined) {
        own.release();
        return;
    }
    const CAudioParamFormat f = m_values.format();
    const int32_t es = f.elementSize > 0 ? f.elementSize : 1;
    const int32_t defElems = m_values.defaultElementCount();
    const CAudioParamInfo::Row* row0 = m_info.row(0);
    const bool items = f.holdsItems();
    // Group 0 receives the elements of the default row; another group is emptied by a truncating
    // change of count 0.
    auto groupStep = [&](int32_t g) {
        // A change of one group leaves the default row and its items alone, so it may read them.
        CAudioParamChange c =
            g == 0 ? makeChange(0, 0, defElems, true, this, f, m_values.defaultRow().data(), &m_values.data())
                   : makeChange(g, 0, 0, true, this, f, nullptr, &m_values.data());
        setValues(c, &own, context);
    };
    if (group < 0) {
        // At least one pass, so that group 0 is reset even when no group is held yet.
        const int32_t groups = m_values.groupCount() > 1 ? m_values.groupCount() : 1;
        for (int32_t g = 0; g < groups; g++)
            groupStep(g);
    } else if (element == -1) {
        if (group == CAudioParamChange::kAllGroups) {
            if (row0) {
                CAudioParamChange c =
                    makeChange(group, 0, row0->count() / es, true, this, f, row0->data(), &m_info.m_data);
                setValues(c, &own, context);
            }
        } else {
            groupStep(group);
        }
    } else if (group == CAudioParamChange::kAllGroups && element <= 0) {
        // Element 0 of the default row starts it afresh: the truncating change leaves one element,
        // and later elements are appended one by one in the branch below.
        if (row0 && row0->count() >= es) {
            CAudioParamChange c = makeChange(group, 0, 1, true, this, f, row0->data(), &m_info.m_data);
            setValues(c, &own, context);
        }
    } else if (group == CAudioParamChange::kAllGroups) {
        // The row can only grow at its end. With 2 elements held and a request for element 2, the
        // two are copied and a third is added; another index is traced and changes nothing.
        if (element == defElems && row0 && row0->count() >= es) {
            CArray<double, 16> v;
            // Old items come from m_values and the added one from the definition, so they are
            // gathered in one data under new ids.
            CAudioParamData fresh;
            for (int32_t i = 0; i < element * es; i++) {
                double x = m_values.defaultRow()[i];
                v.append(items ? double(fresh.copyItem(m_values.data(), paramItemId(x))) : x);
            }
            // A definition row too short for this index lends its element 0.
            const int32_t src = element < row0->count() / es ? element : 0;
            for (int32_t c = 0; c < es; c++) {
                double x = row0->at(src * es + c);
                v.append(items ? double(fresh.copyItem(m_info.m_data, paramItemId(x))) : x);
            }
            CAudioParamChange c = makeChange(group, 0, element + 1, true, this, f, v.data(), &fresh);
            setValues(c, &own, context);
        } else {
            CString n = narrowCopy(name());
            writeTraceLine("Unexpected Element %i (expected %i), param '%s'.", element, defElems,
                           n.narrowText());
        }
    } else if (m_values.defaultRow().count() >= es) {
        // A single element takes the first element of the default row, whatever its own index. The
        // numbers are copied because setValues changes the storage they come from.
        CArray<double, 4> v;
        for (int32_t c = 0; c < es; c++)
            v.append(m_values.defaultRow()[c]);
        CAudioParamChange c = makeChange(group, element, 1, truncate, this, f, v.data(), &m_values.data());
        setValues(c, &own, context);
    }
    own.release();
}

// The text is put in a local data and the change's single number is its id there. Both stay alive
// until setValues has returned. A parameter that is undefined or holds no strings ignores the
// call.
void CAudioParam::setText(int32_t group, int32_t element, const CString& text, const void* sender,
                          CAudioParamUndoCapture* undo, CAudioParamChangeQueue* batch) {
    CAudioParamData local;
    const double id = double(local.addString(text));
    CAudioParamLock own;
    own.enter(m_lock, nullptr);
    if (m_info.m_defined && m_info.m_format.dataType == CAudioParamFormat::kString) {
        CAudioParamChangeContext ctx;
        ctx.undo = undo;
        ctx.batch = batch;
        CAudioParamChange c = makeChange(group, element, 1, false, sender, m_info.m_format, &id, &local);
        setValues(c, &own, ctx);
    }
    own.release();
}

// Takes no lock, so the caller must hold it while others may write. An undefined or non-string
// parameter gives an empty text.
CString CAudioParam::getText(int32_t group, int32_t element) const {
    if (!m_info.m_defined || m_info.m_format.dataType != CAudioParamFormat::kString) return CString();
    return m_values.data().getString(paramItemId(m_values.value(group, element, 0)));
}

// A parameter already linked is not added twice, so setLinkedNamesToUser visits it once.
void CAudioParam::addLinked(CAudioParam* param) {
    platform::LockGuard guard(m_linkLock);
    if (m_linked.indexOf(param) < 0) m_linked.append(param);
}

void CAudioParam::removeLinked(CAudioParam* param) {
    platform::LockGuard guard(m_linkLock);
    m_linked.removeAt(m_linked.indexOf(param));
}

// Holds m_linkLock while it takes the lock of one linked parameter after another. A thread that
// holds such a parameter's lock must not wait for this link lock, or the two could block each
// other.
void CAudioParam::setLinkedNamesToUser(int32_t group, CAudioParamUndoCapture* undo) {
    platform::LockGuard guard(m_linkLock);
    for (CAudioParam* p : m_linked) {
        CAudioParamLock own;
        own.enter(p->m_lock, nullptr);
        // A parameter that already reads "User" is skipped, which avoids an undo record and a
        // delivery without effect.
        if (p->m_info.m_defined && p->m_info.m_format.dataType == CAudioParamFormat::kString &&
            !p->getText(group, 0).equals("User")) {
            CAudioParamData local;
            const double id = double(local.addString("User"));
            CAudioParamChangeContext ctx;
            ctx.undo = undo;
            CAudioParamChange c = makeChange(group, 0, 1, false, this, p->m_info.m_format, &id, &local);
            p->setValues(c, &own, ctx);
        }
        own.release();
    }
}

// Writes the definition's name and then the values; a negative group is passed on to save as it
// is. The name loses its first prefixLength characters: "osc.gain" with 4 is stored as "gain", and
// a name no longer than the prefix as an empty one. The loads read past this name without
// comparing it.
void CAudioParam::saveValues(CByteBuffer& out, CAudioParamLock* slot, int32_t group, int32_t prefixLength) {
    if (slot == nullptr) m_lock.lock();
    CMemoryWriteBuffer buffer(2048);
    const CString& full = m_info.m_name;
    CString stored =
        full.length() > prefixLength ? full.substring(prefixLength < 0 ? 0 : prefixLength) : CString();
    CError* e = buffer.writeString(stored);
    if (!e) e = m_values.save(buffer, group);
    // A write error is logged here and not returned to the caller; out takes over the buffer in
    // either case.
    if (e) CError::logAndDelete(MQD_ANNOTATE(e, name()));
    buffer.takeData(out, true);
    if (slot == nullptr) m_lock.unlock();
}

// A trial load into a scratch storage: the values stay untouched and only the error, if there is
// one, is returned. The format has to be set before load, as in readGroupValues. An undefined
// parameter reports no error.
CError* CAudioParam::checkValues(const uint8_t* bytes, int32_t size) {
    platform::LockGuard lock(m_lock);
    if (!m_info.m_defined) return nullptr;
    CMemoryReader reader(bytes, size);
    CString storedName;
    CAudioParamStorage loaded;
    loaded.setFormat(m_values.format());
    CError* e = reader.readString(storedName);
    if (!e) e = loaded.load(reader);
    return e ? MQD_ANNOTATE(e, name()) : nullptr;
}

// Three targets: the defaults, all groups for group -1, or one group or element from the stored
// form's first group. Loading the defaults delivers nothing, since the current values do not
// change. An error is returned with the parameter's name added.
CError* CAudioParam::loadValues(const uint8_t* bytes, int32_t size, CAudioParamLock* slot, bool toDefaults,
                                const CAudioParamChangeContext& context, int32_t group, int32_t element,
                                bool truncate) {
    CAudioParamLock own;
    own.enter(m_lock, slot);
    CError* e = nullptr;
    if (toDefaults || group == -1) {
        CMemoryReader reader(bytes, size);
        CString storedName;
        e = reader.readString(storedName);
        if (e == nullptr && toDefaults) {
            e = m_defaults.load(reader);
            if (e == nullptr) m_defaults.clamp(m_info);
        } else if (e == nullptr) {
            e = loadAllGroups(reader, own, context);
        }
    } else {
        // Read completely before anything is applied, so a form that fails to read leaves the
        // values as they were.
        CAudioParamStorage loaded;
        e = readGroupValues(bytes, size, context, loaded);
        if (e == nullptr) applyLoadedGroup(loaded, group, element, truncate, own, context);
    }
    own.release();
    return e ? MQD_ANNOTATE(e, name()) : nullptr;
}

CError* CAudioParam::loadAllGroups(CInputStream& reader, CAudioParamLock& own,
                                   const CAudioParamChangeContext& context) {
    // Read into a copy, which replaces the values only when it all read.
    CAudioParamStorage loaded;
    // Starts as a copy of the present values, so the load has their format and default row to work
    // from.
    loaded.assign(m_values);
    if (CError* e = loaded.load(reader)) return e;
    loaded.clamp(m_info);
    const bool captures = context.undo && !m_info.m_undoDisabled;
    // The old count is needed after the swap to tell new groups from gone ones. Groups held now
    // are captured here, while m_values still has the old state.
    const int32_t before = m_values.groupCount();
    if (captures)
        for (int32_t g = 0; g < before; g++)
            context.undo->captureBefore(name(), g, m_values, 0);
    // From here loaded holds the old values.
    m_values.swap(loaded);
    const int32_t after = m_values.groupCount();
    // With 2 groups before and 4 after, groups 2 and 3 get a before-capture marked kGroupNew and
    // all four an after-capture. With 4 before and 2 after, groups 2 and 3 get an after-capture
    // marked kGroupGone.
    if (captures) {
        for (int32_t g = before; g < after; g++)
            context.undo->captureBefore(name(), g, loaded, CAudioParamUndoCapture::kGroupNew);
        for (int32_t g = 0; g < after; g++)
            context.undo->captureAfter(name(), g, m_values, 0);
        for (int32_t g = after; g < before; g++)
            context.undo->captureAfter(name(), g, m_values, CAudioParamUndoCapture::kGroupGone);
    }
    // The swap bypassed setValues, so each group is delivered by hand as a truncating change of
    // its whole contents.
    const CAudioParamFormat f = m_values.format();
    for (int32_t g = 0; g < after; g++) {
        CAudioParamChange c = makeChange(g, 0, m_values.elementCount(g), true, this, f,
                                         m_values.groupValues(g), &m_values.data());
        deliver(c, own, context, true);
    }
    // Groups that no longer exist go out as empty truncating changes, so that receivers drop their
    // elements too.
    for (int32_t g = after; g < before; g++) {
        CAudioParamChange c = makeChange(g, 0, 0, true, this, f, nullptr, &m_values.data());
        deliver(c, own, context, false);
    }
    return nullptr;
}

// Fills loaded with the clamped values of a stored form. The caller holds the lock and has made
// sure it is not a load of all groups.
CError* CAudioParam::readGroupValues(const uint8_t* bytes, int32_t size,
                                     const CAudioParamChangeContext& context, CAudioParamStorage& loaded) {
    // In a load scope a group's load of the stored form the last one read takes what that load
    // read instead of reading the form anew (the same bytes under the same format read the same
    // values).
    CAudioParamLoadScope::Form* form = context.loads ? context.loads->find(this) : nullptr;
    // Size and format are compared first, which spares most mismatches the byte comparison and
    // keeps memcmp within both buffers.
    if (form && form->bytes.size() == size && form->format == m_values.format() &&
        (size <= 0 || std::memcmp(form->bytes.data(), bytes, size_t(size)) == 0)) {
        loaded.assign(form->values);
        return nullptr;
    }
    CMemoryReader reader(bytes, size);
    CString storedName;
    CError* e = reader.readString(storedName);
    loaded.setFormat(m_values.format());
    if (e == nullptr) e = loaded.load(reader);
    // Returns before the scope is touched, so a failed read leaves the form kept earlier intact.
    if (e) return e;
    // Clamped before it is kept, so values reused from the scope need no second clamp.
    loaded.clamp(m_info);
    // Kept for the scope's next loads of this parameter.
    if (context.loads) {
        if (form == nullptr) {
            form = new CAudioParamLoadScope::Form();
            form->param = this;
            // From here the scope owns the form and deletes it.
            context.loads->m_forms.append(form);
        }
        form->bytes.assign(bytes, size);
        form->format = m_values.format();
        form->values.assign(loaded);
    }
    return nullptr;
}

// Only group 0 of the stored form is used, whichever group is addressed. The caller holds the lock
// and keeps loaded alive, as the changes point into it.
void CAudioParam::applyLoadedGroup(CAudioParamStorage& loaded, int32_t group, int32_t element, bool truncate,
                                   CAudioParamLock& own, const CAudioParamChangeContext& context) {
    const int32_t stored = loaded.elementCount(0);
    if (stored <= 0) {
        resetElement(group, element, truncate, &own, context);
        return;
    }
    const CAudioParamFormat f = m_values.format();
    const double* first = loaded.groupValues(0);
    // The whole group is replaced. In the branches below only the first stored element counts,
    // even if the form holds more.
    if (element == -1) {
        CAudioParamChange c = makeChange(group, 0, stored, true, this, f, first, &loaded.data());
        setValues(c, &own, context);
    } else if (group != CAudioParamChange::kAllGroups) {
        CAudioParamChange c = makeChange(group, element, 1, truncate, this, f, first, &loaded.data());
        setValues(c, &own, context);
    } else if (element <= 0) {
        // Replaces the default row by this one element, from which later loads append further
        // ones.
        CAudioParamChange c = makeChange(group, 0, 1, true, this, f, first, &loaded.data());
        setValues(c, &own, context);
    } else if (element == m_values.defaultElementCount()) {
        // An index beyond the row's end would leave a hole and one inside it would overwrite, so
        // only the next free index is accepted; others are traced and ignored.
        appendLoadedElement(loaded, group, element, own, context);
    } else {
        CString n = narrowCopy(name());
        writeTraceLine("Unexpected LoadElement %i (expected %i), param '%s'.", element,
                       m_values.defaultElementCount(), n.narrowText());
    }
}

// Rewrites the whole default row with one element more, since a change to all groups is sent from
// element 0. For element 2 and an element size of 2 it copies 4 numbers, adds 2 from the form and
// writes 3 elements.
void CAudioParam::appendLoadedElement(CAudioParamStorage& loaded, int32_t group, int32_t element,
                                      CAudioParamLock& own, const CAudioParamChangeContext& context) {
    const CAudioParamFormat f = m_values.format();
    const int32_t es = f.elementSize > 0 ? f.elementSize : 1;
    const bool items = f.holdsItems();
    const double* first = loaded.groupValues(0);
    CArray<double, 16> v;
    // Joins the items of the present row and of the loaded form under one set of ids. Like v, it
    // must live until setValues returns.
    CAudioParamData fresh;
    // Stays within the row because the caller has checked that element equals the row's element
    // count.
    for (int32_t i = 0; i < element * es; i++) {
        double x = m_values.defaultRow()[i];
        v.append(items ? double(fresh.copyItem(m_values.data(), paramItemId(x))) : x);
    }
    for (int32_t c = 0; c < es; c++)
        v.append(items ? double(fresh.copyItem(loaded.data(), paramItemId(first[c]))) : first[c]);
    CAudioParamChange c = makeChange(group, 0, element + 1, true, this, f, v.data(), &fresh);
    setValues(c, &own, context);
}

} // namespace mqd
