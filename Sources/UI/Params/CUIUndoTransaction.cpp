/*
 * Collects the edits of several parameters into one undo record on the audio side. Parameters
 * added to the transaction have their bridges pointed at the open record; a commit then looks for
 * the bridges that changed, submits or removes the record, detaches the bridges and opens the next
 * record. init must supply the client first, and parameters have to be added again after each
 * commit or restart.
 */
#include "UI/Params/CUIUndoTransaction.h"

#include "Audio/Interface/CAudioInterfaceClient.h"
#include "Audio/Params/CAudioParamInfo.h"
#include "UI/Params/CParamBridge.h"
#include "UI/Params/CUIParam.h"

namespace mqd {

CUIUndoTransaction::~CUIUndoTransaction() {
    m_changedNames.clear();
}

void CUIUndoTransaction::init(CAudioInterfaceClient* client) {
    m_client = client;
    if (m_client != nullptr) m_undoId = int32_t(m_client->createUndoData(CString(), false, uint32_t(-1)));
}

void CUIUndoTransaction::addUIParam(CUIParam* param) {
    if (param == nullptr || param->getBridge() == nullptr || m_params.indexOf(param) >= 0) return;
    m_params.append(param);
    CParamBridge* bridge = param->getBridge();
    // One parameter with separate groups is enough to bring group names into the label, even if
    // that parameter ends up unchanged.
    if (!bridge->isSingleGroup()) m_allSingleGroup = false;
    bridge->setUndoId(m_undoId);
}

void CUIUndoTransaction::submit(const CString& name) {
    commit(name, false);
}

void CUIUndoTransaction::begin() {
    commit(CString(), true);
}

void CUIUndoTransaction::commit(const CString& name, bool nextEditMode) {
    // The names have to be gathered before finish empties the parameter list. They are kept by
    // group, with each visual name once per group, so two changed parameters with the same name
    // count as one in the label.
    m_changedNames.clear();
    if (m_undoId != -1 && m_client != nullptr) {
        for (CUIParam* param : m_params) {
            CParamBridge* bridge = param->getBridge();
            if (bridge == nullptr || !bridge->isChanged()) continue;
            CString group;
            m_client->getGroupName(group, param->currentGroup());
            CStringArray& names = m_changedNames.findOrInsert(group)->value;
            const CString& visual = bridge->getParamInfo().m_visualName;
            bool listed = false;
            for (const CString* n : names)
                if (*n == visual) listed = true;
            if (!listed) names.appendNew(visual);
        }
        if (m_changedNames.isEmpty()) {
            m_client->removeUndoData(uint32_t(m_undoId));
        } else {
            CString label;
            buildName(label, name);
            m_client->submitUndoData(uint32_t(m_undoId), label);
        }
        m_undoId = -1;
    }
    finish(nextEditMode);
}

void CUIUndoTransaction::restart() {
    m_changedNames.clear();
    if (m_undoId != -1 && m_client != nullptr) {
        m_client->removeUndoData(uint32_t(m_undoId));
        m_undoId = -1;
    }
    finish(false);
}

// Clearing the client last means a later commit or finish neither touches the audio side nor opens
// a record.
void CUIUndoTransaction::release() {
    m_changedNames.clear();
    for (CUIParam* param : m_params)
        if (CParamBridge* bridge = param->getBridge()) bridge->setUndoId(-1);
    m_params.clear();
    if (m_undoId != -1 && m_client != nullptr) m_client->removeUndoData(uint32_t(m_undoId));
    m_undoId = -1;
    m_client = nullptr;
}

void CUIUndoTransaction::finish(bool nextEditMode) {
    for (CUIParam* param : m_params)
        if (CParamBridge* bridge = param->getBridge()) bridge->setUndoId(-1);
    m_params.clear();
    m_allSingleGroup = true;
    if (m_client != nullptr)
        m_undoId = int32_t(m_client->createUndoData(CString(), nextEditMode, uint32_t(-1)));
}

// The first group's name list picks the form. The single name "Gain" in group "Vocals" gives "Gain
// change (Vocals)"; with two names and the passed name "Move", it is "Move (Vocals)", followed by
// any further groups. The group part is left out when each added parameter has one group for all.
CString& CUIUndoTransaction::buildName(CString& out, const CString& name) const {
    out.clear();
    auto first = m_changedNames.first();
    if (!first) return out;
    const CStringArray& firstNames = first.value();
    auto groupPart = [&out](const CString& group) {
        out.appendText(" (");
        out.append(group);
        out.appendText(")");
    };
    if (firstNames.count() == 1) {
        out = *firstNames[0];
        out.appendText(" change");
        if (!m_allSingleGroup) groupPart(first.key());
        return out;
    }
    if (!name.isEmpty()) {
        out = name;
    } else {
        out = firstNames.count() > 0 ? *firstNames[0] : CString();
        out.appendText(" change");
    }
    if (!m_allSingleGroup)
        for (auto it = m_changedNames.first(); it; ++it)
            groupPart(it.key());
    return out;
}

} // namespace mqd
