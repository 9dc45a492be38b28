// The records through which audio travels between processes: a producer appends {buffer handle,
// frame count} entries to a queue per consumer link, one ring of entries per channel key; the
// consumer reads the entries in place and releases one buffer reference per used-up entry. The
// input link record (CAudioPortLink) and the port record (CAudioPortRecord) of the destination hold
// these queues, the per-channel head table of the current queue and the bypass-line slots.
//
// Every table here has a fixed size; whoever fills one checks the bound and refuses the excess
// with a debug-log line instead of writing past it.
#pragma once

#include <cstdint>
#include <new>

#include "Core/CBlockAllocator.h"

#include "Core/CArray.h"
#include "kernels/CZOFRAContext.h"
#include "kernels/ZOFRAKernelCall.h"

namespace mqd {

class CAudioBypassLine;
class CAudioProcessBase;
class CAudioRecordPool;

// Highest number of channels per port (keys 0..31), rings per queue and entries per ring.
constexpr int32_t kAudioMaxChannels = 32;
constexpr int32_t kAudioRingEntries = 16;
constexpr int32_t kAudioMaxDeclaredLinks = 16;
constexpr int32_t kAudioMaxPeers = 64;
static_assert((kAudioRingEntries & (kAudioRingEntries - 1)) == 0, "ring positions wrap by masking");

// A channel key packs the producer's output port and the channel number on it:
// port * kAudioChannelsPerPort + channel.
constexpr int32_t kAudioChannelsPerPort = 16;
constexpr int32_t kAudioChannelKeyShift = 4;
static_assert(kAudioChannelsPerPort == 1 << kAudioChannelKeyShift, "keys split by shifting");
inline int32_t audioKeyPort(int32_t key) {
    return key >> kAudioChannelKeyShift;
}
inline int32_t audioKeyChannel(int32_t key) {
    return key & (kAudioChannelsPerPort - 1);
}

// What every channel record begins with: the buffer to read is `handle`.
struct CAudioChannelData {
    int32_t key;     // channel key: port * kAudioChannelsPerPort + channel (port 0: the channel)
    int32_t tag;     // travels with the channel (the channel group); sums need equal tags
    int32_t latency; // frames
    ZOFRABufferHandle handle;
};

// One output channel of a process.
struct CAudioChannelInfo {
    int32_t key;
    int32_t tag;
    int32_t latency;
};

// One queued block of one channel.
struct CAudioBufferEntry : CAudioChannelData {
    int32_t frames; // still unread
};

// The entries of one channel key inside a queue: 16 entries in a circle, at most 15 unread.
struct CAudioBufferRing : CBlockAllocated {
    // The positions and the link first: every block reads them, and here they share a cache line
    // with the first entries instead of taking one of their own after the last.
    int32_t head = 0; // next entry to read
    int32_t tail = 0; // next entry to write
    CAudioBufferRing* next = nullptr;
    CAudioBufferEntry entries[kAudioRingEntries];

    void setup(int32_t key, int32_t tag, int32_t latency);
    // The same for a ring given back to the record pool, whose entries are all empty.
    void reuse(int32_t key, int32_t tag, int32_t latency);
    bool isEmpty() const { return head == tail; }
    int32_t unread() const { return (tail - head) & (kAudioRingEntries - 1); }
    CAudioBufferEntry* headEntry() { return &entries[head]; }
    // Appends at the tail; false (nothing written) when the ring already holds 15 unread entries.
    bool append(ZOFRABufferHandle handle, int32_t frames) {
        if (unread() >= kAudioRingEntries - 1) return false;
        entries[tail].handle = handle;
        entries[tail].frames = frames;
        tail = (tail + 1) & (kAudioRingEntries - 1);
        return true;
    }
    // Inserts an entry in front of the head (a lead-in); false when the ring is full.
    bool prepend(ZOFRABufferHandle handle, int32_t frames);
    void advanceHead() { head = (head + 1) & (kAudioRingEntries - 1); }
};

// What one producer writes for one consumer link.
class CAudioBufferQueue : public CBlockAllocated {
public:
    CAudioBufferQueue(CZOFRAContext* context, double sampleRate)
        : m_context(context), m_sampleRate(sampleRate) {}
    ~CAudioBufferQueue();
    CAudioBufferQueue(const CAudioBufferQueue&) = delete;
    CAudioBufferQueue& operator=(const CAudioBufferQueue&) = delete;

    // Gives the key a ring (key, tag and latency written into all its entries); false when the key
    // is outside 0..31 or the queue holds 32 rings already.
    bool addRing(int32_t key, int32_t tag, int32_t latency);
    CAudioBufferRing* ringFor(int32_t key) const {
        // One unsigned comparison tests both bounds (the key count is never negative).
        return uint32_t(key) < uint32_t(m_keyCount) ? m_keyTable[key] : nullptr;
    }
    // Appends a block on the key's ring and takes one reference on its buffer; false (and a log
    // line) when the key has no ring or the ring is full.
    bool push(int32_t key, ZOFRABufferHandle handle, int32_t frames) {
        CAudioBufferRing* ring = ringFor(key);
        if (ring == nullptr || !ring->append(handle, frames)) return refuse(key, ring);
        m_context->addBufferRef(handle);
        return true;
    }
    // No ring, or a first ring with nothing unread (the rings are filled and read in step).
    bool isDrained() const { return m_firstRing == nullptr || m_firstRing->isEmpty(); }
    // Whether no ring holds an unread entry.
    bool isEmpty() const;
    // Gives an empty queue the rings that adding the channels in order to a new queue makes (a
    // repeated key adds nothing): a ring it has for a key stays that key's (its fields written
    // where they differ), the others are taken up for the new keys or go back to the pool, and
    // the pool gives what is missing. kRefused, with nothing changed, where a key is one addRing
    // refuses; kRingsKept where the rings were those of the channels already (nothing but the
    // rate, set apart, changes); otherwise kRingsSetUp.
    static constexpr int32_t kRefused = 0, kRingsSetUp = 1, kRingsKept = 2;
    int32_t restartWith(const CAudioChannelInfo* channels, int32_t count);
    // Whether the queue is empty and holds the rings of the channels in their order, one each: what
    // restartWith answers kRingsKept for, in one walk of the rings (a producer that takes a new
    // rate publishes the channels it had, on every link).
    bool emptyWithRingsOf(const CAudioChannelInfo* channels, int32_t count) const {
        const CAudioBufferRing* r = m_firstRing;
        for (int32_t i = 0; i < count; i++, r = r->next) {
            if (r == nullptr || !r->isEmpty()) return false;
            const CAudioBufferEntry& e = r->entries[0];
            if (e.key != channels[i].key || e.tag != channels[i].tag || e.latency != channels[i].latency)
                return false;
        }
        return r == nullptr;
    }
    // Releases every unread entry of every ring.
    void drop();
    // Frames queued on a key, over all unread entries.
    int32_t queuedFrames(int32_t key) const;

    CAudioBufferRing* firstRing() const { return m_firstRing; }
    int32_t ringCount() const { return m_ringCount; }
    double sampleRate() const { return m_sampleRate; }
    // The rate of the blocks to come, for a queue that holds none (its reader takes the rate up
    // when it reads the queue from its start).
    void setSampleRate(double sampleRate) { m_sampleRate = sampleRate; }

private:
    friend class CAudioRecordPool;
    // Extends the key table to the key (a key below 32); whether the key has a ring already.
    bool keyHasRing(int32_t key);
    // Appends a ring to the list as the key's ring.
    void linkRing(CAudioBufferRing* ring, int32_t key);
    // The log line of a refused push; false.
    static bool refuse(int32_t key, const CAudioBufferRing* ring);
    // The record pool its rings come from and go back to.
    CAudioRecordPool* pool();

    CZOFRAContext* m_context;
    double m_sampleRate;
    CAudioBufferRing* m_firstRing = nullptr;
    CAudioBufferRing* m_lastRing = nullptr;
    int32_t m_ringCount = 0;
    // A ring per channel key below m_keyCount (or null), in the record itself. The count comes
    // first: a push reads it with the table's first cells (the keys of port 0), in one cache line
    // with the context, instead of in a line of its own behind the table.
    int32_t m_keyCount = 0;
    CAudioBufferRing* m_keyTable[kAudioMaxChannels] = {};
    CAudioBufferQueue* m_nextFree = nullptr; // in the record pool
    CAudioRecordPool* m_pool = nullptr;      // the pool that handed it out (it takes rings there)
};

// One channel slot of an input link: the bypass line that delays the channel.
struct CAudioLinkSlot : CBlockAllocated {
    CAudioBufferEntry** cell = nullptr; // the link's head-table cell of the channel
    CAudioBypassLine* line = nullptr;
    ~CAudioLinkSlot();
};

// An input link record, kept by the destination in the port record of the destination port.
// Its address is the identity the source keeps.
class CAudioPortLink : public CBlockAllocated {
public:
    CAudioPortLink(CZOFRAContext* context, int32_t sourcePort, double timeDifference, int32_t* changeCounter);
    ~CAudioPortLink();
    CAudioPortLink(const CAudioPortLink&) = delete;
    CAudioPortLink& operator=(const CAudioPortLink&) = delete;

    // The queue the producer writes next: trailing drained queues are deleted; a new queue goes
    // behind the last one that still holds data, or becomes the first (read offset 1, sign -1).
    CAudioBufferQueue* pushQueue(double sampleRate);
    // The same with the producer's channels added to the new queue. When the link's only queue
    // holds nothing, it is the new queue again, with these channels at the new rate: the link
    // reads it from its start as it would a new one, and the queue and its rings are set up in
    // place instead of going back to the pool to be taken again (a switch of programs publishes
    // the outputs of dozens of processes, most of whose channels stay as they were or only change
    // their rate or their group).
    CAudioBufferQueue* pushQueueWith(double sampleRate, const CAudioChannelInfo* channels, int32_t count);
    // Reads the current queue: brings the head table up to date and returns the availability
    // ((head frames - read offset) XOR sign mask). The table is made anew from the ring list only
    // when it was made for another queue or for fewer rings (a ring added since); otherwise
    // advance() has kept its cells on the heads.
    int32_t read() {
        int32_t headFrames = 0;
        if (m_queues.isEmpty()) {
            m_headCount = 0;
            m_headsOf = nullptr;
        } else {
            CAudioBufferQueue* q = m_queues[0];
            if (q != m_headsOf || q->ringCount() != m_headCount) makeHeads(q);
            if (m_headCount > 0 && !q->firstRing()->isEmpty()) headFrames = m_heads[0]->frames;
        }
        return (headFrames - m_readOffset) ^ m_signMask;
    }
    // Makes the next read() walk the ring list (a ring's head moved other than by advance()).
    void forgetHeads() { m_headsOf = nullptr; }
    CAudioBufferQueue* firstQueue() const { return m_queues.isEmpty() ? nullptr : m_queues[0]; }
    // Frames queued on a key over every queue of the link.
    int32_t queuedFrames(int32_t key) const;
    // Drops every queue but one and empties it (reset).
    void resetQueues();
    // Advances by n frames; returns true when the link is used up, sets `switched` when it moved
    // to its next queue. The steady case (every head entry read to its end) is inline, in every
    // caller.
    __attribute__((always_inline)) bool advance(int32_t frames, bool& switched) {
        switched = false;
        if (m_queues.isEmpty()) return true;
        CAudioBufferRing* first = m_queues[0]->firstRing();
        if (first == nullptr) return true;
        if (!first->isEmpty()) {
            if (first->headEntry()->frames > frames) {
                skipFrames(first, frames);
                return false;
            }
            // The head table's cells move with the heads (a queue holds at most 32 rings; the
            // mask keeps the index inside the table regardless).
            int32_t c = 0;
            for (CAudioBufferRing* r = first; r; r = r->next, c++) {
                if (r->isEmpty()) continue;
                CAudioBufferEntry* e = r->headEntry();
                if (e->handle != ZOFRA_NO_BUFFER) m_context->releaseBuffer(e->handle);
                e->handle = ZOFRA_NO_BUFFER;
                e->frames = 0;
                r->advanceHead();
                m_heads[c & (kAudioMaxChannels - 1)] = r->headEntry();
            }
            if (!first->isEmpty() || m_queues.count() == 1) {
                m_readOffset = 0;
                m_signMask = 0;
                return first->isEmpty();
            }
        } else if (m_queues.count() == 1) {
            return true;
        }
        dropFirstQueue();
        switched = true;
        return false;
    }

    // advance's rarer steps: part of every head entry read; the first queue used up with
    // another behind it (the link reads that one next, from its start).
    void skipFrames(CAudioBufferRing* first, int32_t frames);
    void dropFirstQueue();
    // The state of a new link, for a link taken from the record pool.
    void restart(int32_t sourcePort, double timeDifference, int32_t* changeCounter);

    // What every block reads and writes first (the head table's first cells follow them).
    uint8_t m_active = 1;
    // Whether the link's queue and rings are those its destination's last full link update read
    // (set there): a queue the producer set up in place with the rings it had (a new rate, the
    // same channels) keeps it; any other change of queue or ring clears it.
    uint8_t m_layoutSeen = 0;
    int32_t m_readOffset = 1;
    int32_t m_signMask = -1;
    int32_t m_headCount = 0;
    int32_t m_frames = 0;
    // The queue the head table was made for (null: none; the next read() makes it).
    const CAudioBufferQueue* m_headsOf = nullptr;
    CZOFRAContext* m_context;
    CArray<CAudioBufferQueue*, 4, true> m_queues;
    CAudioBufferEntry* m_heads[kAudioMaxChannels] = {};
    double m_timeDifference;
    ZOFRABufferHandle* m_leadIn = nullptr; // 32 cells by channel key, -1 none; null when none
    int32_t m_sourcePort;
    CAudioBufferQueue* m_writeQueue = nullptr;
    int32_t m_channels = 0;
    double m_sampleRate = 44100.0;
    int32_t* m_changeCounter;
    // The bypass-line slots by channel: a table of kAudioChannelsPerPort cells, made with the
    // link's first slot and dropped with its last (few links delay a channel; the table in every
    // link took 128 bytes of some 100 links an instance).
    CAudioLinkSlot** m_slots = nullptr;
    uint32_t m_slotMask = 0; // a bit for each channel that has a slot above
    CAudioLinkSlot* slot(int32_t channel) const { return m_slots ? m_slots[channel] : nullptr; }
    // The cell of the channel's slot, the table made where there is none (from the block
    // allocator, as the slots are: on the audio thread from its pools and reserve).
    CAudioLinkSlot*& slotCell(int32_t channel);
    // Deletes every slot and the table.
    void dropSlots();

private:
    friend class CAudioRecordPool;
    // The head table from the queue's ring list.
    void makeHeads(const CAudioBufferQueue* queue);
    // Gives a queue to the record pool.
    void dropQueue(CAudioBufferQueue* queue);
    // The record pool its queues come from and go back to.
    CAudioRecordPool* pool();
    CAudioPortLink* m_nextFree = nullptr; // in the record pool
    CAudioRecordPool* m_pool = nullptr;   // the pool that handed it out (its queues come from there)
};

// An input channel of a port after summing.
struct CAudioPortChannel : CAudioChannelData {
    int32_t sources;
};

// Forwarding from a port to another process's port.
struct CAudioPeerEntry {
    CAudioProcessBase* peer;
    int32_t peerPort;
    CAudioPortLink* link;
    CAudioBufferQueue* queue;
};

// One numbered input port of a process.
class CAudioPortRecord : public CBlockAllocated {
public:
    explicit CAudioPortRecord(int32_t port);
    ~CAudioPortRecord();
    CAudioPortRecord(const CAudioPortRecord&) = delete;
    CAudioPortRecord& operator=(const CAudioPortRecord&) = delete;

    CAudioPortLink* findLink(const CAudioPortLink* identity) const;
    // Marks the link with that identity inactive (the destination deletes it once drained).
    void deactivate(const CAudioPortLink* identity);

    // What every block reads first, then the tables (the channel records last).
    int32_t m_port;
    uint8_t m_connected = 0;
    int32_t m_channelCount = 0;
    int32_t m_changeCounter = 0;
    CArray<CAudioPeerEntry, 4> m_peers;
    // Owned: the record pool takes them back when they go. The room for links that come while
    // older ones still drain (15) is inside the record.
    CArray<CAudioPortLink*, 15, true> m_links;
    // The channel table: one record for each channel number its links carry from their source
    // ports (a key's low bits), so at most kAudioChannelsPerPort, the size of the table. The link
    // update fills it on the audio thread and other tables point into it (the workers' inputs, the
    // fast path's pairs): it never grows, and needs no room for the 32 keys a queue can carry.
    CAudioChannelData* m_slots[kAudioChannelsPerPort] = {};
    CArray<CAudioBufferEntry**, 4> m_sources;
    CAudioPortChannel m_channels[kAudioChannelsPerPort];

    // Forgets the channel layout (the next link update makes it anew); links and peers stay.
    void forgetLayout();

private:
    friend class CAudioRecordPool;
    // The state of a new port record, for one taken from the record pool.
    void restart(int32_t port);
    CAudioPortRecord* m_nextFree = nullptr; // in the record pool
};

} // namespace mqd
