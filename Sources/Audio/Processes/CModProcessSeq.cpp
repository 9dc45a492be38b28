#include "Audio/Processes/CModProcessSeq.h"

#include "Core/CError.h"

namespace mqd {

CModProcessSeq::CModProcessSeq() {
    m_direct = 0;
}

CModProcessSeq::~CModProcessSeq() {
    // The children go first, last to first; the base then releases ports and links.
    for (CArray<Entry*, 4, true>* list : {&m_children, &m_parked}) {
        for (int32_t i = list->count() - 1; i >= 0; i--) {
            delete (*list)[i]->process;
            (*list)[i]->process = nullptr;
        }
        list->clear();
    }
}

CAudioProcessBase* CModProcessSeq::madeBefore(int32_t i) const {
    for (int32_t k = i - 1; k >= 0; k--)
        if (m_children[k]->process) return m_children[k]->process;
    return nullptr;
}

CAudioProcessBase* CModProcessSeq::madeFrom(int32_t i) const {
    for (int32_t k = i; k < m_children.count(); k++)
        if (m_children[k]->process) return m_children[k]->process;
    return nullptr;
}

// from == nullptr: this process's input; to == nullptr: this process's output.
void CModProcessSeq::connect(CAudioProcessBase* from, CAudioProcessBase* to, bool link) {
    if (from == nullptr && to == nullptr) return; // the input passes through while no forward exists
    if (from == nullptr) {
        if (link)
            attachPortLink(0, to, 0);
        else
            detachPortLink(0, to, 0);
    } else if (to == nullptr) {
        if (link)
            addForward(from);
        else
            removeForward(from);
    } else if (link) {
        from->addLink(to, 0, 0);
    } else {
        from->removeLink(to, 0, 0);
    }
}

CModProcessSeq::Entry* CModProcessSeq::buildEntry(const CString& name, CAudioProcessDefBase* definition,
                                                  int32_t element) {
    auto* e = new Entry();
    e->name = name;
    e->definition = definition;
    e->element = element;
    if (definition) {
        CError* err = definition->buildProcess(e->process, &e->name, m_graph, m_runningTime, m_groupIndex,
                                               element, false, m_hasGroup != 0, false);
        if (err) CError::logAndDelete(err);
    }
    return e;
}

int32_t CModProcessSeq::findParked(const CString& name, CAudioProcessDefBase* definition,
                                   int32_t element) const {
    for (int32_t i = 0; i < m_parked.count(); i++) {
        const Entry* e = m_parked[i];
        if (e->definition == definition && e->element == element && e->name == name) return i;
    }
    return -1;
}

CModProcessSeq::Entry* CModProcessSeq::takeEntry(const CString& name, CAudioProcessDefBase* definition,
                                                 int32_t element) {
    if (element < 0) element = m_elementIndex;
    const int32_t parked = findParked(name, definition, element);
    if (parked < 0) return buildEntry(name, definition, element);
    Entry* e = m_parked.detachAt(parked);
    if (e->process) e->process->unpark(m_runningTime);
    return e;
}

void CModProcessSeq::buildParked(const CString& name, CAudioProcessDefBase* definition, int32_t element,
                                 int32_t channels) {
    if (element < 0) element = m_elementIndex;
    // One built at an earlier start of processing gets ready for the channels of this one.
    if (const int32_t parked = findParked(name, definition, element); parked >= 0) {
        m_parked[parked]->process->prepareAhead(channels);
        return;
    }
    Entry* e = buildEntry(name, definition, element);
    if (e->process == nullptr) {
        delete e;
        return;
    }
    e->process->prepareAhead(channels);
    e->process->park();
    m_parked.append(e);
}

void CModProcessSeq::insertChildren(int32_t p, Entry* const* entries, int32_t count) {
    CAudioProcessBase* before = madeBefore(p);
    CAudioProcessBase* after = madeFrom(p);
    CAudioProcessBase* first = nullptr;
    CAudioProcessBase* last = nullptr;
    for (int32_t k = 0; k < count; k++) {
        m_children.insertAt(p + k, entries[k]);
        CAudioProcessBase* q = entries[k]->process;
        if (q == nullptr) continue;
        if (last) connect(last, q, true);
        if (first == nullptr) first = q;
        last = q;
    }
    if (first == nullptr) return;
    if (before && after == nullptr) {
        // New last children: the run's last becomes the forward before the old last stops being one.
        connect(before, first, true);
        connect(last, nullptr, true);
        connect(before, nullptr, false);
        return;
    }
    connect(before, after, false);
    connect(before, first, true);
    connect(last, after, true);
}

void CModProcessSeq::insertChild(int32_t p, const CString& name, CAudioProcessDefBase* definition,
                                 int32_t element) {
    Entry* e = takeEntry(name, definition, element);
    CAudioProcessBase* before = madeBefore(p);
    CAudioProcessBase* after = madeFrom(p);
    m_children.insertAt(p, e);
    if (e->process == nullptr) return;
    if (before && after == nullptr) {
        // A new last child: it becomes the forward before the old last one stops being one, so
        // that the outputs are never handed to this process's own input in between (a link made
        // and taken down again at once).
        connect(before, e->process, true);
        connect(e->process, nullptr, true);
        connect(before, nullptr, false);
        return;
    }
    connect(before, after, false);
    connect(before, e->process, true);
    connect(e->process, after, true);
}

void CModProcessSeq::removeChild(int32_t i) {
    Entry* e = m_children[i];
    if (e->process) {
        CAudioProcessBase* before = madeBefore(i);
        CAudioProcessBase* after = madeFrom(i + 1);
        connect(before, e->process, false);
        if (before && after == nullptr) {
            // The last child goes: the one before it becomes the forward first, as above.
            connect(before, nullptr, true);
            connect(e->process, nullptr, false);
        } else {
            connect(e->process, after, false);
            connect(before, after, true);
        }
        // Its links in and out are gone; what it holds inside stays wired for its return.
        e->process->park();
        m_parked.append(m_children.detachAt(i));
        return;
    }
    m_children.removeAt(i);
}

void CModProcessSeq::removeChildren(int32_t first, int32_t count) {
    if (count <= 1) {
        if (count == 1) removeChild(first);
        return;
    }
    const int32_t end = first + count;
    CAudioProcessBase* before = madeBefore(first);
    CAudioProcessBase* after = madeFrom(end);
    // The links into the run, between its children and out of it go; the last made child of the
    // run is left in `last`.
    CAudioProcessBase* last = nullptr;
    for (int32_t i = first; i < end; i++) {
        CAudioProcessBase* p = m_children[i]->process;
        if (p == nullptr) continue;
        connect(last ? last : before, p, false);
        last = p;
    }
    if (last) {
        if (before && after == nullptr) {
            // The one before the run becomes the forward before the run's last child stops being one.
            connect(before, nullptr, true);
            connect(last, nullptr, false);
        } else {
            connect(last, after, false);
            connect(before, after, true);
        }
    }
    const bool fromEnd = after == nullptr && end == m_children.count();
    for (int32_t k = 0; k < count; k++) {
        const int32_t i = fromEnd ? end - 1 - k : first;
        Entry* e = m_children.detachAt(i);
        if (e->process) {
            e->process->park();
            m_parked.append(e);
        } else {
            delete e;
        }
    }
}

void CModProcessSeq::removeAll() {
    while (!m_children.isEmpty())
        removeChild(m_children.count() - 1);
}

void CModProcessSeq::reset() {
    CAudioProcessBase::reset();
    for (Entry* e : m_children)
        if (e->process) e->process->reset();
}

void CModProcessSeq::process() {
    for (;;) {
        if (!getInputFrameCountInline()) return;
        m_runningTime += m_blockFrames / m_sampleRate;
        notePlanTime(m_blockFrames);
        const bool usedUp = advanceBuffersInline();
        for (Entry* e : m_children)
            if (e->process) e->process->process();
        if (usedUp) return;
    }
}

void CModProcessSeq::parkState() {
    for (Entry* e : m_children)
        if (e->process) e->process->park();
}

void CModProcessSeq::unparkState(double time) {
    for (Entry* e : m_children)
        if (e->process) e->process->unpark(time);
}

void CModProcessSeq::disconnectLinks() {
    for (Entry* e : m_children)
        if (e->process) e->process->disconnectLinks();
    CAudioProcessBase::disconnectLinks();
}

// The chain's block hands its input to its first child, runs its children and notes its time;
// its children are taken in and out only by changes.
bool CModProcessSeq::runsFromPlan() const {
    return ownPlanClass(typeid(CModProcessSeq));
}

} // namespace mqd
