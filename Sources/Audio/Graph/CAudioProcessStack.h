// CAudioProcessStack: what buildProcess makes for a definition with "is-stacked". It keeps one
// record per channel group present at its input port 0 (groups 0..7), and per record a serial
// chain of copies of the definition's own process (copy k feeds copy k+1; copy k reads element
// k + "stack-index-shift" of its parameters). The number of copies follows the "stack-param"
// parameter (at least 1; 1 without a parameter). With "is-channel-stack" every channel of a group
// has its own chain. The stack feeds its input blocks by reference into copy 0 of each chain; the
// last copy's processes carry the stack's outgoing links. Copies taken out wait parked and are taken
// back by the same group, copy and channel, so that a change of grouping or count back to one the
// stack has served before only links parked processes.
//
// Two groups with as many channels, copies and items as each other run side by side: item i of
// copy k of one beside the same item of the other (processBeside), so that the stages of two
// mono groups (dual mono, mid and side) or the one-channel stages after the linking of two pairs
// run through their modules' two-channel kernel forms. The groups share nothing, so only the
// order of their calls changes; each makes the calls it makes alone, with the same bits.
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
    // The groups built ahead, as far as the host's inputs fill them: a stereo track split in two
    // (mid and side, left and right), and the four groups the surround programs spread over.
    static constexpr int32_t kGroupsAhead = 4;

    CAudioProcessStack();
    ~CAudioProcessStack() override;

    CError* init() override;
    void reset() override;
    void update() override;
    void process() override;
    // This stack beside one other of its definition (the stack at one place of two groups' copies
    // of a container, count 1): turn by turn, each turn's processes at one place of both run lists
    // side by side. Anything else runs in turn.
    void processBeside(CAudioProcessBase* const* others, int32_t count) override;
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
    int32_t linkAheadFor(const void* param, const CAudioParamChange& change) override;

    // Inspection.
    int32_t recordCount() const { return m_groups.count(); }
    const CAudioStackGroup* record(int32_t i) const { return m_groups[i]; }
    const CArray<CAudioProcessBase*, 8>& processList() const { return m_processList; }
    // The processes in the order they run, and per entry whether it runs beside the next one.
    const CArray<CAudioProcessBase*, 8>& runList() const { return m_runList; }
    const CArray<uint8_t, 8>& runBeside() const { return m_runBeside; }

private:
    struct Feed {
        CAudioBufferQueue* queue;
        CAudioPortRecord* port;
        int32_t slot;
    };

    void rebuild();
    // What rebuild makes anew where the input links kept their channels (a new rate) and no count
    // changed: the items' links take queues at the new rate, and the feeds follow them; the
    // groups, items, copies and run list stand.
    void renewConnections();
    // The queues the stack feeds, per input channel, from the first copy's connections.
    void collectFeeds();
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
    // The run list from the groups: each group's processes in list order, those of two groups that
    // pair (the same channels, copies and items, every item with a process) interleaved, item by
    // item, each of the first beside its match in the second.
    void buildRunList();
    int32_t groupChannels(const CAudioStackGroup* record) const;
    bool groupsPair(const CAudioStackGroup* a, const CAudioStackGroup* b) const;
    // A turn after the input was read: the copies fed, the run list run, the running time and the
    // buffers moved on. Returns whether the input is used up.
    bool runTurn();
    void pushFeeds();
    void runProcesses();

    CAudioParamBinding m_stackValue;
    bool m_hasStackParam = false;
    CArray<CAudioStackGroup*, 4, true> m_groups;
    CArray<CAudioStackGroup*, 4, true> m_spareGroups;
    CArray<CAudioStackItem*, 4, true> m_spareItems;
    int32_t m_groupMap[kMaxGroups];
    CArray<CAudioProcessBase*, 8> m_processList;
    CArray<CAudioProcessBase*, 8> m_runList;
    CArray<uint8_t, 8> m_runBeside;
    CArray<Feed, 8> m_feeds;
    CArray<int32_t, 8> m_channelScratch;
};

} // namespace mqd
