// Preset and bank files of the preset manager: the file dialogs, reading a chosen file into the
// selected user bank (or a new user bank), and writing the selected preset or bank. The Session
// Bank and the Factory ROM live on the audio side: saving them asks for them first and writes the
// file when the reply comes.
#include <cerrno>
#include <cstdio>
#include <string>
#include <unistd.h>

#include "Audio/Params/CAudioParamRegistry.h"
#include "Core/CError.h"
#include "Core/CFileReader.h"
#include "Core/CFileWriter.h"
#include "Core/CMemoryReader.h"
#include "Core/CMemoryWriteBuffer.h"
#include "Platform/File.h"
#include "UI/Presets/CPresetManager.h"
#include "UI/Text/CTextView.h"
#include "UI/Windows/CFileDialog.h"

namespace mqd {

namespace {

// Reads the payload of a file's compressed container. Only the file is opened: a name never
// reaches the embedded resources.
CError* readFilePayload(const CString& fileName, uint32_t id, CByteBuffer& out) {
    CFileReader reader;
    if (CError* e = reader.open(fileName, 0)) return MQD_ANNOTATE(e, fileName);
    // The read result is held until the reader is closed, so the file is closed whether the read
    // worked or not. A failing close is only logged, because it must not hide the read error or
    // throw away a payload that was read.
    CError* error = reader.readCompressedData(out, id);
    if (CError* e = reader.close()) CError::logAndDelete(e);
    if (error != nullptr) return MQD_ANNOTATE(error, fileName);
    return nullptr;
}

// Writes a compressed container to a temporary file beside the target and renames it over the
// target, so a failed write leaves the old file (or none) in place. The temporary file is flushed
// to the disk before the rename: without that, a power failure soon after a save can leave the
// target empty, the old content gone with the new.
CError* writeFileAtomically(const CString& fileName, const CByteBuffer& payload, uint32_t id) {
    // The process id keeps two processes that save the same target from writing into one temporary
    // file: process 412 saving "a.cpf" writes "a.cpf.412.tmp". The name only gains an ending, so
    // the temporary file lies in the target's folder, as the rename below needs: rename cannot
    // move a file to another file system.
    CString tempName(fileName);
    tempName.appendText(".");
    tempName.append(CString::fromInt(static_cast<int32_t>(::getpid())));
    tempName.appendText(".tmp");
    CFileWriter writer;
    CError* error = writer.open(tempName, 0, false);
    if (error == nullptr) error = writer.writeCompressedData(payload, id);
    // The writer is closed even when opening or writing failed. The first error is the one kept,
    // since it names the cause, and a close error after it is logged. A close error on its own
    // counts as a failed write and stops the flush and the rename.
    if (CError* e = writer.close()) {
        if (error == nullptr)
            error = e;
        else
            CError::logAndDelete(e);
    }
    const std::string nativeTemp = fileSystemPath(tempName);
    if (error == nullptr) {
        if (const int rc = platform::syncFile(nativeTemp.c_str()))
            error = MQD_ERROR(CString::emptyString,
                              "@mqdstr_CPresetManager_writeFile_Sync Unable to flush file '%1' (error %2).",
                              tempName, CString::fromInt(rc));
    }
    const std::string nativeTarget = fileSystemPath(fileName);
    // A POSIX rename replaces an existing target in one step, so a reader of that name finds
    // either the old file or the complete new one. The null check comes first in the condition:
    // after an earlier error the rename must not run at all.
    if (error == nullptr && std::rename(nativeTemp.c_str(), nativeTarget.c_str()) != 0)
        error = MQD_ERROR(CString::emptyString,
                          "@mqdstr_CPresetManager_writeFile_Rename Unable to replace file '%1' (error %2).",
                          fileName, CString::fromInt(errno));
    // Each failure above ends here, so no temporary file is left beside the target. The delete has
    // to come before the return, as no caller knows the temporary name.
    if (error != nullptr) {
        platform::deleteFile(nativeTemp.c_str());
        return MQD_ANNOTATE(error, fileName);
    }
    // The rename itself is made durable in the file's folder.
    const size_t slash = nativeTarget.find_last_of('/');
    // The folder part of the target: "/a/b.cpf" gives "/a", "/b.cpf" gives "/" and a bare "b.cpf"
    // gives ".". The slash at position 0 needs its own case, because substr would return an empty
    // name there.
    const std::string folder = slash == std::string::npos ? std::string(".")
                               : slash == 0               ? std::string("/")
                                                          : nativeTarget.substr(0, slash);
    // Nothing from this step is reported: the new file is already in place, so the save counts as
    // done.
    platform::syncFolder(folder.c_str());
    return nullptr;
}

// No separator is put between the parts, so "path" must end with its own slash: "/a/" and "b.cpf"
// give "/a/b.cpf", while "/a" would give "/ab.cpf".
CString joinedName(CAttrMap& a) {
    CString name(a.getString("path"));
    name.append(a.getString("filename"));
    return name;
}

// Mode is 0 from the load callers and 1 from the save callers. The folder key differs between
// presets and banks, while the last-folder key set below is the same for both.
CFileDialogRequest fileRequestOf(int32_t mode, const char* extension, const char* description,
                                 const char* event, const char* folderKey) {
    CFileDialogRequest r;
    r.mode = mode;
    r.filters.set(CString(extension), CString(description));
    r.eventName = CString(event);
    r.folderKey = CString(folderKey);
    // Preset and bank files share the last folder used: a preset saved after a bank was loaded
    // starts where the bank was.
    r.lastFolderKey = CString("defpath-preset-manager");
    return r;
}

// The prefix attribute followed by the selected row's text.
CString proposedName(CObject* manager, CTextView* list) {
    // With no row selected the name is the prefix alone, so the dialog still gets a proposal.
    CString name(manager->getAttributeString(CString("filename-prefix")));
    if (list != nullptr && list->wrapper != nullptr && list->wrapper->selectedParagraph >= 0)
        name.append(list->wrapper->getParagraph(list->wrapper->selectedParagraph).text);
    return name;
}

} // namespace

CError* CPresetManager::openFileDialog(const CFileDialogRequest& request) {
    // Without a chooser program the dialog cannot open at all: the message names what to install,
    // where the request would otherwise end with no sign at all.
    if (!CFileDialog::hasHelperProgram()) return runErrorCommand("error-no-file-chooser");
    if (CError* e = CFileDialog::createDialog(this, request)) return MQD_ANNOTATE(e, fullName());
    return nullptr;
}

// --- Preset files --------------------------------------------------------------------------------------

CError* CPresetManager::onPresetLoad() {
    const CFileDialogRequest r =
        fileRequestOf(0, "cpf", "Compressed preset files", "on-preset-load", "defpath-preset");
    return openFileDialog(r);
}

CError* CPresetManager::onPresetSave() {
    CFileDialogRequest r =
        fileRequestOf(1, "cpf", "Compressed preset files", "on-preset-save", "defpath-preset");
    // The name is only a proposal for the dialog. Which preset is written is decided in
    // onPerformPresetSave from the selection at that time.
    r.fileName = proposedName(this, presetListView);
    return openFileDialog(r);
}

// Fills an object given by the caller. Errors come back annotated with the file name, and telling
// the user is left to the caller, which should pass a fresh object and drop it on failure, as
// onPerformPresetLoad does.
CError* CPresetManager::readPresetFile(const CString& fileName, CAudioPreset& preset) {
    CByteBuffer bytes;
    if (CError* e = readFilePayload(fileName, CAudioPreset::kContainerId, bytes)) return e;
    CMemoryReader reader(bytes.data(), bytes.size());
    if (CError* e = preset.read(reader)) return MQD_ANNOTATE(e, fileName);
    return nullptr;
}

CError* CPresetManager::readBankFile(const CString& fileName, CAudioPresetBank& bank) {
    CByteBuffer bytes;
    if (CError* e = readFilePayload(fileName, CAudioPresetBank::kContainerId, bytes)) return e;
    CMemoryReader reader(bytes.data(), bytes.size());
    if (CError* e = bank.read(reader)) return MQD_ANNOTATE(e, fileName);
    return nullptr;
}

CError* CPresetManager::onPerformPresetLoad(CAttrMap& a) {
    if (a.getString("filename").isEmpty()) return nullptr;
    const CString fileName(joinedName(a));
    // The file is read into a local preset first, so a file that cannot be read changes neither a
    // bank nor the audio side.
    CAudioPreset loaded;
    if (CError* error = readPresetFile(fileName, loaded)) {
        CError::logAndDelete(MQD_ANNOTATE(error, fullName()));
        return runErrorCommand("error-preset-load");
    }
    CString prefix, name;
    splitPresetName(loaded.name(), prefix, name);
    // Preset names carry their registry before the name, and only presets of this manager's
    // registry are accepted. With registryId "abc", "abc:Lead" goes on and "xyz:Lead" runs the
    // error command.
    if (prefix != registryId) return runErrorCommand("error-preset-load");

    const int32_t bankRow = selectedBankRow();
    if (bankListView != nullptr && bankRow < kFirstUserRow) {
        // Row 1 is the Factory ROM, which takes no preset, so the load ends quietly. For the
        // Session Bank the preset is handed to the audio side and no user bank is touched; a
        // refusal there is shown as a wrong preset type.
        if (bankRow == 1 || registryListenerId == -1) return nullptr;
        CAudioInterfaceClient* client = interfaceClient.get();
        if (client != nullptr && !client->activatePreset(registryListenerId, loaded, -1))
            return runErrorCommand("error-preset-type");
        return nullptr;
    }
    const int32_t b = selectedUserBank();
    if (b < 0 || b >= userBanks.count()) return nullptr;
    CAudioPresetBank& bank = *userBanks[b];
    int32_t r = selectedPresetRow();
    // The preset goes in after the selected row, and -1 means before the first one: row 2 selected
    // in a bank of five inserts at 3, no selection inserts at 0. The row count is asked as well
    // because an empty list still has one paragraph that can be selected, which would otherwise
    // give row 0.
    if (r < -1 || presetRowCount() == 0) r = -1;
    if (r >= bank.presetCount()) return nullptr;
    // The bank needs a heap object of its own, since the local one ends with this method. It is
    // handed over by insertPreset and must not be deleted here.
    auto* preset = new CAudioPreset();
    preset->assign(loaded);
    bank.insertPreset(r + 1, preset);
    if (CError* e = storeUserBanks()) CError::logAndDelete(MQD_ANNOTATE(e, fullName()));
    revealRow(presetListView, r + 1);
    return nullptr;
}

CError* CPresetManager::onPerformPresetSave(CAttrMap& a) {
    if (a.getString("filename").isEmpty()) return nullptr;
    const CString fileName(joinedName(a));
    const int32_t r = selectedPresetRow();
    if (r < 0) return nullptr;
    const int32_t bankRow = selectedBankRow();
    // These presets are not in userBanks, so the path is kept in a request and nothing is written
    // yet. The file is written by onRegistryPresetData when the reply arrives.
    if (bankListView != nullptr && bankRow < kFirstUserRow) {
        CPresetRequest request;
        request.savePresetFile = true;
        request.path = fileName;
        requestRegistryPreset(request, bankRow == 1, r, -1);
        return nullptr;
    }
    const int32_t b = selectedUserBank();
    if (b < 0 || b >= userBanks.count() || r >= userBanks[b]->presetCount()) return nullptr;
    CMemoryWriteBuffer buffer(CMemoryWriteBuffer::kDefaultBlockSize);
    // The preset is serialised in memory before any file is opened, so a failure here leaves an
    // existing target file as it was.
    if (CError* e = userBanks[b]->preset(r)->write(buffer)) {
        CError::logAndDelete(MQD_ANNOTATE(e, fullName()));
        if (CError* c = runErrorCommand("error-preset-save")) CError::logAndDelete(c);
        return nullptr;
    }
    CByteBuffer bytes;
    buffer.takeData(bytes, true);
    if (CError* e = writePresetFile(fileName, bytes)) CError::logAndDelete(e);
    return nullptr;
}

// Used by the direct save and by the registry's reply. The write error is logged and used up here,
// and what returns is the outcome of the error command, so a null result is no proof that the file
// was written.
CError* CPresetManager::writePresetFile(const CString& path, const CByteBuffer& bytes) {
    if (CError* e = writeFileAtomically(path, bytes, CAudioPreset::kContainerId)) {
        CError::logAndDelete(MQD_ANNOTATE(e, fullName()));
        return runErrorCommand("error-preset-save");
    }
    return nullptr;
}

// --- Bank files -----------------------------------------------------------------------------------------

CError* CPresetManager::onBankLoad() {
    const CFileDialogRequest r =
        fileRequestOf(0, "cbf", "Compressed bank files", "on-bank-load", "defpath-bank");
    return openFileDialog(r);
}

CError* CPresetManager::onBankSave() {
    CFileDialogRequest r = fileRequestOf(1, "cbf", "Compressed bank files", "on-bank-save", "defpath-bank");
    r.fileName = proposedName(this, bankListView);
    return openFileDialog(r);
}

CError* CPresetManager::onPerformBankLoad(CAttrMap& a) {
    // The loaded bank goes in after the anchor. With three user banks and the second selected the
    // anchor is 1 and the bank is inserted at 2. A Session Bank or Factory ROM selection gives -1,
    // so it becomes the first user bank. Without a bank list the anchor is 0, lowered to -1 when
    // there are no banks yet.
    int32_t anchor = bankListView != nullptr ? selectedBankRow() - kFirstUserRow : 0;
    if (anchor < 0) anchor = -1;
    if (anchor >= userBanks.count()) anchor = userBanks.count() - 1;
    if (a.getString("filename").isEmpty()) return nullptr;
    const CString fileName(joinedName(a));
    auto loaded = new CAudioPresetBank();
    CError* error = readBankFile(fileName, *loaded);
    // One preset of another registry refuses the whole bank, so a bank is never taken in part. A
    // bank without presets passes.
    for (int32_t i = 0; error == nullptr && i < loaded->presetCount(); i++) {
        CString prefix, name;
        splitPresetName(loaded->preset(i)->name(), prefix, name);
        if (prefix != registryId)
            error = MQD_ERROR(CString::emptyString,
                              "@mqdstr_CPresetManager_bankLoad_Registry The bank holds presets of another "
                              "registry ('%1').",
                              prefix);
    }
    // Until insertAt takes it, the bank belongs to this method, so the error path has to delete
    // it.
    if (error != nullptr) {
        delete loaded;
        CError::logAndDelete(MQD_ANNOTATE(error, fullName()));
        return runErrorCommand("error-bank-load");
    }
    userBanks.insertAt(anchor + 1, loaded);
    if (CError* e = storeUserBanks()) CError::logAndDelete(MQD_ANNOTATE(e, fullName()));
    if (bankListView != nullptr) revealRow(bankListView, anchor + 1 + kFirstUserRow);
    return nullptr;
}

CError* CPresetManager::onPerformBankSave(CAttrMap& a) {
    if (a.getString("filename").isEmpty()) return nullptr;
    const CString fileName(joinedName(a));
    // Without a bank list the first user bank is the one saved.
    int32_t b = 0;
    if (bankListView != nullptr) {
        const int32_t r = selectedBankRow();
        if (r < 0) return nullptr;
        if (r < kFirstUserRow) {
            if (registryListenerId == -1) return nullptr;
            CAudioInterfaceClient* client = interfaceClient.get();
            if (client == nullptr) return nullptr;
            CPresetRequest request;
            request.saveBankFile = true;
            request.path = fileName;
            // The request is filed before the bank is asked for, because onRegistryBankData drops
            // a reply whose id it does not find. The last argument of requestBank is true for the
            // Factory ROM and false for the Session Bank.
            const int32_t id = fileRequest(request);
            client->requestBank(registryListenerId, uint32_t(id), r == 1);
            return nullptr;
        }
        b = r - kFirstUserRow;
    }
    if (b >= userBanks.count()) return nullptr;
    return writeBankFile(*userBanks[b], fileName);
}

void CPresetManager::onRegistryBankData(int32_t requestId, const CAudioPresetBank& bank) {
    auto* node = pendingRequests.find(requestId);
    if (node == nullptr) return;
    // Copied before the entry is erased, since the node's value goes with it. As the entry is
    // erased before any work, a second reply with the same id does nothing.
    const CPresetRequest request = node->value;
    pendingRequests.eraseKey(requestId);
    if (request.saveBankFile)
        if (CError* e = writeBankFile(bank, request.path)) CError::logAndDelete(MQD_ANNOTATE(e, fullName()));
}

// Serialising and writing share one error path: either failure is logged and runs the same
// command, and no file is touched when serialising fails.
CError* CPresetManager::writeBankFile(const CAudioPresetBank& bank, const CString& fileName) {
    CMemoryWriteBuffer buffer(CMemoryWriteBuffer::kDefaultBlockSize);
    CError* error = bank.write(buffer);
    if (error == nullptr) {
        CByteBuffer bytes;
        buffer.takeData(bytes, true);
        error = writeFileAtomically(fileName, bytes, CAudioPresetBank::kContainerId);
    }
    if (error != nullptr) {
        CError::logAndDelete(MQD_ANNOTATE(error, fullName()));
        return runErrorCommand("error-bank-save");
    }
    return nullptr;
}

} // namespace mqd
