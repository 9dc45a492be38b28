/*
 * Carries audio through a process of the graph one block at a time: the turn's front half settles
 * a frame count, takes in link and parameter changes and gives each input channel one buffer, and
 * its back half hands the buffers to the peers and moves the links on. A source makes its links,
 * but they are kept in the destination's port records, and the destination drops a deactivated
 * link once its frames are used up. Changed links are read anew by updateLinkStates, which must
 * run before the channel slots are filled because it remakes the channel tables, the fast path and
 * the peers' queues. Parameter changes and timed triggers share one pending flag, and
 * applyDueChanges shortens the block so that the next of them falls on the first frame of a later
 * turn. A parked process keeps its ports and bindings but gives up its layout, queued changes and
 * clock until unpark.
 */
#include "Audio/Graph/CAudioProcessBase.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

#include "Audio/Graph/CAudioBypassLine.h"
#include "Audio/Graph/CAudioProcessDefBase.h"
#include "Audio/Graph/CAudioRecordPool.h"
#include "Audio/Params/CAudioParam.h"
#include "Audio/Params/CAudioParamAllocDef.h"
#include "Audio/Params/CAudioParamCollector.h"
#include "Audio/Params/CAudioParamDef.h"
#include "Audio/Params/CAudioParamScopeDef.h"
#include "Core/CBlockAllocator.h"
#include "Core/CError.h"
#include "kernels/CZOFRAContext.h"
#include "kernels/ZOFRAKernels.h"

namespace mqd {

namespace {

// An absolute bound, the spacing of doubles between 1 and 2. Once both running times are one
// second or more, two unequal times are at least this far apart, so makeInputLink then takes the
// slightest difference for a real one.
constexpr double kTimeEpsilon = 2.220446049250313e-16;
constexpr int32_t kTriggerBlock = 32;
constexpr int32_t kPrivateKeyBlock = 16;

// Rounds halves away from zero: 2.5 gives 3, and -2.5 gives -floor(3.0), that is -3. The result
// must fit int32_t, which is why applyDueChanges and triggerFrame test for spans above 1e9 before
// they call it.
int32_t roundHalfAway(double v) {
    return v >= 0.0 ? int32_t(std::floor(v + 0.5)) : -int32_t(std::floor(0.5 - v));
}

} // namespace

CAudioProcessBase::CAudioProcessBase() = default;

// Takes the process out of the lists others walk before its own memory goes. The listener nodes
// point at m_changes and at the storage of the bindings, so they are removed before either is
// released. m_parkPending is set by park() just where the graph has a park list, so the first line
// needs no test of its own.
CAudioProcessBase::~CAudioProcessBase() {
    if (m_parkPending) m_graph->parkLater->remove(this);
    for (CAudioParamListenerNode* n = m_listenerNodes; n;) {
        // The next node is read first, because the node belongs to the parameter's side once
        // removeListener has it.
        CAudioParamListenerNode* next = n->nextOfListener;
        n->param->removeListener(n);
        n = next;
    }
    m_listenerNodes = nullptr;
    if (m_graph && m_graph->collector)
        for (const CString* name : m_remapNames)
            m_graph->collector->releaseRemap(*name);
    m_remapNames.clear();
    for (int32_t* block : m_privateKeyBlocks)
        CBlockAllocator::free(block);
    for (CAudioTimedTrigger* block : m_triggerBlocks)
        CBlockAllocator::free(block);
    // The map owns its bindings. A parameter bound twice has one entry, so its binding is deleted
    // once; a binding given to bindNamedParam is not in the map and stays with its caller.
    for (auto& node : m_bound)
        delete node.value.binding;
    m_bound.clear();
    m_ports.clear();
    m_changes.release();
    if (m_planSlot >= 0 && m_graph && m_graph->plan) m_graph->plan->releaseSlot(m_planSlot);
}

// --- Ports and links -------------------------------------------------------------------------

CAudioPortRecord* CAudioProcessBase::findPort(int32_t port) const {
    for (CAudioPortRecord* p : m_ports)
        if (p->m_port == port) return p;
    return nullptr;
}

// The fast path's lists cover the ports of the last link update, so a new port makes them stale
// until the next one. Port 0 is also kept as m_input, which stays good because dropUsedUpLinks
// does not let port 0 go.
CAudioPortRecord* CAudioProcessBase::findOrCreatePort(int32_t port) {
    if (CAudioPortRecord* p = findPort(port)) return p;
    CAudioPortRecord* p = CAudioRecordPool::of(m_context)->takePort(port);
    m_ports.append(p);
    m_fastPathValid = 0;
    if (port == 0) m_input = p;
    return p;
}

// Runs on the source but writes into the destination, whose port owns the link. A positive
// difference means that the source is ahead: a source at 2.0 s and a destination at 1.5 s give
// 0.5, which resyncLinks later turns into lead-in frames (24000 at 48000 Hz).
CAudioPortLink* CAudioProcessBase::makeInputLink(CAudioProcessBase* destination, int32_t destinationPort,
                                                 int32_t sourcePort) {
    const double difference = m_runningTime - destination->m_runningTime;
    if (std::fabs(difference) >= kTimeEpsilon) destination->m_resyncRequests++;
    CAudioPortRecord* port = destination->findOrCreatePort(destinationPort);
    port->m_connected = 1;
    CAudioPortLink* link =
        CAudioRecordPool::of(m_context)->takeLink(sourcePort, difference, &port->m_changeCounter);
    port->m_links.append(link);
    destination->m_fastPathValid = 0;
    return link;
}

// Records the link, then serves it in one of three ways: a direct process opens a queue of its
// own, a process without forwards passes its port 0 on, and one with forwards has its children
// make the link. The record is made first in each case, so that addForward and removeForward can
// replay it when the way changes.
void CAudioProcessBase::addLink(CAudioProcessBase* destination, int32_t destinationPort, int32_t sourcePort) {
    if (destination == nullptr) return;
    // m_outQueues runs parallel to m_outLinks and has a fixed size; this bound keeps the index
    // below within it.
    if (m_outLinks.count() >= kAudioMaxDeclaredLinks) {
        writeTraceLineFor(m_name ? *m_name : CString::emptyString, "audio link refused: more than %d links",
                          kAudioMaxDeclaredLinks);
        return;
    }
    m_outLinks.append(OutLink{destination, destinationPort, sourcePort, nullptr});
    const int32_t index = m_outLinks.count() - 1;
    m_outQueues[index] = nullptr;
    if (m_direct) {
        CAudioPortLink* link = makeInputLink(destination, destinationPort, sourcePort);
        m_outLinks[index].identity = link;
        m_outQueues[index] = link->pushQueueWith(m_outputSampleRate, m_outChannels, m_outChannelCount);
    } else if (m_forwards.isEmpty()) {
        attachPortLink(0, destination, destinationPort);
    } else {
        for (CAudioProcessBase* f : m_forwards)
            f->addLink(destination, destinationPort, sourcePort);
    }
}

// Removes the first link that matches in destination and both ports, so a link added twice has to
// be removed twice. An unknown link is ignored.
void CAudioProcessBase::removeLink(CAudioProcessBase* destination, int32_t destinationPort,
                                   int32_t sourcePort) {
    int32_t index = -1;
    for (int32_t i = 0; i < m_outLinks.count(); i++) {
        const OutLink& l = m_outLinks[i];
        if (l.destination == destination && l.destinationPort == destinationPort &&
            l.sourcePort == sourcePort) {
            index = i;
            break;
        }
    }
    if (index < 0) return;
    const OutLink link = m_outLinks[index];
    if (m_direct) {
        // The link is deactivated, not taken out: frames already queued in it can still be read,
        // and the destination's next full link update drops it when they are gone.
        destination->findOrCreatePort(destinationPort)->deactivate(link.identity);
    } else if (m_forwards.isEmpty()) {
        detachPortLink(0, destination, destinationPort);
    } else {
        for (CAudioProcessBase* f : m_forwards)
            f->removeLink(destination, destinationPort, sourcePort);
    }
    m_outLinks.removeAt(index);
    // Keeps the queues beside their links: with three links and index 1 removed, queue 2 moves to
    // place 1, and the last place of the array is cleared.
    for (int32_t i = index; i + 1 < kAudioMaxDeclaredLinks; i++)
        m_outQueues[i] = m_outQueues[i + 1];
    m_outQueues[kAudioMaxDeclaredLinks - 1] = nullptr;
}

void CAudioProcessBase::attachPortLink(int32_t port, CAudioProcessBase* peer, int32_t peerPort) {
    if (peer == nullptr) return;
    CAudioPortRecord* rec = findOrCreatePort(port);
    // Tested before makeInputLink, so that a refused peer gets neither a port nor a link nor a
    // resync request.
    if (rec->m_peers.count() >= kAudioMaxPeers) {
        writeTraceLineFor(m_name ? *m_name : CString::emptyString,
                          "audio port %d: more than %d peers refused", port, kAudioMaxPeers);
        return;
    }
    CAudioPortLink* link = makeInputLink(peer, peerPort, 0);
    rec->m_peers.append(CAudioPeerEntry{peer, peerPort, link, nullptr});
    rec->m_connected = 1;
    if (m_pendingLinkChanges > 0) {
        // Inside a collection: the next link update makes the queue.
        rec->m_changeCounter++;
        return;
    }
    CAudioBufferQueue* q = link->pushQueue(m_sampleRate);
    // A new queue has no channels, so it gets a ring for each channel the port has now. Later
    // layouts reach it through renewPeerQueues.
    for (int32_t k = 0; k < rec->m_channelCount; k++)
        q->addRing(rec->m_channels[k].key, rec->m_channels[k].tag, rec->m_channels[k].latency);
    rec->m_peers.last().queue = q;
    // The forward table holds copies of the queue pointers and must follow the new peer. While the
    // fast path is not valid this can wait, since the next full link update makes the table again.
    if (m_fastPathValid) rebuildForwardTable();
}

// Lets go of the first peer entry that matches and returns at once, as the removal has shifted the
// entries the loop was walking.
void CAudioProcessBase::detachPortLink(int32_t port, CAudioProcessBase* peer, int32_t peerPort) {
    CAudioPortRecord* rec = findPort(port);
    if (rec == nullptr) return;
    for (int32_t i = 0; i < rec->m_peers.count(); i++) {
        CAudioPeerEntry& e = rec->m_peers[i];
        if (e.peer != peer || e.peerPort != peerPort) continue;
        peer->findOrCreatePort(peerPort)->deactivate(e.link);
        rec->m_peers.removeAt(i);
        if (m_pendingLinkChanges == 0 && m_fastPathValid) rebuildForwardTable();
        return;
    }
}

// Hands the declared links to a child, which then feeds the destinations in place of port 0.
// Adding the same child again does nothing, so its links are not doubled.
void CAudioProcessBase::addForward(CAudioProcessBase* child) {
    if (child == nullptr || m_forwards.indexOf(child) >= 0) return;
    m_forwards.append(child);
    const bool first = m_forwards.count() == 1;
    for (const OutLink& l : m_outLinks) {
        // The first child takes over from the process's own pass-through; with both left in place,
        // the destination would sum the input with the child's output. For later children there is
        // no pass-through left to detach.
        if (first) detachPortLink(0, l.destination, l.destinationPort);
        child->addLink(l.destination, l.destinationPort, l.sourcePort);
    }
}

void CAudioProcessBase::removeForward(CAudioProcessBase* child) {
    const int32_t index = m_forwards.indexOf(child);
    if (index < 0) return;
    for (const OutLink& l : m_outLinks)
        child->removeLink(l.destination, l.destinationPort, l.sourcePort);
    m_forwards.removeAt(index);
    // With the last child gone the links fall back to passing port 0 on, the state they had before
    // the first addForward.
    if (m_forwards.isEmpty())
        for (const OutLink& l : m_outLinks)
            attachPortLink(0, l.destination, l.destinationPort);
}

// Cuts what this process feeds, not what feeds it: links in its own ports belong to its sources,
// which deactivate them. The forwards are still needed while the declared links are undone, so
// they are cleared after the loop.
void CAudioProcessBase::disconnectLinks() {
    while (!m_outLinks.isEmpty()) {
        const OutLink l = m_outLinks[0];
        if (m_direct) {
            l.destination->findOrCreatePort(l.destinationPort)->deactivate(l.identity);
        } else if (!m_forwards.isEmpty()) {
            for (CAudioProcessBase* f : m_forwards)
                f->removeLink(l.destination, l.destinationPort, l.sourcePort);
        } else {
            detachPortLink(0, l.destination, l.destinationPort);
        }
        m_outLinks.removeAt(0);
        for (int32_t i = 0; i + 1 < kAudioMaxDeclaredLinks; i++)
            m_outQueues[i] = m_outQueues[i + 1];
        m_outQueues[kAudioMaxDeclaredLinks - 1] = nullptr;
    }
    m_forwards.clear();
    // Peers joined by attachPortLink alone have no entry in m_outLinks, so the ports are walked
    // for those that remain.
    for (CAudioPortRecord* rec : m_ports) {
        for (const CAudioPeerEntry& e : rec->m_peers)
            e.peer->findOrCreatePort(e.peerPort)->deactivate(e.link);
        rec->m_peers.clear();
    }
    m_forwardTable.clear();
}

// Flattens the ports' peers into one list. It copies e.queue, so it has to run after whatever
// replaces a peer's queue, as in updateLinkStates after renewPeerQueues.
void CAudioProcessBase::rebuildForwardTable() {
    m_forwardTable.clear();
    for (CAudioPortRecord* rec : m_ports)
        for (const CAudioPeerEntry& e : rec->m_peers)
            m_forwardTable.append(ForwardEntry{e.queue, rec});
}

// Notes the layout for queues opened from now on. Links that exist already learn of it through
// publishOutputs.
void CAudioProcessBase::setOutputChannels(const CAudioChannelInfo* channels, int32_t count) {
    if (count > kAudioMaxChannels) {
        writeTraceLineFor(m_name ? *m_name : CString::emptyString, "audio outputs: %d channels cut to %d",
                          count, kAudioMaxChannels);
        count = kAudioMaxChannels;
    }
    for (int32_t i = 0; i < count; i++)
        m_outChannels[i] = channels[i];
    m_outChannelCount = count;
}

// --- Per-block steps -------------------------------------------------------------------------

bool CAudioProcessBase::finishCollection() {
    // collectInputs starts from kNoFrames and the links read bring it down. If it still stands,
    // nothing gave the turn a length and there is nothing to process.
    if (m_blockFrames == kNoFrames) return false;
    // Changes, triggers and link updates are applied here; bypass lines delay channels. Changes
    // that the process does not take in place refuse a recording: the update they bring may issue
    // calls of its own or rewrite what the calls read (a filter's new coefficients written over its
    // sections), which the blocks after it would not. Changes it takes in place at the block's
    // first frame leave the recording usable (the blocks after it run the same calls), and so do
    // scheduled flags beyond the block (takesChangesAhead). A link update refuses it too: the links
    // are read anew (a source published another layout, even in an update it took in place), and
    // the block that reads them so is the first of its routing, unlike the blocks after it. A bypass
    // line refuses the recording itself as it runs.
    const bool inPlace =
        !*m_changesPending || (m_context && m_context->m_planRecording && takesChangesAhead());
    if (m_context && (m_pendingLinkChanges > 0 || !inPlace)) m_context->vetoPlan();
    // A true answer means that the rate, the latency or the routing changed. The masks are then
    // filled, so that update() sees each group as changed, and applyDueChanges runs even if no
    // change is waiting. A false answer falls through to the ordinary test of the pending flag.
    if (m_pendingLinkChanges > 0 && updateLinkStates()) {
        m_routingChanged = 1;
        for (int32_t* mask : m_changedMasks)
            *mask = -1;
        m_paramsChanged = 1;
        applyDueChanges();
    } else if (*m_changesPending) {
        applyDueChanges();
    }
    // Runs after the changes, which may have shortened m_blockFrames, and before the slots are
    // filled, because a line may put another buffer into the entry that a slot or a sum reads.
    for (CAudioLinkSlot* slot : m_bypassLines)
        runBypassLine(slot);
    // On the fast path each channel has exactly one source. The cell is the address of the link's
    // head pointer, not the head itself, so the same pairs stay right as the links move on to
    // later entries.
    if (m_fastPathValid) {
        for (const FastPair& p : m_fastPairs)
            *p.slot = *p.cell;
        return true;
    }
    // m_sources lists the sources channel by channel, and "source" is where channel k's begin.
    // With counts 1, 3, 1 the channels start at 0, 1 and 4. One source is used as it is, without a
    // copy; a summed channel keeps the slot that makeChannelTable set to its own record, whose
    // handle sumChannel fills.
    for (CAudioPortRecord* port : m_ports) {
        int32_t source = 0;
        for (int32_t k = 0; k < port->m_channelCount; k++) {
            const int32_t n = port->m_channels[k].sources;
            if (n == 1)
                port->m_slots[k] = *port->m_sources[source];
            else if (n >= 2)
                sumChannel(port, k, source);
            source += n;
        }
    }
    return true;
}

// Gives up at the first link that cannot be read. The frame count starts anew on each call, so a
// length found in a turn given up halfway does not leak into the next.
bool CAudioProcessBase::collectInputs() {
    m_blockFrames = kNoFrames;
    for (CAudioPortRecord* port : m_ports)
        for (CAudioPortLink* link : port->m_links)
            if (!readLink(link)) return false;
    return finishCollection();
}

// Adds up to four buffers per call, carrying the running sum as the first operand of the next.
// With five sources, the fourth triggers add4 into a sum, which becomes held[0]; the fifth is held
// beside it, and add2 finishes. The caller has already made sure of at least two sources.
void CAudioProcessBase::sumChannel(CAudioPortRecord* port, int32_t channel, int32_t firstSource) {
    CAudioPortChannel& c = port->m_channels[channel];
    const int32_t n = c.sources;
    const int32_t bytes = m_blockFrames * 8;
    ZOFRABufferHandle held[3];
    int32_t h = 0;
    ZOFRABufferHandle temp = ZOFRA_NO_BUFFER;
    for (int32_t s = 0; s < n; s++) {
        const ZOFRABufferHandle in = (*port->m_sources[firstSource + s])->handle;
        if (h < 3) {
            held[h++] = in;
            continue;
        }
        const ZOFRABufferHandle sum = m_context->newBuffer(bytes);
        m_context->issueCall(&zofra::add4, m_blockFrames, sum, held[0], held[1], held[2], in);
        // The earlier sum is let go after the call that reads it has been issued, so at most one
        // intermediate buffer is held from step to step.
        if (temp != ZOFRA_NO_BUFFER) m_context->releaseBuffer(temp);
        temp = sum;
        held[0] = sum;
        h = 1;
    }
    ZOFRABufferHandle result = ZOFRA_NO_BUFFER;
    const bool weighted = m_definition && m_definition->m_isWeightedInput;
    // A weighted input gives the mean of its sources: the factor is 1/n for all n sources, not for
    // the operands of the last call, so with four sources the finished sum is scaled by 0.25.
    const double k = 1.0 / n;
    // One held buffer means that the last add4 consumed everything (4, 7, 10 sources and so on),
    // so its sum is the result already. temp is cleared so that the release below does not take
    // the buffer just handed over.
    if (!weighted && h == 1) {
        result = temp;
        temp = ZOFRA_NO_BUFFER;
    } else {
        result = m_context->newBuffer(bytes);
        if (!weighted) {
            if (h == 2)
                m_context->issueCall(&zofra::add2, m_blockFrames, result, held[0], held[1]);
            else
                m_context->issueCall(&zofra::add3, m_blockFrames, result, held[0], held[1], held[2]);
        } else if (h == 1) {
            m_context->issueCallWithConstant(&zofra::mulc, m_blockFrames, k, result, held[0]);
        } else if (h == 2) {
            m_context->issueCallWithConstant(&zofra::add2mul, m_blockFrames, k, result, held[0], held[1]);
        } else {
            m_context->issueCallWithConstant(&zofra::add3mul, m_blockFrames, k, result, held[0], held[1],
                                             held[2]);
        }
    }
    if (temp != ZOFRA_NO_BUFFER) m_context->releaseBuffer(temp);
    // The channel record now owns this buffer until advanceSlow releases it at the end of the
    // turn.
    c.handle = result;
}

// Brings the process up to its current time in a fixed order: flags, bound parameters, update(),
// then the cut of the block before the next event. What falls within the first frame counts as due
// now: at 48000 Hz and time 1.0, an event at 1.00001 is taken and one at 1.00003 waits.
void CAudioProcessBase::applyDueChanges() {
    m_dueTime = m_runningTime + m_secondsPerFrame;
    CAudioTimedTrigger* prev = nullptr;
    for (CAudioTimedTrigger* t = m_triggerHead; t;) {
        // Read before the record goes to the free list, where its next pointer is used again. The
        // list is not ordered by time, so the whole of it is walked.
        CAudioTimedTrigger* next = t->next;
        if (t->time < m_dueTime) {
            *t->flag = 1;
            if (prev)
                prev->next = next;
            else
                m_triggerHead = next;
            if (m_triggerTail == t) m_triggerTail = prev;
            t->next = m_triggerFree;
            m_triggerFree = t;
        } else {
            prev = t;
        }
        t = next;
    }
    m_changesTaken = 0;
    // With nothing in m_bound the due changes stay in the queue for update(), which can read them
    // itself.
    if (!m_bound.isEmpty()) {
        consumeDueChanges([this](CAudioQueuedParamChange* c) {
            auto* node = m_bound.find(static_cast<const void*>(c->m_param));
            if (node == nullptr) return;
            m_changesTaken = 1;
            node->value.binding->storage.applyChange(c->m_change);
            if (node->value.changedMask) {
                // Groups share 32 bits: group 3 sets bit 3, and group 35 sets the same bit. A set
                // bit therefore says that a group of that remainder changed, and -1 marks them
                // all.
                const int32_t g = c->m_change.group;
                *node->value.changedMask |= g == CAudioParamChange::kAllGroups ? -1 : int32_t(1u << (g & 31));
            }
            m_paramsChanged = 1;
        });
    }
    // Runs while the masks, m_paramsChanged and m_routingChanged still tell what changed; they are
    // cleared below, once it has seen them.
    update();
    // A change that is due but that nothing took (no binding, no update that reads the queue)
    // is dropped here, so that it cannot hold every later sub-block to one frame.
    consumeDueChanges([](CAudioQueuedParamChange*) {});
    // The masks are cleared just when m_paramsChanged is set, so code that sets bits in a mask
    // must set this flag too, as bindReference and unpark do. Otherwise old bits stay for later
    // updates.
    if (m_paramsChanged) {
        m_paramsChanged = 0;
        for (int32_t* mask : m_changedMasks)
            *mask = 0;
    }
    m_routingChanged = 0;
    *m_changesPending = !m_changes.isEmpty() || m_triggerHead != nullptr;
    if (!*m_changesPending) return;
    double next = INFINITY;
    for (CAudioTimedTrigger* t = m_triggerHead; t; t = t->next)
        next = std::min(next, t->time);
    // Queued changes are moved by m_timeShift, the input latency in seconds, so that they meet the
    // delayed audio they belong to. Triggers are already in the process's own time.
    for (CAudioParamChangeQueue::Node* n = m_changes.head(); n; n = n->next)
        next = std::min(next, n->change->m_time + m_timeShift);
    // For an event 0.01 s ahead at 48000 Hz the span is 480 frames, so a block of 512 is cut to
    // 480 and the event falls on the first frame of the next turn. The test against 1e9 also
    // catches an infinite span before the conversion to an integer.
    const double span = (next - m_runningTime) * m_sampleRate;
    const int32_t frames = span > 1e9 ? kNoFrames : roundHalfAway(span);
    // An event less than two frames away leaves a block of one frame, never zero, so the process
    // still moves on.
    if (frames < 2)
        m_blockFrames = 1;
    else
        m_blockFrames = std::min(m_blockFrames, frames);
}

// Gives the frame at which a trigger would cut the block, by the same limit and rounding as
// applyDueChanges; the two must agree, or the plan checks would pass a block that is then cut.
// Zero means due now, kNoFrames out of reach.
int32_t CAudioProcessBase::triggerFrame(const CAudioTimedTrigger* t) const {
    if (t->time < m_runningTime + m_secondsPerFrame) return 0;
    const double span = (t->time - m_runningTime) * m_sampleRate;
    return span > 1e9 ? kNoFrames : roundHalfAway(span);
}

// The shortest count among the links that hold frames. Links at zero are skipped, and kNoFrames
// comes back when none has frames.
int32_t CAudioProcessBase::linkedFrames() const {
    int32_t frames = kNoFrames;
    for (const CAudioPortRecord* port : m_ports)
        for (const CAudioPortLink* link : port->m_links)
            if (link->m_frames > 0) frames = std::min(frames, link->m_frames);
    return frames;
}

bool CAudioProcessBase::triggersBeyond(int32_t frames) const {
    for (const CAudioTimedTrigger* t = m_triggerHead; t; t = t->next) {
        // applyDueChanges cuts the block at the next flag's frame (a single frame below two).
        const int32_t at = triggerFrame(t);
        // A trigger exactly at the end of the block does not cut it: with 512 frames, frame 512
        // passes and 511 does not. Frames 0 and 1 fail for a block of any length.
        if (at < 2 || at < frames) return false;
    }
    return true;
}

// Answers 0 when a waiting change stands in the way of a plan, 1 when no change waits, and 2 when
// changes wait and all of them are due at the first frame.
int32_t CAudioProcessBase::takesChangesAhead() const {
    // A scheduled flag set within the block (a fade that ends there, and may start again) needs no
    // check here: only a terminal schedules flags, each the end of a group's fade, and the pass
    // that such a flag cuts reads a queue entry in part, which refuses a recording; before a plan
    // runs, a terminal whose fade runs as a step must find its flags where the step takes them
    // (planBlockFits), and a part that takes its changes must find its flags beyond the block or
    // its own once they are taken (takePlanChanges).
    if (m_changes.isEmpty()) return 1;
    if (!changesKeepPlan()) return 0;
    // Every waiting change is due at the block's first frame (the limit applyDueChanges sets): one
    // due later cuts the block where it falls due, which the blocks after it would not.
    const double limit = m_runningTime + m_secondsPerFrame - m_timeShift;
    // Written as a negated comparison, so that a change whose time is not a number refuses as
    // well.
    for (const CAudioParamChangeQueue::Node* n = m_changes.head(); n; n = n->next)
        if (!(n->change->m_time < limit)) return 0;
    return 2;
}

// Compares the exact dynamic class, so a class derived from cls does not pass for it.
bool CAudioProcessBase::ownPlanClass(const std::type_info& cls) const {
    return typeid(*this) == cls;
}

void CAudioProcessBase::notePlanRun() {
    if (!runsFromPlan()) m_context->vetoPlan(); // a class that does not take part in plans
    // The class's answer holds for the object's whole life: one that takes part is asked once.
    m_planClass = runsFromPlan() ? 1 : 0;
}

// The changes are applied before the answer is known: on false they stay applied, and it is the
// recorded step that no longer fits the block.
bool CAudioProcessBase::PlanPart::takePlanChanges() {
    if (process->m_changes.isEmpty()) return true;
    process->applyDueChanges();
    // What the changes set may make the part's flags within the block its own again (a fade step
    // whose fade ends within the block hands the group to a fresh worker set up from them, which
    // must run on samples as the step does).
    return process->triggersBeyond(frames) || process->planStepTakesTriggers(frames);
}

bool CAudioProcessBase::getInputFrameCount() {
    return getInputFrameCountInline();
}

bool CAudioProcessBase::advanceBuffers() {
    return advanceBuffersInline();
}

// Ends a turn without the fast path's tables. Each port's buffers go to its peers first, then its
// sums are released, then its links move on; releasing earlier would hand the peers a buffer
// already let go. Links keep advancing after one has said that it still has frames, so they all
// stay at the same time.
bool CAudioProcessBase::advanceSlow() {
    bool usedUp = true;
    for (CAudioPortRecord* port : m_ports) {
        for (const CAudioPeerEntry& e : port->m_peers) {
            // A peer has no queue while its side no longer holds the link (renewPeerQueues), or
            // until the next link update makes one.
            if (e.queue == nullptr) continue;
            for (int32_t k = 0; k < port->m_channelCount; k++)
                if (port->m_slots[k])
                    e.queue->push(port->m_channels[k].key, port->m_slots[k]->handle, m_blockFrames);
        }
        // Summed channels hold a buffer of their own (the fast path, which has none, never comes
        // here).
        for (int32_t k = 0; k < port->m_channelCount; k++) {
            CAudioPortChannel& c = port->m_channels[k];
            if (c.sources >= 2 && c.handle != ZOFRA_NO_BUFFER) {
                m_context->releaseBuffer(c.handle);
                c.handle = ZOFRA_NO_BUFFER;
            }
        }
        for (CAudioPortLink* link : port->m_links) {
            bool switched = false;
            if (!link->advance(m_blockFrames, switched)) usedUp = false;
        }
    }
    return usedUp;
}

void CAudioProcessBase::reset() {
    for (CAudioPortRecord* port : m_ports)
        for (CAudioPortLink* link : port->m_links)
            link->resetQueues();
    for (CAudioLinkSlot* slot : m_bypassLines)
        slot->line->reset();
}

// Parks at once, or on the graph's list where it has one, for CAudioParkList::finish to carry out
// later. Repeated calls do nothing.
void CAudioProcessBase::park() {
    if (m_parked || m_parkPending) return;
    if (CAudioParkList* later = m_graph ? m_graph->parkLater : nullptr) {
        m_parkPending = 1;
        later->append(this);
        return;
    }
    finishPark();
}

// Keeps the listener nodes but cuts them off first, so that no change can be queued while
// m_changes is released. The own state is then cleared by reset() and handed to parkState() for
// what a derived class holds.
void CAudioProcessBase::finishPark() {
    for (CAudioParamListenerNode* n = m_listenerNodes; n; n = n->nextOfListener) {
        n->queue = nullptr;
        n->changed = nullptr;
        n->param->detachListener(n);
    }
    m_changes.release();
    cancelTimedTriggers();
    reset();
    parkState();
    m_parked = 1;
    // The state of a new process: no layout yet, nothing pending.
    *m_changesPending = 0;
    m_paramsChanged = 0;
    m_routingChanged = 0;
    m_pendingLinkChanges = 0;
    m_resyncRequests = 0;
    m_fastPathValid = 0;
    m_fastLinks.clear();
    m_fastPairs.clear();
    m_forwardTable.clear();
    // The port records stay, along with their links; what goes is the channel layout, which the
    // next link update reads again.
    for (CAudioPortRecord* port : m_ports)
        port->forgetLayout();
    m_outChannelCount = 0;
    m_outputSampleRate = kDefaultRate;
    m_sampleRate = kDefaultRate;
    m_secondsPerFrame = 1.0 / kDefaultRate;
    m_maxInputLatency = 0;
    m_timeShift = 0.0;
}

// Takes a parked process back at the given time. A park still waiting on the list is carried out
// first, so that the process starts from the same cleared state whether or not the list was worked
// off in between. A process that was not parked is left as it is, its running time included.
void CAudioProcessBase::unpark(double time) {
    if (m_parkPending) {
        m_graph->parkLater->remove(this);
        m_parkPending = 0;
        finishPark();
    }
    if (!m_parked) return;
    m_parked = 0;
    m_runningTime = time;
    for (CAudioParamListenerNode* n = m_listenerNodes; n; n = n->nextOfListener) {
        // The node gets its queue and flag back before it is attached, and the resync then makes
        // up for changes missed while it was detached.
        n->queue = &m_changes;
        n->changed = m_changesPending;
        n->param->attachListener(n);
        n->param->resyncListener(n);
    }
    // What changed during the pause is not known, so each group is marked changed, and the pending
    // flag makes the next finishCollection run update() even if no change is queued.
    for (int32_t* mask : m_changedMasks)
        *mask = -1;
    m_paramsChanged = 1;
    *m_changesPending = 1;
    unparkState(time);
}

// The list runs through pointers in the processes themselves, so appending allocates nothing. A
// process can thus be in one such list at a time, which m_parkPending guards.
void CAudioParkList::append(CAudioProcessBase* p) {
    p->m_parkPrev = m_last;
    p->m_parkNext = nullptr;
    if (m_last)
        m_last->m_parkNext = p;
    else
        m_first = p;
    m_last = p;
}

// The process must be in this list. One that is not has null neighbours and would look like the
// sole entry, emptying the list; the callers therefore test m_parkPending or take m_first.
void CAudioParkList::remove(CAudioProcessBase* p) {
    if (p->m_parkPrev)
        p->m_parkPrev->m_parkNext = p->m_parkNext;
    else
        m_first = p->m_parkNext;
    if (p->m_parkNext)
        p->m_parkNext->m_parkPrev = p->m_parkPrev;
    else
        m_last = p->m_parkPrev;
    p->m_parkPrev = p->m_parkNext = nullptr;
}

void CAudioParkList::finish() {
    // m_first is read again on each pass, and the process is taken out before it is finished, so a
    // process appended during a finishPark is handled by the same loop.
    while (CAudioProcessBase* p = m_first) {
        remove(p);
        p->m_parkPending = 0;
        p->finishPark();
    }
}

// Counts the free records and adds whole blocks until there is room: with 5 free and 40 wanted,
// two blocks of 32 bring it to 69. Reserving ahead keeps addTimedTrigger from allocating.
void CAudioProcessBase::reserveTimedTriggers(int32_t count) {
    int32_t room = 0;
    for (CAudioTimedTrigger* t = m_triggerFree; t; t = t->next)
        room++;
    for (; room < count; room += kTriggerBlock) {
        auto* block = static_cast<CAudioTimedTrigger*>(
            CBlockAllocator::allocate(sizeof(CAudioTimedTrigger) * kTriggerBlock));
        m_triggerBlocks.append(block);
        for (int32_t i = 0; i < kTriggerBlock; i++) {
            block[i].next = m_triggerFree;
            m_triggerFree = &block[i];
        }
    }
}

// Makes room for one change per listener node, so it should be called once the parameters are
// bound.
void CAudioProcessBase::reserveChangeRoom() {
    int32_t listeners = 0;
    for (const CAudioParamListenerNode* n = m_listenerNodes; n; n = n->nextOfListener)
        listeners++;
    m_changes.reserve(listeners);
}

// Appends without sorting by time. The flag is written when the trigger falls due, so its memory
// must last until then or until cancelTimedTriggers.
void CAudioProcessBase::addTimedTrigger(double time, uint8_t* flag) {
    if (m_triggerFree == nullptr) reserveTimedTriggers(1);
    CAudioTimedTrigger* t = m_triggerFree;
    m_triggerFree = t->next;
    *t = CAudioTimedTrigger{time, flag, nullptr};
    if (m_triggerTail)
        m_triggerTail->next = t;
    else
        m_triggerHead = t;
    m_triggerTail = t;
    *m_changesPending = 1;
}

// Returns the waiting records to the free list without setting their flags.
void CAudioProcessBase::cancelTimedTriggers() {
    while (m_triggerHead) {
        CAudioTimedTrigger* t = m_triggerHead;
        m_triggerHead = t->next;
        t->next = m_triggerFree;
        m_triggerFree = t;
    }
    m_triggerTail = nullptr;
}

// --- Link update -----------------------------------------------------------------------------

// The steps of a link update, one port at a time: the used-up links that their producers let go
// are dropped, the sources of every channel counted, the port's channel table made anew; then
// the ports that forward take new queues, and the fast path is chosen.

bool CAudioProcessBase::dropUsedUpLinks(CAudioPortRecord* port) {
    for (int32_t li = 0; li < port->m_links.count();) {
        CAudioPortLink* l = port->m_links[li];
        // A deactivated link stays while it still has frames. The index moves on only when nothing
        // was taken out, since detachAt brings the next link to this place.
        if (!l->m_active && l->m_frames == 0)
            CAudioRecordPool::of(m_context)->giveLink(port->m_links.detachAt(li));
        else
            li++;
    }
    if (port->m_links.isEmpty() && port->m_peers.isEmpty()) port->m_connected = 0;
    // False tells updateLinkStates to give the port back. Port 0 is kept even with no link or
    // peer, as m_input points at it.
    return port->m_connected || port->m_port == 0;
}

// Finds, per channel number, which sources count. The tag and count of a channel mean something
// only once its bit in "present" is set, which the first source does; channel numbers must stay
// below 32 for the bit to exist.
void CAudioProcessBase::countSources(CAudioPortRecord* port, ChannelSources& sources, bool& foundLink) {
    for (CAudioPortLink* l : port->m_links) {
        // What this update reads is the layout a later one may find kept (linksKeptLayout).
        l->m_layoutSeen = 1;
        // The first link met across the ports gives the process its sample rate, so the order of
        // ports and links decides when they differ.
        if (!foundLink) {
            foundLink = true;
            m_sampleRate = l->m_sampleRate;
            m_secondsPerFrame = 1.0 / m_sampleRate;
        }
        for (int32_t c = 0; c < l->m_headCount; c++) {
            CAudioBufferEntry* e = l->m_heads[c];
            // Entries of another port in the same queue are not this link's and count neither as
            // sources nor towards the latency.
            if (audioKeyPort(e->key) != l->m_sourcePort) continue;
            m_maxInputLatency = std::max(m_maxInputLatency, e->latency);
            const int32_t ch = audioKeyChannel(e->key);
            const uint32_t bit = 1u << ch;
            if (!(sources.present & bit)) {
                sources.present |= bit;
                sources.tag[ch] = e->tag;
                sources.count[ch] = 0;
            } else if (e->tag != sources.tag[ch]) {
                continue;
            }
            sources.count[ch]++;
        }
    }
}

// Lays the sources out in two passes: the first walks the present channels in rising order and
// gives each a range of m_sources, the second fills the ranges in link order. With two sources on
// channel 0 and one on channel 2, the ranges start at 0 and 2, and the total is 3.
bool CAudioProcessBase::makeChannelTable(CAudioPortRecord* port, const ChannelSources& sources,
                                         bool& fastPossible) {
    bool changed = false;
    const int32_t before = port->m_channelCount;
    // Where each channel's sources start in the port's source list: channel by channel, in link
    // order within a channel.
    int32_t start[kAudioChannelsPerPort];
    int32_t d = 0, total = 0;
    for (uint32_t left = sources.present; left != 0; left &= left - 1) {
        const int32_t ch = std::countr_zero(left);
        CAudioPortChannel& rec = port->m_channels[d];
        // A change means another key, tag or number of channels. One more source on a channel
        // already there changes the sums but not the routing reported to the caller.
        if (rec.key != ch || rec.tag != sources.tag[ch]) changed = true;
        rec.key = ch;
        rec.tag = sources.tag[ch];
        rec.latency = m_maxInputLatency;
        rec.sources = sources.count[ch];
        rec.handle = ZOFRA_NO_BUFFER;
        port->m_slots[d] = &rec;
        start[ch] = total;
        total += sources.count[ch];
        // The fast path copies one pointer per channel and cannot sum, so a second source rules it
        // out for the whole process; so does a port with no channel, further down.
        if (sources.count[ch] > 1) fastPossible = false;
        d++;
    }
    port->m_sources.resize(total);
    for (CAudioPortLink* l : port->m_links) {
        for (int32_t c = 0; c < l->m_headCount; c++) {
            const CAudioBufferEntry* e = l->m_heads[c];
            if (audioKeyPort(e->key) != l->m_sourcePort) continue;
            const int32_t ch = audioKeyChannel(e->key);
            if ((sources.present >> ch & 1u) && e->tag == sources.tag[ch])
                port->m_sources[start[ch]++] = &l->m_heads[c];
        }
    }
    if (d == 0) fastPossible = false;
    if (d != before) changed = true;
    // The records past the channel count are kept cleared, so only those this table no longer
    // uses need clearing.
    for (int32_t i = d; i < before; i++) {
        port->m_channels[i].key = -1;
        port->m_channels[i].sources = 0;
        port->m_slots[i] = nullptr;
    }
    port->m_channelCount = d;
    return changed;
}

void CAudioProcessBase::renewPeerQueues() {
    for (CAudioPortRecord* port : m_ports) {
        // A counter above zero says that the port's layout or peers changed since its queues were
        // made; other ports keep the queues they have.
        if (port->m_changeCounter <= 0) continue;
        port->m_changeCounter = 0;
        CAudioChannelInfo infos[kAudioMaxChannels];
        const int32_t count = std::min(port->m_channelCount, kAudioMaxChannels);
        for (int32_t k = 0; k < count; k++)
            infos[k] = CAudioChannelInfo{port->m_channels[k].key, port->m_channels[k].tag,
                                         port->m_channels[k].latency};
        for (CAudioPeerEntry& e : port->m_peers) {
            CAudioPortRecord* peerPort = e.peer->findPort(e.peerPort);
            // The peer may have dropped the link and given it back to the pool, so e.link is
            // looked up in the peer's port before it is used.
            if (peerPort == nullptr || peerPort->findLink(e.link) == nullptr) {
                e.queue = nullptr;
                continue;
            }
            e.queue = e.link->pushQueueWith(m_sampleRate, infos, count);
        }
    }
}

void CAudioProcessBase::chooseFastPath(bool fastPossible) {
    m_fastPathValid = fastPossible && !m_ports.isEmpty() && !m_ports[0]->m_links.isEmpty();
    m_fastLinks.clear();
    m_fastPairs.clear();
    if (!m_fastPathValid) return;
    for (CAudioPortRecord* port : m_ports) {
        for (CAudioPortLink* link : port->m_links)
            m_fastLinks.append(link);
        // With one source per channel, channel k's source is also entry k of the port's list,
        // which is why one index serves both. chooseFastPath must therefore follow
        // makeChannelTable for all ports.
        for (int32_t k = 0; k < port->m_channelCount; k++)
            m_fastPairs.append(FastPair{port->m_sources[k], &port->m_slots[k]});
    }
}

bool CAudioProcessBase::linksKeptLayout() const {
    // The fast path's lists stand for links and ports that no link update has changed since (a
    // new port or link clears it); each link then still carries the queue and rings that update
    // read, and nothing is to be delayed or dropped.
    if (!m_fastPathValid || m_resyncRequests > 0 || !m_bypassLines.isEmpty()) return false;
    if (m_graph && !m_graph->rateOnlyLinkUpdates) return false;
    for (const CAudioPortRecord* port : m_ports) {
        if (port->m_links.isEmpty()) return false;
        // An inactive link fails this test because the short update drops no links. A delayed
        // channel or a lead-in still in use fails it because it needs updateBypassLines.
        for (const CAudioPortLink* l : port->m_links)
            if (!(l->m_layoutSeen & l->m_active) || l->m_slotMask != 0 || l->m_leadIn != nullptr)
                return false;
    }
    return true;
}

bool CAudioProcessBase::updateLinkRates() {
    // What the full update below makes of links whose channels, tags and latencies stand: the
    // same channel tables, sources, fast path and latency, at the first link's rate. Only the
    // records the table's slots start from are written again, as the table makes them.
    const double oldRate = m_sampleRate;
    m_pendingLinkChanges = 0;
    if (m_graph) m_graph->rateOnlyLinkUpdateCount++;
    for (CAudioPortRecord* port : m_ports) {
        for (int32_t k = 0; k < port->m_channelCount; k++) {
            CAudioPortChannel& rec = port->m_channels[k];
            rec.handle = ZOFRA_NO_BUFFER;
            port->m_slots[k] = &rec;
        }
    }
    m_sampleRate = m_ports[0]->m_links[0]->m_sampleRate;
    m_secondsPerFrame = 1.0 / m_sampleRate;
    // The latency is counted in frames, so the same latency makes another time at another rate:
    // 480 frames are 0.01 s at 48000 Hz and 0.005 s at 96000 Hz.
    m_timeShift = m_useTimeShift ? m_maxInputLatency / m_sampleRate : 0.0;
    renewPeerQueues();
    rebuildForwardTable();
    return m_sampleRate != oldRate || std::isnan(m_sampleRate) || std::isnan(oldRate);
}

// Takes the changed links in, by the short way if just the rate can differ, and returns whether
// the process must treat everything as changed. The order matters: lead-ins first, since they
// alter the heads; then the channel tables; then the queues, which the forward table copies; and
// the bypass lines last, when the largest latency is known.
bool CAudioProcessBase::updateLinkStates() {
    m_linksKeptLayout = !m_linkLayoutLost && linksKeptLayout();
    m_linkLayoutLost = 0;
    if (m_linksKeptLayout) return updateLinkRates();
    if (m_resyncRequests > 0) {
        m_resyncRequests = 0;
        resyncLinks();
    }
    const int32_t oldLatency = m_maxInputLatency;
    const double oldRate = m_sampleRate;
    m_pendingLinkChanges = 0;
    m_maxInputLatency = 0;
    bool fastPossible = true;
    bool routingChanged = false;
    bool foundLink = false;
    for (int32_t pi = 0; pi < m_ports.count();) {
        CAudioPortRecord* port = m_ports[pi];
        if (!dropUsedUpLinks(port)) {
            // The index stays, because the next port has moved to this place.
            CAudioRecordPool::of(m_context)->givePort(m_ports.detachAt(pi));
            routingChanged = true;
            continue;
        }
        // Sources per channel number, in link order; only sources whose tag equals the first's.
        ChannelSources sources;
        countSources(port, sources, foundLink);
        if (makeChannelTable(port, sources, fastPossible)) routingChanged = true;
        pi++;
    }
    // Without any link there is no rate to take over, so the default stands.
    if (!foundLink) {
        m_sampleRate = kDefaultRate;
        m_secondsPerFrame = 1.0 / kDefaultRate;
    }
    m_timeShift = m_useTimeShift ? m_maxInputLatency / m_sampleRate : 0.0;
    renewPeerQueues();
    chooseFastPath(fastPossible);
    rebuildForwardTable();

    if (m_sampleRate != oldRate || std::isnan(m_sampleRate) || std::isnan(oldRate)) {
        updateBypassLines(true);
        return true;
    }
    updateBypassLines(false);
    return m_maxInputLatency != oldLatency || routingChanged;
}

// Puts frames in front of the links whose source started ahead of this process, so that their
// audio begins at the right moment. A source 0.01 s ahead at 48000 Hz gets a lead-in of 480 frames
// per channel.
void CAudioProcessBase::resyncLinks() {
    for (CAudioPortRecord* port : m_ports) {
        for (CAudioPortLink* link : port->m_links) {
            const int32_t d = roundHalfAway(link->m_timeDifference * link->m_sampleRate);
            if (d <= 0) continue;
            CAudioBufferQueue* q = link->firstQueue();
            for (int32_t c = 0; q && c < link->m_headCount; c++) {
                CAudioBufferEntry* head = link->m_heads[c];
                const int32_t key = head->key;
                CAudioBufferRing* ring = q->ringFor(key);
                if (ring == nullptr || key < 0 || key >= kAudioMaxChannels) continue;
                // Silence covers the stretch for which another link of the port already has this
                // channel queued; the rest is filled from the head's buffer if the ring holds one.
                // With d = 480 and 128 frames queued elsewhere, 128 are zeros and 352 are filled.
                int32_t others = 0;
                for (CAudioPortLink* o : port->m_links)
                    if (o != link) others = std::max(others, o->queuedFrames(key));
                const ZOFRABufferHandle lead = m_context->newBuffer(d * 8);
                const int32_t zeros = std::min(others, d);
                if (zeros > 0) m_context->issueCall(&zofra::fill0, zeros, lead);
                if (d > zeros) {
                    if (!ring->isEmpty())
                        m_context->issueCall(&zofra::filld, d - zeros, ZOFRAHandleAdvance(lead, zeros),
                                             head->handle);
                    else
                        m_context->issueCall(&zofra::fill0, d - zeros, ZOFRAHandleAdvance(lead, zeros));
                }
                if (!ring->prepend(lead, d)) {
                    m_context->releaseBuffer(lead);
                    continue;
                }
                if (link->m_leadIn == nullptr) {
                    link->m_leadIn = static_cast<ZOFRABufferHandle*>(
                        CBlockAllocator::allocate(sizeof(ZOFRABufferHandle) * 32));
                    for (int32_t i = 0; i < 32; i++)
                        link->m_leadIn[i] = ZOFRA_NO_BUFFER;
                }
                // Remembered by key, so that updateBypassLines can tell the lead-in from the
                // source's own audio while it is still at the head.
                link->m_leadIn[key] = lead;
            }
            link->forgetHeads(); // the lead-ins went in front of the heads
            const int32_t frames = std::abs(link->read());
            link->m_frames = frames;
            // The length of this turn was settled before the lead-ins went in front, so it is
            // lowered again to what the link now offers.
            if (frames > 0) m_blockFrames = std::min(m_blockFrames, frames);
            // Cleared so that a later resync asked for by another link does not lead this one in
            // twice.
            link->m_timeDifference = 0.0;
        }
    }
}

// Delays the channels that arrive with less than the largest latency, so that they line up with
// the latest: with a largest latency of 256, a head of latency 64 gets 192 frames. The list holds
// pointers to slots that belong to the links, so it is emptied before slots are deleted below.
void CAudioProcessBase::updateBypassLines(bool sampleRateChanged) {
    m_bypassLines.clear();
    for (CAudioPortRecord* port : m_ports) {
        for (CAudioPortLink* link : port->m_links) {
            uint32_t used = 0; // channels whose slot this update keeps
            bool skipped = false;
            for (int32_t c = 0; c < link->m_headCount; c++) {
                CAudioBufferEntry* h = link->m_heads[c];
                const int32_t key = h->key;
                if (link->m_leadIn && key >= 0 && key < 32) {
                    // The head is still the lead-in, so the channel gets no delay in this update.
                    // Once another buffer is at the head its cell is cleared, and the table is
                    // freed when no channel was skipped.
                    if (link->m_leadIn[key] == h->handle && h->handle != ZOFRA_NO_BUFFER) {
                        skipped = true;
                        continue;
                    }
                    link->m_leadIn[key] = ZOFRA_NO_BUFFER;
                }
                const int32_t delay = m_maxInputLatency - h->latency;
                if (audioKeyPort(key) != link->m_sourcePort || delay <= 0) continue;
                const int32_t ch = audioKeyChannel(key);
                CAudioLinkSlot*& slot = link->slotCell(ch);
                if (slot == nullptr) {
                    slot = new CAudioLinkSlot();
                    slot->line = new CAudioBypassLine(m_context);
                    slot->line->setDelay(1);
                } else if (sampleRateChanged) {
                    // What the line holds was made at the old rate, so a rate change starts it
                    // afresh.
                    slot->line->reset();
                }
                // The address of the head pointer is kept, so that runBypassLine finds whichever
                // entry is at the head in its turn.
                slot->cell = &link->m_heads[c];
                slot->line->requestDelay(delay);
                used |= 1u << ch;
            }
            if (link->m_leadIn && !skipped) {
                CBlockAllocator::free(link->m_leadIn);
                link->m_leadIn = nullptr;
            }
            // The slots of channels no longer delayed go; the rest run, in channel order.
            for (uint32_t gone = link->m_slotMask & ~used; gone != 0; gone &= gone - 1) {
                CAudioLinkSlot*& s = link->m_slots[std::countr_zero(gone)];
                delete s;
                s = nullptr;
            }
            link->m_slotMask = used;
            if (used == 0) link->dropSlots();
            for (uint32_t left = used; left != 0; left &= left - 1)
                m_bypassLines.append(link->m_slots[std::countr_zero(left)]);
        }
    }
}

// Delays the current block of one channel and leaves the result in the head entry, where the slots
// and sums then read it. An entry without a buffer or shorter than the block is passed over.
void CAudioProcessBase::runBypassLine(CAudioLinkSlot* slot) {
    CAudioBufferEntry* e = *slot->cell;
    const ZOFRABufferHandle h = e->handle;
    if (h == ZOFRA_NO_BUFFER || e->frames < m_blockFrames) return;
    CAudioBypassLine* line = slot->line;
    // With a single reference this entry is the buffer's one holder and it can be written in
    // place. Otherwise another reader would hear the delayed samples, so the output goes to a
    // fresh buffer.
    if (m_context->slot(ZOFRAHandleSlot(h)).refCount == 1) {
        line->captureLastValue(h, m_blockFrames);
        line->process(h, h, m_blockFrames);
        return;
    }
    const int32_t offset = ZOFRAHandleOffset(h);
    // The new buffer keeps the old offset, so the handle points at the same place in it: an offset
    // of 512 bytes and 256 frames of 8 bytes need 2560 bytes.
    const ZOFRABufferHandle fresh = m_context->newBuffer(offset + e->frames * 8);
    const ZOFRABufferHandle out = ZOFRAMakeHandle(ZOFRAHandleSlot(fresh), offset);
    line->captureLastValue(h, m_blockFrames);
    line->process(h, out, m_blockFrames);
    // Just this block has been through the line. The rest of the entry is copied over undelayed
    // for the next turns to run: 384 frames when the entry has 512 and the block 128.
    if (e->frames > m_blockFrames)
        m_context->issueCall(&zofra::copy, e->frames - m_blockFrames, ZOFRAHandleAdvance(out, m_blockFrames),
                             ZOFRAHandleAdvance(h, m_blockFrames));
    m_context->releaseBuffer(h);
    e->handle = out;
}

// --- Parameter binding -----------------------------------------------------------------------

int32_t* CAudioProcessBase::takePrivateKey() {
    // The address of a cell serves as the key of a binding that has no shared parameter. Cells
    // come from blocks that do not move, the seventeenth opening the second block, so the
    // addresses stay distinct and valid until the destructor.
    if (m_privateKeyCount % kPrivateKeyBlock == 0) {
        auto* block = static_cast<int32_t*>(CBlockAllocator::allocate(sizeof(int32_t) * kPrivateKeyBlock));
        m_privateKeyBlocks.append(block);
    }
    int32_t* cell = m_privateKeyBlocks.last() + (m_privateKeyCount % kPrivateKeyBlock);
    *cell = 0;
    m_privateKeyCount++;
    return cell;
}

// Returns false and leaves "out" as it was when the definition holds no parameter of that index.
bool CAudioProcessBase::bindParam(int32_t index, CAudioParamBinding** out, int32_t* changedMask) {
    if (m_definition == nullptr) return false;
    auto* node = m_definition->m_allocs.find(index);
    if (node == nullptr) return false;
    bindReference(node->value, out, changedMask);
    return true;
}

void CAudioProcessBase::bindAllocParam(CAudioParamAllocDef* alloc, CAudioParamBinding** out,
                                       int32_t* changedMask) {
    if (alloc) bindReference(alloc, out, changedMask);
}

// Binds to the collector's shared parameter of that name, with a listener for its changes. If none
// is found, the binding stands alone on a private key and takes its values from the parameter's
// definition.
void CAudioProcessBase::bindReference(CAudioParamAllocDef* alloc, CAudioParamBinding** out,
                                      int32_t* changedMask) {
    uint8_t group0 = m_definition && m_definition->m_isGroup0;
    uint8_t element0 = m_definition && m_definition->m_isElement0;
    // A scope overrides the process definition's group and element settings just where it gives
    // them.
    if (CAudioParamScopeDef* scope = alloc->m_scopeDef) {
        if (scope->m_groupGiven) group0 = scope->m_allGroups;
        if (scope->m_elementGiven) element0 = scope->m_allElements;
    }
    CAudioParamCollector* collector = m_graph ? m_graph->collector : nullptr;
    CAudioParam* param = nullptr;
    if (collector) {
        const bool sharedInfo =
            alloc->m_paramDef && CAudioProcessDefBase::isSharedInfo(alloc->m_paramDef->info());
        // The full name "process.parameter": on the stack when both parts are 8-bit text (a
        // process binds dozens of parameters, and a part built while audio runs binds them on the
        // audio thread), else as a string.
        const CString& paramName = alloc->m_paramName;
        const int32_t head = m_name ? m_name->length() : 0;
        const int32_t length = head + 1 + paramName.length();
        char text[256];
        // No terminator is written, so a name of exactly 256 characters still fits. A process
        // named "eq" with "gain" makes "eq.gain", length 7; one without a name makes ".gain".
        if (length <= int32_t(sizeof(text)) && !paramName.isWide() && !(m_name && m_name->isWide())) {
            if (head > 0) std::memcpy(text, m_name->narrowText(), size_t(head));
            text[head] = '.';
            std::memcpy(text + head + 1, paramName.narrowText(), size_t(paramName.length()));
            param = collector->findSharedParam(text, length, sharedInfo);
        } else {
            CString name;
            name.reserve(length);
            if (m_name) name.append(*m_name);
            name.append(".");
            name.append(paramName);
            param = collector->findSharedParam(name, sharedInfo);
        }
    }
    if (param) {
        if (auto* existing = m_bound.find(static_cast<const void*>(param))) {
            // Bound twice: the second caller shares the first binding.
            if (out) *out = existing->value.binding;
            return;
        }
        auto* binding = new CAudioParamBinding();
        binding->param = param;
        binding->isGroup0 = group0;
        binding->isElement0 = element0;
        m_bound.findOrInsert(static_cast<const void*>(param))->value = BoundParam{binding, changedMask};
        if (changedMask) m_changedMasks.append(changedMask);
        if (out) *out = binding;
        // A filter of -1 hears all groups. It is used when the process has no group of its own,
        // asks for all of them, or the parameter is read from group 0 whatever the process's
        // index.
        const int32_t groupFilter = (!m_hasGroup || m_useAllParamGroups || group0) ? -1 : m_groupIndex;
        const int32_t elementFilter = (m_useAllParamElements || element0) ? -1 : m_elementIndex;
        // The binding's storage takes the current values at once; the groups written count as
        // changed at the next fold, as the records the queue would have carried mark them.
        int32_t groups = 0;
        CAudioParamListenerNode* n = param->addListenerApplied(
            &m_changes, &binding->storage, m_changesPending, groupFilter, elementFilter, groups);
        if (groups != 0) {
            if (changedMask) *changedMask |= groups;
            m_paramsChanged = 1;
        }
        // The destructor, finishPark and unpark walk this list, so a node left out of it would
        // keep pointing at the process.
        n->nextOfListener = m_listenerNodes;
        m_listenerNodes = n;
        return;
    }
    int32_t* key = takePrivateKey();
    auto* binding = new CAudioParamBinding();
    binding->param = key;
    binding->isGroup0 = group0;
    binding->isElement0 = element0;
    m_bound.findOrInsert(static_cast<const void*>(key))->value = BoundParam{binding, changedMask};
    if (changedMask) m_changedMasks.append(changedMask);
    if (out) *out = binding;
    // No listener is attached here, so the values set now are not changed through the queue.
    if (alloc->m_paramDef) binding->storage.setup(alloc->m_paramDef->info(), m_groupIndex, m_elementIndex);
}

// Binds a parameter by its full name into a binding the caller owns. It gets no entry in m_bound,
// so applyDueChanges does not write its storage; a change to it is for the process's update() to
// take from the queue.
void CAudioProcessBase::bindNamedParam(const CString& name, CAudioParamBinding* binding, bool allElements,
                                       bool allGroups) {
    CAudioParamCollector* collector = m_graph ? m_graph->collector : nullptr;
    if (collector == nullptr || binding == nullptr) return;
    CAudioParam* param = collector->getParamRemapped(name);
    binding->param = param;
    binding->isGroup0 = m_definition && m_definition->m_isGroup0;
    binding->isElement0 = m_definition && m_definition->m_isElement0;
    const int32_t groupFilter = (allGroups || binding->isGroup0) ? -1 : m_groupIndex;
    const int32_t elementFilter = (allElements || binding->isElement0) ? -1 : m_elementIndex;
    CAudioParamListenerNode* n =
        param->addListener(&m_changes, &binding->storage, m_changesPending, groupFilter, elementFilter);
    n->nextOfListener = m_listenerNodes;
    m_listenerNodes = n;
}

double CAudioProcessBase::getParamValue(const CAudioParamBinding* binding, double fallback) const {
    if (binding == nullptr) return fallback;
    // A binding read from group 0 or element 0 ignores the process's own index, matching the wide
    // filter it was given when bound.
    return readValue(binding, binding->isGroup0 ? 0 : m_groupIndex, binding->isElement0 ? 0 : m_elementIndex,
                     fallback);
}

// Reopens the queues of the direct links with the current output rate and channels, so it belongs
// after a change of either. Links served by pass-through or by forwards have no identity here and
// get their layout from the port or the child.
void CAudioProcessBase::publishOutputs() {
    for (int32_t i = 0; i < m_outLinks.count(); i++) {
        CAudioPortLink* link = m_outLinks[i].identity;
        if (link == nullptr) continue;
        m_outQueues[i] = link->pushQueueWith(m_outputSampleRate, m_outChannels, m_outChannelCount);
    }
}

} // namespace mqd
