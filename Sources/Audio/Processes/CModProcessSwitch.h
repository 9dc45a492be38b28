// Process switch: builds one of several alternative process definitions as its child, chosen by
// the "index" parameter from the definition's "process-list" ("index:path[=child-name];..."). With
// "is-allpass-bank" it builds a chain of copies whose length follows "count". A change of either
// parameter rebuilds the children at once; children taken out wait parked, so that switching back
// only links them.
#pragma once

#include "Audio/Processes/CModProcessSeq.h"
#include "Core/CSortedMap.h"

namespace mqd {

class CModProcessSwitchDef : public CAudioProcessDefBase {
public:
    struct Entry {
        CString childName;
        CAudioProcessDefBase* definition = nullptr;
    };
    static CObject* create(CObjectClassRecord* record);
    ~CModProcessSwitchDef() override;
    CError* initChilds() override;
    CAudioProcessBase* createProcess() override;
    const Entry* entry(int32_t index) const;

    int32_t m_defIndex = 0;
    CSortedMap<int32_t, Entry*> m_entries;
    bool m_isAllpassBank = false;
};

class CModProcessSwitch : public CModProcessSeq {
public:
    bool runsFromPlan() const override;
    void update() override;
    void bindParams() override;
    void prepareAhead(int32_t channels) override;

    int32_t builtIndex() const { return m_builtIndex; }

private:
    // Builds the children the parameters choose, unless they are the ones built.
    void rebuild();
    // The name of the child that an entry of the process list builds (made once per entry).
    const CString& childNameOf(const CModProcessSwitchDef::Entry* entry);
    CSortedMap<const CModProcessSwitchDef::Entry*, CString> m_childNames;

    CAudioParamBinding* m_index = nullptr;
    int32_t m_indexChanged = 0;
    CAudioParamBinding* m_count = nullptr;
    int32_t m_countChanged = 0;
    int32_t m_builtIndex = -99999;
    int32_t m_builtCount = -1;
};

} // namespace mqd
