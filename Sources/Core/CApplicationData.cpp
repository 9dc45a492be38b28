#include "Core/CApplicationData.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <string>
#include <vector>
#include <sys/stat.h>
#include <unistd.h>

#include "Core/CError.h"
#include "Core/CFileReader.h"
#include "Core/CFileWriter.h"
#include "Core/CInputStream.h"
#include "Core/CMemoryReader.h"
#include "Core/CMemoryWriteBuffer.h"
#include "Core/CPermanent.h"
#include "Core/CResourceReader.h"
#include "Core/CSystem.h"
#include "Platform/AppDataFolders.h"
#include "Platform/File.h"

namespace mqd {

namespace {

// Longest key in bytes of UTF-8; leaves room below the file systems' 255-byte name limit for the
// temporary file's decoration and for the names a damaged file is kept aside under.
constexpr int32_t kMaxKeyBytes = 200;
// Names tried for keeping a damaged file aside: "KEY.bak", "KEY.bak.2", ... "KEY.bak.99".
constexpr int kMaxKeptAside = 99;
// The record of the kept-aside files the user was told of: one line "NAME\tIDENTITY" each.
constexpr const char* kKeptAsideToldKey = "kept-aside-told";

// Whether a name in the folder is one a damaged file is kept aside under: a key, then ".bak" and
// perhaps "." and a number from 2 to kMaxKeptAside.
bool isKeptAsideName(const std::string& name) {
    std::string key = name;
    const size_t dot = name.rfind('.');
    if (dot != std::string::npos && dot + 1 < name.size() &&
        std::all_of(name.begin() + long(dot) + 1, name.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        const std::string digits = name.substr(dot + 1);
        if (digits.size() > 2 || digits[0] == '0') return false;
        const int n = std::stoi(digits);
        if (n < 2 || n > kMaxKeptAside) return false;
        key = name.substr(0, dot);
    }
    if (key.size() <= 4 || key.compare(key.size() - 4, 4, ".bak") != 0) return false;
    key.resize(key.size() - 4);
    return CApplicationData::isValidKey(
        CString::fromUtf8(reinterpret_cast<const uint8_t*>(key.data()), key.size()));
}

CString fromNative(const std::string& s) {
    return CString::fromUtf8(reinterpret_cast<const uint8_t*>(s.data()), s.size());
}

CString joined(const CString& a, const CString& b) {
    CString out(a);
    out.append(b);
    return out;
}

void (*g_keepAsideHook)(const std::string&) = nullptr;

// Renames `from` to `to` unless `to` exists, in one step that no other process can come between:
// 0, or the error (EEXIST when the name is taken).
int renameNoReplace(const std::string& from, const std::string& to) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
    if (errno != EINVAL && errno != ENOSYS) return errno;
    // A file system that refuses the flag: a hard link is refused on a taken name as well, and
    // the old name then goes.
    if (::link(from.c_str(), to.c_str()) == 0) {
        ::unlink(from.c_str());
        return 0;
    }
    if (errno == EEXIST || errno == ENOENT) return errno;
    // No hard links there either (or a folder): the name is checked, then taken.
    struct stat st {};
    if (::lstat(to.c_str(), &st) == 0) return EEXIST;
    return std::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

CLock& storesLock() {
    static CPermanent<CLock> lock;
    return *lock;
}

CApplicationData* g_globalStore = nullptr;
CApplicationData* g_localStore = nullptr;

} // namespace

CStoreWriteFailure::Kind CStoreWriteFailure::kindOf(int code) {
    switch (code) {
    case ENOSPC:
    case EDQUOT:
    case EFBIG:
        return Kind::diskFull;
    case EACCES:
    case EPERM:
    case EROFS:
        return Kind::notWritable;
    default:
        return Kind::other;
    }
}

CApplicationData::CApplicationData(const CString& subFolder, const CString& moduleSubFolder,
                                   const CString& resourcePrefix)
    : m_subFolder(subFolder), m_moduleSubFolder(moduleSubFolder), m_resourcePrefix(resourcePrefix) {}

CApplicationData::~CApplicationData() = default;

bool CApplicationData::isValidKey(const CString& key) {
    const int32_t n = key.length();
    if (n == 0 || key.equals(".") || key.equals("..")) return false;
    for (int32_t i = 0; i < n; i++) {
        const uint16_t c = key.charAt(i);
        if (c < 0x20 || c == 0x7F || c == '/' || c == '\\') return false;
        if (c >= 0xD800 && c <= 0xDFFF) return false; // no UTF-8 form on its own
    }
    return key.utf8Length() <= kMaxKeyBytes;
}

void CApplicationData::resolveFolders() {
    if (m_foldersResolved) return;
    m_foldersResolved = true;
    std::string folder;
    if (platform::userAppDataFolder(folder)) {
        m_userFolder = joined(fromNative(folder), m_subFolder);
    } else {
        // No per-user folder: nothing can be written, but the other places can still be read.
        m_creationTried = true;
        m_folderUsable = false;
    }
    if (platform::commonAppDataFolder(folder)) m_commonFolder = joined(fromNative(folder), m_subFolder);
}

CString CApplicationData::userFolder() {
    CLockGuard guard(m_storeLock);
    resolveFolders();
    return m_userFolder;
}

CString CApplicationData::commonFolder() {
    CLockGuard guard(m_storeLock);
    resolveFolders();
    return m_commonFolder;
}

int32_t CApplicationData::recordIdLocked(const CString& key) {
    bool inserted = false;
    auto* node = m_keys.findOrInsert(key, &inserted);
    if (inserted) node->value = ++m_lastRecordId;
    return node->value;
}

int32_t CApplicationData::recordId(const CString& key) {
    CLockGuard guard(m_storeLock);
    return recordIdLocked(key);
}

int64_t CApplicationData::resolveKey(int64_t key) {
    const CString* text = reinterpret_cast<const CString*>(static_cast<intptr_t>(key));
    if (text == nullptr) return 0;
    return recordId(*text);
}

CError* CApplicationData::keepAside(const CString& key, int& code) {
    code = 0;
    const CString recordPath = joined(m_userFolder, key);
    const std::string record = fileSystemPath(recordPath);
    for (int n = 1; n <= kMaxKeptAside; n++) {
        std::string aside = record + ".bak";
        if (n > 1) aside += "." + std::to_string(n);
        if (g_keepAsideHook != nullptr) g_keepAsideHook(aside);
        // Never over a name that is taken, even by another process a moment ago: an earlier copy
        // stays as it is.
        const int rc = renameNoReplace(record, aside);
        if (rc == EEXIST) continue;
        if (rc == 0) {
            writeTraceLine("The unreadable application data file '%s' is kept as '%s'.", record.c_str(),
                           aside.c_str());
            return nullptr;
        }
        if (rc == ENOENT) return nullptr; // gone meanwhile: nothing to keep
        code = rc;
        return MQD_ERROR(
            CString::emptyString,
            "@mqdstr_CApplicationData_write_KeepAside The unreadable file '%1' could not be kept "
            "aside (error %2); it is not written over.",
            recordPath, CString::fromInt(rc));
    }
    return MQD_ERROR(
        CString::emptyString,
        "@mqdstr_CApplicationData_write_KeepAsideFull The unreadable file '%1' could not be kept "
        "aside: every name for it is taken; it is not written over.",
        recordPath);
}

void CApplicationData::setKeepAsideHook(void (*hook)(const std::string& asideName)) {
    g_keepAsideHook = hook;
}

CError* CApplicationData::writeRecordFile(int32_t id, const CString& key, const CByteBuffer& data,
                                          uint32_t containerId, CStoreWriteFailure& failure) {
    const CString recordPath = joined(m_userFolder, key);
    failure.path = recordPath;
    // A file that could not be read may still hold what the user made: it goes aside first.
    if (m_damaged.contains(id)) {
        int code = 0;
        if (CError* e = keepAside(key, code)) {
            failure.kind = CStoreWriteFailure::Kind::notKeptAside;
            failure.code = code;
            return MQD_ANNOTATE(e, CString::emptyString);
        }
        m_damaged.eraseKey(id);
    }
    // The whole container is made in memory first, so that the file is written in one go.
    CMemoryWriteBuffer container;
    if (CError* e = container.writeCompressedData(data, containerId)) {
        failure.kind = CStoreWriteFailure::Kind::other;
        return MQD_ANNOTATE(e, CString::emptyString);
    }

    CString tempName(".");
    tempName.append(key);
    tempName.appendText(".");
    tempName.append(CString::fromInt(static_cast<int32_t>(::getpid())));
    tempName.appendText(".tmp");
    const CString tempPath = joined(m_userFolder, tempName);
    const std::string nativeTemp = fileSystemPath(tempPath);

    CFileWriter writer;
    CError* error = writer.open(tempPath, 0, false);
    if (error == nullptr) error = container.writeTo(writer);
    if (CError* closeError = writer.close()) {
        if (error == nullptr)
            error = closeError;
        else
            CError::logAndDelete(closeError);
    }
    int code = error != nullptr ? writer.lastCode() : 0;
    if (error == nullptr) {
        if ((code = platform::syncFile(nativeTemp.c_str())) != 0)
            error = MQD_ERROR(CString::emptyString,
                              "@mqdstr_CApplicationData_write_Sync Unable to flush file '%1' (error %2).",
                              tempPath, CString::fromInt(code));
    }
    if (error == nullptr && std::rename(nativeTemp.c_str(), fileSystemPath(recordPath).c_str()) != 0) {
        code = errno;
        error = MQD_ERROR(CString::emptyString,
                          "@mqdstr_CApplicationData_write_Rename Unable to replace file '%1' (error %2).",
                          recordPath, CString::fromInt(code));
    }
    if (error != nullptr) {
        platform::deleteFile(nativeTemp.c_str());
        failure.kind = CStoreWriteFailure::kindOf(code);
        failure.code = code;
        return MQD_ANNOTATE(error, CString::emptyString);
    }
    platform::syncFolder(fileSystemPath(m_userFolder).c_str());
    return nullptr;
}

void CApplicationData::notifyWritten(void* origin, int32_t id) {
    const CBridgeNotification record{origin, id};
    notifyBridges(&record);
}

void CApplicationData::write(const CString& key, const CByteBuffer& data, void* origin,
                             uint32_t containerId) {
    if (CError* e = writeChecked(key, data, origin, containerId))
        CError::logAndDelete(MQD_ANNOTATE(e, CString::emptyString));
}

CError* CApplicationData::writeChecked(const CString& key, const CByteBuffer& data, void* origin,
                                       uint32_t containerId, CStoreWriteFailure* failure) {
    CStoreWriteFailure local;
    CStoreWriteFailure& result = failure != nullptr ? *failure : local;
    result = CStoreWriteFailure();
    int32_t id = 0;
    CError* error = nullptr;
    {
        CLockGuard guard(m_storeLock);
        if (!isValidKey(key)) {
            result.kind = CStoreWriteFailure::Kind::other;
            return MQD_ERROR(CString::emptyString,
                             "@mqdstr_CApplicationData_write_InvalidKey Invalid application data key '%1'.",
                             key);
        }
        resolveFolders();
        if (!m_creationTried) {
            m_folderUsable = CSystem::createDirectoryPath(m_userFolder, &m_folderError);
            m_creationTried = true;
        }
        id = recordIdLocked(key);
        // The cache takes the new value first: it is what every reader sees from now on, even
        // when the file cannot be written.
        CacheEntry& entry = m_cache.findOrInsert(id)->value;
        entry.containerId = containerId;
        entry.bytes = data;

        if (!m_folderUsable) {
            // A folder that may not be made for want of room or rights says so; any other reason
            // (a file in the way, no per-user folder at all) is a folder that cannot be made.
            const CStoreWriteFailure::Kind kind = CStoreWriteFailure::kindOf(m_folderError);
            result.kind = kind == CStoreWriteFailure::Kind::other ? CStoreWriteFailure::Kind::noFolder : kind;
            result.code = m_folderError;
            result.path = m_userFolder;
            error = MQD_ERROR(CString::emptyString,
                              "@mqdstr_CApplicationData_write_NoFolder Application data folder '%1' is not "
                              "available; '%2' is kept in memory only.",
                              m_userFolder, key);
        } else {
            error = writeRecordFile(id, key, data, containerId, result);
        }
    }
    notifyWritten(origin, id);
    if (error != nullptr) return MQD_ANNOTATE(error, CString::emptyString);
    return nullptr;
}

CError* CApplicationData::readPlace(const CString& path, bool embedded, CByteBuffer& out,
                                    uint32_t containerId, bool& opened, bool& damaged) {
    opened = false;
    damaged = false;
    CByteBuffer bytes;
    CError* error = nullptr;
    if (embedded) {
        CResourceReader reader;
        if (CError* e = reader.open(path)) {
            delete e; // no such default: not an error
            return nullptr;
        }
        opened = true;
        error = reader.readCompressedData(bytes, containerId);
    } else {
        CFileReader reader;
        if (CError* e = reader.open(path, 0)) {
            // No file at this place, or one that cannot be read: the next place is tried.
            if (reader.openCode() == ENOENT) {
                delete e;
                return nullptr;
            }
            damaged = true;
            return MQD_ANNOTATE(e, path);
        }
        opened = true;
        error = reader.readCompressedData(bytes, containerId);
        if (CError* closeError = reader.close())
            CError::logAndDelete(MQD_ANNOTATE(closeError, CString::emptyString));
    }
    if (error != nullptr) return MQD_ANNOTATE(error, path);
    out = std::move(bytes);
    return nullptr;
}

void CApplicationData::read(const CString& key, CByteBuffer& out, uint32_t containerId, bool force) {
    CLockGuard guard(m_storeLock);
    resolveFolders();
    const int32_t id = recordIdLocked(key);
    auto* cached = m_cache.find(id);
    if (cached != nullptr && !force) {
        if (cached->value.containerId == containerId)
            out = cached->value.bytes;
        else
            out.clear();
        return;
    }

    if (isValidKey(key)) {
        CString places[4];
        bool embedded[4] = {false, false, false, true};
        int count = 0;
        if (!m_userFolder.isEmpty()) places[count++] = joined(m_userFolder, key);
        if (!m_commonFolder.isEmpty()) places[count++] = joined(m_commonFolder, key);
        if (!CSystem::moduleFolder.isEmpty())
            places[count++] = joined(joined(CSystem::moduleFolder, m_moduleSubFolder), key);
        places[count] = joined(m_resourcePrefix, key);
        embedded[count] = true;
        count++;

        for (int i = 0; i < count; i++) {
            bool opened = false, damaged = false;
            CByteBuffer bytes;
            CError* e = readPlace(places[i], embedded[i], bytes, containerId, opened, damaged);
            // The per-user file is the one that writes replace: whether it is damaged is kept.
            if (i == 0 && !m_userFolder.isEmpty()) {
                if (damaged || (opened && e != nullptr))
                    m_damaged.set(id, true);
                else
                    m_damaged.eraseKey(id);
            }
            if (e != nullptr) {
                // A damaged or foreign record at one place does not hide the later places.
                CError::logAndDelete(MQD_ANNOTATE(e, CString::emptyString));
                continue;
            }
            if (!opened) continue;
            CacheEntry& entry = m_cache.findOrInsert(id)->value;
            entry.containerId = containerId;
            entry.bytes = bytes;
            out = std::move(bytes);
            return;
        }
    }

    if (force && cached != nullptr)
        out = cached->value.bytes;
    else
        out.clear();
}

bool CApplicationData::isDamaged(const CString& key) {
    CLockGuard guard(m_storeLock);
    return m_damaged.contains(recordIdLocked(key));
}

void CApplicationData::markDamaged(const CString& key) {
    CLockGuard guard(m_storeLock);
    if (isValidKey(key)) m_damaged.set(recordIdLocked(key), true);
}

void CApplicationData::listKeptAside(CStringArray& entries) {
    entries.clear();
    if (m_userFolder.isEmpty()) return;
    const std::string folder = fileSystemPath(m_userFolder);
    std::vector<std::string> names;
    if (platform::listFolder(folder.c_str(), names) != 0) return;
    std::sort(names.begin(), names.end());
    for (const std::string& name : names) {
        if (!isKeptAsideName(name)) continue;
        platform::FileIdentity id;
        if (platform::fileIdentity((folder + name).c_str(), id) != 0) continue;
        const std::string entry = name + "\t" + std::to_string(id.device) + ":" + std::to_string(id.inode) +
                                  ":" + std::to_string(id.changedNs);
        entries.appendNew(fromNative(entry));
    }
}

CStringArray CApplicationData::takeKeptAsideUntold() {
    CStringArray paths;
    // What earlier sessions told of, by name and identity: a file of the same name made since is
    // told of again.
    const CString toldKey(kKeptAsideToldKey);
    CStringArray toldBefore;
    readString(this, toldKey, CString()).split(toldBefore, '\n', true);
    CString told;
    bool rewriteTold = false;
    {
        CLockGuard guard(m_storeLock);
        resolveFolders();
        if (!m_keptAsideListed) {
            m_keptAsideListed = true;
            CStringArray present;
            listKeptAside(present);
            for (const CString* entry : present) {
                bool known = false;
                for (const CString* line : toldBefore)
                    known = known || *line == *entry;
                if (!known) m_keptAsideUntold.appendNew(*entry);
                told.append(*entry);
                told.appendText("\n");
            }
            // The record keeps what is still there: files the user removed are forgotten.
            rewriteTold = m_keptAsideUntold.count() > 0 || toldBefore.count() != present.count();
        }
        for (const CString* entry : m_keptAsideUntold) {
            CStringArray fields;
            entry->split(fields, '\t', false);
            if (fields.count() > 0) paths.appendNew(joined(m_userFolder, *fields[0]));
        }
        m_keptAsideUntold.clear();
    }
    // Written with the lock released, as every write is. Should it fail, a later session tells
    // of the same files again rather than never.
    if (rewriteTold) {
        CMemoryWriteBuffer buffer;
        if (CError* e = buffer.writeString(told)) {
            CError::logAndDelete(MQD_ANNOTATE(e, CString::emptyString));
        } else {
            CByteBuffer bytes;
            buffer.takeData(bytes, false);
            write(toldKey, bytes, nullptr, containerId("dstr"));
        }
    }
    return paths;
}

CString CApplicationData::readString(CApplicationData* store, const CString& key,
                                     const CString& defaultValue) {
    CByteBuffer bytes;
    if (store != nullptr) store->read(key, bytes, containerId("dstr"), false);
    if (bytes.isEmpty()) return defaultValue;
    CMemoryReader reader(bytes.data(), bytes.size());
    CString text;
    if (CError* e = reader.readString(text)) {
        CError::logAndDelete(MQD_ANNOTATE(e, key));
        return CString();
    }
    return text;
}

CApplicationData* CApplicationData::globalStore() {
    CLockGuard guard(storesLock());
    if (g_globalStore == nullptr) g_globalStore = new CGlobalData();
    return g_globalStore;
}

CApplicationData* CApplicationData::localStore() {
    CLockGuard guard(storesLock());
    if (g_localStore == nullptr) g_localStore = new CLocalData();
    return g_localStore;
}

void CApplicationData::releaseStores() {
    CApplicationData* local;
    CApplicationData* global;
    {
        CLockGuard guard(storesLock());
        local = g_localStore;
        global = g_globalStore;
        g_localStore = nullptr;
        g_globalStore = nullptr;
    }
    delete local;
    delete global;
}

// The maker's and the product's names make the folders.
CGlobalData::CGlobalData()
    : CApplicationData(CString("Marqody/Audio Plug-Ins/"), CString(), CString("AppDataGlobal_")) {}

CLocalData::CLocalData()
    : CApplicationData(CString("Marqody/Audio Plug-Ins/Brakkeltron/"), CString("Brakkeltron/"),
                       CString("AppDataLocal_")) {}

} // namespace mqd
