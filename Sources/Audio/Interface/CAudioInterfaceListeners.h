// What the interface client hands the audio side's messages to: parameter listeners, registry
// listeners and the editor's visualisation processor. Editor objects implement them and register
// with the client; every call runs on the editor's thread.
#pragma once

#include <cstdint>

#include "Core/CArray.h"
#include "Core/CCheckedObject.h"
#include "Core/CString.h"

namespace mqd {

class CAudioPreset;
class CAudioPresetBank;
class CError;
class CInputStream;
struct CAudioParamChange;

class CAudioInterfaceParamListener : public CCheckedObject {
public:
    // Reads exactly one parameter information record from the stream and takes it as the
    // parameter's definition.
    virtual CError* onParamInfo(CInputStream& stream) = 0;
    // A change of the parameter; its values are valid only during the call. The listener checks
    // the change's format against the definition it holds.
    virtual void onParamUpdate(const CAudioParamChange& change) = 0;
};

class CAudioInterfaceRegistryListener : public CCheckedObject {
public:
    // Right after "listen-registry" was sent, when the listener id is known.
    virtual void onRegistryListen() = 0;
    // The preset names of the Session Bank (factory false; current program as the registry has
    // it) or of the Factory ROM (factory true; current -1). Arguments live during the call only.
    virtual void onRegistryUpdate(bool /*factory*/, const CString& /*registryId*/,
                                  const CStringArray& /*names*/, int32_t /*current*/) {}
    // Replies to preset and bank requests, with the requester's tag.
    virtual void onPresetData(uint32_t /*tag*/, const CAudioPreset& /*preset*/) {}
    virtual void onBankData(uint32_t /*tag*/, const CAudioPresetBank& /*bank*/) {}
};

class CAudioInterfaceVizProcessor : public CCheckedObject {
public:
    virtual void onStartViz() = 0;
    virtual void onStopViz() = 0;
    virtual void onClearClient() = 0;
    // The payload of "viz-data" / "export-slot-names"; the processor reads all of it.
    virtual CError* onVizData(CInputStream& stream) = 0;
    virtual CError* onExportSlotNames(CInputStream& stream) = 0;
    virtual double getFrameRate() = 0;
};

} // namespace mqd
