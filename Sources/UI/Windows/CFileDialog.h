// The open-file, save-file and choose-folder dialogs of the editor (the preset manager's load and
// save commands), run by the desktop's file chooser program (zenity, else kdialog) as a helper
// process: started without a shell, never waited for. A request is queued with a hidden owner
// target of its own on the caller's thread; a message posted there starts the helper, and the
// helper's answer is read when that thread's pump sees the helper end. The result goes back as
// the request's event from the requesting view, into that view's tree by id: an editor closed
// meanwhile receives nothing. The folder of the last choice can be remembered per user; a dialog
// with no folder of its own starts in the user's home.
//
// Result event attributes: "path" (the folder with "/" separators and a trailing "/"; the chosen
// folder without one for a folder dialog), then "filename" and "extension" for one file, or
// "filename1", "extension1", ... and "filecount" for a multiple choice (and for a single choice
// of a multiple-choice request). Names stay texts ("007" stays "007").
//
// The one instance is process-wide; its lock guards the queued requests and the next id.
#pragma once

#include <string>
#include <vector>

#include "Core/CAttrValue.h"
#include "Core/CSortedMap.h"
#include "Core/CString.h"

namespace mqd {

class CError;
class CObject;

struct CFileDialogRequest {
    int32_t mode = 0;                     // 0 open file(s), 1 save file, 2 choose a folder
    CString initialFolder = CString("."); // "." or empty: the remembered folder, else the home
    CString fileName;
    CString defaultExtension;             // without the dot; the first filter's when empty
    CSortedMap<CString, CString> filters; // extension -> description
    bool isMultiSelect = false;
    CString eventName;
    CAttrMap eventAttributes;
    CString folderKey; // per-user record remembering the last folder ("adat")
    // A record that dialogs of several kinds share (the preset manager's preset and bank files):
    // the folder chosen is kept there too, and a dialog starts in it when it holds one, so that
    // each of them starts in the last folder any of them used.
    CString lastFolderKey;
};

class CFileDialog {
public:
    // Start message of a queued request (lparam the request id).
    static constexpr uint32_t kMsgStart = 0x1403;
    // Largest answer read from a helper, in bytes.
    static constexpr std::size_t kMaxAnswerBytes = 1 << 20;

    // Registers the class of the owner targets: the prefix followed by "FileDialog". A class that
    // exists already is accepted and then left alone by finalize.
    static CError* init(const CString& prefix);
    // Ends every pending dialog (its helper is stopped, no event is sent) and unregisters the class.
    static void finalize();

    // Queues a request of `view`; returns at once. Fails when no file chooser program is found.
    static CError* createDialog(CObject* view, const CFileDialogRequest& request);
    // Starts the helper of a queued request (the start message's work); an unknown id does nothing.
    static CError* handleEvent(int32_t id);
    // Sends the result event of the texts a dialog produced (none: cancelled), remembers the
    // folder and ends the request.
    static void finishRequest(int32_t id, const std::vector<CString>& results);

    // The helper's arguments for a request (after the adjustments createDialog makes).
    static std::vector<std::string> helperArguments(const std::string& program,
                                                    const CFileDialogRequest& request);
    // Programs tried in order ("zenity", "kdialog"); tests point them elsewhere.
    static void setHelperPrograms(const std::vector<std::string>& programs);
    // Whether one of the helper programs is installed (found on the PATH).
    static bool hasHelperProgram();
    static int pendingCount();
    static const CString& className();
};

} // namespace mqd
