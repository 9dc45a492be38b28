// A parameter registry (tag "audio:param-registry"): keeps presets for the parameters of one
// plug-in instance whose names begin with its hierarchy prefix. The collector offers it every
// parameter; the claimed ones are kept by their short name (the name after the prefix). A master
// registry also owns the factory bank ("Factory ROM"), the programs ("Session Bank"), the current
// program and the A/B shadow state; an enumerated registry owns a preset list from the
// application-data store that an enumerating parameter selects from by its value.
//
// Lock order (a partial order without cycles, so a host thread switching programs, an editor
// thread undoing or renaming and the audio thread cannot deadlock):
//   registry lock -> parameter-map lock -> a parameter's locks
//   registry lock -> undo history lock -> a parameter's locks (replayed steps, history exchange)
//   a parameter's lock -> the parameter-map lock of the registry it enumerates -> that registry's
//     parameters' locks (list presets selected by an enumerating value)
//   parameter-map lock -> collector lock -> pending lock (claims of parameters made on the way)
// The pending lock and the rename lock are leaves. Undo points are added after the parameter and
// map locks are left. The program-name bridge runs while a parameter's lock (and possibly the
// undo history's lock) is held, so it never waits for the registry lock: it files the new name
// under the rename lock and defers the rename until the parameter is unlocked; the rename then
// runs only if the registry lock can be entered without waiting, otherwise the thread holding it
// applies the filed name when it leaves the registry lock.
#pragma once

#include <atomic>
#include <cstdint>

#include "Audio/Params/CAudioParamChangeContext.h"
#include "Audio/Params/CAudioParamLock.h"
#include "Audio/Params/CAudioParamRegistryLink.h"
#include "Audio/Params/CAudioParamRegistryNameBridge.h"
#include "Core/CArray.h"
#include "Core/CBridgeBase.h"
#include "Core/CObject.h"
#include "Core/CSortedMap.h"
#include "Core/CString.h"
#include "Platform/Lock.h"

namespace mqd {

class CAudioParam;
class CAudioParamChangeQueue;
class CAudioParamCollector;
class CAudioParamUndo;
class CAudioParamUndoData;
class CAudioPreset;
class CAudioPresetBank;
class CInputStream;
class COutputStream;
class CAudioParamRegistry;
struct CAudioParamUndoHistory;

// A remapping of parameter names to definition paths: a name starting with `from` is defined by
// the definition at `to` followed by the rest of the name.
struct CAudioParamRemapPair {
    CString from;
    CString to;
};

// Splits "id:name" at the first colon; a name without a colon has an empty id part.
void splitPresetName(const CString& full, CString& idPart, CString& namePart);

// Defines an undefined parameter through the first remap pair that leads to a definition of the
// shared tree. True when the parameter is (now) defined.
bool defineByRemap(CAudioParam* param, const CArray<CAudioParamRemapPair*, 4, true>& pairs,
                   CAudioParamLock* slot, const CAudioParamChangeContext& context);

// What the registry's own bridges receive: the change source and null.
struct CAudioParamRegistryNotice {
    const void* source;
    int64_t key;
};

class CAudioParamRegistry : public CObject, public CBridgeBase, public CAudioParamRegistryLink {
public:
    using CObject::operator new;
    using CObject::operator delete;

    static CObject* create(CObjectClassRecord* record);
    ~CAudioParamRegistry() override;
    CError* init() override;
    CError* initChilds() override;
    void release() override;

    // --- CAudioParamRegistryLink ------------------------------------------------------------
    const CString& registryName() const override;
    int32_t hierarchyPrefixLength() const override { return m_prefix.length(); }
    bool isEnumerated() const override { return m_isEnumerated; }
    bool claimParam(CAudioParam* param) override;
    void applyStartupPreset() override;
    void onParamChanged(CAudioParam* param, const CAudioParamChange& change,
                        const CAudioParamChangeContext& context) override;

    // Makes the factory bank a copy of `factory` (null: none) and the programs a copy of it, with
    // one program id + ":Default" when it is empty; then the user's stored "default-preset"
    // replaces program 0. Init does the same with the bank the "file" names, read once for the
    // process and shared by every registry that names it (nobody changes a factory bank).
    void installFactoryBank(const CAudioPresetBank* factory);
    // The same with a bank of the caller's that it no longer needs: the programs take its
    // presets instead of a copy of them (`factory` is left with the programs' former ones).
    void installFactoryBank(CAudioPresetBank& factory);
    // Reads an "alst" record's content: a count, then (when above 0) the bank of list presets. The
    // bank is shared with the registries that read the same bytes (nobody changes a list bank).
    CError* readPresetList(const uint8_t* bytes, int32_t size);
    // The banks the process keeps for registries to share (factory banks and lists), for tests.
    static int32_t sharedBankCount();

    // Claims by full name (the collector's form).
    bool claimParam(const CString& name, CAudioParam* param);
    void flushPendingClaims();

    // --- Programs, presets and banks --------------------------------------------------------
    int32_t getFactoryPresetCount() const;
    int32_t getCurrentProgram() const { return m_isMaster ? m_currentProgram.load() : 0; }
    CString getCurrentProgramName();
    CString getProgramName(int32_t index);
    void getPresetNames(bool factory, CStringArray& names, int32_t& current);
    void setCurrentProgram(int32_t index, const void* source);
    void renamePreset(int32_t index, const CString& name, const void* source);
    // The caller holds the registry lock.
    void setPresetName(const CString& full, bool undo, bool programName, bool parameter, const void* source,
                       CAudioParamUndoData* record, int32_t group);
    void activateFactoryPreset(int32_t index);
    // A record with an entry that does not read for its parameter is refused before anything
    // changes. `origin` (null: this registry) is the object that caused the activation; the
    // parameter changes and the registry's notice carry it.
    CError* activatePreset(CInputStream& stream, bool persistent, int32_t group,
                           const void* origin = nullptr);
    CError* activateBank(CInputStream& stream, bool persistent, const void* origin = nullptr);
    CError* acquirePreset(bool factory, int32_t index, int32_t group, COutputStream& stream);
    CError* acquireBank(bool factory, COutputStream& stream);
    // The caller holds the registry lock.
    void acquirePresetData(CAudioPreset& preset, bool nameFlag, int32_t group);
    void acquireBankData(CAudioPreset& preset, bool nameFlag);

    // --- Application of presets, A/B, defaults ---------------------------------------------
    // The error the first entry that applyPreset would load (with `persistent`) meets, or null.
    CError* checkPreset(const CAudioPreset& preset, bool persistent);
    CError* applyPreset(const CAudioPreset& preset, bool toDefaults, bool persistent,
                        const CAudioParamChangeContext& context, int32_t group, int32_t element,
                        bool truncate);
    void updateShadowPreset();
    void exchangeShadowPreset();
    void activateDefaultPreset();
    void setDefaultPreset(CInputStream& stream);
    void resetParams(const CAudioParamChangeContext& context, int32_t group, int32_t element, bool truncate);

    // --- Registry lock (leaving it applies a rename the name bridge filed meanwhile) ---------
    void lockRegistry();
    void unlockRegistry();

    // --- Reading, for callers and tests -----------------------------------------------------
    const CString& id() const { return m_id; }
    const CString& hierarchyPrefix() const { return m_prefix; }
    const CString& defNamePrefix() const { return m_defNamePrefix; }
    bool isMaster() const { return m_isMaster; }
    bool isElementEnumerated() const { return m_isElementEnum; }
    CAudioParamCollector* collector() const { return m_collector; }
    CAudioParamUndo* undoObject() const { return m_undo; }
    CAudioParam* presetNameParam() const { return m_presetNameParam; }
    const CAudioPresetBank* factoryBank() const { return m_factoryBank; }
    const CAudioPresetBank* programBank() const { return m_programBank; }
    const CAudioPresetBank* listBank() const { return m_listBank; }
    const CArray<CAudioParamRemapPair*, 4, true>& remapPairs() const { return m_remapPairs; }
    // The claimed parameter of a short name (flushes pending claims), or null.
    CAudioParam* findClaimed(const CString& shortName);
    int32_t claimedCount();
    bool hasProgramUndoHistory(int32_t index);

private:
    // installFactoryBank; the programs take the presets of `taken` when it is given. `shared`: the
    // factory is a bank of the process's shared banks, which the registry holds from now on.
    void installBanks(const CAudioPresetBank* factory, CAudioPresetBank* taken, bool shared);
    // Lets go of the factory bank: a shared one's hold, or its own copy.
    void releaseFactoryBank();
    friend class CAudioParamRegistryNameBridge;
    struct PendingClaim {
        CAudioParam* param;
        const CString* name;
    };

    void notifyRegistryBridges(const void* source);
    CString groupName(int32_t group);
    // A batch collects the changes of one preset, program or reset for the audio side; its queue
    // comes from the collector and goes back there.
    CAudioParamChangeQueue* makeBatch(const CAudioParamChangeContext& context, CAudioParamChangeContext& use);
    CAudioParamChangeQueue* takeBatch();
    void commitBatch(CAudioParamChangeQueue* batch);
    // Files a rename from the name bridge and tries to apply it.
    void fileRename(const CString& full);
    void drainRenames();
    bool isStored(const CAudioParam* param) const;

    CString m_prefix;
    CString m_defNamePrefix;
    CArray<CAudioParamRemapPair*, 4, true> m_remapPairs;
    bool m_isEnumerated = false;
    bool m_isElementEnum = false;
    bool m_isMaster = false;
    CString m_id;
    CAudioParamCollector* m_collector = nullptr;
    CString m_presetNaming;
    CAudioParamUndo* m_undo = nullptr;
    const CAudioPresetBank* m_factoryBank = nullptr;
    bool m_factoryShared = false;
    // Guards the current program, the program bank, the shadow state and the program histories.
    platform::Lock m_lock;
    int32_t m_lockDepth = 0;
    CAudioPresetBank* m_programBank = nullptr;
    CAudioPreset* m_shadowPreset = nullptr;
    CAudioParamUndoHistory* m_shadowHistory = nullptr;
    std::atomic<int32_t> m_currentProgram{0};
    CAudioParam* m_presetNameParam = nullptr;
    CAudioParam* m_groupNamesParam = nullptr;
    CAudioParamRegistryNameBridge m_nameBridge;
    // Guards the short-name map.
    platform::Lock m_mapLock;
    CSortedMap<CString, CAudioParam*> m_shortNames;
    CArray<CAudioParamUndoHistory*, 4> m_programHistories;
    // Guards the pending claims; a leaf lock.
    platform::Lock m_pendingLock;
    CArray<PendingClaim, 3>* m_pending = nullptr;
    const CAudioPresetBank* m_listBank = nullptr; // shared (SharedBanks)
    // A rename filed by the name bridge: the program it was made for and the full name. Leaf lock.
    platform::Lock m_renameLock;
    std::atomic<bool> m_renamePending{false};
    int32_t m_renameProgram = 0;
    CString m_renameName;
};

} // namespace mqd
