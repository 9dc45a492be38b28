// CParamBridgeAudio (tag "ui:param-bridge"): the parameter bridge over the editor's audio
// interface client. It listens to the audio parameter named by "param" through the client named
// by "interface-client", keeps the definition and the values that the audio side sends as a local
// copy, answers reads from it, and turns writes into "change-param" messages. Only the audio
// side's echo of a change updates the copy; every applied change raises "param-change" ("group",
// "element-offset", "element-count", "is-replacing") on the bridge.
//
// Undo: beginEdit opens a record on the audio side ("create-undo-data") labelled with the
// parameter's visual name; every change carries the pending record's id; endEdit submits it. A
// record opened elsewhere can be adopted with setUndoId. Release drops a pending record.
//
// A definition with more than four components per element is held but never used for values:
// such a parameter reads as its defaults and takes no writes.
#pragma once

#include <cstdint>

#include "Audio/Interface/CAudioInterfaceClient.h"
#include "Audio/Interface/CAudioInterfaceListeners.h"
#include "Audio/Params/CAudioParamInfo.h"
#include "Audio/Params/CAudioParamStorage.h"
#include "Core/CTarget.h"
#include "UI/Params/CParamBridge.h"

namespace mqd {

class CParamBridgeAudio : public CParamBridge, public CAudioInterfaceParamListener {
public:
    using CObject::operator new;
    using CObject::operator delete;
    static constexpr const char* kTag = "ui:param-bridge";

    static CObject* create(CObjectClassRecord* record);
    static void initClass(CObjectClassRecord* record);
    ~CParamBridgeAudio() override;

    CError* init() override;
    void release() override;

    // Handlers: "param" and the event "reset".
    virtual CError* attrParam(CAttrValue& value);
    virtual CError* onReset(CAttrMap& attributes);

    // --- Listener side ----------------------------------------------------------------------
    CError* onParamInfo(CInputStream& stream) override;
    void onParamUpdate(const CAudioParamChange& change) override;

    // --- CParamBridge -------------------------------------------------------------------------
    double normalizedToValue(double normalized, int32_t component) override;
    CString& formatNormalized(CString& out, double normalized, int32_t component, int32_t textMode) override;
    double valueToNormalized(double value, int32_t component) override;
    CString& formatValue(CString& out, double value, int32_t component, int32_t textMode) override;
    void copyGroup(int32_t sourceGroup, int32_t destinationGroup, int32_t undoId) override;
    void endEdit() override;
    void getNormalizedValues(int32_t group, int32_t element, CUIParamValue& out) override;
    double getDefaultNormalized(int32_t element, int32_t component) override;
    double getDefaultValue(int32_t element, int32_t component) override;
    CString& getDefaultText(CString& out, int32_t element, int32_t component, int32_t textMode) override;
    int32_t getElementCount(int32_t group) override;
    int32_t getComponentCount() override;
    bool isChanged() override { return m_changed; }
    double getMaxValue(int32_t component) override;
    double getMinValue(int32_t component) override;
    const CAudioParamInfo& getParamInfo() override { return m_info; }
    void getValues(int32_t group, int32_t element, CUIParamValue& out) override;
    void getValueText(int32_t group, int32_t element, int32_t component, CString& out,
                      int32_t textMode) override;
    CByteBuffer getRawData(int32_t group, int32_t element, int32_t component) override;
    bool isDefined() override { return m_info.m_defined; }
    bool isDiscrete(int32_t component) override;
    bool isSingleGroup() override { return m_info.m_format.singleGroup; }
    void reset(int32_t group, int32_t element, int32_t undoId, bool createUndo,
               bool useFirstElement) override;
    void setNormalizedValue(int32_t group, int32_t element, const CUIParamValue& value) override;
    void setNormalizedValues(int32_t group, int32_t first, int32_t count, const CUIParamValue* values,
                             bool replace) override;
    void setValue(int32_t group, int32_t element, const CUIParamValue& value) override;
    void setValueText(int32_t group, int32_t element, int32_t component, const CString& text) override;
    bool parsesValueText(int32_t component, const CString& text) override;
    void setRawData(int32_t group, int32_t element, int32_t component, const CByteBuffer& bytes) override;
    void setUndoId(int32_t undoId) override;
    void beginEdit(int32_t group, bool editMode, int32_t element, const CGroupList* groups) override;

    // The one path of every write: sends elements [first, first + count) of the group, values in
    // units (count * element size of them); a first element beyond the group's end is reached
    // through default rows.
    void sendValues(int32_t group, int32_t first, int32_t count, const double* values, bool replace);

    int32_t listenerId() const { return m_listenerId; }
    int32_t pendingUndoId() const { return m_pendingUndoId; }
    const CAudioParamStorage& storage() const { return m_storage; }

private:
    // Defined, and with one to four components per element.
    bool usable() const;
    // The element row of a group (stored element, else default row) into `out`.
    void elementRow(int32_t group, int32_t element, CUIParamValue& out) const;
    CAudioParamConverter* converter(int32_t component) const;
    CString groupName(CAudioInterfaceClient* client, int32_t group);

    int32_t m_listenerId = -1;
    bool m_changed = false;
    CAudioParamInfo m_info;
    CAudioParamStorage m_storage;
    int32_t m_pendingUndoId = -1;
    CTarget<CAudioInterfaceClient*> m_client;
};

} // namespace mqd
