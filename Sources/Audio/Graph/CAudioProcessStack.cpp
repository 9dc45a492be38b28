/*
 * Turns the channels at the stack's input ports into per-group chains of processes, feeds them and
 * runs them block by block. update() picks between a full rebuild and a renewal of connections;
 * both end by collecting the feeds that each turn then pushes from. A turn goes in a fixed order:
 * feeds are pushed, the run list is run, the time moves on and the input buffers advance. The run
 * list, process list and feeds are plain pointers into the items of the groups, so they must be
 * made again whenever items or queues change. Items taken out of a chain go to a spare list, from
 * which later rebuilds draw before they build anything new.
 */
#include "Audio/Graph/CAudioProcessStack.h"

#include <algorithm>
#include <typeinfo>

#include "Audio/Graph/CAudioProcessDefBase.h"
#include "Audio/Graph/CAudioRecordPool.h"
#include "Audio/Params/CAudioParam.h"
#include "Audio/Params/CAudioQueuedParamChange.h"
#include "Core/CBlockAllocator.h"
#include "Core/CError.h"
#include "Core/CString.h"

namespace mqd {

// The item owns its process, so an item may sit in a group's copies or in the spare list, but not
// in both at once.
CAudioStackItem::~CAudioStackItem() {
    delete process;
}

// Only the lists in use hold items. Those in spareCopies were cleared before they were put there,
// because their items had moved to the stack's spare list.
CAudioStackGroup::~CAudioStackGroup() {
    for (CArray<CAudioStackItem*, 4>* copy : copies)
        for (CAudioStackItem* item : *copy)
            delete item;
}

CAudioProcessStack::CAudioProcessStack() {
    m_direct = 0;
    // -1 marks a group without a record; other values are indexes into m_groups, not group
    // numbers.
    for (int32_t& g : m_groupMap)
        g = -1;
}

CAudioProcessStack::~CAudioProcessStack() {
    // The feeds and the run and process lists only point at what the items hold, so they are
    // emptied before the groups and spare items are let go.
    m_feeds.clear();
    m_runList.clear();
    m_runBeside.clear();
    m_processList.clear();
    m_groups.clear();
    m_spareGroups.clear();
    m_spareItems.clear();
}

CError* CAudioProcessStack::init() {
    if (m_definition && !m_definition->m_stackParam.isEmpty()) {
        const CString name =
            CAudioProcessDefBase::qualifyParamName(m_definition->m_stackParam, m_name ? *m_name : CString());
        // A stack that serves every group listens to every group's count.
        bindNamedParam(name, &m_stackValue, false, !m_hasGroup);
        m_hasStackParam = true;
    }
    m_processList.clear();
    m_runList.clear();
    m_runBeside.clear();
    m_feeds.clear();
    return nullptr;
}

void CAudioProcessStack::update() {
    bool countChanged = false;
    consumeDueChanges([this, &countChanged](CAudioQueuedParamChange* c) {
        // Changes of other parameters are consumed here without effect on the stack; only the
        // bound count parameter is stored.
        if (!m_hasStackParam || c->m_param != m_stackValue.param) return;
        m_stackValue.storage.applyChange(c->m_change);
        countChanged = true;
    });
    // A changed count needs a rebuild even when the links kept their layout. The flag is set by
    // any change of the parameter, so one that rounds to the same count still comes through here;
    // resizeCopies then returns at once and the chains stay as they are.
    if (countChanged || (m_routingChanged && !m_linksKeptLayout))
        rebuild();
    else if (m_routingChanged)
        renewConnections();
}

// syncConnections gives each connection a new queue, so the feeds, which hold queue pointers, have
// to be collected after it and not before.
void CAudioProcessStack::renewConnections() {
    for (CAudioStackGroup* record : m_groups)
        syncConnections(record);
    collectFeeds();
}

// The value is rounded and then held to at least 1: 2.6 gives 3 copies, 0 or -2 gives 1. With
// m_isGroup0 set, every group reads group 0's value, so all chains get the same length.
int32_t CAudioProcessStack::targetCopies(int32_t group) const {
    if (!m_hasStackParam) return 1;
    const bool group0 = m_definition && m_definition->m_isGroup0;
    const double v = readValue(&m_stackValue, group0 ? 0 : group, 0, 1.0);
    // A chain always has at least one copy.
    return std::max(1, int32_t(roundNearest(v)));
}

// All three values must match, since the process was built for its group and copy. In a stack that
// does not split by channel the channel is -1, which is compared like any other value. Returns an
// index that holds only until the spare list changes, or -1.
int32_t CAudioProcessStack::findSpareItem(int32_t group, int32_t copy, int32_t channel) const {
    for (int32_t i = 0; i < m_spareItems.count(); i++) {
        const CAudioStackItem* item = m_spareItems[i];
        if (item->group == group && item->copy == copy && item->channel == channel) return i;
    }
    return -1;
}

CAudioStackItem* CAudioProcessStack::buildItem(CAudioStackGroup* record, int32_t copy, int32_t channel) {
    const int32_t spare = findSpareItem(record->group, copy, channel);
    if (spare >= 0) {
        // Detaching moves the item from the spare list to the caller, which must put it into a
        // copy list. The process wakes at the stack's current running time, as time has gone on
        // while it was parked.
        CAudioStackItem* item = m_spareItems.detachAt(spare);
        if (item->process) item->process->unpark(m_runningTime);
        return item;
    }
    return makeItem(record->group, copy, channel);
}

// The item can come back with a null process, either without a definition or when the build fails.
// It still takes its place in the copy lists so that their indexes line up, which is why the code
// that links, parks or runs items tests the process first.
CAudioStackItem* CAudioProcessStack::makeItem(int32_t group, int32_t copy, int32_t channel) {
    auto* item = new CAudioStackItem();
    item->channel = channel;
    item->group = group;
    item->copy = copy;
    if (m_definition) {
        CError* e = m_definition->buildProcess(item->process, m_name, m_graph, m_runningTime, group, copy,
                                               true, true, false);
        // The error ends here: it is logged and deleted, and the caller learns of it only through
        // the null process.
        if (e) CError::logAndDelete(e);
    }
    return item;
}

void CAudioProcessStack::prepareAhead(int32_t hint) {
    // A stack whose chains split by channel cannot know the channels of a group it has not seen.
    if (m_definition == nullptr || m_definition->m_isChannelStack) return;
    if (m_hasGroup) {
        // Inside one group's chain, before channels of it arrive: the group's own items.
        if (m_groups.isEmpty() && m_groupIndex >= 0 && m_groupIndex < kMaxGroups)
            prepareGroup(m_groupIndex, std::max(1, hint));
        return;
    }
    const int32_t channels = m_graph ? m_graph->hostInputs : 0;
    const int32_t groups = std::min(channels, kGroupsAhead);
    // A host with no input or one input leaves here, which also keeps the division below from
    // dividing by zero. With 2 inputs there are 2 groups of 1 channel, with 6 there are 4 groups
    // of 1, with 8 or 12 there are 4 groups of 2.
    if (groups <= 1) return;
    // The host's channels spread over that many groups, a pair at most in each.
    const int32_t perGroup = std::clamp(channels / groups, 1, 2);
    CAudioRecordPool* pool = m_context ? CAudioRecordPool::of(m_context) : nullptr;
    for (int32_t g = 0; g < groups; g++) {
        if (m_groupMap[g] >= 0) continue;
        // The count is taken before and after the chain is made, so the difference is what this
        // chain added. If all its items were already spare, nothing is built, the difference is 0
        // and no rings are reserved a second time.
        const int32_t linksBefore = pool ? pool->linksInUse() : 0;
        prepareGroup(g, perGroup);
        if (pool == nullptr) continue;
        // The rings the new chain's links will carry once the group gets its channels (a ring a
        // channel on each link: those made within the chain now, and those that link it to the
        // stack's input ports and to the stack's destinations then), made now with the chain: the
        // switch that first spreads the channels over the group takes them from the pool instead
        // of making them. The keys are a guess (the group's share of the host's channels in
        // order); the pool hands a ring of another key where the key's own are gone.
        const int32_t links = pool->linksInUse() - linksBefore;
        // Rings per channel. For example, 3 links made within the chain, 1 input port and 2
        // outgoing links give 6. The channel keys run on from group to group: with perGroup 2,
        // group 1 gets keys 2 and 3.
        const int32_t rings = links > 0 ? links + m_ports.count() + m_outLinks.count() : 0;
        for (int32_t c = 0; c < perGroup && rings > 0; c++)
            pool->reserveRings(g * perGroup + c, g, rings);
    }
}

// Returns the sum over the chains in use. Their processes stay in m_processList while the stack
// itself is parked, hence the test; spare items are not in the list at all.
int32_t CAudioProcessStack::buildAheadFor(const void* param) {
    int32_t built = 0;
    for (CAudioProcessBase* p : m_processList)
        if (!p->isParked()) built += p->buildAheadFor(param);
    return built;
}

int32_t CAudioProcessStack::linkAheadFor(const void* param, const CAudioParamChange& change) {
    int32_t linked = 0;
    for (CAudioProcessBase* p : m_processList)
        if (!p->isParked()) linked += p->linkAheadFor(param, change);
    return linked;
}

// The items are made for channel -1, which fits because prepareAhead turns away stacks that split
// by channel. They are not linked to each other here; syncItems or resizeCopies links them when
// they are taken into a chain.
void CAudioProcessStack::prepareGroup(int32_t group, int32_t channels) {
    const int32_t copies = targetCopies(group);
    for (int32_t k = 0; k < copies; k++) {
        // Copies that already wait are left alone, so a repeated call adds only what is lacking.
        if (findSpareItem(group, k, -1) >= 0) continue;
        CAudioStackItem* item = makeItem(group, k, -1);
        if (item->process) {
            item->process->prepareAhead(channels);
            item->process->park();
        }
        // An item without a process is kept as well, so the failed build is not tried again for
        // this group and copy.
        m_spareItems.append(item);
    }
}

// Before this call the caller must have removed the item's link to the next copy or the stack's
// forward. Afterwards it must drop the item from its copy list, as the spare list now holds it.
void CAudioProcessStack::parkItem(CAudioStackItem* item) {
    if (item->process) {
        // The stack stops feeding it once the feeds are made again at the end of the rebuild.
        for (const CAudioStackItem::Connection& c : item->connections)
            item->process->findOrCreatePort(c.port)->deactivate(c.link);
        item->process->park();
    }
    item->connections.clear();
    m_spareItems.append(item);
}

// The copy lists and itemChannels are left as they were; the caller removes the column. With 3
// copies and from 0: copy 0 is unlinked from 1 and parked, copy 1 is unlinked from 2 and parked,
// then copy 2 loses the stack's forward and is parked.
void CAudioProcessStack::parkColumn(CAudioStackGroup* record, int32_t i, int32_t from) {
    const int32_t copies = record->copies.count();
    // From the first copy to the last, each unlinked from the next before it is parked.
    for (int32_t k = from; k < copies; k++) {
        CAudioStackItem* item = (*record->copies[k])[i];
        if (item->process) {
            if (k == copies - 1)
                removeForward(item->process);
            else if (CAudioProcessBase* next = (*record->copies[k + 1])[i]->process)
                item->process->removeLink(next, 0, 0);
        }
        parkItem(item);
    }
}

// A list taken back is empty, because lists are cleared before they go to spareCopies.
CArray<CAudioStackItem*, 4>* CAudioProcessStack::takeCopyList(CAudioStackGroup* record) {
    if (record->spareCopies.isEmpty()) return new CArray<CAudioStackItem*, 4>();
    return record->spareCopies.detachAt(record->spareCopies.count() - 1);
}

bool CAudioProcessStack::itemTakes(const CAudioStackItem* item, int32_t channel) const {
    return item->channel < 0 || item->channel == channel;
}

// Brings the item columns in line with the channels while the number of copies stays. In a channel
// stack, columns [0, 1] and channels [0, 2] park column 1 and add one for 2. Otherwise there is a
// single column, -1, as long as the group has any channel.
void CAudioProcessStack::syncItems(CAudioStackGroup* record, const CArray<int32_t, 8>& channels) {
    CArray<int32_t, 8> wanted;
    if (m_definition && m_definition->m_isChannelStack)
        wanted = channels;
    else if (!channels.isEmpty())
        wanted.append(-1);
    const int32_t copies = record->copies.count();
    // The index moves on only past a kept column; after a removal the next column has slid into
    // its place.
    for (int32_t i = 0; i < record->itemChannels.count();) {
        if (wanted.indexOf(record->itemChannels[i]) >= 0) {
            i++;
            continue;
        }
        parkColumn(record, i, 0);
        // The column leaves every copy and itemChannels at the same index, since copies[k][i] must
        // always be the item for itemChannels[i]. parkColumn comes first because it still reads
        // the items through these lists.
        for (int32_t k = 0; k < copies; k++)
            record->copies[k]->removeAt(i);
        record->itemChannels.removeAt(i);
    }
    for (int32_t ch : wanted) {
        if (record->itemChannels.indexOf(ch) >= 0) continue;
        // New columns go behind the kept ones, so the order can differ from the channels': with
        // [1] kept, channels [0, 1] give [1, 0]. A new group has no copies yet, so only its column
        // is noted here and resizeCopies builds the items.
        record->itemChannels.append(ch);
        CAudioStackItem* previous = nullptr;
        for (int32_t k = 0; k < copies; k++) {
            CAudioStackItem* item = buildItem(record, k, ch);
            record->copies[k]->append(item);
            if (previous && previous->process && item->process)
                previous->process->addLink(item->process, 0, 0);
            if (k == copies - 1 && item->process) addForward(item->process);
            previous = item;
        }
    }
}

// The stack's forward belongs to the last copy alone. It is taken off the old last copy before the
// chain changes length and put on the new last one at the end, whichever way the length goes.
void CAudioProcessStack::resizeCopies(CAudioStackGroup* record, int32_t n) {
    const int32_t old = record->copies.count();
    if (n == old) return;
    if (old > 0)
        for (CAudioStackItem* item : *record->copies[old - 1])
            if (item->process) removeForward(item->process);
    if (n < old) {
        // Cuts the link between the last copy that stays and the first that goes. When n is 0 no
        // copy stays, so there is no such link.
        if (n >= 1)
            for (int32_t i = 0; i < record->itemChannels.count(); i++) {
                CAudioStackItem* from = (*record->copies[n - 1])[i];
                CAudioStackItem* to = (*record->copies[n])[i];
                if (from->process && to->process) from->process->removeLink(to->process, 0, 0);
            }
        // The forward of the last copy went above.
        for (int32_t i = 0; i < record->itemChannels.count(); i++)
            for (int32_t k = n; k < old; k++) {
                CAudioStackItem* item = (*record->copies[k])[i];
                if (k + 1 < old && item->process)
                    if (CAudioProcessBase* next = (*record->copies[k + 1])[i]->process)
                        item->process->removeLink(next, 0, 0);
                parkItem(item);
            }
        // Going from the end keeps the lower indexes valid while lists are detached. The lists are
        // cleared first because their items now belong to the spare list.
        for (int32_t k = old - 1; k >= n; k--) {
            record->copies[k]->clear();
            record->spareCopies.append(record->copies.detachAt(k));
        }
    } else {
        for (int32_t k = old; k < n; k++) {
            CArray<CAudioStackItem*, 4>* copy = takeCopyList(record);
            record->copies.append(copy);
            for (int32_t i = 0; i < record->itemChannels.count(); i++) {
                CAudioStackItem* item = buildItem(record, k, record->itemChannels[i]);
                copy->append(item);
                // Each new copy is linked behind the one before it, which may be an old copy or
                // one made in this loop; copy 0 has none before it and is fed by the stack. Going
                // from 1 to 3 copies links 0 to 1 and then 1 to 2.
                if (k >= 1) {
                    CAudioStackItem* from = (*record->copies[k - 1])[i];
                    if (from->process && item->process) from->process->addLink(item->process, 0, 0);
                }
            }
        }
    }
    if (n >= 1)
        for (CAudioStackItem* item : *record->copies[n - 1])
            if (item->process) addForward(item->process);
}

// Only copy 0 reads the stack's ports; later copies get their input from the copy before. Each
// connection gets a new queue on every call, even when its channels are the same, so collectFeeds
// has to run before the next turn.
void CAudioProcessStack::syncConnections(CAudioStackGroup* record) {
    if (record->copies.isEmpty()) return;
    for (CAudioStackItem* item : *record->copies[0]) {
        if (item->process == nullptr) continue;
        // Drop the connections of ports that are gone.
        for (int32_t i = 0; i < item->connections.count();) {
            CAudioStackItem::Connection& c = item->connections[i];
            if (findPort(c.port) == nullptr) {
                item->process->findOrCreatePort(c.port)->deactivate(c.link);
                item->connections.removeAt(i);
            } else {
                i++;
            }
        }
        for (CAudioPortRecord* port : m_ports) {
            // Counts the port's channels this item serves. At zero an existing connection is
            // dropped, so a port that carries other groups only leaves no link behind.
            int32_t wanted = 0;
            for (int32_t k = 0; k < port->m_channelCount; k++)
                if (port->m_channels[k].tag == record->group && itemTakes(item, port->m_channels[k].key))
                    wanted++;
            int32_t at = -1;
            for (int32_t i = 0; i < item->connections.count(); i++)
                if (item->connections[i].port == port->m_port) at = i;
            if (wanted == 0) {
                if (at >= 0) {
                    item->process->findOrCreatePort(port->m_port)->deactivate(item->connections[at].link);
                    item->connections.removeAt(at);
                }
                continue;
            }
            if (at < 0) {
                item->connections.append(CAudioStackItem::Connection{
                    port->m_port, connectInput(item->process, port->m_port), nullptr});
                at = item->connections.count() - 1;
            }
            // The reference is taken after the append above, which may move the elements.
            CAudioStackItem::Connection& c = item->connections[at];
            CAudioChannelInfo infos[kAudioMaxChannels];
            int32_t count = 0;
            for (int32_t k = 0; k < port->m_channelCount && count < kAudioMaxChannels; k++) {
                const CAudioPortChannel& pc = port->m_channels[k];
                if (pc.tag == record->group && itemTakes(item, pc.key))
                    infos[count++] = CAudioChannelInfo{pc.key, pc.tag, pc.latency};
            }
            c.queue = c.link->pushQueueWith(m_sampleRate, infos, count);
        }
    }
}

void CAudioProcessStack::rebuild() {
    // Only port 0 decides which groups exist. A group that has channels only on other ports gets
    // no record, and collectFeeds passes over its channels.
    bool present[kMaxGroups] = {};
    for (CAudioPortRecord* port : m_ports) {
        if (port->m_port != 0) continue;
        for (int32_t k = 0; k < port->m_channelCount; k++) {
            const int32_t g = port->m_channels[k].tag;
            if (g < 0 || g >= kMaxGroups) {
                writeTraceLineFor(m_name ? *m_name : CString::emptyString, "stack: channel group %d ignored",
                                  g);
                continue;
            }
            present[g] = true;
        }
    }
    for (int32_t i = 0; i < m_groups.count();) {
        CAudioStackGroup* record = m_groups[i];
        if (present[record->group]) {
            i++;
            continue;
        }
        // The columns are parked while the copy lists still hold their items; only then are the
        // lists emptied and kept in the record for its next use.
        for (int32_t column = 0; column < record->itemChannels.count(); column++)
            parkColumn(record, column, 0);
        while (!record->copies.isEmpty()) {
            record->copies.last()->clear();
            record->spareCopies.append(record->copies.detachAt(record->copies.count() - 1));
        }
        record->itemChannels.clear();
        m_spareGroups.append(m_groups.detachAt(i));
    }
    // New groups are appended in rising order behind those that were kept. If group 2 was there
    // and group 0 joins, m_groups holds 2 and then 0, and the map reads 1 for group 0 and 0 for
    // group 2.
    for (int32_t g = 0; g < kMaxGroups; g++) {
        if (!present[g]) continue;
        bool has = false;
        for (CAudioStackGroup* record : m_groups)
            has |= record->group == g;
        if (has) continue;
        CAudioStackGroup* record = m_spareGroups.isEmpty()
                                       ? new CAudioStackGroup()
                                       : m_spareGroups.detachAt(m_spareGroups.count() - 1);
        record->group = g;
        m_groups.append(record);
    }
    // Removals shift the indexes in m_groups, so the whole map is made anew once all records are
    // in place.
    for (int32_t& g : m_groupMap)
        g = -1;
    for (int32_t i = 0; i < m_groups.count(); i++)
        m_groupMap[m_groups[i]->group] = i;

    for (CAudioStackGroup* record : m_groups) {
        // Collects the group's channel keys over all ports, each key once. Sorting makes the order
        // in which new columns are added independent of the order of the ports.
        CArray<int32_t, 8>& channels = m_channelScratch;
        channels.clear();
        for (CAudioPortRecord* port : m_ports)
            for (int32_t k = 0; k < port->m_channelCount; k++)
                if (port->m_channels[k].tag == record->group && channels.indexOf(port->m_channels[k].key) < 0)
                    channels.append(port->m_channels[k].key);
        std::sort(channels.begin(), channels.end());
        // The order matters: syncItems fits the columns at the old copy count, resizeCopies then
        // adds or parks whole copies from those columns, and syncConnections needs copy 0 to be
        // complete.
        syncItems(record, channels);
        resizeCopies(record, record->itemChannels.isEmpty() ? 0 : targetCopies(record->group));
        syncConnections(record);
    }

    m_processList.clear();
    for (CAudioStackGroup* record : m_groups)
        for (CArray<CAudioStackItem*, 4>* copy : record->copies)
            for (CAudioStackItem* item : *copy)
                if (item->process) m_processList.append(item->process);

    buildRunList();
    collectFeeds();
}

// Needs the group map and the connections up to date. There is a feed for each input channel and
// each connection that takes it, and it keeps the slot's index rather than the data, because the
// block in the slot is looked up at every turn.
void CAudioProcessStack::collectFeeds() {
    m_feeds.clear();
    for (CAudioPortRecord* port : m_ports) {
        for (int32_t k = 0; k < port->m_channelCount; k++) {
            const int32_t g = port->m_channels[k].tag;
            if (g < 0 || g >= kMaxGroups || m_groupMap[g] < 0) continue;
            CAudioStackGroup* record = m_groups[m_groupMap[g]];
            if (record->copies.isEmpty()) continue;
            for (CAudioStackItem* item : *record->copies[0]) {
                if (!itemTakes(item, port->m_channels[k].key)) continue;
                for (const CAudioStackItem::Connection& c : item->connections)
                    if (c.port == port->m_port && c.queue) m_feeds.append(Feed{c.queue, port, k});
            }
        }
    }
}

// Counts entries, not distinct keys: a channel that comes in on two ports counts twice.
int32_t CAudioProcessStack::groupChannels(const CAudioStackGroup* record) const {
    int32_t channels = 0;
    for (const CAudioPortRecord* port : m_ports)
        for (int32_t k = 0; k < port->m_channelCount; k++)
            if (port->m_channels[k].tag == record->group) channels++;
    return channels;
}

// Equal counts let both groups be walked with the same indexes. The test for null processes is
// needed because buildRunList adds the entries of paired groups without looking.
bool CAudioProcessStack::groupsPair(const CAudioStackGroup* a, const CAudioStackGroup* b) const {
    if (a->copies.isEmpty() || a->copies.count() != b->copies.count() ||
        a->itemChannels.count() != b->itemChannels.count() || groupChannels(a) != groupChannels(b))
        return false;
    for (int32_t k = 0; k < a->copies.count(); k++)
        for (int32_t i = 0; i < a->itemChannels.count(); i++)
            if ((*a->copies[k])[i]->process == nullptr || (*b->copies[k])[i]->process == nullptr)
                return false;
    return true;
}

void CAudioProcessStack::buildRunList() {
    m_runList.clear();
    m_runBeside.clear();
    const bool beside = m_graph == nullptr || m_graph->copiesBeside;
    // The group each group runs beside (-1: none), the first one of a pair found first.
    int32_t partner[kMaxGroups];
    const int32_t groups = std::min(m_groups.count(), kMaxGroups);
    for (int32_t i = 0; i < groups; i++)
        partner[i] = -1;
    // Each group takes the first later group that fits and is still free: of three groups of equal
    // shape, the first two pair and the third runs alone.
    for (int32_t i = 0; beside && i < groups; i++)
        for (int32_t j = i + 1; partner[i] < 0 && j < groups; j++)
            if (partner[j] < 0 && groupsPair(m_groups[i], m_groups[j])) {
                partner[i] = j;
                partner[j] = i;
            }
    for (int32_t g = 0; g < m_groups.count(); g++) {
        const CAudioStackGroup* record = m_groups[g];
        const int32_t p = g < groups ? partner[g] : -1;
        if (p >= 0 && p < g) continue; // run with its partner
        if (p < 0) {
            for (CArray<CAudioStackItem*, 4>* copy : record->copies)
                for (CAudioStackItem* item : *copy)
                    if (item->process) {
                        m_runList.append(item->process);
                        m_runBeside.append(0);
                    }
            continue;
        }
        const CAudioStackGroup* second = m_groups[p];
        // Two paired groups A and B with two copies of one item give A0, B0, A1, B1 with the flags
        // 1, 0, 1, 0. A flag of 1 is thus always followed by its partner, and copy k of both runs
        // before copy k + 1, which reads its output.
        for (int32_t k = 0; k < record->copies.count(); k++)
            for (int32_t i = 0; i < record->itemChannels.count(); i++) {
                m_runList.append((*record->copies[k])[i]->process);
                m_runBeside.append(1);
                m_runList.append((*second->copies[k])[i]->process);
                m_runBeside.append(0);
            }
    }
}

void CAudioProcessStack::pushFeeds() {
    for (const Feed& f : m_feeds) {
        // A slot without data pushes nothing for this turn.
        const CAudioChannelData* slot = f.port->m_slots[f.slot];
        if (slot) f.queue->push(f.port->m_channels[f.slot].key, slot->handle, m_blockFrames);
    }
}

void CAudioProcessStack::runProcesses() {
    const int32_t count = m_runList.count();
    for (int32_t i = 0; i < count; i++) {
        if (i + 1 < count) prefetchRecord(m_runList[i + 1]);
        // The entry runs together with the one after it, so the index skips that one; otherwise it
        // would run twice in the turn.
        if (m_runBeside[i]) {
            m_runList[i]->processBeside(m_runList.data() + i + 1, 1);
            i++;
        } else {
            m_runList[i]->process();
        }
    }
}

// Feeding comes first because copy 0 reads from these queues in the same turn. The buffers advance
// last, as the feeds hand over the handles of the current block.
bool CAudioProcessStack::runTurn() {
    pushFeeds();
    runProcesses();
    m_runningTime += m_blockFrames / m_sampleRate;
    notePlanTime(m_blockFrames);
    return advanceBuffersInline();
}

void CAudioProcessStack::process() {
    for (;;) {
        if (!getInputFrameCountInline()) return;
        if (runTurn()) return;
    }
}

void CAudioProcessStack::processBeside(CAudioProcessBase* const* others, int32_t count) {
    // Two stacks go in step only if they are different objects of the same definition and exact
    // type; the type test also makes the cast below valid. Anything else goes to the base class.
    if (count != 1 || others[0] == this || others[0]->m_definition != m_definition ||
        typeid(*others[0]) != typeid(*this)) {
        CAudioProcessBase::processBeside(others, count);
        return;
    }
    auto* other = static_cast<CAudioProcessStack*>(others[0]);
    for (;;) {
        // Both inputs are read before either result is tested, so a stack whose read succeeded
        // must still run that turn, even if the other has nothing.
        const bool read = getInputFrameCountInline(), otherRead = other->getInputFrameCountInline();
        if (!read || !otherRead) {
            // One has no input now: the other goes on alone with the turn it has read.
            CAudioProcessStack* alone = read ? this : otherRead ? other : nullptr;
            // If that turn did not use up the input, process() carries on with the rest.
            if (alone && !alone->runTurn()) alone->process();
            return;
        }
        pushFeeds();
        other->pushFeeds();
        // The lists match when they have the same length, flags and definitions, place by place,
        // with no null definition. The check is made at each turn; without a match both lists
        // still run in full, one after the other.
        const int32_t n = m_runList.count();
        bool matches = n == other->m_runList.count();
        for (int32_t i = 0; matches && i < n; i++)
            matches = m_runBeside[i] == other->m_runBeside[i] && m_runList[i]->m_definition != nullptr &&
                      m_runList[i]->m_definition == other->m_runList[i]->m_definition;
        if (matches) {
            // Pairs inside a stack come first: a flagged entry runs beside its neighbour in its
            // own stack, then the same is done in the other. Only entries without a partner run
            // beside the entry at the same place in the other stack.
            for (int32_t i = 0; i < n; i++) {
                if (m_runBeside[i]) {
                    m_runList[i]->processBeside(m_runList.data() + i + 1, 1);
                    other->m_runList[i]->processBeside(other->m_runList.data() + i + 1, 1);
                    i++;
                } else {
                    m_runList[i]->processBeside(other->m_runList.data() + i, 1);
                }
            }
        } else {
            runProcesses();
            other->runProcesses();
        }
        bool usedUp[2];
        CAudioProcessStack* both[2] = {this, other};
        // Each stack moves on by its own block length and rate.
        for (int32_t k = 0; k < 2; k++) {
            CAudioProcessStack* s = both[k];
            s->m_runningTime += s->m_blockFrames / s->m_sampleRate;
            s->notePlanTime(s->m_blockFrames);
            usedUp[k] = s->advanceBuffersInline();
        }
        // Both go on in step only while both have input left. Once one is used up, the other
        // finishes alone.
        if (!usedUp[0] && !usedUp[1]) continue;
        if (!usedUp[0]) process();
        if (!usedUp[1]) other->process();
        return;
    }
}

// Reaches the processes of the chains in use; spare items are not in this list.
void CAudioProcessStack::reset() {
    CAudioProcessBase::reset();
    for (CAudioProcessBase* p : m_processList)
        p->reset();
}

// Only the processes are parked. Groups, links and run list stay as they are, so unparkState can
// wake the same chains without a rebuild.
void CAudioProcessStack::parkState() {
    for (CAudioStackGroup* record : m_groups)
        for (CArray<CAudioStackItem*, 4>* copy : record->copies)
            for (CAudioStackItem* item : *copy)
                if (item->process) item->process->park();
}

void CAudioProcessStack::unparkState(double time) {
    for (CAudioStackGroup* record : m_groups)
        for (CArray<CAudioStackItem*, 4>* copy : record->copies)
            for (CAudioStackItem* item : *copy)
                if (item->process) item->process->unpark(time);
}

// The copies drop their links first, then the stack its own. Spare items need no visit, as their
// links to other copies and the stack's forward were removed when they were taken out.
void CAudioProcessStack::disconnectLinks() {
    for (CAudioStackGroup* record : m_groups)
        for (CArray<CAudioStackItem*, 4>* copy : record->copies)
            for (CAudioStackItem* item : *copy)
                if (item->process) item->process->disconnectLinks();
    CAudioProcessBase::disconnectLinks();
}

// The stack's block hands its input to its copies' queues, runs them and notes its time; its
// copies and their connections change only with its changes and links.
bool CAudioProcessStack::runsFromPlan() const {
    return ownPlanClass(typeid(CAudioProcessStack));
}

} // namespace mqd
