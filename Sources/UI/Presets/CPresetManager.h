// CPresetManager ("ui:preset-manager"): the window that manages the presets and banks of one
// parameter registry. It is the draggable frame of its window; it finds a bank list and a preset
// list (text views fed through their value lists) and two rows of buttons in its subtree and
// drives them.
//
// Bank rows: 0 "Session Bank" (the host's programs), 1 "Factory ROM", 2 and up the user banks.
// The Session Bank and the Factory ROM live on the audio side and are reached through the
// interface client as registry listener; requests carry an id of this manager's own and are
// filed until their "registry-data" reply comes back. The user banks live in the application-data
// store under "store-name" (container "alst": a u32 bank count, then the bank records), shared by
// every window on that key: every change rewrites the whole collection, and the store's
// notification, posted to the editor thread, makes every manager on the key re-read it.
//
// Preset files (".cpf", container "aprs") and bank files (".cbf", container "abnk") are chosen
// through the file dialog; its result comes back as "on-…-load" / "on-…-save" events of the
// manager, which it handles itself. Files are written to a temporary file in the target's
// folder and renamed over the target, so a failed save never leaves a damaged file behind.
// Failures are shown through the manager's view commands "error-preset-load",
// "error-preset-type", "error-preset-save", "error-bank-load" and "error-bank-save".
//
// What the user must know of the stores is kept in the manager's own attributes, which its window
// shows in a line of its own until OK ("store-notice-close"): "store-notice" is the text and
// "is-store-notice-hidden" false while there is one. Every change that could not be stored says
// so when it happens (with why and in which file; it lasts until the plug-in is closed), and the
// first window of a session tells once of the damaged stores an earlier session kept aside. A
// line in the window, unlike a message window, stays while a name is typed into a row.
//
// Editor thread only.
#pragma once

#include <cstdint>

#include "Audio/Interface/CAudioInterfaceClient.h"
#include "Audio/Interface/CAudioInterfaceListeners.h"
#include "Audio/Params/CAudioPresetBank.h"
#include "Core/CArray.h"
#include "Core/CBridge.h"
#include "Core/CSortedMap.h"
#include "Core/CString.h"
#include "Core/CTarget.h"
#include "UI/Controls/CWinDrag.h"

namespace mqd {

class CApplicationData;
class CByteBuffer;
struct CFileDialogRequest;
class CParamGroupSelector;
class CPresetManager;
class CTextView;

// One registry request in flight: what its reply is for.
struct CPresetRequest {
    bool savePresetFile = false;
    bool saveBankFile = false;
    bool storeInBank = false;
    bool insert = false;
    bool replace = false;
    bool setDefault = false;
    CString path;
    int32_t bankIndex = 0;
};

// Follows the stored bank collection: a write under the key posts "shared-banks-update" to the
// owner (the notification may come on another thread; the re-read runs on the editor's).
class CPresetManagerListBridge : public CApplicationDataBridge<CPresetManager> {
public:
    void notify(const void* record) override;
};

class CPresetManager : public CWinDrag, public CAudioInterfaceRegistryListener {
public:
    using CWinDrag::operator new;
    using CWinDrag::operator delete;
    static constexpr const char* kTag = "ui:preset-manager";
    // Bank rows before the first user bank.
    static constexpr int32_t kFirstUserRow = 2;

    static CObject* create(CObjectClassRecord* record);
    // CView::initClass, then the manager's 24 events.
    static void initClass(CObjectClassRecord* record);
    CPresetManager();
    ~CPresetManager() override;

    CError* init() override;
    CError* initChilds() override;
    void release() override;

    // --- Lists (CPresetManagerLists.cpp) -----------------------------------------------------------
    virtual CError* onPresetUpdate();
    void listUserBankPresets(int32_t bank, CStringArray& rows);
    // The rows the preset list shows (0 while it shows its no-items placeholder).
    int32_t presetRowCount() const;
    void onRegistryListen() override {}
    void onRegistryUpdate(bool factory, const CString& registryId, const CStringArray& names,
                          int32_t current) override;
    void onPresetData(uint32_t tag, const CAudioPreset& preset) override;
    void onBankData(uint32_t tag, const CAudioPresetBank& bank) override;
    void onRegistryPresetData(int32_t requestId, const CAudioPreset& preset);
    void onRegistryBankData(int32_t requestId, const CAudioPresetBank& bank);

    // --- User bank store (CPresetManagerStore.cpp) -----------------------------------------------
    // Writes the user banks to the store; when the file cannot be written, the store notice says so.
    CError* storeUserBanks();
    // Writes a record the user changed to the manager's store; a failure goes to the store notice
    // (and the debug log), a success takes back a notice of an earlier failure.
    void storeRecord(const CString& key, const CByteBuffer& bytes, uint32_t containerId);
    // Handler of "kept-aside-notice", posted by initChilds: the damaged stores that earlier
    // sessions kept aside and nobody was told of go to the store notice, once.
    CError* onKeptAsideNotice();
    // Handler of "store-notice-close" (the notice's OK): hides the notice.
    CError* onStoreNoticeClose();
    // Shows a text in the store notice; `failure` tells whether it is of a write that failed
    // (which a later good write takes back).
    CError* showStoreNotice(const CString& text, bool failure);
    CError* readUserBanks(bool force);
    virtual CError* onSharedBanksUpdate();
    // Handler of "banks-unreadable", posted by initChilds when the stored collection could not be
    // read: runs "error-bank-store", which tells the user (the store keeps that file aside before
    // the next change replaces it).
    CError* onBanksUnreadable();
    // Parses a stored collection: a u32 count and that many bank records. On failure `banks`
    // keeps what was read so far and the error is returned.
    static CError* parseBanks(const CByteBuffer& bytes, CArray<CAudioPresetBank*, 4, true>& banks);
    // The collection's payload as storeUserBanks writes it.
    static CError* serializeBanks(const CArray<CAudioPresetBank*, 4, true>& banks, CByteBuffer& out);

    // --- Preset operations (CPresetManagerPresets.cpp) ---------------------------------------------
    virtual CError* onPresetActivate();
    virtual CError* onPresetAdd(CAttrMap& attributes);
    virtual CError* onPresetCanRename();
    virtual CError* onPresetDelete();
    virtual CError* onPresetRename();
    virtual CError* onPresetReplace();
    virtual CError* onPresetSetDefault();

    // --- Preset files (CPresetManagerFiles.cpp) ---------------------------------------------------
    virtual CError* onPresetLoad();
    virtual CError* onPresetSave();
    virtual CError* onPerformPresetLoad(CAttrMap& attributes);
    virtual CError* onPerformPresetSave(CAttrMap& attributes);
    // Read a preset or bank file (the file only, never an embedded resource of that name). On
    // failure the preset or bank is unchanged.
    static CError* readPresetFile(const CString& fileName, CAudioPreset& preset);
    static CError* readBankFile(const CString& fileName, CAudioPresetBank& bank);
    // Writes the preset's bytes as a preset file; "error-preset-save" on failure.
    CError* writePresetFile(const CString& path, const CByteBuffer& bytes);

    // --- Bank operations (CPresetManagerBanks.cpp) ------------------------------------------------
    virtual CError* onBankAdd(CAttrMap& attributes);
    virtual CError* onBankCanRename();
    virtual CError* onBankDelete();
    virtual CError* onBankRename();

    // --- Bank files (CPresetManagerFiles.cpp) -----------------------------------------------------
    virtual CError* onBankLoad();
    virtual CError* onBankSave();
    virtual CError* onPerformBankLoad(CAttrMap& attributes);
    virtual CError* onPerformBankSave(CAttrMap& attributes);
    CError* writeBankFile(const CAudioPresetBank& bank, const CString& fileName);

    // --- Selection helpers --------------------------------------------------------------------------
    // The selected bank row (-1 when none); without a bank list, the row of user bank 0.
    int32_t selectedBankRow() const;
    int32_t selectedPresetRow() const;
    // The selected user bank index, or -1 when the Session Bank, the Factory ROM or nothing is
    // selected (0 without a bank list).
    int32_t selectedUserBank() const;
    CApplicationData* store() const;
    // Files a new request and returns its id.
    int32_t fileRequest(const CPresetRequest& request);
    // Files the request and sends "request-preset" for it (nothing while not listening).
    void requestRegistryPreset(const CPresetRequest& request, bool factory, int32_t index, int32_t group);
    int32_t selectedGroup() const;
    // Selects a row of a list without an event and keeps it in view for a second.
    void revealRow(CTextView* list, int32_t row);
    // Runs one of the manager's error commands; the command's error, annotated.
    CError* runErrorCommand(const char* name);
    // Opens the file chooser for a load or save request; where no chooser program is installed
    // the user is told so ("error-no-file-chooser") instead.
    CError* openFileDialog(const CFileDialogRequest& request);

    // --- Fields -------------------------------------------------------------------------------------
    CSortedMap<int32_t, CPresetRequest> pendingRequests;
    CTextView* bankListView = nullptr;
    CView* bankAddButton = nullptr;
    CView* bankDeleteButton = nullptr;
    CView* bankLoadButton = nullptr;
    CView* bankSaveButton = nullptr;
    CView* presetAddButton = nullptr;
    CView* presetDeleteButton = nullptr;
    CView* presetReplaceButton = nullptr;
    CView* presetLoadButton = nullptr;
    CView* presetSaveButton = nullptr;
    CView* presetActivateButton = nullptr;
    CView* presetSetDefaultButton = nullptr;
    int32_t registryListenerId = -1;
    int32_t currentProgram = -1;
    // Whether the Session Bank's first report has put the preset list's selection on the current
    // program (a window that opens shows the program the host plays, not row 0).
    bool isCurrentProgramRevealed = false;
    CStringArray factoryPresetNames;
    CTarget<CAudioInterfaceClient*> interfaceClient;
    bool isCheckRoutingCompatibility = false;
    bool isGlobalData = false;
    bool isMidSide = false;
    bool isSidechain = false;
    int32_t lastRequestId = -1;
    bool renameNewBank = false;
    bool renameNewPreset = false;
    CParamGroupSelector* groupSelector = nullptr;
    CString registryId;
    CTextView* presetListView = nullptr;
    CArray<CAudioPresetBank*, 4, true> userBanks;
    CPresetManagerListBridge listBridge;
    CStringArray sessionPresetNames;
    // The key the bridge is attached under (the store files bridges by the key text's address).
    CString storeKey;
    // Whether the store notice shows a failed write (not the files kept aside).
    bool isStoreFailureShown = false;
};

} // namespace mqd
