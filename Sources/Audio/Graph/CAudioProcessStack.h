// CAudioProcessStack: what buildProcess makes for a definition with "is-stacked". It keeps one
// record per channel group present at its input port 0 (groups 0..7), and per record a serial
// chain of copies of the definition's own process (copy k feeds copy k+1; copy k reads element
// k + "stack-index-shift" of its parameters). The number of copies follows the "stack-param"
// parameter (at least 1; 1 without a parameter). With "is-channel-stack" every channel of a group
// has its own chain. The stack feeds its input blocks by reference into copy 0 of each chain; the
// last copy's processes carry the stack's outgoing links. Copies taken out wait parked and are taken
// back by the same group, copy and channel, so that a change of grouping or count back to one the
// stack has served before only links parked processes.
#pragma once

#include <cstdint>

#include "Core/CBlockAllocator.h"

#include "Audio/Graph/CAudioProcessBase.h"
#include "Core/CArray.h"

namespace mqd {

struct CAudioStackItem : CBlockAllocated {
    // Copy 0 only: per stack input port, the input link of the item's process that the stack
    // feeds and the queue it writes for the current layout.
    struct Connection {
        int32_t port;
        CAudioPortLink* link;
        CAudioBufferQueue* queue;
    };
    CAudioProcessBase* process = nullptr;
    CArray<Connection, 4> connections;
    int32_t channel = -1; // the channel it serves with "is-channel-stack"; -1: every channel
    int32_t group = 0;
    int32_t copy = 0;
    ~CAudioStackItem();
};

struct CAudioStackGroup : CBlockAllocated {
    int32_t group = 0;
    // The channel each item serves (-1: all channels of the group), in item order.
    CArray<int32_t, 8> itemChannels;
    // copies[k][i]: item i of copy k.
    CArray<CArray<CAudioStackItem*, 4>*, 4, true> copies;
    // Lists of copies out of use, kept for the next ones.
    CArray<CArray<CAudioStackItem*, 4>*, 4, true> spareCopies;
    ~CAudioStackGroup();
};

class CAudioProcessStack : public CAudioProcessBase {
public:
    bool runsFromPlan() const override;
    static constexpr int32_t kMaxGroups = 8;
    // The groups built ahead: a stereo track split in two (mid and side, left and right).
    static constexpr int32_t kGroupsAhead = 2;

    CAudioProcessStack();
    ~CAudioProcessStack() override;

    CError* init() override;
    void reset() override;
    void update() override;
    void process() override;
    void disconnectLinks() override;
    void parkState() override;
    void unparkState(double time) override;
    // Builds and parks the chains of the groups a change of grouping would most likely bring: a
    // stack that serves every group those below kGroupsAhead and the host's input count, a stack
    // inside one group's chain that group's. So the first switch to such a grouping while audio
    // runs takes them back instead of building them.
    void prepareAhead(int32_t channels) override;
    // Passed on to the processes of the chains in use.
    int32_t buildAheadFor(const void* param) override;

    // Inspection.
    int32_t recordCount() const { return m_groups.count(); }
    const CAudioStackGroup* record(int32_t i) const { return m_groups[i]; }
    const CArray<CAudioProcessBase*, 8>& processList() const { return m_processList; }

private:
    struct Feed {
        CAudioBufferQueue* queue;
        CAudioPortRecord* port;
        int32_t slot;
    };

    void rebuild();
    int32_t targetCopies(int32_t group) const;
    // The item of that group, copy and channel: the parked one taken back, else a new one.
    CAudioStackItem* buildItem(CAudioStackGroup* record, int32_t copy, int32_t channel);
    int32_t findSpareItem(int32_t group, int32_t copy, int32_t channel) const;
    // A new item of that group, copy and channel, its process built from the definition.
    CAudioStackItem* makeItem(int32_t group, int32_t copy, int32_t channel);
    // Builds the spare chain of a group absent from the input, for a group of `channels` channels.
    void prepareGroup(int32_t group, int32_t channels);
    // Takes an item out (its links to the next copy and the stack's forward are gone) and parks it.
    void parkItem(CAudioStackItem* item);
    // Takes the items of copies [from, count) of item column i out, first copy first.
    void parkColumn(CAudioStackGroup* record, int32_t i, int32_t from);
    CArray<CAudioStackItem*, 4>* takeCopyList(CAudioStackGroup* record);
    void syncItems(CAudioStackGroup* record, const CArray<int32_t, 8>& channels);
    void resizeCopies(CAudioStackGroup* record, int32_t n);
    void syncConnections(CAudioStackGroup* record);
    bool itemTakes(const CAudioStackItem* item, int32_t channel) const;

    CAudioParamBinding m_stackValue;
    bool m_hasStackParam = false;
    CArray<CAudioStackGroup*, 4, true> m_groups;
    CArray<CAudioStackGroup*, 4, true> m_spareGroups;
    CArray<CAudioStackItem*, 4, true> m_spareItems;
    int32_t m_groupMap[kMaxGroups];
    CArray<CAudioProcessBase*, 8> m_processList;
    CArray<Feed, 8> m_feeds;
    CArray<int32_t, 8> m_channelScratch;
};

} // namespace mqd
