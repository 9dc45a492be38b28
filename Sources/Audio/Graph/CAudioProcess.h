// CAudioProcess: the container process of a CAudioProcessDef. It keeps one entry per child
// definition, realises the links of the automatic chain and of its link definitions except where
// bypass states hold, has a child's process take part while the child takes part in a current link
// and parks it when it no longer does, and runs the linked children in an order in which every
// child comes after its sources. The wiring is rebuilt only between turns of its process loop,
// after a due change of a bypass-state parameter. Every child is built once, when it first takes
// part; a child that no longer does waits parked and is taken back when it takes part again.
#pragma once

#include <cstdint>

#include "Core/CBlockAllocator.h"

#include "Audio/Graph/CAudioProcessBase.h"
#include "Core/CArray.h"
#include "Core/CSortedMap.h"

namespace mqd {

class CAudioProcessBypassStateDef;
class CAudioProcessDef;
class CAudioProcessLinkDef;
struct CAudioProcessEntry;
struct CAudioBypassState;

struct CAudioChildLink {
    CAudioProcessEntry* source; // null: the container's input
    int32_t sourcePort;
    int32_t destinationPort;
    int32_t count;
    int32_t previousCount;
};

struct CAudioProcessEntry : CBlockAllocated {
    CString name;
    bool isNode = false;
    bool failed = false; // its build failed: left out of links and sequence
    CAudioProcessDefBase* definition = nullptr;
    CAudioProcessBase* process = nullptr;
    CAudioBypassState* bypassState = nullptr; // the state that cuts it out, if its definition names one
    CArray<CAudioChildLink, 2> links;
    int32_t sequenceIndex = 0;
    int32_t participation = 0; // current links it takes part in; its process exists while above 0
    bool placed = false;
    // Whether its chain of first input links reaches the container's input (sequence()).
    enum Reach : uint8_t { kUnknown, kWalking, kReaches, kCut };
    Reach reach = kUnknown;
};

// A link definition of the container with its ends and bypass states found once, when the
// container is set up, so that rewiring compares no names and searches no map: a null end is the
// container's input or output ("*"); its states are [firstState, firstState + stateCount) of the
// container's list of link states.
struct CAudioResolvedLink {
    CAudioProcessLinkDef* definition;
    CAudioProcessEntry* source;
    CAudioProcessEntry* destination;
    int32_t firstState;
    int32_t stateCount;
    // Whether the link counts in the current evaluation (its states let it through and both of
    // its ends are available); set by the first pass of evaluateLinks for the second.
    uint8_t open = 0;
};

struct CAudioBypassState : CBlockAllocated {
    int32_t group = 0;
    CAudioProcessBypassStateDef* definition = nullptr;
    CAudioParamBinding first;
    CAudioParamBinding second;
    bool hasSecond = false;
    // What holds() answered when the container last put its children in order (-1: never): a
    // change that leaves the answer as it was changes neither the order nor the links.
    int8_t sequencedHolds = -1;
    // Whether its answer can change which children read the container's input: it bypasses a
    // child, or it holds a link from the input or one through a node (which passes the input on).
    bool touchesInput = false;

    bool holds(int32_t band) const;
    // Writes a due change into the binding of "param" (or of "and-param") when its group is the
    // state's; returns whether it did.
    bool applyChange(const CAudioParamChange& change, bool toSecond);
};

class CAudioProcess : public CAudioProcessBase {
public:
    bool runsFromPlan() const override;
    CAudioProcess();
    ~CAudioProcess() override;

    CError* init() override;
    void reset() override;
    void update() override;
    void process() override;
    // This container and one other copy of its definition (the copy of another channel group in a
    // stack, count 1) turn by turn, each turn's children at one place of the two sequences side by
    // side (processBeside with the other's child), so that terminals of one channel each in both
    // run as one group of their module (its two-channel kernel forms). Copies share nothing: only
    // the order between their calls changes, and each child makes the calls it makes alone.
    // Anything else runs in turn.
    void processBeside(CAudioProcessBase* const* others, int32_t count) override;
    void disconnectLinks() override;
    void parkState() override;
    void unparkState(double time) override;
    void prepareAhead(int32_t channels) override;
    int32_t buildAheadFor(const void* param) override;
    int32_t linkAheadFor(const void* param, const CAudioParamChange& change) override;

    void sequence();
    // Whether every change waiting for the container leaves the children that read its input as
    // they are (each is one of a bypass state that does not touch the input), so that the inputs
    // they do not read need not be read in the block that takes the changes either.
    bool waitingChangesKeepInputReaders() const;
    // Orders the placed processes (m_placedOrder) into m_sequence, moving processes up beside an
    // earlier one of their pair key where they may run there (m_besideNext).
    void pairPlacedProcesses();

    // The child entry of the name (a lookup by name: the container's set-up and inspection only).
    CAudioProcessEntry* entry(const CString& name) const;
    // The child entries in the order of their definitions (prototypes have none).
    const CArray<CAudioProcessEntry*, 4>& entries() const { return m_order; }
    // Whether a link definition of any state joins the container's input to its output.
    bool hasInputToOutputLink() const { return m_inputToOutput; }
    const CArray<CAudioProcessBase*, 4>& sequenceList() const { return m_sequence; }
    // How many times the children were put in order (inspection).
    uint32_t sequenceRuns() const { return m_sequenceRuns; }
    const CArray<CAudioChildLink, 2>& outputLinks() const { return m_outputLinks; }
    bool resequencePending() const { return m_resequence; }
    // How many child entries have been looked up by name on a thread that processes audio (in this
    // process): a link's ends are found when its container is set up, never when it is rewired.
    static uint64_t audioThreadNameLookups();

private:
    using LinkList = CArray<CAudioChildLink, 2>;

    // A turn after the input was read: the order made again where it is due, the running time
    // and the buffers moved on (startTurn, which returns whether the input is used up), then the
    // sequence.
    bool startTurn();
    void runSequence();
    // The sequence of both containers side by side: child i of this one beside child i of the
    // other, or, where children run beside the ones after them already (m_besideNext), each
    // container's group of them in turn.
    void runSequenceBeside(CAudioProcess* other);
    // Whether the other container's sequence has a child of this one's definition at every place,
    // with the same groups side by side (kept until either sequence is made again).
    bool sequenceMatches(const CAudioProcess* other);

    void evaluateLinks();
    void relinkChildren(CAudioProcessEntry* destination, LinkList& links);
    void addBypassState(CAudioProcessBypassStateDef* definition);
    // Finds the ends and the bypass states of the link definitions that are always in force (those
    // of no state), and each child's bypass state; a link naming no child of the container is left
    // out, as it never links anything. Runs once the states are made.
    void resolveLinks(CAudioProcessDef* definition);
    CAudioBypassState* stateOf(int32_t id) const;
    // The entry as an end of a link: null when its build failed or a bypass state holds it.
    bool isAvailable(const CAudioProcessEntry* entry) const;
    bool isChildBypassed(const CAudioProcessEntry* entry) const;
    bool isLinkBypassed(const CAudioResolvedLink& link) const;
    static void countLink(LinkList& list, CAudioProcessEntry* source, int32_t sourcePort,
                          int32_t destinationPort);
    void addNodeSources(CAudioProcessEntry* node, CAudioProcessEntry* destination, int32_t destinationPort,
                        int32_t depth);
    // Whether the child's chain of first port-0 links reaches the container's input. Each answer
    // is kept in the entries of the chain until the next resetReach(), so that asking it for every
    // child walks each chain once.
    bool isConnectedToInput(CAudioProcessEntry* child);
    void resetReach();
    LinkList& listOf(CAudioProcessEntry* destination) {
        return destination ? destination->links : m_outputLinks;
    }
    // Participation (null: the container's output): up returns true when the entry entered.
    int32_t& participationOf(CAudioProcessEntry* entry) {
        return entry ? entry->participation : m_outputParticipation;
    }
    bool participate(CAudioProcessEntry* entry);
    void leave(CAudioProcessEntry* entry);
    // Gives the entry its process: the parked one taken back, else a new one built.
    void buildChild(CAudioProcessEntry* entry);
    // Builds the entry's process; false (the entry marked failed) when the build fails.
    bool makeChild(CAudioProcessEntry* entry);

    LinkList m_outputLinks;
    // The entries in the order of their names (the order they are re-wired in).
    CArray<CAudioProcessEntry*, 8> m_byName;
    CArray<CAudioResolvedLink, 8> m_links;
    CArray<CAudioBypassState*, 8> m_linkStates;
    CArray<CAudioProcessEntry*, 4> m_order;
    CArray<CAudioBypassState*, 4, true> m_states;
    CSortedMap<int32_t, CAudioBypassState*> m_statesById;
    int32_t m_outputParticipation = 0;
    bool m_inputToOutput = false;
    bool m_resequence = false;
    uint32_t m_sequenceRuns = 0;
    CArray<CAudioProcessBase*, 4> m_sequence;
    // Per entry of m_sequence: how many of the entries after it run beside it (processBeside).
    CArray<uint8_t, 4> m_besideNext;
    // The last answer of sequenceMatches: the container asked about, both sequences' runs then.
    const CAudioProcess* m_matchedPeer = nullptr;
    uint32_t m_matchedRuns = 0, m_matchedPeerRuns = 0;
    uint8_t m_matches = 0;
    // Scratch lists of the rewiring, kept so that rewiring after the first time makes nothing.
    CArray<CAudioProcessEntry*, 8> m_chain;
    CArray<CAudioProcessEntry*, 8> m_candidates;
    CArray<CAudioProcessEntry*, 8> m_placedOrder;
};

} // namespace mqd
