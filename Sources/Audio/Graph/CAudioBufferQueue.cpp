/*
 * Queues audio buffer handles between the ports of a graph, one ring per channel key, with a
 * queue's rings linked in the order their channels were added. A link holds a list of queues: new
 * blocks go to the one in m_writeQueue, usually the newest, and reading takes the oldest first.
 * The link also caches pointers to the head entries of one queue, so whatever moves heads or
 * changes rings has to clear m_headsOf or m_layoutSeen. Rings and queues are taken from the
 * context's record pool, and handles still unread are released to the kernel context when a queue
 * is dropped.
 */
#include "Audio/Graph/CAudioBufferQueue.h"

#include <cstdlib>

#include "Audio/Graph/CAudioBypassLine.h"
#include "Audio/Graph/CAudioRecordPool.h"
#include "Core/CBlockAllocator.h"
#include "Core/CError.h"
#include "kernels/CZOFRAContext.h"

namespace mqd {

// --- Ring ------------------------------------------------------------------------------------

void CAudioBufferRing::setup(int32_t key, int32_t tag, int32_t latency) {
    for (CAudioBufferEntry& e : entries) {
        e.key = key;
        e.tag = tag;
        e.latency = latency;
        e.handle = ZOFRA_NO_BUFFER;
        e.frames = 0;
    }
    head = tail = 0;
}

// Expects a ring with no unread entries, since moving head and tail to 0 would forget their
// handles without releasing them. Setup and this method write the channel's fields alike into all
// entries, so the first entry can stand for the rest in the comparison.
void CAudioBufferRing::reuse(int32_t key, int32_t tag, int32_t latency) {
    // Every entry of a ring that comes back is empty (reading or dropping an entry empties it),
    // so only the channel's fields are written, and only where they differ.
    const CAudioBufferEntry& first = entries[0];
    if (first.key != key || first.tag != tag || first.latency != latency) {
        for (CAudioBufferEntry& e : entries) {
            e.key = key;
            e.tag = tag;
            e.latency = latency;
        }
    }
    head = tail = 0;
}

// Puts a block in front of the unread ones, so it is read next. One entry stays unused, because a
// full ring with head equal to tail would look empty. Only the handle and frames are written; the
// channel's fields are already in place.
bool CAudioBufferRing::prepend(ZOFRABufferHandle handle, int32_t frames) {
    if (unread() >= kAudioRingEntries - 1) return false;
    // The mask wraps the index and needs a power-of-two entry count: from head 0 the new head is
    // kAudioRingEntries - 1.
    head = (head - 1) & (kAudioRingEntries - 1);
    entries[head].handle = handle;
    entries[head].frames = frames;
    return true;
}

// --- Queue -----------------------------------------------------------------------------------

CAudioBufferQueue::~CAudioBufferQueue() {
    // Handles go back to the context before the rings that hold them are deleted.
    drop();
    for (CAudioBufferRing* r = m_firstRing; r;) {
        CAudioBufferRing* next = r->next;
        delete r;
        r = next;
    }
}

CAudioRecordPool* CAudioBufferQueue::pool() {
    // A queue made outside the pool finds the context's pool at its first ring.
    if (m_pool == nullptr) m_pool = CAudioRecordPool::of(m_context);
    return m_pool;
}

bool CAudioBufferQueue::addRing(int32_t key, int32_t tag, int32_t latency) {
    if (key < 0 || key >= kAudioMaxChannels || m_ringCount >= kAudioMaxChannels) {
        writeTraceLine("audio queue: channel key %d refused (%d rings)", key, m_ringCount);
        return false;
    }
    // A key that already has a ring keeps it, with its earlier tag and latency, and the call still
    // succeeds.
    if (!keyHasRing(key)) linkRing(pool()->takeRing(key, tag, latency), key);
    return true;
}

// The key table is filled only as far as the highest key asked for, and cells from m_keyCount on
// hold nothing usable. With m_keyCount 2 and key 4, cells 2, 3 and 4 are set to null and the count
// becomes 5. The key must be in range, as nothing is checked here.
bool CAudioBufferQueue::keyHasRing(int32_t key) {
    while (m_keyCount <= key)
        m_keyTable[m_keyCount++] = nullptr;
    return m_keyTable[key] != nullptr;
}

// The key's cell must already be covered by the table (keyHasRing sees to it), since m_keyCount is
// not raised here. Any earlier next pointer is overwritten, so a ring taken out of another list
// can be passed as it is.
void CAudioBufferQueue::linkRing(CAudioBufferRing* ring, int32_t key) {
    ring->next = nullptr;
    if (m_lastRing)
        m_lastRing->next = ring;
    else
        m_firstRing = ring;
    m_lastRing = ring;
    m_keyTable[key] = ring;
    m_ringCount++;
}

bool CAudioBufferQueue::refuse(int32_t key, const CAudioBufferRing* ring) {
    writeTraceLine("audio queue: block for key %d refused (%s)", key, ring ? "ring full" : "no ring");
    return false;
}

// Releases the unread handles and empties their entries, but keeps the rings linked, so the queue
// can be written again with the same channels.
void CAudioBufferQueue::drop() {
    for (CAudioBufferRing* r = m_firstRing; r; r = r->next) {
        while (!r->isEmpty()) {
            CAudioBufferEntry* e = r->headEntry();
            if (e->handle != ZOFRA_NO_BUFFER) m_context->releaseBuffer(e->handle);
            e->handle = ZOFRA_NO_BUFFER;
            e->frames = 0;
            r->advanceHead();
        }
    }
}

bool CAudioBufferQueue::isEmpty() const {
    for (const CAudioBufferRing* r = m_firstRing; r; r = r->next)
        if (!r->isEmpty()) return false;
    return true;
}

// Refits an empty queue to a new channel list, reusing its own rings before asking the pool. For
// example, rings of keys 0, 1, 2 and channels 2, 0, 5 give the order 2, 0, 5: rings 2 and 0 stay
// with their keys, and the ring of key 1 becomes that of key 5. The caller checks that the queue
// is empty, because reuse discards positions without releasing handles.
int32_t CAudioBufferQueue::restartWith(const CAudioChannelInfo* channels, int32_t count) {
    // The keys wanted, and whether the rings are those of the channels already (the common case:
    // nothing to do).
    uint32_t wanted = 0;
    bool same = true;
    const CAudioBufferRing* at = m_firstRing;
    for (int32_t i = 0; i < count; i++) {
        const CAudioChannelInfo& c = channels[i];
        // A key out of range refuses the whole list before any ring is touched, so the caller can
        // still use the queue as it was. The unsigned comparison catches negative keys too.
        if (uint32_t(c.key) >= uint32_t(kAudioMaxChannels)) return kRefused;
        const uint32_t bit = 1u << c.key;
        // A repeated key counts once, with the tag and latency of its first entry.
        if (wanted & bit) continue;
        wanted |= bit;
        if (!same) continue;
        if (at != nullptr && at->entries[0].key == c.key && at->entries[0].tag == c.tag &&
            at->entries[0].latency == c.latency)
            at = at->next;
        else
            same = false;
    }
    // A ring left over after the last channel means the queue has too many, so matching the listed
    // channels alone is not enough.
    if (same && at == nullptr) return kRingsKept;
    // The rings by key, out of the table (`old` holds those whose bit is in `kept`); those of keys
    // no longer wanted are spares.
    CAudioBufferRing* old[kAudioMaxChannels];
    uint32_t kept = 0;
    CAudioBufferRing* spares = nullptr;
    for (int32_t k = 0; k < m_keyCount; k++) {
        CAudioBufferRing* r = m_keyTable[k];
        m_keyTable[k] = nullptr;
        if (r == nullptr) continue;
        if (wanted & (1u << k)) {
            old[k] = r;
            kept |= 1u << k;
        } else {
            r->next = spares;
            spares = r;
        }
    }
    m_keyCount = 0;
    m_firstRing = m_lastRing = nullptr;
    m_ringCount = 0;
    for (int32_t i = 0; i < count; i++) {
        const CAudioChannelInfo& c = channels[i];
        // Skips repeated keys, and also regrows the table, which was cut to zero length above, so
        // that linkRing may write the cell.
        if (keyHasRing(c.key)) continue;
        CAudioBufferRing* r = kept & (1u << c.key) ? old[c.key] : nullptr;
        if (r == nullptr && spares != nullptr) {
            r = spares;
            spares = r->next;
        }
        if (r != nullptr)
            r->reuse(c.key, c.tag, c.latency);
        else
            r = pool()->takeRing(c.key, c.tag, c.latency);
        linkRing(r, c.key);
    }
    while (spares != nullptr) {
        CAudioBufferRing* next = spares->next;
        pool()->giveRing(spares);
        spares = next;
    }
    return kRingsSetUp;
}

// Counts what is left to read, including an entry partly read by skipFrames, whose frames were
// already reduced. A key without a ring gives 0.
int32_t CAudioBufferQueue::queuedFrames(int32_t key) const {
    const CAudioBufferRing* r = ringFor(key);
    if (r == nullptr) return 0;
    int32_t total = 0;
    for (int32_t i = r->head; i != r->tail; i = (i + 1) & (kAudioRingEntries - 1))
        total += r->entries[i].frames;
    return total;
}

// --- Link slot -------------------------------------------------------------------------------

CAudioLinkSlot::~CAudioLinkSlot() {
    delete line;
}

// --- Input link ------------------------------------------------------------------------------

CAudioPortLink::CAudioPortLink(CZOFRAContext* context, int32_t sourcePort, double timeDifference,
                               int32_t* changeCounter)
    : m_context(context), m_timeDifference(timeDifference), m_sourcePort(sourcePort),
      m_changeCounter(changeCounter) {}

CAudioPortLink::~CAudioPortLink() {
    dropSlots();
    m_queues.clear();
    if (m_leadIn) CBlockAllocator::free(m_leadIn);
}

// Returns the cell itself so that the caller can fill it. The array is allocated at the first
// request and its cells cleared by hand; dropSlots frees it, after which an earlier reference is
// no longer valid.
CAudioLinkSlot*& CAudioPortLink::slotCell(int32_t channel) {
    if (m_slots == nullptr) {
        m_slots =
            static_cast<CAudioLinkSlot**>(CBlockAllocator::allocate(kAudioChannelsPerPort * sizeof(void*)));
        for (int32_t c = 0; c < kAudioChannelsPerPort; c++)
            m_slots[c] = nullptr;
    }
    return m_slots[channel];
}

void CAudioPortLink::dropSlots() {
    if (m_slots == nullptr) return;
    for (int32_t c = 0; c < kAudioChannelsPerPort; c++)
        delete m_slots[c];
    CBlockAllocator::free(m_slots);
    m_slots = nullptr;
    m_slotMask = 0;
}

// Caches pointers into the rings, in list order. They hold only while no head of this queue moves,
// which is why resetQueues and dropQueue clear m_headsOf.
void CAudioPortLink::makeHeads(const CAudioBufferQueue* queue) {
    int32_t count = 0;
    for (CAudioBufferRing* r = queue->firstRing(); r && count < kAudioMaxChannels; r = r->next)
        m_heads[count++] = r->headEntry();
    m_headCount = count;
    m_headsOf = queue;
}

CAudioRecordPool* CAudioPortLink::pool() {
    // A link made outside the pool finds the context's pool at its first queue.
    if (m_pool == nullptr) m_pool = CAudioRecordPool::of(m_context);
    return m_pool;
}

// The queue must already be detached from m_queues, or the list would keep a record that the pool
// may give to someone else.
void CAudioPortLink::dropQueue(CAudioBufferQueue* queue) {
    // The pool hands the record out again: a queue of the same address may come back with other
    // rings.
    m_headsOf = nullptr;
    m_layoutSeen = 0;
    pool()->giveQueue(queue);
}

// Sets the read and write state back to that of a new link. The queues, the channel slots and the
// lead-in are not touched here.
void CAudioPortLink::restart(int32_t sourcePort, double timeDifference, int32_t* changeCounter) {
    m_active = 1;
    m_timeDifference = timeDifference;
    m_sourcePort = sourcePort;
    m_writeQueue = nullptr;
    m_readOffset = 1;
    m_signMask = -1;
    for (CAudioBufferEntry*& h : m_heads)
        h = nullptr;
    m_headCount = 0;
    m_headsOf = nullptr;
    m_frames = 0;
    m_channels = 0;
    m_sampleRate = 44100.0;
    m_changeCounter = changeCounter;
    m_layoutSeen = 0;
}

CAudioBufferQueue* CAudioPortLink::pushQueue(double sampleRate) {
    // Drained queues are removed from the end only, stopping at the first that is not drained, so
    // the reading order of the others is unchanged.
    while (!m_queues.isEmpty() && m_queues.last()->isDrained())
        dropQueue(m_queues.detachAt(m_queues.count() - 1));
    CAudioBufferQueue* q = pool()->takeQueue(sampleRate);
    m_queues.append(q);
    m_layoutSeen = 0;
    // The read state restarts only when the new queue is the one read next; otherwise the reader
    // is still inside an older queue and its position must stay.
    if (m_queues.count() == 1) {
        m_readOffset = 1;
        m_signMask = -1;
        m_headCount = 0;
    }
    m_writeQueue = q;
    return q;
}

CAudioBufferQueue* CAudioPortLink::pushQueueWith(double sampleRate, const CAudioChannelInfo* channels,
                                                 int32_t count) {
    // A sole queue with nothing unread is refitted in place, which saves a trip to the pool. With
    // several queues, or unread blocks, the new format needs a queue of its own behind them.
    if (m_queues.count() == 1) {
        CAudioBufferQueue* q = m_queues[0];
        const int32_t restart = q->emptyWithRingsOf(channels, count) ? CAudioBufferQueue::kRingsKept
                                : q->isEmpty()                       ? q->restartWith(channels, count)
                                                                     : CAudioBufferQueue::kRefused;
        if (restart != CAudioBufferQueue::kRefused) {
            q->setSampleRate(sampleRate);
            // The queue keeps its address while its rings change, so the address alone would not
            // show that the layout is new.
            if (restart != CAudioBufferQueue::kRingsKept) m_layoutSeen = 0;
            // What pushQueue leaves on a link whose only queue is new.
            m_readOffset = 1;
            m_signMask = -1;
            m_headCount = 0;
            m_headsOf = nullptr;
            m_writeQueue = q;
            return q;
        }
    }
    CAudioBufferQueue* q = pushQueue(sampleRate);
    for (int32_t i = 0; i < count; i++)
        q->addRing(channels[i].key, channels[i].tag, channels[i].latency);
    return q;
}

int32_t CAudioPortLink::queuedFrames(int32_t key) const {
    int32_t total = 0;
    for (const CAudioBufferQueue* q : m_queues)
        total += q->queuedFrames(key);
    return total;
}

void CAudioPortLink::resetQueues() {
    // Detaches from the front until one is left, so the newest queue survives, emptied but with
    // its rings ready for the next write.
    while (m_queues.count() > 1)
        dropQueue(m_queues.detachAt(0));
    if (!m_queues.isEmpty()) {
        m_queues[0]->drop();
        m_writeQueue = m_queues[0];
    }
    m_headsOf = nullptr; // the drop moved the heads
    m_layoutSeen = 0;
    m_readOffset = 1;
    m_signMask = -1;
    m_frames = 0;
}

void CAudioPortLink::skipFrames(CAudioBufferRing* first, int32_t frames) {
    // The rest of the entry waits for the next block, which reads on from where this block stopped:
    // the recorded calls name the part of the entry this block read, not what the next one reads.
    m_context->vetoPlan();
    for (CAudioBufferRing* r = first; r; r = r->next) {
        if (r->isEmpty()) continue;
        CAudioBufferEntry* e = r->headEntry();
        // The head entry stays in place and shrinks: 128 frames skipped of 512 leave 384, with the
        // handle moved on by 128. The count must not exceed what the entry holds, as this is not
        // checked.
        e->frames -= frames;
        e->handle = ZOFRAHandleAdvance(e->handle, frames);
    }
    m_readOffset = 0;
    m_signMask = 0;
}

// Needs at least one queue. The next one is read from its start, hence the reset of the offset and
// mask.
void CAudioPortLink::dropFirstQueue() {
    dropQueue(m_queues.detachAt(0));
    m_readOffset = 1;
    m_signMask = -1;
}

// --- Port record -----------------------------------------------------------------------------

CAudioPortRecord::CAudioPortRecord(int32_t port) : m_port(port) {
    for (CAudioPortChannel& c : m_channels)
        c = CAudioPortChannel{{-1, 0, 0, ZOFRA_NO_BUFFER}, 0};
}

CAudioPortRecord::~CAudioPortRecord() {
    m_links.clear();
}

// The slot pointers are only cleared, not freed: the channel data is not owned through them.
void CAudioPortRecord::forgetLayout() {
    for (CAudioChannelData*& s : m_slots)
        s = nullptr;
    for (CAudioPortChannel& c : m_channels)
        c = CAudioPortChannel{{-1, 0, 0, ZOFRA_NO_BUFFER}, 0};
    m_channelCount = 0;
    m_sources.clear();
}

void CAudioPortRecord::restart(int32_t port) {
    m_port = port;
    m_connected = 0;
    forgetLayout();
    m_peers.clear();
    m_changeCounter = 0;
}

// Compares addresses without reading through identity, so a pointer to a link that has left the
// list is harmless here and gives null.
CAudioPortLink* CAudioPortRecord::findLink(const CAudioPortLink* identity) const {
    for (CAudioPortLink* l : m_links)
        if (l == identity) return l;
    return nullptr;
}

// The link stays in the list, merely marked inactive; an unknown identity changes nothing.
void CAudioPortRecord::deactivate(const CAudioPortLink* identity) {
    if (CAudioPortLink* l = findLink(identity)) l->m_active = 0;
}

} // namespace mqd
