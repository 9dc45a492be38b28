// Application-data store: small named records that outlive a plug-in instance and are shared by
// every instance in the process (settings, user preset lists, window positions, ...).
//
// A record is a byte string stored under a text key with a four-letter container id. It is kept
// as one file per key, named by the key, holding one compressed container. Files are written only
// in the per-user folder; reads try, in turn, the per-user folder, the all-users folder, a folder
// beside the library and finally a default embedded in the library (resource prefix + key). A
// place whose file does not decode is skipped and the next one is read.
//
// Every record read or written is cached; unforced reads are served from the cache. A record is
// rewritten atomically: the container goes to a temporary file in the same folder, which is
// flushed to disk and then renamed over the record, so an interrupted or failed write leaves the
// previous record whole. Keys become file names, so a key that could leave the folder (one with
// '/', '\', control characters, or "." / "..") is refused.
//
// A record file in the per-user folder that is there but cannot be read (no permission, not a
// regular file) or does not decode is damaged: it is never written over. The next write of its
// key first keeps it aside under the first free name of "KEY.bak", "KEY.bak.2", ... and writes
// the record only when that succeeded; otherwise the new value stays in memory. The files kept
// aside are listed once in a later session (takeKeptAsideUntold), so that the user can be told
// where the damaged data went; the record "kept-aside-told" remembers which were told of.
//
// Two process-wide stores exist: the global store, shared by all of the maker's plug-ins, and the
// local store of this product (globalStore(), localStore()). A store is also a bridge base:
// bridges attached with a pointer to a key's text follow that record, and every write notifies
// them after the store lock is released (a CBridgeNotification {origin, record id}), also when the file could
// not be written, so that every mirror follows the value the store now serves.
#pragma once

#include <string>

#include <cstdint>

#include "Core/CArray.h"
#include "Core/CBridgeBase.h"
#include "Core/CByteBuffer.h"
#include "Core/CLock.h"
#include "Core/CSortedMap.h"
#include "Core/CString.h"

namespace mqd {

class CError;

// Why a write did not reach the record's file: what the user is told.
struct CStoreWriteFailure {
    enum class Kind {
        none,
        diskFull,     // no room left (or the file may grow no more)
        notWritable,  // the folder or the file may not be written
        noFolder,     // the folder could not be made (a file is in the way, say)
        notKeptAside, // a damaged file there could not be moved out of the way
        other,
    };
    Kind kind = Kind::none;
    // The system's error (errno), 0 when there is none.
    int code = 0;
    // The record's file, or the folder that could not be made.
    CString path;

    static Kind kindOf(int code);
};

class CApplicationData : public CBridgeBase {
public:
    // subFolder: below an application-data folder, ending in '/'; moduleSubFolder: below the
    // library's folder, ending in '/', or empty; resourcePrefix: prefix of the embedded defaults.
    CApplicationData(const CString& subFolder, const CString& moduleSubFolder, const CString& resourcePrefix);
    ~CApplicationData() override;

    // The record id of the key whose text `key` points to (a const CString*); a new key gets the
    // next id. Bridges are filed under these ids.
    int64_t resolveKey(int64_t key) override;
    // The record id of a key, given when it is new.
    int32_t recordId(const CString& key);

    // Stores the record: cache first, then the file. Failures go to the debug log; the caller is
    // never told. The bridges of the record are notified afterwards with {origin, record id}.
    void write(const CString& key, const CByteBuffer& data, void* origin, uint32_t containerId);
    // The same, returning the failure (invalid key, no folder, file not written) instead of
    // logging it. The cache and the bridges follow the new value whenever the key is valid.
    // `failure`, when given, gets why the file was not written (kind none after a good write).
    CError* writeChecked(const CString& key, const CByteBuffer& data, void* origin, uint32_t containerId,
                         CStoreWriteFailure* failure = nullptr);
    // out becomes the record's bytes, or empty. Unforced reads use the cache when it holds the
    // record (empty when it was cached with another container id); forced reads search the places
    // again and, when none gives the record, return the cached bytes whatever their id.
    void read(const CString& key, CByteBuffer& out, uint32_t containerId, bool force);
    // Whether the key's file in the per-user folder was found damaged (at the last read of that
    // place, or by a caller through markDamaged) and has not been kept aside since.
    bool isDamaged(const CString& key);
    // For callers that find a record's content damaged although its container decoded: the file
    // is kept aside before the next write replaces it.
    void markDamaged(const CString& key);
    // The full paths of the files kept aside in the per-user folder ("KEY.bak", "KEY.bak.2", ...)
    // that the user has not been told of, sorted; from then on they count as told, in this
    // session and in the next ones. The folder is looked at once in the store's life, at the
    // first call: a file kept aside later is listed in the next session.
    CStringArray takeKeptAsideUntold();
    // The text of the key's "dstr" record, or the default when the record is empty or missing.
    static CString readString(CApplicationData* store, const CString& key, const CString& defaultValue);

    // Whether a key can name a file in the store's folder.
    static bool isValidKey(const CString& key);

    // Resolves the folders (when not done yet) and returns them; empty when unknown.
    CString userFolder();
    CString commonFolder();
    const CString& subFolder() const { return m_subFolder; }

    // The process-wide stores, made on first use and destroyed by releaseStores() (shut-down).
    static CApplicationData* globalStore();
    static CApplicationData* localStore();
    static void releaseStores();

    // For tests: called with each name a damaged file is about to be moved to, just before the
    // move (where another process may take that name meanwhile); null for none.
    static void setKeepAsideHook(void (*hook)(const std::string& asideName));

private:
    struct CacheEntry {
        uint32_t containerId = 0;
        CByteBuffer bytes;
    };

    void resolveFolders();
    void notifyWritten(void* origin, int32_t id);
    int32_t recordIdLocked(const CString& key);
    CError* writeRecordFile(int32_t id, const CString& key, const CByteBuffer& data, uint32_t containerId,
                            CStoreWriteFailure& failure);
    // Moves the damaged file of a record out of the way (see above); `code` gets the system's
    // error of a failure (0 when every name was taken).
    CError* keepAside(const CString& key, int& code);
    // The names in the per-user folder that are files kept aside, with what tells each from a
    // later file of the same name ("NAME\tIDENTITY").
    void listKeptAside(CStringArray& entries);
    // Reads the record from one place; null on success with `out` filled. `opened` tells whether
    // something was found there; `damaged`, whether a file was there but could not be opened.
    CError* readPlace(const CString& path, bool embedded, CByteBuffer& out, uint32_t containerId,
                      bool& opened, bool& damaged);

    CString m_subFolder;
    CString m_moduleSubFolder;
    CString m_userFolder;
    CString m_commonFolder;
    CString m_resourcePrefix;
    bool m_foldersResolved = false;
    bool m_creationTried = false;
    bool m_folderUsable = false;
    CLock m_storeLock;
    int32_t m_lastRecordId = 0;
    CSortedMap<CString, int32_t> m_keys;
    CSortedMap<int32_t, CacheEntry> m_cache;
    CSortedMap<int32_t, bool> m_damaged; // record ids whose per-user file is damaged
    int m_folderError = 0;               // the system's error of making the per-user folder
    bool m_keptAsideListed = false;      // the folder was looked at for kept-aside files
    CStringArray m_keptAsideUntold;      // their "NAME\tIDENTITY" entries not told of yet
};

// The store shared by all of the maker's plug-ins: "Marqody/Audio Plug-Ins/".
class CGlobalData : public CApplicationData {
public:
    CGlobalData();
};

// The store of this product: "Marqody/Audio Plug-Ins/Brakkeltron/", beside the library in
// "Brakkeltron/".
class CLocalData : public CApplicationData {
public:
    CLocalData();
};

} // namespace mqd
