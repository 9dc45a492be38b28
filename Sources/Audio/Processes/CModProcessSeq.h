// A process made of a chain of child processes built at run time: its input feeds the first child,
// each child feeds the next, and the last one sends to the process's own consumers (with no
// children the input passes straight through). Base of the resampler and the process switch.
// A child taken out of the chain is parked, not deleted, and taken back when the same child (the
// same definition, name and element) is wanted again, so that changing the chain back to children
// it has held before only links parked processes.
#pragma once

#include "Audio/Processes/CModPlain.h"
#include "Core/CArray.h"
#include "Core/CString.h"

namespace mqd {

class CModProcessSeq : public CModPlainBase {
public:
    bool runsFromPlan() const override;
    struct Entry : CBlockAllocated {
        CString name;
        CAudioProcessBase* process = nullptr;
        CAudioProcessDefBase* definition = nullptr;
        int32_t element = 0;
    };

    CModProcessSeq();
    ~CModProcessSeq() override;

    void reset() override;
    void process() override;
    void disconnectLinks() override;
    void parkState() override;
    void unparkState(double time) override;

    int32_t childCount() const { return m_children.count(); }
    const Entry& child(int32_t i) const { return *m_children[i]; }
    int32_t parkedCount() const { return m_parked.count(); }
    const Entry& parked(int32_t i) const { return *m_parked[i]; }

protected:
    // Builds `definition` under `name` and links it in at position p (0..count). A build error is
    // logged; a child that was never made is not linked.
    void insertChild(int32_t p, const CString& name, CAudioProcessDefBase* definition, int32_t element);
    // The entry of a child: taken back from the parked ones (and unparked), else built. The
    // element -1 is this process's own.
    Entry* takeEntry(const CString& name, CAudioProcessDefBase* definition, int32_t element);
    // Puts `count` entries from takeEntry in at position p, in that order, joining them to their
    // neighbours at once (not each to the chain in turn).
    void insertChildren(int32_t p, Entry* const* entries, int32_t count);
    // Unlinks child i, joining its neighbours, and parks it.
    void removeChild(int32_t i);
    // Unlinks children first .. first + count - 1 at once, joining the neighbours of the run once
    // (not through each child between), and parks them: from the last to the first when the run
    // ends the chain, else from the first to the last (the order of removing them one by one from
    // the chain's end, or from its start).
    void removeChildren(int32_t first, int32_t count);
    void removeAll();
    // Builds a child ahead of need for `channels` channels and parks it at once, unless that child
    // is parked already: the change that first wants it then takes it back instead of building it
    // in its processing call.
    void buildParked(const CString& name, CAudioProcessDefBase* definition, int32_t element,
                     int32_t channels);

private:
    // Connections into and out of the made children between positions.
    void connect(CAudioProcessBase* from, CAudioProcessBase* to, bool link);
    CAudioProcessBase* madeBefore(int32_t i) const;
    CAudioProcessBase* madeFrom(int32_t i) const;
    // A new entry with the child built (or not, when its build failed) at the element.
    Entry* buildEntry(const CString& name, CAudioProcessDefBase* definition, int32_t element);
    // The index of the parked entry of that child, or -1.
    int32_t findParked(const CString& name, CAudioProcessDefBase* definition, int32_t element) const;

    CArray<Entry*, 4, true> m_children;
    CArray<Entry*, 4, true> m_parked;
};

} // namespace mqd
