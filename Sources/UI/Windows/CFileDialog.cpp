/*
 * Runs each file dialog as an external chooser program and turns its printed answer into an event.
 * createDialog stores the request in a process-wide map under a new id and posts that id to a
 * hidden owner target; ownerProc hands it to handleEvent, which starts and watches the program.
 * When the program ends, helperEnded parses its output and finishRequest sends the event and drops
 * the entry. Only the id passes between the steps, so a step whose entry is gone does nothing.
 * init has to register the target class before the first createDialog.
 */
#include "UI/Windows/CFileDialog.h"

#include <map>
#include <mutex>

#include "Core/CApplicationData.h"
#include "Core/CError.h"
#include "Core/CInputStream.h"
#include "Core/CMemoryReader.h"
#include "Core/CMemoryWriteBuffer.h"
#include "Core/CNotifyServer.h"
#include "Core/CObject.h"
#include "Core/CPermanent.h"
#include "Platform/AppDataFolders.h"
#include "Platform/ChildProcess.h"
#include "Platform/MessageLoop.h"
#include "UI/Windows/CHelperProcesses.h"

namespace mqd {

namespace {

// One pending request. It holds the view's name and tree id instead of a pointer, so the answer
// can arrive after the view is gone.
struct Entry {
    platform::TargetHandle owner = 0;
    CFileDialogRequest request;
    CString senderName;
    int32_t treeId = 0;
    std::string program;
};

// The lock covers entries, nextId and programs. The class fields are written by init and finalize
// without it, so those two must not overlap with other use.
struct State {
    std::mutex lock;
    std::map<int32_t, Entry> entries;
    int32_t nextId = 1;
    CString className;
    std::string classNameUtf8;
    bool isClassRegistered = false;
    std::vector<std::string> programs{"zenity", "kdialog"};
};

State& state() {
    static CPermanent<State> s;
    return *s;
}

std::string utf8(const CString& text) {
    std::string out(std::size_t(text.utf8Length()), '\0');
    int32_t n = text.encodeUtf8(reinterpret_cast<uint8_t*>(out.data()), int32_t(out.size()));
    out.resize(std::size_t(n));
    return out;
}

CString fromUtf8(const std::string& text) {
    return CString::fromUtf8(reinterpret_cast<const uint8_t*>(text.data()), text.size());
}

// Copies the entry and leaves it in the map; endRequest and finalize are what remove it. Callers
// work on the copy with the lock released, so changes to the map meanwhile cannot invalidate it.
bool takeEntry(int32_t id, Entry& out) {
    State& s = state();
    std::lock_guard<std::mutex> g(s.lock);
    auto it = s.entries.find(id);
    if (it == s.entries.end()) return false;
    out = it->second;
    return true;
}

// Ends a request: its owner target goes (on its own thread), then its entry.
void endRequest(int32_t id) {
    // takeEntry locks the mutex itself and std::mutex is not recursive, so the guard below comes
    // only after it. An id already gone ends here, so a second call does nothing.
    Entry e;
    if (!takeEntry(id, e)) return;
    if (e.owner != 0) platform::destroyTarget(e.owner);
    State& s = state();
    std::lock_guard<std::mutex> g(s.lock);
    s.entries.erase(id);
}

// Called by the helper poll on the thread that started the chooser; data is the request id. A
// cancelled or failed chooser reaches finishRequest too, with no results, as its entry and target
// would otherwise stay.
void helperEnded(std::intptr_t data, platform::ChildProcess& process, const std::string&) {
    int32_t id = int32_t(data);
    std::vector<CString> results;
    // Exit status 0 is a choice; anything else (1 for cancel) is none.
    if (process.status == 0 && process.output.size() <= CFileDialog::kMaxAnswerBytes) {
        std::size_t start = 0;
        const std::string& out = process.output;
        // One result per line, without a trailing CR and without empty lines. A last line that
        // lacks a newline is taken up to the end; end + 1 then lies past the size and stops the
        // loop.
        while (start < out.size()) {
            std::size_t end = out.find('\n', start);
            if (end == std::string::npos) end = out.size();
            std::string line = out.substr(start, end - start);
            if (!line.empty() && line.back() == '\r') line.pop_back();
            if (!line.empty()) results.push_back(fromUtf8(line));
            start = end + 1;
        }
        // Several files come as full paths of one folder: the folder, then each name.
        if (results.size() > 1) {
            // For example "/s/a.wav" and "/s/b.wav" become "/s", "a.wav", "b.wav", the folder
            // coming from the first path alone. A single result keeps its full path, and
            // finishRequest tells the two forms apart by the count.
            std::vector<CString> split;
            for (std::size_t i = 0; i < results.size(); i++) {
                std::string p = utf8(results[i]);
                std::size_t slash = p.rfind('/');
                if (i == 0)
                    split.push_back(
                        fromUtf8(slash == std::string::npos ? std::string() : p.substr(0, slash)));
                split.push_back(fromUtf8(slash == std::string::npos ? p : p.substr(slash + 1)));
            }
            results.swap(split);
        }
    } else if (process.output.size() > CFileDialog::kMaxAnswerBytes) {
        // results is still empty here, so the request ends like a cancelled one.
        writeTraceLine("The file chooser's answer is too long (%zu bytes); it is ignored.",
                       process.output.size());
    }
    CFileDialog::finishRequest(id, results);
}

std::intptr_t ownerProc(platform::TargetHandle target, std::uint32_t message, std::uintptr_t wparam,
                        std::intptr_t lparam) {
    if (message == CFileDialog::kMsgStart) {
        // The start message was posted, so no caller is left to take the error.
        if (CError* e = CFileDialog::handleEvent(int32_t(lparam))) CError::logAndDelete(e);
        return 0;
    }
    return platform::defaultProc(target, message, wparam, lparam);
}

// Splits a name into name and extension; without an extension the default one is appended.
void splitExtension(CString& name, CString& extension, const CString& defaultExtension) {
    // Searching bytes works because in UTF-8 an ASCII dot never occurs inside a longer character.
    // With default "wav", "take" becomes "take.wav" with extension "wav", while "a.tar.gz" stays
    // as it is and yields "gz".
    std::string n = utf8(name);
    std::size_t dot = n.rfind('.');
    extension = dot == std::string::npos ? CString() : fromUtf8(n.substr(dot + 1));
    if (extension.isEmpty() && !defaultExtension.isEmpty()) {
        extension = defaultExtension;
        name.appendText(".");
        name.append(defaultExtension);
    }
}

// An empty result means that no folder was named: "" and "." both give it. Otherwise "/s" becomes
// "/s/", so that helperArguments can append a file name directly.
std::string folderWithSlash(const CString& folder) {
    std::string f = utf8(folder);
    if (f.empty() || f == ".") return std::string();
    if (f.back() != '/') f.push_back('/');
    return f;
}

} // namespace

const CString& CFileDialog::className() {
    return state().className;
}

void CFileDialog::setHelperPrograms(const std::vector<std::string>& programs) {
    State& s = state();
    std::lock_guard<std::mutex> g(s.lock);
    s.programs = programs;
}

// Counts a request from its queueing until endRequest or finalize removes it, so a chooser that is
// still open is included.
int CFileDialog::pendingCount() {
    State& s = state();
    std::lock_guard<std::mutex> g(s.lock);
    return int(s.entries.size());
}

CError* CFileDialog::init(const CString& prefix) {
    State& s = state();
    CString name = prefix;
    name.appendText("FileDialog");
    s.className = name;
    s.classNameUtf8 = utf8(name);
    int rc = platform::registerTargetClass(s.classNameUtf8.c_str(), &ownerProc);
    if (rc == 0) {
        s.isClassRegistered = true;
        return nullptr;
    }
    if (rc == EEXIST) return nullptr;
    return MQD_ERROR(
        CString(), "@mqdstr_CFileDialog_init_RegClassError Unable to register window class '%1' (error %2).",
        name, CString::fromInt(rc));
}

void CFileDialog::finalize() {
    State& s = state();
    std::map<int32_t, Entry> pending;
    {
        // Emptying the map first makes any later start message or helper answer find no entry and
        // do nothing. The platform calls below then work on the local map without the lock.
        std::lock_guard<std::mutex> g(s.lock);
        pending.swap(s.entries);
    }
    for (auto& [id, e] : pending) {
        // The callback and the id are the pair handleEvent registered. No match is normal for a
        // request whose start message has not been handled yet.
        cancelHelperProcess(&helperEnded, id);
        if (e.owner != 0) platform::destroyTarget(e.owner); // refused off its thread: it then stays inert
    }
    if (s.isClassRegistered) {
        platform::unregisterTargetClass(s.classNameUtf8.c_str());
        s.isClassRegistered = false;
    }
}

std::vector<std::string> CFileDialog::helperArguments(const std::string& program,
                                                      const CFileDialogRequest& r) {
    // Only the file name decides which arguments are built, not the folders: "/opt/kdialog/zenity"
    // counts as zenity. A name without "kdialog" in it gets zenity's arguments.
    std::string base = program.substr(program.rfind('/') == std::string::npos ? 0 : program.rfind('/') + 1);
    bool kdialog = base.find("kdialog") != std::string::npos;
    std::string start = folderWithSlash(r.initialFolder);
    if (r.mode != 2) start += utf8(r.fileName);
    // The filter of the default extension comes first, so the chooser starts with it.
    std::vector<std::pair<std::string, std::string>> filters;
    for (auto it = r.filters.first(); it; ++it) {
        auto f = std::make_pair(utf8(it.key()), utf8(it.value()));
        if (it.key() == r.defaultExtension)
            filters.insert(filters.begin(), f);
        else
            filters.push_back(f);
    }
    std::vector<std::string> args{program};
    if (kdialog) {
        args.push_back(r.mode == 2   ? "--getexistingdirectory"
                       : r.mode == 1 ? "--getsavefilename"
                                     : "--getopenfilename");
        if (r.mode == 0 && r.isMultiSelect) {
            args.push_back("--multiple");
            // Puts each file on a line of its own, the form helperEnded splits.
            args.push_back("--separate-output");
        }
        // The start folder is positional and comes before the filter, so "." must fill its place
        // when there is none.
        args.push_back(start.empty() ? std::string(".") : start);
        if (r.mode != 2 && !filters.empty()) {
            // kdialog takes all filters in one argument, one per line, such as "*.wav|Wave
            // (*.wav)".
            std::string filter;
            for (auto& [ext, description] : filters) {
                if (!filter.empty()) filter += "\n";
                filter += "*." + ext + "|" + description + " (*." + ext + ")";
            }
            args.push_back(filter);
        }
        return args;
    }
    args.push_back("--file-selection");
    if (r.mode == 1) args.push_back("--save");
    if (r.mode == 2) args.push_back("--directory");
    if (r.mode == 0 && r.isMultiSelect) {
        args.push_back("--multiple");
        // zenity joins several files with "|" by default; a newline gives helperEnded one path per
        // line.
        args.push_back("--separator=\n");
    }
    if (!start.empty()) args.push_back("--filename=" + start);
    if (r.mode != 2)
        for (auto& [ext, description] : filters)
            args.push_back("--file-filter=" + description + " (*." + ext + ") | *." + ext);
    return args;
}

bool CFileDialog::hasHelperProgram() {
    State& s = state();
    std::vector<std::string> programs;
    {
        std::lock_guard<std::mutex> g(s.lock);
        programs = s.programs;
    }
    std::string found;
    for (const std::string& p : programs)
        if (platform::findProgram(p, found) == 0) return true;
    return false;
}

// Until the target exists all work is done on a local entry, so the earlier error returns leave
// nothing to undo. The adjustments below are made to a copy of the request, not to the caller's.
CError* CFileDialog::createDialog(CObject* view, const CFileDialogRequest& request) {
    State& s = state();
    std::vector<std::string> programs;
    {
        std::lock_guard<std::mutex> g(s.lock);
        programs = s.programs;
    }
    std::string program;
    for (const std::string& p : programs)
        if (platform::findProgram(p, program) == 0) break;
    if (program.empty())
        return MQD_ERROR(
            view != nullptr ? view->fullName() : CString(),
            "@mqdstr_CFileDialog_createDialog_NoHelper No file chooser program was found (zenity or "
            "kdialog must be installed).");

    Entry e;
    e.request = request;
    e.program = program;
    e.senderName = view != nullptr ? view->fullName() : CString();
    e.treeId = view != nullptr ? view->getTreeId() : 0;
    CFileDialogRequest& r = e.request;
    if (r.mode == 1) {
        // Characters a file name cannot hold become blanks, one for one.
        std::string name = utf8(r.fileName);
        // "A/B?" becomes "A B ". The replaced characters are all ASCII, so bytes of longer UTF-8
        // characters are never touched.
        for (char& c : name)
            if (std::string("|\\/*\"<>?").find(c) != std::string::npos) c = ' ';
        r.fileName = fromUtf8(name);
    }
    if (r.defaultExtension.isEmpty() && !r.filters.isEmpty()) r.defaultExtension = r.filters.first().key();
    // The shared record is tried before the dialog's own, and the first that holds data replaces
    // initialFolder, whatever that was. An empty record passes on to the next key; one that cannot
    // be decoded ends the call with an error.
    for (const CString* key : {&r.lastFolderKey, &r.folderKey}) {
        if (key->isEmpty() || CApplicationData::localStore() == nullptr) continue;
        CByteBuffer bytes;
        CApplicationData::localStore()->read(*key, bytes, containerId("adat"), true);
        if (bytes.isEmpty()) continue;
        CMemoryReader reader(bytes.data(), bytes.size());
        CString folder;
        if (CError* err = reader.readString(folder)) return MQD_ANNOTATE(err, e.senderName);
        r.initialFolder = folder;
        break;
    }
    // Without a folder of its own the chooser starts in the user's home, not in whatever folder
    // the host runs in.
    if (r.initialFolder.isEmpty() || r.initialFolder.equals(".")) {
        std::string home;
        if (platform::homeFolder(home)) r.initialFolder = fromUtf8(home);
    }

    if (int rc = platform::createTarget(s.classNameUtf8.c_str(), nullptr, e.owner))
        return MQD_ERROR(e.senderName,
                         "@mqdstr_CFileDialog_createDialog_CreateWin Unable to create new window (error %1).",
                         CString::fromInt(rc));
    int32_t id = 0;
    {
        // The entry has to be in the map before the message is posted, because handleEvent finds
        // the request by this id alone.
        std::lock_guard<std::mutex> g(s.lock);
        id = s.nextId++;
        s.entries[id] = e;
    }
    if (int rc = platform::post(e.owner, kMsgStart, 0, id)) {
        // With no message on its way, nothing else would remove the entry and its target before
        // finalize.
        endRequest(id);
        return MQD_ERROR(e.senderName, "@mqdstr_CSystem_sendEvent_PostMessage Post message error %1.",
                         CString::fromInt(rc));
    }
    return nullptr;
}

CError* CFileDialog::handleEvent(int32_t id) {
    Entry e;
    if (!takeEntry(id, e)) return nullptr;
    if (e.request.mode < 0 || e.request.mode > 2) {
        endRequest(id);
        return MQD_ERROR(e.senderName,
                         "@mqdstr_CFileDialog_handleEvent_InvalidMode Invalid file dialog mode.");
    }
    platform::ChildProcess child;
    if (int rc = platform::spawnProcess(helperArguments(e.program, e.request), true, child)) {
        endRequest(id);
        return MQD_ERROR(e.senderName,
                         "@mqdstr_CFileDialog_handleEvent_Start Unable to start the file chooser (error %1).",
                         CString::fromInt(rc));
    }
    // On failure watchHelperProcess has already ended the child, so only the request is left to
    // clear.
    if (int rc = watchHelperProcess(child, &helperEnded, id)) {
        endRequest(id);
        return MQD_ERROR(
            e.senderName,
            "@mqdstr_CFileDialog_handleEvent_Watch Unable to wait for the file chooser (error %1).",
            CString::fromInt(rc));
    }
    return nullptr;
}

// An empty list or an empty first text sends no event and stores no folder, but the request still
// ends. No lock is held during the dispatch, so the event's receiver may queue another dialog.
void CFileDialog::finishRequest(int32_t id, const std::vector<CString>& results) {
    Entry e;
    if (!takeEntry(id, e)) return;
    const CFileDialogRequest& r = e.request;
    if (!results.empty() && !results[0].isEmpty()) {
        std::string path = utf8(results[0]);
        for (char& c : path)
            if (c == '\\') c = '/';
        CAttrMap attributes = r.eventAttributes;
        // User texts stay texts: a name such as "007" is not turned into a number.
        auto setText = [&attributes](const std::string& name, const CString& value) {
            attributes.get(name.c_str()).setText(value);
        };
        if (results.size() > 1) {
            path += "/";
            int32_t count = 0;
            // Index 0 is the folder. count, not i, numbers the names, so skipped empty texts leave
            // no gaps. "/s", "a.wav", "b" with default "wav" give path "/s/", filename1 "a.wav",
            // filename2 "b.wav" and filecount 2.
            for (std::size_t i = 1; i < results.size(); i++) {
                if (results[i].isEmpty()) continue;
                count++;
                CString name = results[i], extension;
                splitExtension(name, extension, r.defaultExtension);
                setText("filename" + std::to_string(count), name);
                setText("extension" + std::to_string(count), extension);
            }
            attributes.setInt("filecount", count);
        } else {
            CString name, extension;
            // "/s/a.wav" splits into path "/s/" and name "a.wav". In a folder dialog the whole
            // text stays in path, and name and extension go out empty.
            if (r.mode != 2) {
                std::size_t slash = path.rfind('/');
                name = fromUtf8(slash == std::string::npos ? path : path.substr(slash + 1));
                path = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
            }
            if (!name.isEmpty()) splitExtension(name, extension, r.defaultExtension);
            if (r.isMultiSelect) {
                attributes.setInt("filecount", 1);
                setText("filename1", name);
                setText("extension1", extension);
            } else {
                setText("filename", name);
                setText("extension", extension);
            }
        }
        setText("path", fromUtf8(path));
        // createDialog reads this text back as the start folder. A text that cannot be encoded is
        // only logged, and the event is still sent.
        for (const CString* key : {&r.folderKey, &r.lastFolderKey}) {
            if (key->isEmpty() || CApplicationData::localStore() == nullptr) continue;
            CMemoryWriteBuffer buffer;
            if (CError* err = buffer.writeString(fromUtf8(path))) {
                CError::logAndDelete(err);
            } else {
                CByteBuffer bytes;
                buffer.takeData(bytes, false);
                CApplicationData::localStore()->write(*key, bytes, nullptr, containerId("adat"));
            }
        }
        if (CError* err = CNotifyServer::dispatchToTree(e.treeId, e.senderName, r.eventName, attributes))
            CError::logAndDelete(err);
    }
    endRequest(id);
}

} // namespace mqd
