// CUIUndoTransaction: one undo step for the changes a control makes to several UI parameters in
// one gesture. It always holds one open undo record on the audio side; the parameters given to it
// record their changes there (their bridges adopt the record); at the end of the gesture the
// record is submitted under a label made of the names of the parameters that really changed and
// the channel groups they changed in, or dropped when nothing changed. A member of its control;
// no tag, attributes or events.
#pragma once

#include <cstdint>

#include "Core/CArray.h"
#include "Core/CSortedMap.h"
#include "Core/CString.h"

namespace mqd {

class CAudioInterfaceClient;
class CUIParam;

class CUIUndoTransaction {
public:
    CUIUndoTransaction() = default;
    ~CUIUndoTransaction();
    CUIUndoTransaction(const CUIUndoTransaction&) = delete;
    CUIUndoTransaction& operator=(const CUIUndoTransaction&) = delete;

    // Takes the client and opens the first record.
    void init(CAudioInterfaceClient* client);
    // Adds a parameter (with a bridge, once) to the current record.
    void addUIParam(CUIParam* param);
    // Commits the current record under a label built from the name; opens the next one.
    void submit(const CString& name);
    // Commits with an empty name; the next record may merge with it on the audio side.
    void begin();
    // Drops the current record (its changes stay in effect) and opens the next one.
    void restart();
    // The owning control goes: the open record is dropped on the audio side ("remove-undo-data")
    // and no next one is opened; the listed bridges forget it.
    void release();
    // The label of the record being committed, from the names of the changed parameters.
    CString& buildName(CString& out, const CString& name) const;

    int32_t undoId() const { return m_undoId; }
    int32_t paramCount() const { return m_params.count(); }

private:
    void commit(const CString& name, bool nextEditMode);
    void finish(bool nextEditMode);

    CArray<CUIParam*, 4> m_params;
    CAudioInterfaceClient* m_client = nullptr;
    CSortedMap<CString, CStringArray> m_changedNames;
    bool m_allSingleGroup = true;
    int32_t m_undoId = -1;
};

} // namespace mqd
