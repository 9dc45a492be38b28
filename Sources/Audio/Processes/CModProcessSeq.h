// A process made of a chain of child processes built at run time: its input feeds the first child,
// each child feeds the next, and the last one sends to the process's own consumers (with no
// children the input passes straight through). Base of the resampler and the process switch.
#pragma once

#include "Audio/Processes/CModPlain.h"
#include "Core/CArray.h"
#include "Core/CString.h"

namespace mqd {

class CModProcessSeq : public CModPlainBase {
public:
    struct Entry {
        CString name;
        CAudioProcessBase* process = nullptr;
    };

    CModProcessSeq();
    ~CModProcessSeq() override;

    void reset() override;
    void process() override;
    void disconnectLinks() override;
    void reserveChanges() override;

    int32_t childCount() const { return m_children.count(); }
    const Entry& child(int32_t i) const { return *m_children[i]; }

protected:
    // Builds `definition` under `name` and links it in at position p (0..count). A build error is
    // logged; a child that was never made is not linked.
    void insertChild(int32_t p, const CString& name, CAudioProcessDefBase* definition, int32_t element);
    // Unlinks and destroys child i, joining its neighbours.
    void removeChild(int32_t i);
    void removeAll();

private:
    // Connections into and out of the made children between positions.
    void connect(CAudioProcessBase* from, CAudioProcessBase* to, bool link);
    CAudioProcessBase* madeBefore(int32_t i) const;
    CAudioProcessBase* madeFrom(int32_t i) const;

    CArray<Entry*, 4, true> m_children;
};

} // namespace mqd
