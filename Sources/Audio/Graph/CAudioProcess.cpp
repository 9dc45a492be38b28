#include "Audio/Graph/CAudioProcess.h"

#include <atomic>
#include <cmath>
#include <typeinfo>

#include "Audio/Graph/CAudioProcessBypassStateDef.h"
#include "Audio/Graph/CAudioProcessDef.h"
#include "Audio/Graph/CAudioProcessLinkDef.h"
#include "Audio/Params/CAudioQueuedParamChange.h"
#include "Core/CBlockAllocator.h"
#include "Core/CError.h"

namespace mqd {

namespace {

std::atomic<uint64_t> g_audioThreadNameLookups{0};

// Node chains deeper than this are cut (a cycle of nodes would otherwise never end).
constexpr int32_t kMaxNodeDepth = 64;

// Within 0.1 of the target, ends included (a value written as 1.1 is 0.1000000000000001 away
// from 1.0 in binary, so the bound carries a little room).
bool nearValue(double v, double target) {
    return std::fabs(v - target) <= 0.1 + 1e-9;
}

} // namespace

bool CAudioBypassState::holds(int32_t band) const {
    const CAudioProcessBypassStateDef* d = definition;
    const int32_t element = d->m_isMultiband ? band : 0;
    const double v = CAudioProcessBase::readValue(&first, d->m_isGroup0 ? 0 : group, element, 0.0);
    bool match;
    if (!hasSecond) {
        match = d->m_range.valid ? d->m_range.contains(v) : nearValue(v, d->m_value);
    } else {
        const double w = CAudioProcessBase::readValue(&second, d->m_isAndGroup0 ? 0 : group, element, 0.0);
        if (!d->m_range.valid || !d->m_andRange.valid)
            match = nearValue(v, d->m_value) && nearValue(w, d->m_andValue);
        else
            match = d->m_range.contains(v) && d->m_andRange.contains(w);
    }
    return d->m_isInverted ? !match : match;
}

bool CAudioBypassState::applyChange(const CAudioParamChange& change, bool toSecond) {
    const int32_t g = change.group;
    if (g != group && g != CAudioParamChange::kAllGroups &&
        !(g == 0 && (definition->m_isGroup0 || definition->m_isAndGroup0)))
        return false;
    (toSecond ? second : first).storage.applyChange(change);
    return true;
}

// --- Container -------------------------------------------------------------------------------

CAudioProcess::CAudioProcess() {
    m_direct = 0;
}

CAudioProcess::~CAudioProcess() {
    m_sequence.clear();
    m_statesById.clear();
    m_states.clear();
    m_order.clear();
    for (CAudioProcessEntry* e : m_byName) {
        delete e->process;
        delete e;
    }
    m_byName.clear();
}

CError* CAudioProcess::init() {
    auto* def = dynamic_cast<CAudioProcessDef*>(m_definition);
    if (def == nullptr)
        return MQD_ERROR(
            CString::emptyString,
            "@mqdstr_CAudioProcess_init_ProcessDefClassInvalid Audio process def of invalid class "
            "supplied.");
    // The children, their names and their order by name come from the definition (found when the
    // tree was loaded): setting up compares no names.
    if (!def->m_sharedEntryName.isEmpty()) {
        CError* e = MQD_ERROR(CString::emptyString,
                              "@mqdstr_CAudioProcess_addProcess_DupeName Duplicate audio process name '%1'.",
                              def->m_sharedEntryName);
        return MQD_ANNOTATE(e, m_name ? *m_name : CString::emptyString);
    }
    const int32_t count = def->m_entryDefs.count();
    m_order.reserve(count);
    for (int32_t i = 0; i < count; i++) {
        CAudioProcessDefBase* child = def->m_entryDefs[i];
        const CString& childName = *def->m_entryNames[i];
        auto* entry = new CAudioProcessEntry();
        entry->name.reserve((m_name ? m_name->length() : 0) + 1 + childName.length());
        if (m_name) entry->name.append(*m_name);
        entry->name.appendChar('.');
        entry->name.append(childName);
        entry->isNode = child->tag().equals("audio:modNode");
        entry->definition = child;
        m_order.append(entry);
        m_resequence = true;
    }
    m_byName.reserve(count);
    for (int32_t i : def->m_entriesByName)
        m_byName.append(m_order[i]);
    for (CAudioProcessBypassStateDef* state : def->m_bypassStates)
        addBypassState(state);
    resolveLinks(def);
    return nullptr;
}

CAudioProcessEntry* CAudioProcess::entry(const CString& name) const {
    if (CBlockAllocator::realtimeThread()) g_audioThreadNameLookups.fetch_add(1, std::memory_order_relaxed);
    // Entries exist only once the definition proved to be a container's.
    if (m_order.isEmpty()) return nullptr;
    const int32_t i = static_cast<const CAudioProcessDef*>(m_definition)->entryIndex(name);
    return i >= 0 && i < m_order.count() ? m_order[i] : nullptr;
}

uint64_t CAudioProcess::audioThreadNameLookups() {
    return g_audioThreadNameLookups.load(std::memory_order_relaxed);
}

CAudioBypassState* CAudioProcess::stateOf(int32_t id) const {
    auto* n = m_statesById.find(id);
    return n ? n->value : nullptr;
}

void CAudioProcess::resolveLinks(CAudioProcessDef* definition) {
    for (CAudioProcessEntry* e : m_order)
        e->bypassState = stateOf(e->definition->m_bypassStateId);
    m_inputToOutput = definition->m_inputToOutput;
    m_links.clear();
    m_linkStates.clear();
    for (const CAudioProcessDef::FixedLink& fixed : definition->m_fixedLinks) {
        CAudioProcessLinkDef* ld = fixed.definition;
        CAudioResolvedLink link{ld, nullptr, nullptr, m_linkStates.count(), 0};
        if (fixed.source != CAudioProcessDef::kOuterEnd) link.source = m_order[fixed.source];
        if (fixed.destination != CAudioProcessDef::kOuterEnd) link.destination = m_order[fixed.destination];
        // A state id the container has no state for never holds.
        for (int32_t id : ld->m_bypassStateIds)
            if (CAudioBypassState* state = stateOf(id)) {
                m_linkStates.append(state);
                link.stateCount++;
            }
        m_links.append(link);
    }
    for (CAudioProcessEntry* e : m_order)
        if (e->bypassState) e->bypassState->touchesInput = true;
    for (const CAudioResolvedLink& link : m_links) {
        const bool input =
            link.source == nullptr || link.source->isNode || (link.destination && link.destination->isNode);
        for (int32_t i = 0; input && i < link.stateCount; i++)
            m_linkStates[link.firstState + i]->touchesInput = true;
    }
}

bool CAudioProcess::waitingChangesKeepInputReaders() const {
    for (const CAudioParamChangeQueue::Node* n = m_changes.head(); n; n = n->next) {
        const void* param = n->change->m_param;
        bool found = false;
        for (const CAudioBypassState* s : m_states) {
            if (s->first.param != param && !(s->hasSecond && s->second.param == param)) continue;
            if (s->touchesInput) return false;
            found = true;
        }
        if (!found) return false;
    }
    return true;
}

void CAudioProcess::addBypassState(CAudioProcessBypassStateDef* definition) {
    auto* state = new CAudioBypassState();
    state->group = m_groupIndex;
    state->definition = definition;
    const CString& processName = m_name ? *m_name : CString::emptyString;
    bindNamedParam(CAudioProcessDefBase::qualifyParamName(definition->m_param, processName), &state->first,
                   !definition->m_isMultiband, definition->m_isGroup0);
    if (!definition->m_andParam.isEmpty()) {
        state->hasSecond = true;
        bindNamedParam(CAudioProcessDefBase::qualifyParamName(definition->m_andParam, processName),
                       &state->second, !definition->m_isMultiband, definition->m_isAndGroup0);
    }
    m_statesById.findOrInsert(definition->m_id)->value = state;
    m_states.append(state);
    m_resequence = true;
}

void CAudioProcess::update() {
    consumeDueChanges([this](CAudioQueuedParamChange* c) {
        for (CAudioBypassState* s : m_states) {
            bool applied = false;
            if (s->first.param == c->m_param) applied |= s->applyChange(c->m_change, false);
            if (s->hasSecond && s->second.param == c->m_param) applied |= s->applyChange(c->m_change, true);
            // Only a state whose answer turns puts the children in order again (an automated
            // choice that stays within the state's range leaves order and links as they are).
            if (applied && (s->sequencedHolds < 0 || s->holds(m_elementIndex) != (s->sequencedHolds != 0)))
                m_resequence = true;
        }
    });
}

void CAudioProcess::process() {
    for (;;) {
        if (!getInputFrameCountInline()) return;
        const bool usedUp = startTurn();
        runSequence();
        if (usedUp) return;
    }
}

bool CAudioProcess::startTurn() {
    if (m_resequence) {
        m_resequence = false;
        sequence();
    }
    m_runningTime += m_blockFrames / m_sampleRate;
    notePlanTime(m_blockFrames);
    return advanceBuffersInline();
}

void CAudioProcess::runSequence() {
    const int32_t count = m_sequence.count();
    for (int32_t i = 0; i < count; i++) {
        if (i + 1 < count) prefetchRecord(m_sequence[i + 1]);
        if (const int32_t others = m_besideNext[i]) {
            m_sequence[i]->processBeside(m_sequence.data() + i + 1, others);
            i += others;
        } else {
            m_sequence[i]->process();
        }
    }
}

bool CAudioProcess::sequenceMatches(const CAudioProcess* other) {
    if (m_matchedPeer == other && m_matchedRuns == m_sequenceRuns &&
        m_matchedPeerRuns == other->m_sequenceRuns)
        return m_matches != 0;
    m_matchedPeer = other;
    m_matchedRuns = m_sequenceRuns;
    m_matchedPeerRuns = other->m_sequenceRuns;
    const int32_t count = m_sequence.count();
    bool matches = count == other->m_sequence.count();
    for (int32_t i = 0; matches && i < count; i++) {
        const CAudioProcessBase *a = m_sequence[i], *b = other->m_sequence[i];
        // One definition makes processes of one class (a stacked one a stack in both).
        matches = a->m_definition != nullptr && a->m_definition == b->m_definition &&
                  m_besideNext[i] == other->m_besideNext[i];
    }
    m_matches = matches ? 1 : 0;
    return matches;
}

void CAudioProcess::runSequenceBeside(CAudioProcess* other) {
    const int32_t count = m_sequence.count();
    for (int32_t i = 0; i < count; i++) {
        if (i + 1 < count) {
            prefetchRecord(m_sequence[i + 1]);
            prefetchRecord(other->m_sequence[i + 1]);
        }
        if (const int32_t others = m_besideNext[i]) {
            m_sequence[i]->processBeside(m_sequence.data() + i + 1, others);
            other->m_sequence[i]->processBeside(other->m_sequence.data() + i + 1, others);
            i += others;
        } else {
            m_sequence[i]->processBeside(other->m_sequence.data() + i, 1);
        }
    }
}

void CAudioProcess::processBeside(CAudioProcessBase* const* others, int32_t count) {
    if (count != 1 || others[0] == this || others[0]->m_definition != m_definition ||
        typeid(*others[0]) != typeid(*this)) {
        CAudioProcessBase::processBeside(others, count);
        return;
    }
    auto* other = static_cast<CAudioProcess*>(others[0]);
    for (;;) {
        const bool read = getInputFrameCountInline(), otherRead = other->getInputFrameCountInline();
        if (!read || !otherRead) {
            // One has no input now: the other goes on alone with the turn it has read.
            CAudioProcess* alone = read ? this : otherRead ? other : nullptr;
            if (alone == nullptr) return;
            const bool usedUp = alone->startTurn();
            alone->runSequence();
            if (!usedUp) alone->process();
            return;
        }
        const bool usedUp = startTurn(), otherUsedUp = other->startTurn();
        if (sequenceMatches(other)) {
            runSequenceBeside(other);
        } else {
            runSequence();
            other->runSequence();
        }
        if (!usedUp && !otherUsedUp) continue;
        if (!usedUp) process();
        if (!otherUsedUp) other->process();
        return;
    }
}

void CAudioProcess::reset() {
    CAudioProcessBase::reset();
    for (CAudioProcessBase* child : m_sequence)
        child->reset();
}

void CAudioProcess::parkState() {
    for (CAudioProcessEntry* e : m_order)
        if (e->participation > 0 && e->process) e->process->park();
}

void CAudioProcess::unparkState(double time) {
    for (CAudioProcessEntry* e : m_order)
        if (e->participation > 0 && e->process) e->process->unpark(time);
    // Its bypass states may have changed while it was out of use: its bindings hold the values of
    // now (unpark took them), and the children are put in order again where a state's answer is no
    // longer the one they were last put in order for. Otherwise the order and the links would come
    // out as they are (the order is a function of the answers alone, and a child that fails to
    // build asks for it itself); the changes still queued for its states are weighed as update()
    // takes them, as while it runs.
    for (const CAudioBypassState* s : m_states)
        if (s->sequencedHolds < 0 || s->holds(m_elementIndex) != (s->sequencedHolds != 0)) {
            m_resequence = true;
            break;
        }
}

void CAudioProcess::prepareAhead(int32_t channels) {
    // A container that has never run builds its children now, as its first block would.
    if (m_sequenceRuns == 0 && m_resequence) {
        m_resequence = false;
        sequence();
    }
    for (CAudioProcessEntry* e : m_order)
        if (e->participation > 0 && e->process && !e->process->isParked()) e->process->prepareAhead(channels);
}

int32_t CAudioProcess::buildAheadFor(const void* param) {
    if (param == nullptr) return 0;
    int32_t built = 0;
    // The ends of the links a state of that parameter holds, which a change of it would make take
    // part: each is built as its first link would build it, and parked until then, with workers
    // for the channels it will get: those of the link's source where it has laid out its output,
    // else those of the container's input.
    const int32_t inputChannels = m_input ? m_input->m_channelCount : 0;
    for (const CAudioResolvedLink& link : m_links) {
        bool held = false;
        for (int32_t i = 0; i < link.stateCount && !held; i++) {
            const CAudioBypassState* s = m_linkStates[link.firstState + i];
            held = s->first.param == param || (s->hasSecond && s->second.param == param);
        }
        if (!held) continue;
        int32_t channels =
            link.source && link.source->process ? link.source->process->outputChannelCount() : 0;
        if (channels <= 0) channels = inputChannels;
        if (channels > kAudioMaxChannels) channels = kAudioMaxChannels;
        for (CAudioProcessEntry* e : {link.source, link.destination}) {
            if (e == nullptr || e->isNode || e->failed || e->process) continue;
            if (!makeChild(e)) continue;
            e->process->prepareAhead(channels);
            e->process->park();
            built++;
        }
    }
    for (CAudioProcessEntry* e : m_order)
        if (e->participation > 0 && e->process && !e->process->isParked())
            built += e->process->buildAheadFor(param);
    return built;
}

int32_t CAudioProcess::linkAheadFor(const void* param, const CAudioParamChange& change) {
    if (param == nullptr) return 0;
    int32_t linked = 0;
    for (CAudioProcessEntry* e : m_order)
        if (e->participation > 0 && e->process && !e->process->isParked())
            linked += e->process->linkAheadFor(param, change);
    // As update() takes a due change, and the turn after it puts the children in order.
    bool turns = false;
    for (CAudioBypassState* s : m_states) {
        bool applied = false;
        if (s->first.param == param) applied |= s->applyChange(change, false);
        if (s->hasSecond && s->second.param == param) applied |= s->applyChange(change, true);
        if (applied && (s->sequencedHolds < 0 || s->holds(m_elementIndex) != (s->sequencedHolds != 0)))
            turns = true;
    }
    // A container that has never run orders its children at its first turn.
    if (!turns || m_sequenceRuns == 0) return linked;
    m_resequence = false;
    sequence();
    return linked + 1;
}

void CAudioProcess::disconnectLinks() {
    for (CAudioProcessEntry* e : m_order)
        if (e->participation > 0 && e->process) e->process->disconnectLinks();
    CAudioProcessBase::disconnectLinks();
}

// --- Wiring ----------------------------------------------------------------------------------

// Both read the answers sequence() took from every state before it evaluates the links.
bool CAudioProcess::isChildBypassed(const CAudioProcessEntry* entry) const {
    return entry->bypassState && entry->bypassState->sequencedHolds > 0;
}

bool CAudioProcess::isLinkBypassed(const CAudioResolvedLink& link) const {
    for (int32_t i = 0; i < link.stateCount; i++)
        if (m_linkStates[link.firstState + i]->sequencedHolds > 0) return true;
    return false;
}

bool CAudioProcess::isAvailable(const CAudioProcessEntry* entry) const {
    return !entry->failed && !isChildBypassed(entry);
}

void CAudioProcess::countLink(LinkList& list, CAudioProcessEntry* source, int32_t sourcePort,
                              int32_t destinationPort) {
    for (CAudioChildLink& l : list) {
        if (l.source == source && l.sourcePort == sourcePort && l.destinationPort == destinationPort) {
            l.count++;
            return;
        }
    }
    list.append(CAudioChildLink{source, sourcePort, destinationPort, 1, 0});
}

void CAudioProcess::addNodeSources(CAudioProcessEntry* node, CAudioProcessEntry* destination,
                                   int32_t destinationPort, int32_t depth) {
    if (depth > kMaxNodeDepth) return;
    for (int32_t i = 0; i < node->links.count(); i++) {
        const CAudioChildLink l = node->links[i];
        if (l.count == 0) continue;
        if (l.source && l.source->isNode) {
            addNodeSources(l.source, destination, destinationPort, depth + 1);
        } else if (l.source == nullptr && destination == nullptr) {
            continue;
        } else {
            countLink(listOf(destination), l.source, 0, destinationPort);
        }
    }
}

namespace {

// The first counted link of an entry to its port 0, or null.
const CAudioChildLink* firstInputLink(const CAudioProcessEntry* e) {
    for (const CAudioChildLink& l : e->links)
        if (l.destinationPort == 0 && l.count >= 1) return &l;
    return nullptr;
}

} // namespace

void CAudioProcess::resetReach() {
    for (CAudioProcessEntry* e : m_order)
        e->reach = CAudioProcessEntry::kUnknown;
}

bool CAudioProcess::isConnectedToInput(CAudioProcessEntry* child) {
    // Follow the chain until the input, an entry without a first link, an entry already answered,
    // or one met before on this walk (a cycle of port-0 links never reaches the input); then give
    // every entry of the walk that answer.
    CAudioProcessEntry::Reach answer = CAudioProcessEntry::kCut;
    for (CAudioProcessEntry* current = child;;) {
        if (current->reach == CAudioProcessEntry::kReaches || current->reach == CAudioProcessEntry::kCut) {
            answer = current->reach;
            break;
        }
        if (current->reach == CAudioProcessEntry::kWalking) break;
        current->reach = CAudioProcessEntry::kWalking;
        const CAudioChildLink* found = firstInputLink(current);
        if (found == nullptr) break;
        if (found->source == nullptr) {
            answer = CAudioProcessEntry::kReaches;
            break;
        }
        current = found->source;
    }
    for (CAudioProcessEntry* current = child; current && current->reach == CAudioProcessEntry::kWalking;) {
        current->reach = answer;
        const CAudioChildLink* found = firstInputLink(current);
        current = found ? found->source : nullptr;
    }
    return answer == CAudioProcessEntry::kReaches;
}

void CAudioProcess::evaluateLinks() {
    auto* def = static_cast<CAudioProcessDef*>(m_definition);
    if (def->m_autoLinks) {
        CArray<CAudioProcessEntry*, 8>& chain = m_chain;
        chain.clear();
        for (CAudioProcessEntry* e : m_order)
            if (!e->definition->m_isOutOfOrder && !e->failed && !isChildBypassed(e)) chain.append(e);
        if (!chain.isEmpty()) {
            const int32_t k = chain.count();
            if (chain[0]->isNode) countLink(chain[0]->links, nullptr, 0, 0);
            for (int32_t i = 1; i < k; i++)
                if (chain[i]->isNode) countLink(chain[i]->links, chain[i - 1], 0, 0);
            if (!chain[0]->isNode) countLink(chain[0]->links, nullptr, 0, 0);
            for (int32_t i = 1; i < k; i++) {
                CAudioProcessEntry* a = chain[i - 1];
                CAudioProcessEntry* b = chain[i];
                if (b->isNode) continue;
                if (a->isNode)
                    addNodeSources(a, b, 0, 0);
                else
                    countLink(b->links, a, 0, 0);
            }
            if (chain[k - 1]->isNode)
                addNodeSources(chain[k - 1], nullptr, 0, 0);
            else
                countLink(m_outputLinks, chain[k - 1], 0, 0);
        }
    }
    // Nothing the first pass does changes a state or an end's availability: each link's answer is
    // found once and kept for the second.
    for (CAudioResolvedLink& link : m_links)
        link.open = !isLinkBypassed(link) && (!link.source || isAvailable(link.source)) &&
                    (!link.destination || isAvailable(link.destination));
    for (int32_t pass = 0; pass < 2; pass++) {
        for (const CAudioResolvedLink& link : m_links) {
            if (!link.open) continue;
            const CAudioProcessLinkDef* ld = link.definition;
            CAudioProcessEntry* source = link.source;
            CAudioProcessEntry* destination = link.destination;
            const bool toOutput = destination == nullptr;
            if (pass == 0) {
                if (!toOutput && destination->isNode)
                    countLink(destination->links, source, ld->m_srcPort, ld->m_dstPort);
                continue;
            }
            if (toOutput && source == nullptr) continue;
            if (!toOutput && destination->isNode) continue;
            if (source && source->isNode)
                addNodeSources(source, destination, ld->m_dstPort, 0);
            else
                countLink(listOf(destination), source, ld->m_srcPort, ld->m_dstPort);
        }
    }
}

bool CAudioProcess::participate(CAudioProcessEntry* entry) {
    return ++participationOf(entry) == 1;
}

void CAudioProcess::leave(CAudioProcessEntry* entry) {
    int32_t& n = participationOf(entry);
    if (n <= 0) return;
    if (--n > 0) return;
    // Its last link is gone: it waits, parked, until it takes part again.
    if (entry && entry->process) entry->process->park();
}

bool CAudioProcess::makeChild(CAudioProcessEntry* entry) {
    CError* e = entry->definition->buildProcess(entry->process, &entry->name, m_graph, m_runningTime,
                                                m_groupIndex, m_elementIndex, false, m_hasGroup, false);
    if (e == nullptr) return true;
    CError::logAndDelete(e);
    // A child that failed to build is left out from now on.
    delete entry->process;
    entry->process = nullptr;
    entry->failed = true;
    return false;
}

void CAudioProcess::buildChild(CAudioProcessEntry* entry) {
    if (entry->failed) return;
    if (entry->process) {
        entry->process->unpark(m_runningTime);
        return;
    }
    // The next turn rewires without a child that failed.
    if (!makeChild(entry)) m_resequence = true;
}

void CAudioProcess::relinkChildren(CAudioProcessEntry* destination, LinkList& links) {
    // Drop: the links counted no more leave the list (the kept ones close up in order).
    int32_t kept = 0;
    for (int32_t i = 0; i < links.count(); i++) {
        const CAudioChildLink l = links[i];
        if (l.count > 0) {
            links[kept++] = l;
            continue;
        }
        if (l.previousCount == 0) continue;
        CAudioProcessEntry* source = l.source;
        if (source && destination) {
            if (source->process && destination->process)
                source->process->removeLink(destination->process, l.destinationPort, l.sourcePort);
        } else if (source) {
            if (source->process) removeForward(source->process);
        } else if (destination && destination->process) {
            detachPortLink(l.sourcePort, destination->process, l.destinationPort);
        }
        if (source) leave(source);
        leave(destination);
    }
    while (links.count() > kept)
        links.removeAt(links.count() - 1);
    for (const CAudioChildLink& l : links) {
        if (l.previousCount >= 1) continue;
        if (participate(destination) && destination) buildChild(destination);
        CAudioProcessEntry* source = l.source;
        if (source) {
            if (participate(source)) buildChild(source);
            if (source->process == nullptr) continue;
            if (destination == nullptr)
                addForward(source->process);
            else if (destination->process)
                source->process->addLink(destination->process, l.destinationPort, l.sourcePort);
        } else if (destination && destination->process) {
            attachPortLink(l.sourcePort, destination->process, l.destinationPort);
        }
    }
}

void CAudioProcess::sequence() {
    m_sequenceRuns++;
    for (CAudioBypassState* s : m_states)
        s->sequencedHolds = s->holds(m_elementIndex) ? 1 : 0;
    for (CAudioProcessEntry* e : m_order)
        for (CAudioChildLink& l : e->links) {
            l.previousCount = l.count;
            l.count = 0;
        }
    for (CAudioChildLink& l : m_outputLinks) {
        l.previousCount = l.count;
        l.count = 0;
    }
    evaluateLinks();
    // An entry whose first input does not lead back to the container's input is cut. Cutting one
    // changes no other entry's answer (a chain through it did not reach the input either), so the
    // answers are kept over the whole loop.
    resetReach();
    for (CAudioProcessEntry* e : m_order) {
        const CAudioChildLink* first = firstInputLink(e);
        const bool cut = first == nullptr || (first->source && !isConnectedToInput(first->source));
        if (cut)
            for (CAudioChildLink& l : e->links)
                l.count = 0;
    }
    for (CAudioProcessEntry* e : m_byName)
        if (!e->isNode) relinkChildren(e, e->links);
    relinkChildren(nullptr, m_outputLinks);

    // Order: a candidate is ready once every source of its links is placed.
    CArray<CAudioProcessEntry*, 8>& candidates = m_candidates;
    candidates.clear();
    bool hasOutput = m_outputParticipation > 0;
    for (CAudioProcessEntry* e : m_order) {
        if (e->participation <= 0) continue;
        e->sequenceIndex = candidates.count();
        e->placed = false;
        candidates.append(e);
    }
    m_sequence.clear();
    m_besideNext.clear();
    m_placedOrder.clear();
    int32_t placed = 0;
    bool outputPlaced = !hasOutput;
    for (bool progress = true; progress;) {
        progress = false;
        for (CAudioProcessEntry* e : candidates) {
            if (e->placed) continue;
            bool ready = true;
            for (const CAudioChildLink& l : e->links)
                if (l.source && !l.source->placed) ready = false;
            if (!ready) continue;
            e->placed = true;
            placed++;
            progress = true;
            if (e->process) m_placedOrder.append(e);
        }
        if (!outputPlaced) {
            bool ready = true;
            for (const CAudioChildLink& l : m_outputLinks)
                if (l.source && !l.source->placed) ready = false;
            if (ready) {
                outputPlaced = true;
                progress = true;
            }
        }
    }
    if (placed < candidates.count() || !outputPlaced) writeTraceLine("process seq err");
    pairPlacedProcesses();
}

void CAudioProcess::pairPlacedProcesses() {
    // Processes of one pair key run side by side where the later ones can move up to run right
    // after the earliest: every source of their links is placed before it (so none reads what
    // another writes, and nothing between them feeds them). The processes they move ahead of do
    // not read them, as they were placed before them.
    CArray<CAudioProcessEntry*, 8>& order = m_placedOrder;
    for (int32_t i = 0; i < order.count(); i++)
        order[i]->sequenceIndex = i;
    for (int32_t i = 0; i < order.count(); i++) {
        const void* key = order[i]->process->pairKey();
        int32_t others = 0;
        for (int32_t j = i + 1; key && others < kMaxBeside && j < order.count(); j++) {
            CAudioProcessEntry* e = order[j];
            if (e->process->pairKey() != key) continue;
            bool early = true;
            for (const CAudioChildLink& l : e->links)
                if (l.source && (!l.source->process || l.source->participation <= 0 || !l.source->placed ||
                                 l.source->sequenceIndex >= i))
                    early = false;
            if (!early) continue;
            const int32_t to = i + 1 + others;
            for (int32_t k = j; k > to; k--) {
                order[k] = order[k - 1];
                order[k]->sequenceIndex = k;
            }
            order[to] = e;
            e->sequenceIndex = to;
            others++;
        }
        m_besideNext.append(uint8_t(others));
        for (int32_t k = 0; k < others; k++)
            m_besideNext.append(0);
        i += others;
    }
    for (CAudioProcessEntry* e : order)
        m_sequence.append(e->process);
}

// A container's own block reads its input, hands it to its children's queues and notes its time;
// each child notes itself. Its order and links change only with its changes and links, which
// refuse the recording where they are taken (finishCollection).
bool CAudioProcess::runsFromPlan() const {
    return ownPlanClass(typeid(CAudioProcess));
}

} // namespace mqd
