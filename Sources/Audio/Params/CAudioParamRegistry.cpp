/*
 * Captures the values of claimed parameters as presets and applies presets back to them. A master
 * registry also keeps programs, a factory bank and the undo histories of programs that are
 * switched away; an enumerated one can hold a preset list whose items are applied when the
 * selecting parameter changes. New claims wait in m_pending until a holder of m_mapLock moves them
 * into m_shortNames. Within one operation the registry lock is entered before the map lock, and
 * that before a parameter's lock. Leaving the registry lock for the last time runs filed renames.
 * Changes travel in a batch that the outermost application commits.
 */
#include "Audio/Params/CAudioParamRegistry.h"

#include <cmath>
#include <cstring>

#include "Audio/Params/CAudioParam.h"
#include "Audio/Params/CAudioParamChangeQueue.h"
#include "Audio/Params/CAudioParamCollector.h"
#include "Audio/Params/CAudioParamDef.h"
#include "Audio/Params/CAudioParamUndo.h"
#include "Audio/Params/CAudioParamUndoData.h"
#include "Audio/Params/CAudioPreset.h"
#include "Audio/Params/CAudioPresetBank.h"
#include "Core/CApplicationData.h"
#include "Core/CByteBuffer.h"
#include "Core/CError.h"
#include "Core/CMemoryReader.h"
#include "Core/CMemoryWriteBuffer.h"
#include "Core/CPermanent.h"

namespace mqd {

namespace {

constexpr uint32_t kListContainerId = containerId("alst");

CString joined(const CString& a, const char* sep, const CString& b) {
    CString s(a);
    s.appendText(sep);
    s.append(b);
    return s;
}

bool startsWith(const CString& text, const CString& prefix) {
    // The length test keeps charAt() within the text. An empty prefix passes it and matches every
    // text, which the first remap pair made in init() relies on.
    if (prefix.length() > text.length()) return false;
    for (int32_t i = 0; i < prefix.length(); i++)
        if (text.charAt(i) != prefix.charAt(i)) return false;
    return true;
}

// Index taken from an enumerating value: nearest integer, halves away from zero.
int32_t enumIndex(double v) {
    // Written as a negated range test so that NaN, for which both comparisons are false, also
    // gives -1. 2.5 gives 3, -0.4 gives 0 and -0.5 gives -1; callers treat any negative index as
    // no preset.
    if (!(v > -2147483648.0 && v < 2147483647.0)) return -1;
    return int32_t(std::llround(v));
}

// Stores the registry lock's depth with the lock: entered and left by the holding thread only.
class RegistryGuard {
public:
    explicit RegistryGuard(CAudioParamRegistry& r) : m_r(r) { m_r.lockRegistry(); }
    ~RegistryGuard() { m_r.unlockRegistry(); }
    RegistryGuard(const RegistryGuard&) = delete;
    RegistryGuard& operator=(const RegistryGuard&) = delete;

private:
    CAudioParamRegistry& m_r;
};

// The banks the instances' registries share. The factory bank of an embedded resource and a preset
// list read from a store are the same for every instance that reads them, and nobody changes them:
// the process keeps one of each, counted, and deletes it with its last holder (a session of many
// instances otherwise held a copy of the factory bank, some 0.15 MB, and of each list in every one).
// A bank is found by its source: the resource's name, or a list's stored bytes (a list changed in
// its store between two instances' starts is another bank).
class SharedBanks {
public:
    // Deletes what is left whatever its holder count, so a bank pointer still kept by a registry
    // is dead from here on; releaseShared() checks for that.
    ~SharedBanks() {
        for (Entry* e : m_entries) {
            delete e->bank;
            delete e;
        }
    }
    // The bank of `source` (a resource's name, or empty) and `bytes`: the one kept, with one holder
    // more, or the one `make` fills (false: none, and null), kept from now on.
    template <class Make>
    const CAudioPresetBank* take(const CString& source, const uint8_t* bytes, int32_t size, Make&& make) {
        // Held while `make` runs too, so two instances starting together can't both build the same
        // bank: the second waits and then finds the first one's entry. `make` must therefore not
        // call back into this object.
        platform::LockGuard guard(m_lock);
        for (Entry* e : m_entries)
            if (e->source == source && e->bytes.size() == size &&
                (size == 0 || std::memcmp(e->bytes.data(), bytes, size_t(size)) == 0)) {
                // A hit never calls `make`, so whatever `make` would have read or set stays
                // untouched for this caller.
                e->holders++;
                return e->bank;
            }
        auto* bank = new CAudioPresetBank();
        // A failed bank is not kept, so the next request for the same source tries again.
        if (!make(*bank)) {
            delete bank;
            return nullptr;
        }
        // The bytes are copied into the entry, because the caller's buffer may be gone when a
        // later request is compared with them.
        auto* e = new Entry{source, CByteBuffer(bytes, size), bank, 1};
        m_entries.append(e);
        return bank;
    }
    // One holder less; the last one deletes the bank.
    void release(const CAudioPresetBank* bank) {
        if (bank == nullptr) return;
        platform::LockGuard guard(m_lock);
        for (int32_t i = 0; i < m_entries.count(); i++) {
            Entry* e = m_entries[i];
            if (e->bank != bank) continue;
            // Each successful take() needs one release(). With two holders the first release
            // leaves the count at 1 and the bank alive; the second deletes the bank and its entry.
            if (--e->holders == 0) {
                delete e->bank;
                delete e;
                m_entries.removeAt(i);
            }
            // The loop must end here, since removeAt() has shifted the entries behind it.
            return;
        }
    }
    int32_t count() {
        platform::LockGuard guard(m_lock);
        return m_entries.count();
    }

private:
    struct Entry {
        CString source;
        CByteBuffer bytes;
        const CAudioPresetBank* bank;
        int32_t holders;
    };
    platform::Lock m_lock;
    CArray<Entry*, 4> m_entries;
};

SharedBanks& sharedBanks() {
    static CPermanent<SharedBanks> banks;
    return *banks;
}

// Lets go of a shared bank; after the library's last step (a registry of an instance its host
// never closed) there is nothing left to let go of.
void releaseShared(const CAudioPresetBank* bank) {
    if (bank != nullptr && !permanentObjectsDestroyed()) sharedBanks().release(bank);
}

} // namespace

int32_t CAudioParamRegistry::sharedBankCount() {
    return sharedBanks().count();
}

// Splits at the first colon only: "ab:c:d" gives the id "ab" and the name "c:d". Without a colon
// the id is empty and the whole text is the name.
void splitPresetName(const CString& full, CString& idPart, CString& namePart) {
    int32_t colon = -1;
    for (int32_t i = 0; i < full.length(); i++)
        if (full.charAt(i) == ':') {
            colon = i;
            break;
        }
    if (colon < 0) {
        idPart = CString();
        namePart = full;
        return;
    }
    idPart = full.substring(0, colon);
    namePart = full.substring(colon + 1);
}

// Looks for the definition of a parameter that has none yet and returns whether it is defined
// afterwards. Callers have entered the parameter's lock and pass their record, so setInfo() nests
// in it instead of entering the lock anew.
bool defineByRemap(CAudioParam* param, const CArray<CAudioParamRemapPair*, 4, true>& pairs,
                   CAudioParamLock* slot, const CAudioParamChangeContext& context) {
    if (param->info().m_defined) return true;
    CObject* root = CObject::sharedRoot();
    if (root == nullptr) return false;
    const CString& name = param->name();
    for (const CAudioParamRemapPair* pair : pairs) {
        // Pairs are tried in order and the first one that leads to a definition wins; one whose
        // path finds nothing only passes the search on. The pair a.b=c.d turns the name "a.b.x"
        // into the path "c.d.x".
        if (!startsWith(name, pair->from)) continue;
        CString path(pair->to);
        path.append(name.substring(pair->from.length()));
        auto* def = dynamic_cast<CAudioParamDef*>(root->findObject(path));
        if (def == nullptr) continue;
        param->setInfo(def->info(), slot, context);
        return true;
    }
    return false;
}

// --- Creation and set-up -----------------------------------------------------------------------

CObject* CAudioParamRegistry::create(CObjectClassRecord* record) {
    auto* o = new CAudioParamRegistry();
    o->setClassRecord(record);
    return o;
}

// Shared banks are given back to the process and the rest is deleted. The undo history of the
// running program is not touched here, as it is held by m_undo and not by a slot of
// m_programHistories.
CAudioParamRegistry::~CAudioParamRegistry() {
    releaseShared(m_listBank);
    delete m_pending;
    for (int32_t i = m_programHistories.count() - 1; i >= 0; i--)
        delete m_programHistories[i];
    m_programHistories.clear();
    m_shortNames.clear();
    delete m_shadowHistory;
    delete m_shadowPreset;
    delete m_programBank;
    releaseFactoryBank();
}

// m_factoryShared decides the ownership: a shared bank only loses one holder, an own one is
// deleted. Both fields are reset, so a second call does nothing.
void CAudioParamRegistry::releaseFactoryBank() {
    if (m_factoryShared)
        releaseShared(m_factoryBank);
    else
        delete m_factoryBank;
    m_factoryBank = nullptr;
    m_factoryShared = false;
}

const CString& CAudioParamRegistry::registryName() const {
    return const_cast<CAudioParamRegistry*>(this)->fullName();
}

CError* CAudioParamRegistry::init() {
    if (CError* e = CObject::init()) return MQD_ANNOTATE(e, fullName());
    m_prefix = getAttributeString("hierarchy");
    // The dot belongs to the prefix: a hierarchy "a.b" claims "a.b.x" under the short name "x",
    // but not "a.bc.x".
    m_prefix.appendText(".");
    m_defNamePrefix = getAttributeString("def-name-prefix");
    if (!m_defNamePrefix.isEmpty()) {
        // The pair takes the prefix before the dot is added, and its empty `from` matches every
        // name. Being first in the list, it is tried before the pairs of "def-name-remap".
        m_remapPairs.append(new CAudioParamRemapPair{CString(), m_defNamePrefix});
        m_defNamePrefix.appendText(".");
    }
    const CString& remap = getAttributeString("def-name-remap");
    if (!remap.isEmpty()) {
        CStringArray items;
        remap.split(items, ' ', true);
        for (const CString* item : items) {
            CStringArray parts;
            item->split(parts, '=', true);
            // Each blank-separated item must split at '=' into exactly two parts, so "a=b" is
            // accepted while "a" alone makes init() fail.
            if (parts.count() != 2)
                return MQD_ERROR(
                    fullName(),
                    "@mqdstr_CAudioParamRegistry_init_InvalidRemap Invalid remapping string '%1' "
                    "defined.",
                    remap);
            m_remapPairs.append(new CAudioParamRemapPair{*parts[0], *parts[1]});
        }
    }
    m_isMaster = getAttributeBool("is-master");
    m_isEnumerated = getAttributeBool("is-enumerated");
    m_isElementEnum = getAttributeBool("is-element-enum");
    m_id = getAttributeString("id");
    CAudioParamCollector* collector = nullptr;
    // The collector has to be known before the name and group parameters are looked up, because
    // both come from it.
    if (CError* e = findObjectByAttr(collector, "param-collector", true)) return MQD_ANNOTATE(e, fullName());
    m_collector = collector;
    m_presetNaming = getAttributeString("preset-naming");

    // Held to the end of init(). The lock may be entered again by the same thread, as
    // installBanks() does below.
    RegistryGuard guard(*this);
    m_currentProgram = 0;
    const CString& undoPath = getAttributeString("param-undo");
    m_undo = undoPath.isEmpty() ? nullptr : dynamic_cast<CAudioParamUndo*>(findObject(undoPath));
    const CString& nameParam = getAttributeString("preset-name-param");
    if (!nameParam.isEmpty()) m_presetNameParam = m_collector->getParam(nameParam);
    const CString& groupParam = getAttributeString("group-names-param");
    if (!groupParam.isEmpty()) m_groupNamesParam = m_collector->getParam(groupParam);

    if (m_isMaster) {
        // Read once for the process; every instance's programs start as a copy of it.
        const CString& file = getAttributeString("file");
        // The lambda runs only for the first instance that asks for this file. It names the bank
        // and shares its entries before the bank is kept, because afterwards it is reachable as
        // const only.
        const CAudioPresetBank* factory =
            file.isEmpty() ? nullptr : sharedBanks().take(file, nullptr, 0, [&](CAudioPresetBank& bank) {
                CError* e = bank.readResource(file);
                if (e == nullptr) bank.setName(CString("Factory ROM"));
                // Every instance's programs share the entries of its presets until it changes them.
                if (e == nullptr) bank.shareEntries();
                // A read error is dropped here. The lambda then reports failure, `factory` becomes
                // null and the instance starts with an empty factory bank and one default program.
                delete e;
                return e == nullptr;
            });
        if (factory)
            installBanks(factory, nullptr, true);
        else
            installFactoryBank(nullptr);
    } else if (m_isEnumerated) {
        const CString& store = getAttributeString("store-name");
        if (!store.isEmpty()) {
            CByteBuffer data;
            // A leading slash selects the global store and is cut off: "/lists" reads "lists"
            // there, while "lists" reads the same name from the local store.
            if (store.charAt(0) == '/')
                CApplicationData::globalStore()->read(store.substring(1), data, kListContainerId, false);
            else
                CApplicationData::localStore()->read(store, data, kListContainerId, false);
            // A damaged list (a user's file) must not stop the instance from loading: it is
            // logged and read as an empty list, as the list's converter does.
            if (CError* e = readPresetList(data.data(), data.size()))
                CError::logAndDelete(MQD_ANNOTATE(e, fullName()));
        }
    }
    return nullptr;
}

// The caller keeps its bank; the registry makes a copy. Null installs an empty factory bank.
void CAudioParamRegistry::installFactoryBank(const CAudioPresetBank* factory) {
    installBanks(factory, nullptr, false);
}

// Consumes the argument: its presets become the programs, and after the call on a master registry
// it holds what the program bank held before.
void CAudioParamRegistry::installFactoryBank(CAudioPresetBank& factory) {
    installBanks(&factory, &factory, false);
}

// Sets the factory bank and derives the programs from it. `shared` means that the caller has
// already counted this registry as a holder; `taken` is the same bank as `factory`, open to
// change, when its presets may be moved out.
void CAudioParamRegistry::installBanks(const CAudioPresetBank* factory, CAudioPresetBank* taken,
                                       bool shared) {
    if (!m_isMaster) {
        // The holder counted for this registry must be given back, or the bank would stay until
        // the process ends.
        if (shared) releaseShared(factory);
        return;
    }
    RegistryGuard guard(*this);
    if (m_programBank == nullptr) m_programBank = new CAudioPresetBank();
    // Letting go of the old bank first is fine even if the new one is the same shared bank: the
    // new holder is already counted, so the count goes from 2 to 1 and not to 0.
    releaseFactoryBank();
    if (shared) {
        // The process's bank, named already; the registry holds it from now on.
        m_factoryBank = factory;
        m_factoryShared = true;
        m_programBank->assign(*factory);
    } else {
        auto* own = new CAudioPresetBank();
        if (factory) {
            // The copy must come before the swap below, which moves the presets out of `factory`.
            own->assign(*factory);
            // The programs take the caller's presets rather than a second copy of them, or share
            // the entries of the registry's own copy.
            if (taken) {
                m_programBank->swap(*taken);
            } else {
                own->shareEntries();
                m_programBank->assign(*own);
            }
        } else {
            m_programBank->assign(CAudioPresetBank());
            own->assign(*m_programBank);
        }
        own->setName(CString("Factory ROM"));
        m_factoryBank = own;
    }
    m_programBank->setName(CString("Session Bank"));
    // The program bank is never left empty, so program 0 exists for the default preset below and
    // for the current program. With the id "ab" the new preset is named "ab:Default".
    if (m_programBank->presetCount() == 0) {
        auto* p = new CAudioPreset();
        p->setName(joined(m_id, ":", CString("Default")));
        m_programBank->appendPreset(p);
    }
    // Keeps one history slot per program, so a valid program index is also a valid index into
    // m_programHistories. Surplus slots are deleted from the end with their histories, and new
    // ones start as null.
    const int32_t n = m_programBank->presetCount();
    while (m_programHistories.count() > n) {
        delete m_programHistories.last();
        m_programHistories.removeAt(m_programHistories.count() - 1);
    }
    while (m_programHistories.count() < n)
        m_programHistories.append(nullptr);
    if (m_currentProgram >= n) m_currentProgram = 0;
    // The user's default preset replaces program 0 (name and entries); failures are silent.
    CByteBuffer data;
    CApplicationData::localStore()->read(CString("default-preset"), data, CAudioPreset::kContainerId, false);
    if (data.size() > 0) {
        CMemoryReader reader(data.data(), data.size());
        // Read into a separate preset and assigned only on success, so damaged data can't leave
        // program 0 half replaced.
        CAudioPreset stored;
        CError* e = stored.read(reader);
        if (e == nullptr) m_programBank->preset(0)->assign(stored);
        delete e;
    }
}

// Reads a stored list: a count, then the bank itself. No bytes, or a count of zero or less,
// succeeds and leaves m_listBank as it was; while that is null, onParamChanged() does nothing.
CError* CAudioParamRegistry::readPresetList(const uint8_t* bytes, int32_t size) {
    if (size < 1) return nullptr;
    CMemoryReader reader(bytes, size);
    int32_t count = 0;
    if (CError* e = reader.readInt(count)) return MQD_ANNOTATE(e, fullName());
    if (count <= 0) return nullptr;
    // Instances that read the same bytes share the list they make.
    CError* error = nullptr;
    // The comparison covers all bytes including the count, while `made` is read from behind the
    // count, where the reader now stands. If another instance already made this list, the rest is
    // not parsed again.
    const CAudioPresetBank* bank = sharedBanks().take(CString(), bytes, size, [&](CAudioPresetBank& made) {
        error = made.read(reader);
        return error == nullptr;
    });
    // Null comes back only when the lambda ran and failed, so `error` is set here.
    if (bank == nullptr) return MQD_ANNOTATE(error, fullName());
    RegistryGuard guard(*this);
    // The new bank is taken before the old one is released. If both are the same bank, its holders
    // go from 2 to 1 instead of dropping to 0 and deleting what is about to be stored.
    releaseShared(m_listBank);
    m_listBank = bank;
    return nullptr;
}

CError* CAudioParamRegistry::initChilds() {
    if (CError* e = CObject::initChilds()) return MQD_ANNOTATE(e, fullName());
    if (m_presetNameParam) {
        // The owner is set before the bridge is attached, so the bridge already knows its registry
        // by the time it is connected.
        m_nameBridge.owner = this;
        CBridge::attach(&m_nameBridge, m_collector, m_presetNameParam->bridgeKey());
    }
    m_collector->addRegistry(this);
    return nullptr;
}

// Undoes the links, the bridge and the collector entry before the base class lets go of the
// object.
void CAudioParamRegistry::release() {
    if (m_presetNameParam) {
        // The same condition as in claimParam(), so links are removed just where they were made.
        // Pending claims are flushed first because their parameters were linked when they were
        // claimed, not when they reach the map.
        if (!m_isEnumerated && !m_isMaster) {
            platform::LockGuard map(m_mapLock);
            flushPendingClaims();
            for (auto it = m_shortNames.first(); it; ++it)
                if (it.value() != m_presetNameParam) it.value()->removeLinked(m_presetNameParam);
        }
        CBridge::attach(&m_nameBridge, nullptr, 0);
    }
    if (m_collector) m_collector->removeRegistry(this);
    CObject::release();
}

// --- Claiming ----------------------------------------------------------------------------------

bool CAudioParamRegistry::claimParam(CAudioParam* param) {
    return claimParam(param->name(), param);
}

// Takes a parameter whose name lies below the prefix and returns false for others. Only the
// address of `name` is kept, so the string must live until the claim is flushed.
bool CAudioParamRegistry::claimParam(const CString& name, CAudioParam* param) {
    // A name that is no longer than the prefix is refused too, as its short name would be empty.
    if (m_prefix.length() >= name.length() || !startsWith(name, m_prefix)) return false;
    {
        // Only the pending lock is needed here, not m_mapLock. That lets applyPreset(), which
        // holds the map lock, call the collector and have new parameters claimed in the middle of
        // its work.
        platform::LockGuard pending(m_pendingLock);
        if (m_pending == nullptr) m_pending = new CArray<PendingClaim, 3>();
        m_pending->append(PendingClaim{param, &name});
    }
    // In a registry that is neither master nor enumerated the name parameter is linked to each
    // claimed one. It is not linked to itself.
    if (m_presetNameParam && !m_isEnumerated && !m_isMaster && param != m_presetNameParam)
        param->addLinked(m_presetNameParam);
    return true;
}

// Moves the waiting claims into the map. The caller must hold m_mapLock; methods that search or
// walk m_shortNames call this first, or recent claims would be missed.
void CAudioParamRegistry::flushPendingClaims() {
    CArray<PendingClaim, 3>* taken = nullptr;
    {
        // The list is detached under the pending lock and worked through outside it, so new claims
        // start a fresh list and don't wait for the map.
        platform::LockGuard pending(m_pendingLock);
        taken = m_pending;
        m_pending = nullptr;
    }
    if (taken == nullptr) return;
    // Walked from the end, so among equal names in one list the earliest claim is written last and
    // stays: with P and then Q claimed as "x", the map ends with P.
    for (int32_t i = taken->count() - 1; i >= 0; i--) {
        const PendingClaim& c = (*taken)[i];
        m_shortNames.findOrInsert(c.name->substring(m_prefix.length()))->value = c.param;
    }
    delete taken;
}

CAudioParam* CAudioParamRegistry::findClaimed(const CString& shortName) {
    platform::LockGuard map(m_mapLock);
    flushPendingClaims();
    auto* n = m_shortNames.find(shortName);
    return n ? n->value : nullptr;
}

int32_t CAudioParamRegistry::claimedCount() {
    platform::LockGuard map(m_mapLock);
    flushPendingClaims();
    return m_shortNames.count();
}

// An index out of range counts as no history. A program that was switched to has an empty slot as
// well, because its history has moved into m_undo.
bool CAudioParamRegistry::hasProgramUndoHistory(int32_t index) {
    RegistryGuard guard(*this);
    return m_programHistories.valueAt(index, nullptr) != nullptr;
}

void CAudioParamRegistry::applyStartupPreset() {
    if (!m_isMaster) return;
    RegistryGuard guard(*this);
    CAudioPreset* p0 = m_programBank ? m_programBank->preset(0) : nullptr;
    if (p0 == nullptr) return;
    // The first pass sets the live values, persistent parameters included, and resets those that
    // the preset lacks. The second passes the same entries on with toDefaults set, for storable
    // parameters only, and resets nothing. Errors are logged so that the start goes on.
    CError::logAndDelete(applyPreset(*p0, false, true, CAudioParamChangeContext{}, -1, -1, false));
    CError::logAndDelete(applyPreset(*p0, true, false, CAudioParamChangeContext{}, -1, -1, false));
}

// --- Registry lock and filed renames -----------------------------------------------------------

void CAudioParamRegistry::lockRegistry() {
    m_lock.lock();
    // Counted after entering and, in unlockRegistry(), before leaving, so the depth is only
    // changed by the thread that holds the lock.
    m_lockDepth++;
}

void CAudioParamRegistry::unlockRegistry() {
    // The result is kept in a local because another thread may change the depth as soon as the
    // lock is left. From depth 2 to 1 nothing is drained; from 1 to 0 it is, with the lock free
    // for drainRenames() to try.
    const bool outermost = --m_lockDepth == 0;
    m_lock.unlock();
    if (outermost) drainRenames();
}

// Files a rename without entering the registry lock. There is one slot, so a later name replaces
// one that has not been drained.
void CAudioParamRegistry::fileRename(const CString& full) {
    if (!m_isMaster) return; // only a master registry names programs
    platform::LockGuard guard(m_renameLock);
    m_renameName = full;
    // The program is noted now, so the name still reaches the right one if the current program
    // changes before the rename is drained.
    m_renameProgram = m_currentProgram.load();
    m_renamePending.store(true);
}

void CAudioParamRegistry::drainRenames() {
    // Checked again after each round with the lock left. This picks up a rename filed meanwhile by
    // a thread whose own tryLock() failed because this one held the lock.
    while (m_renamePending.load()) {
        // Never wait: the caller may hold a parameter's or the undo history's lock.
        if (!m_lock.tryLock()) return;
        if (m_lockDepth > 0) { // entered again on a thread inside an operation: it drains on leaving
            m_lock.unlock();
            return;
        }
        // While a rename is applied the depth is at least 1, so a guard entered inside it goes
        // from 2 to 1 and doesn't start another drain.
        m_lockDepth++;
        CString name;
        int32_t program = 0;
        {
            // Name, program and flag are handled under one hold of the rename lock. A rename filed
            // afterwards sets the flag again and is not lost.
            platform::LockGuard guard(m_renameLock);
            name = m_renameName;
            program = m_renameProgram;
            m_renamePending.store(false);
        }
        if (program == m_currentProgram.load()) {
            // Changes the program's name and tells the bridges, but doesn't write to the name
            // parameter or record an undo step.
            setPresetName(name, false, true, false, this, nullptr, 0);
        } else if (CAudioPreset* p = m_programBank ? m_programBank->preset(program) : nullptr) {
            p->setName(name);
            notifyRegistryBridges(this);
        }
        m_lockDepth--;
        m_lock.unlock();
    }
}

void CAudioParamRegistry::notifyRegistryBridges(const void* source) {
    CAudioParamRegistryNotice notice{source, 0};
    notifyBridges(&notice);
}

// --- Programs ----------------------------------------------------------------------------------

int32_t CAudioParamRegistry::getFactoryPresetCount() const {
    // A master registry reports at least 1, even with an empty factory bank. Other registries
    // report 0.
    if (!m_isMaster) return 0;
    const int32_t n = m_factoryBank ? m_factoryBank->presetCount() : 0;
    return n > 0 ? n : 1;
}

CString CAudioParamRegistry::getCurrentProgramName() {
    if (!m_isMaster) return CString();
    RegistryGuard guard(*this);
    CAudioPreset* p = m_programBank->preset(m_currentProgram);
    return p ? p->name() : CString();
}

CString CAudioParamRegistry::getProgramName(int32_t index) {
    if (!m_isMaster) return CString();
    RegistryGuard guard(*this);
    CAudioPreset* p = m_programBank->preset(index);
    return p ? p->name() : CString();
}

void CAudioParamRegistry::getPresetNames(bool factory, CStringArray& names, int32_t& current) {
    names.clear();
    // Stays -1 for factory names and for registries that aren't master; only the program list has
    // a current entry.
    current = -1;
    if (!m_isMaster) return;
    if (factory) {
        for (int32_t i = 0; i < m_factoryBank->presetCount(); i++)
            names.appendNew(m_factoryBank->preset(i)->name());
        return;
    }
    RegistryGuard guard(*this);
    for (int32_t i = 0; i < m_programBank->presetCount(); i++)
        names.appendNew(m_programBank->preset(i)->name());
    current = m_currentProgram;
}

// Switches the live parameters to another program. An index out of range or equal to the current
// one changes nothing and sends no notice.
void CAudioParamRegistry::setCurrentProgram(int32_t index, const void* source) {
    if (!m_isMaster) return;
    RegistryGuard guard(*this);
    const int32_t old = m_currentProgram;
    if (index < 0 || index >= m_programBank->presetCount() || index == old) return;
    // The live values must go back into the old program before anything is applied, or edits made
    // since it was loaded would be lost. Its name is left alone.
    acquirePresetData(*m_programBank->preset(old), false, -1);
    if (m_undo) {
        // Switching from 0 to 2 puts the live history into slot 0, hands the one in slot 2 to
        // m_undo and empties slot 2, so each history has one owner.
        platform::LockGuard undo(m_undo->lock());
        delete m_programHistories[old];
        m_programHistories[old] = m_undo->takeHistory();
        m_undo->setHistory(m_programHistories[index]);
        m_programHistories[index] = nullptr;
        m_undo->onUndoHistoryChanged();
    }
    // Set before the preset is applied, so a rename filed while it is being applied is noted for
    // the new program.
    m_currentProgram = index;
    CAudioPreset copy;
    // Applied from a copy, so the walk over its entries doesn't depend on the bank's preset
    // staying unchanged.
    copy.assign(*m_programBank->preset(index));
    CAudioParamChangeContext ctx;
    ctx.origin = source;
    CError::logAndDelete(applyPreset(copy, false, false, ctx, -1, -1, false));
    if (m_presetNameParam) {
        CString idPart, namePart;
        splitPresetName(copy.name(), idPart, namePart);
        m_presetNameParam->setText(0, 0, namePart, this, nullptr, nullptr);
    }
    notifyRegistryBridges(source);
}

// `name` comes without the id, which is put in front here. The current program goes through
// setPresetName() so that the name parameter follows and an undo step is made; another program
// only has its stored name changed.
void CAudioParamRegistry::renamePreset(int32_t index, const CString& name, const void* source) {
    if (!m_isMaster) return;
    RegistryGuard guard(*this);
    CString full = joined(m_id, ":", name);
    if (index == m_currentProgram) {
        setPresetName(full, true, true, true, source, nullptr, 0);
    } else if (CAudioPreset* p = m_programBank->preset(index)) {
        p->setName(full);
        notifyRegistryBridges(source);
    }
}

// Stores a full preset name in up to two places: `programName` selects the current program of a
// master registry, `parameter` the name parameter, which gets only the part behind the colon.
// `undo` matters only without a `record`; then the change becomes an undo step of its own,
// otherwise it joins the caller's record.
void CAudioParamRegistry::setPresetName(const CString& full, bool undo, bool programName, bool parameter,
                                        const void* source, CAudioParamUndoData* record, int32_t group) {
    if (m_isMaster && programName) {
        if (CAudioPreset* p = m_programBank->preset(m_currentProgram)) p->setName(full);
        notifyRegistryBridges(source);
    }
    if (!parameter || m_presetNameParam == nullptr) return;
    CString idPart, namePart;
    splitPresetName(full, idPart, namePart);
    if (undo && record == nullptr) {
        CAudioParamUndoData* own =
            m_undo ? new CAudioParamUndoData(CString("Program name change"), false, -1) : nullptr;
        m_presetNameParam->setText(group, 0, namePart, this, own, nullptr);
        // Added after setText(), once the record has collected the change.
        if (m_undo) m_undo->addUndoPoint(own, nullptr);
    } else {
        m_presetNameParam->setText(group, 0, namePart, this, record, nullptr);
    }
}

void CAudioParamRegistry::activateFactoryPreset(int32_t index) {
    if (!m_isMaster || index < 0 || index >= m_factoryBank->presetCount()) return;
    RegistryGuard guard(*this);
    CAudioParamUndoData* record =
        m_undo ? new CAudioParamUndoData(CString("ROM preset activate"), false, -1) : nullptr;
    const CAudioPreset& preset = *m_factoryBank->preset(index);
    CAudioParamChangeContext ctx;
    ctx.undo = record;
    CError::logAndDelete(applyPreset(preset, false, false, ctx, -1, -1, false));
    // Passes the same record, so the values and the name belong to one undo step. `undo` is false
    // because that step is added below.
    setPresetName(preset.name(), false, true, true, this, record, 0);
    if (m_undo) m_undo->addUndoPoint(record, nullptr);
}

CString CAudioParamRegistry::groupName(int32_t group) {
    if (m_groupNamesParam) {
        platform::LockGuard lock(m_groupNamesParam->lock());
        return m_groupNamesParam->getText(0, group);
    }
    // Without a group name parameter the group is shown counted from one: group 0 becomes "1".
    return CString::fromInt(group + 1);
}

// Reads a preset, checks it as a whole and only then applies it. An error up to and including
// checkPreset() leaves the parameters unchanged; one during the application is logged and not
// returned.
CError* CAudioParamRegistry::activatePreset(CInputStream& stream, bool persistent, int32_t group,
                                            const void* origin) {
    CAudioPreset preset;
    if (CError* e = preset.read(stream)) return MQD_ANNOTATE(e, fullName());
    CString idPart, namePart;
    splitPresetName(preset.name(), idPart, namePart);
    // The part before the first colon must equal this registry's id. A name without a colon has an
    // empty id.
    if (idPart != m_id)
        return MQD_ERROR(fullName(),
                         "@mqdstr_CAudioParamRegistry_activatePreset_IncompatiblePreset Incompatible "
                         "preset.");
    if (CError* e = checkPreset(preset, persistent)) return e;
    CAudioParamUndoData* record = nullptr;
    if (m_undo) {
        // With the naming "Sound", group 1 and no group name parameter, the label reads "Sound
        // activate (2)". Group -1 adds no suffix.
        CString label(m_presetNaming);
        label.appendText(" activate");
        if (group != -1) {
            label.appendText(" (");
            label.append(groupName(group));
            label.appendText(")");
        }
        record = new CAudioParamUndoData(label, false, -1);
    }
    {
        RegistryGuard guard(*this);
        CAudioParamChangeContext ctx;
        ctx.undo = record;
        ctx.origin = origin;
        CError::logAndDelete(applyPreset(preset, false, persistent, ctx, group, -1, false));
        setPresetName(preset.name(), false, true, true, origin ? origin : this, record,
                      group == -1 ? 0 : group);
    }
    if (m_undo) m_undo->addUndoPoint(record, nullptr);
    return nullptr;
}

// Replaces programs from the start of the bank and leaves those beyond its length alone. With 3
// presets for 8 programs, programs 0 to 2 change; with 10 for 8, the last two presets are ignored.
CError* CAudioParamRegistry::activateBank(CInputStream& stream, bool persistent, const void* origin) {
    CAudioPresetBank bank;
    if (CError* e = bank.read(stream)) return MQD_ANNOTATE(e, fullName());
    if (!m_isMaster)
        return MQD_ERROR(fullName(),
                         "@mqdstr_CAudioParamRegistry_activateBank_NonMasterRegistry Activating a bank "
                         "in a non-master registry is an error.");
    RegistryGuard guard(*this);
    const int32_t n =
        bank.presetCount() < m_programBank->presetCount() ? bank.presetCount() : m_programBank->presetCount();
    // All presets to be used are checked in a loop of their own before the first program is
    // assigned, so a bad third preset can't leave the first two replaced.
    for (int32_t i = 0; i < n; i++) {
        CString idPart, namePart;
        splitPresetName(bank.preset(i)->name(), idPart, namePart);
        if (idPart != m_id)
            return MQD_ERROR(fullName(),
                             "@mqdstr_CAudioParamRegistry_activateBank_IncompatibleBank Incompatible "
                             "bank.");
        if (CError* e = checkPreset(*bank.preset(i), persistent)) return e;
    }
    for (int32_t i = 0; i < n; i++) {
        m_programBank->preset(i)->assign(*bank.preset(i));
        // The stored histories of replaced programs are dropped, as their steps belong to the
        // values that were just overwritten.
        delete m_programHistories[i];
        m_programHistories[i] = nullptr;
    }
    // The live parameters follow only if the current program was replaced. With 3 presets and
    // program 5 active they keep their values, and just the bridges are told.
    if (m_currentProgram < bank.presetCount()) {
        if (m_undo) {
            platform::LockGuard undo(m_undo->lock());
            m_undo->setHistory(nullptr);
            m_undo->onUndoHistoryChanged();
        }
        CAudioPreset copy;
        copy.assign(*m_programBank->preset(m_currentProgram));
        CAudioParamChangeContext ctx;
        ctx.origin = origin;
        CError::logAndDelete(applyPreset(copy, false, persistent, ctx, -1, -1, false));
        setPresetName(copy.name(), false, true, true, origin ? origin : this, nullptr, 0);
    } else {
        notifyRegistryBridges(origin ? origin : this);
    }
    return nullptr;
}

// Writes one preset. A master registry uses `factory` and `index`, where -1 means the current
// program; any other registry ignores both and writes its live values, limited to `group` unless
// that is -1.
CError* CAudioParamRegistry::acquirePreset(bool factory, int32_t index, int32_t group,
                                           COutputStream& stream) {
    auto indexError = [&] {
        return MQD_ERROR(fullName(),
                         "@mqdstr_CAudioParamRegistry_acquirePreset_PresetIndexError Invalid preset index %1 "
                         "specified.",
                         CString::fromInt(index));
    };
    if (m_isMaster && factory) {
        const CAudioPreset* p = m_factoryBank->preset(index);
        if (p == nullptr) return indexError();
        CError* e = p->write(stream);
        return e ? MQD_ANNOTATE(e, fullName()) : nullptr;
    }
    RegistryGuard guard(*this);
    if (m_isMaster) {
        if (index == -1) index = m_currentProgram;
        CAudioPreset* p = m_programBank->preset(index);
        if (p == nullptr) return indexError();
        // The stored copy of the current program may be behind the live parameters, so it is
        // brought up to date before writing. Other programs are written as stored.
        if (index == m_currentProgram) acquirePresetData(*p, true, -1);
        CError* e = p->write(stream);
        return e ? MQD_ANNOTATE(e, fullName()) : nullptr;
    }
    CAudioPreset preset;
    acquirePresetData(preset, true, group);
    CError* e = preset.write(stream);
    return e ? MQD_ANNOTATE(e, fullName()) : nullptr;
}

CError* CAudioParamRegistry::acquireBank(bool factory, COutputStream& stream) {
    if (!m_isMaster)
        return MQD_ERROR(fullName(),
                         "@mqdstr_CAudioParamRegistry_acquirePreset_NonMasterRegistry Acquiring bank in "
                         "a non-master registry is an error.");
    if (factory) {
        CError* e = m_factoryBank->write(stream);
        return e ? MQD_ANNOTATE(e, fullName()) : nullptr;
    }
    RegistryGuard guard(*this);
    // Brings the current program up to date and spreads persistent values to the other programs
    // before the whole bank is written.
    acquireBankData(*m_programBank->preset(m_currentProgram), true);
    CError* e = m_programBank->write(stream);
    return e ? MQD_ANNOTATE(e, fullName()) : nullptr;
}

bool CAudioParamRegistry::isStored(const CAudioParam* p) const {
    return p->info().m_defined && (p->info().m_storable || p->info().m_persistent);
}

// Saves the claimed parameters into `preset`, replacing all its entries. With `nameFlag`, a master
// registry also copies the current program's name.
void CAudioParamRegistry::acquirePresetData(CAudioPreset& preset, bool nameFlag, int32_t group) {
    if (nameFlag && m_isMaster) {
        if (CAudioPreset* p = m_programBank->preset(m_currentProgram)) preset.setName(p->name());
    }
    // The entries are gathered apart and then replace the preset's: a program that shares the
    // factory's entries keeps sharing them where the parameters still hold the same bytes.
    CAudioPreset::EntryMap fresh;
    platform::LockGuard map(m_mapLock);
    flushPendingClaims();
    for (auto it = m_shortNames.first(); it; ++it) {
        CAudioParam* p = it.value();
        CAudioParamLock own;
        own.enter(p->lock(), nullptr);
        // With a group given, only parameters that have at least one element in that group are
        // saved.
        if (isStored(p) && (group == -1 || p->values().elementCount(group) >= 1)) {
            CByteBuffer bytes;
            // Passing the own record makes the call nest in the lock that this loop has already
            // entered.
            p->saveValues(bytes, &own, group, m_defNamePrefix.length());
            // A copy of the exact size: saveValues hands over the block it wrote into.
            fresh.findOrInsert(it.key())->value = bytes;
        }
        own.release();
    }
    preset.takeEntries(fresh);
}

// Persistent values don't differ between programs: after the capture into `preset`, those entries
// are copied into all other programs of a master registry.
void CAudioParamRegistry::acquireBankData(CAudioPreset& preset, bool nameFlag) {
    acquirePresetData(preset, nameFlag, -1);
    if (!m_isMaster) return;
    platform::LockGuard map(m_mapLock);
    for (auto it = m_shortNames.first(); it; ++it) {
        CAudioParam* p = it.value();
        CAudioParamLock own;
        own.enter(p->lock(), nullptr);
        const bool persistent = p->info().m_defined && p->info().m_persistent;
        // The flag is all that is needed from the parameter, so its lock is left before the
        // entries are copied.
        own.release();
        if (!persistent) continue;
        const CByteBuffer* bytes = preset.entry(it.key());
        if (bytes == nullptr) continue;
        for (int32_t i = 0; i < m_programBank->presetCount(); i++) {
            CAudioPreset* other = m_programBank->preset(i);
            // `bytes` points into `preset`, so that preset is skipped and not set from its own
            // entry.
            if (other != &preset) other->setEntry(it.key(), *bytes);
        }
    }
}

// --- Application -------------------------------------------------------------------------------

CAudioParamChangeQueue* CAudioParamRegistry::makeBatch(const CAudioParamChangeContext& context,
                                                       CAudioParamChangeContext& use) {
    // Fills `use` with the context to work with and returns a batch only if the caller must commit
    // one. If the context already has a batch or asks for immediate changes, the result is null
    // and commitBatch() does nothing, so nested calls leave the commit to the outermost one.
    use = context;
    if (context.batch || context.immediate) return nullptr;
    CAudioParamChangeQueue* batch = takeBatch();
    use.batch = batch;
    return batch;
}

CAudioParamChangeQueue* CAudioParamRegistry::takeBatch() {
    return m_collector ? m_collector->takeQueue() : new CAudioParamChangeQueue();
}

// Hands the changes to the audio side through the collector and returns an emptied batch to it for
// reuse. Without a collector the batch made by takeBatch() is released and deleted.
void CAudioParamRegistry::commitBatch(CAudioParamChangeQueue* batch) {
    if (batch == nullptr) return;
    if (m_collector) m_collector->commitChanges(batch);
    // commitChanges keeps the batch as the pending queue when none was pending.
    if (batch == nullptr) return;
    if (m_collector) {
        m_collector->giveQueue(batch);
    } else {
        batch->release();
        delete batch;
    }
}

// A dry run for applyPreset(): it tests the bytes of entries whose parameters are claimed, defined
// and of the kind to be applied, and changes no values. Other entries are skipped.
CError* CAudioParamRegistry::checkPreset(const CAudioPreset& preset, bool persistent) {
    platform::LockGuard map(m_mapLock);
    flushPendingClaims();
    for (auto it = preset.firstEntry(); it; ++it) {
        auto* node = m_shortNames.find(it.key());
        if (node == nullptr) continue;
        CAudioParam* p = node->value;
        bool applied = false;
        {
            platform::LockGuard lock(p->lock());
            const CAudioParamInfo& info = p->info();
            applied = info.m_defined && (info.m_storable || (persistent && info.m_persistent));
        }
        if (!applied) continue;
        const CByteBuffer& bytes = it.value();
        if (CError* e = p->checkValues(bytes.data(), bytes.size())) return MQD_ANNOTATE(e, fullName());
    }
    return nullptr;
}

// Loads each entry into its parameter and, unless `toDefaults` is set, resets the claimed
// parameters that the preset doesn't mention. `persistent` lets persistent parameters take part
// beside the storable ones. The first failing entry ends the work; the values loaded before it
// stay.
CError* CAudioParamRegistry::applyPreset(const CAudioPreset& preset, bool toDefaults, bool persistent,
                                         const CAudioParamChangeContext& context, int32_t group,
                                         int32_t element, bool truncate) {
    platform::LockGuard map(m_mapLock);
    flushPendingClaims();
    CAudioParamChangeContext ctx;
    CAudioParamChangeQueue* batch = makeBatch(context, ctx);
    // The outermost application keeps the stored forms its groups' loads read (the presets its
    // parameters' registries apply in turn come inside it).
    CAudioParamLoadScope loads;
    if (ctx.loads == nullptr) ctx.loads = &loads;
    // Starts with every claimed parameter and loses each one that has an entry. With a, b and c
    // claimed and entries for a and c, only b is left and gets reset.
    CSortedMap<CAudioParam*, char> untouched;
    if (!toDefaults)
        for (auto it = m_shortNames.first(); it; ++it)
            untouched.insert(it.value());
    CError* error = nullptr;
    for (auto it = preset.firstEntry(); it && !error; ++it) {
        auto* node = m_shortNames.find(it.key());
        if (node == nullptr && m_collector) {
            CString full(m_prefix);
            full.append(it.key());
            // The result is not used: what counts is that asking for the full name may make the
            // parameter appear and be claimed. That claim is only pending, so it is flushed before
            // the second search.
            m_collector->getParam(full);
            flushPendingClaims();
            node = m_shortNames.find(it.key());
        }
        // An entry that still has no parameter is passed over and is not an error.
        if (node == nullptr) continue;
        CAudioParam* p = node->value;
        if (!toDefaults) untouched.eraseKey(p);
        CAudioParamLock own;
        own.enter(p->lock(), nullptr);
        // Must come before the flags are read, since it may only now give the parameter its
        // information record.
        const bool defined = defineByRemap(p, m_remapPairs, &own, ctx);
        if ((defined && p->info().m_storable) || (persistent && p->info().m_persistent)) {
            const CByteBuffer& bytes = it.value();
            if (CError* e = p->loadValues(bytes.data(), bytes.size(), &own, toDefaults, ctx, group, element,
                                          truncate))
                error = MQD_ANNOTATE(e, fullName());
        }
        // Leaves the lock in each round, which also runs the calls deferred for this parameter
        // before the next one is entered.
        own.release();
    }
    // After a failed entry nothing is reset, so parameters that the preset doesn't mention keep
    // their values.
    if (!error && !toDefaults) {
        for (auto it = untouched.first(); it; ++it) {
            CAudioParam* p = it.key();
            CAudioParamLock own;
            own.enter(p->lock(), nullptr);
            const bool defined = defineByRemap(p, m_remapPairs, &own, ctx);
            if ((defined && p->info().m_storable) || (persistent && p->info().m_persistent))
                p->resetElement(group, element, truncate, &own, ctx);
            own.release();
        }
    }
    // Committed even after a failure: the parameters already hold the values applied so far, and
    // the audio side must get them too.
    commitBatch(batch);
    // Moves in claims that arrived while the presets were being applied or the batch was
    // committed.
    flushPendingClaims();
    return error;
}

// Takes a snapshot of the live values as the shadow preset, with a clone of the undo history, so
// later edits affect neither.
void CAudioParamRegistry::updateShadowPreset() {
    RegistryGuard guard(*this);
    if (m_shadowPreset == nullptr) m_shadowPreset = new CAudioPreset();
    acquirePresetData(*m_shadowPreset, true, -1);
    if (m_undo) {
        platform::LockGuard undo(m_undo->lock());
        delete m_shadowHistory;
        m_shadowHistory = m_undo->history() ? m_undo->history()->clone() : nullptr;
    }
}

// Swaps the live state with the shadow, so a second call brings the first state back. Without a
// shadow one is made from the live state, and the first exchange applies the same values again.
void CAudioParamRegistry::exchangeShadowPreset() {
    RegistryGuard guard(*this);
    if (m_shadowPreset == nullptr) updateShadowPreset();
    auto* a = new CAudioPreset();
    // The live state must be saved before the shadow is applied over it; it becomes the new shadow
    // at the end.
    acquirePresetData(*a, true, -1);
    CError::logAndDelete(
        applyPreset(*m_shadowPreset, false, false, CAudioParamChangeContext{}, -1, -1, false));
    setPresetName(m_shadowPreset->name(), false, true, true, this, nullptr, 0);
    if (m_undo) {
        platform::LockGuard undo(m_undo->lock());
        // The histories change places along with the values, so undo steps stay with the state
        // they were recorded for.
        CAudioParamUndoHistory* live = m_undo->takeHistory();
        m_undo->setHistory(m_shadowHistory);
        m_shadowHistory = live;
        m_undo->onUndoHistoryChanged();
    }
    delete m_shadowPreset;
    m_shadowPreset = a;
}

// Resets the storable parameters and the preset name to their defaults as one undo step.
// Persistent parameters that aren't storable keep their values.
void CAudioParamRegistry::activateDefaultPreset() {
    if (!m_isMaster) return;
    CAudioParamUndoData* record =
        m_undo ? new CAudioParamUndoData(CString("Master reset"), false, -1) : nullptr;
    {
        platform::LockGuard map(m_mapLock);
        // Claims not yet moved into the map would otherwise keep their values.
        flushPendingClaims();
        CAudioParamChangeQueue* batch = takeBatch();
        CAudioParamChangeContext ctx;
        ctx.undo = record;
        ctx.batch = batch;
        for (auto it = m_shortNames.first(); it; ++it) {
            CAudioParam* p = it.value();
            CAudioParamLock own;
            own.enter(p->lock(), nullptr);
            if (p->info().m_defined && p->info().m_storable) p->resetToDefaults(-1, -1, &own, ctx, false);
            own.release();
        }
        // No lock record is passed, because the name parameter's lock was not entered at this
        // level.
        if (m_presetNameParam) m_presetNameParam->resetToDefaults(-1, -1, nullptr, ctx, false);
        commitBatch(batch);
    }
    if (m_undo) m_undo->addUndoPoint(record, nullptr);
}

// Makes the stream's values the defaults of storable parameters. Parameters without an entry are
// not reset, and a stream that can't be read changes nothing.
void CAudioParamRegistry::setDefaultPreset(CInputStream& stream) {
    if (!m_isMaster) return;
    CAudioPreset preset;
    if (CError* e = preset.read(stream)) {
        delete e;
        return;
    }
    RegistryGuard guard(*this);
    CError::logAndDelete(applyPreset(preset, true, false, CAudioParamChangeContext{}, -1, -1, false));
}

// Resets one group or element of the storable parameters. onParamChanged() comes here when a value
// selects no preset in the list.
void CAudioParamRegistry::resetParams(const CAudioParamChangeContext& context, int32_t group, int32_t element,
                                      bool truncate) {
    platform::LockGuard map(m_mapLock);
    flushPendingClaims();
    CAudioParamChangeContext ctx;
    CAudioParamChangeQueue* batch = makeBatch(context, ctx);
    for (auto it = m_shortNames.first(); it; ++it) {
        CAudioParam* p = it.value();
        CAudioParamLock own;
        own.enter(p->lock(), nullptr);
        if (defineByRemap(p, m_remapPairs, &own, ctx) && p->info().m_storable)
            p->resetElement(group, element, truncate, &own, ctx);
        own.release();
    }
    commitBatch(batch);
    flushPendingClaims();
}

// Turns a change of the enumerating parameter into the application of the chosen list preset to
// this registry's parameters.
void CAudioParamRegistry::onParamChanged(CAudioParam*, const CAudioParamChange& change,
                                         const CAudioParamChangeContext& context) {
    if (m_listBank == nullptr) return;
    // Everything copied below keeps the nested work in the caller's batch, time and load scope.
    // The undo record is not passed on, so the values set by the list preset are not added to it.
    CAudioParamChangeContext nested;
    nested.batch = context.batch;
    nested.immediate = context.immediate;
    nested.time = context.time;
    nested.origin = context.origin;
    nested.loads = context.loads;
    const int32_t listCount = m_listBank->presetCount();
    // The step between elements is at least 1, so each element reads its own value even if the
    // format gives no size.
    const int32_t es = change.format.elementSize > 0 ? change.format.elementSize : 1;
    const int32_t carried = change.values ? change.elementCount : 0;
    if (!m_isElementEnum) {
        // Without element enumeration, element 0 alone chooses the preset for the whole group, so
        // a change that starts further on is ignored.
        if (change.startElement > 0) return;
        // With 4 presets in the list, 2.6 rounds to 3 and applies the last one; 3.6 rounds to 4,
        // is out of range and resets the group. A change that carries no value also resets it.
        const int32_t index = carried >= 1 ? enumIndex(change.values[0]) : -1;
        if (index >= 0 && index < listCount)
            CError::logAndDelete(
                applyPreset(*m_listBank->preset(index), false, false, nested, change.group, -1, false));
        else
            resetParams(nested, change.group, -1, false);
        return;
    }
    // The group was cut without new elements, so no index is left to apply and the whole group is
    // reset.
    if (change.truncate && carried < 1) {
        resetParams(nested, change.group, -1, false);
        return;
    }
    for (int32_t i = 0; i < carried; i++) {
        const int32_t e = change.startElement + i;
        // Only the last carried element may cut the group, or elements still to come in this loop
        // would be cut off behind it.
        const bool truncate = i == carried - 1 && change.truncate;
        // Reads the first value of each element. With startElement 2, three elements and a size of
        // 2, values 0, 2 and 4 choose the presets for elements 2, 3 and 4. The product is formed
        // in 64 bits so that it can't overflow.
        const int32_t index = enumIndex(change.values[int64_t(i) * es]);
        if (index >= 0 && index < listCount)
            CError::logAndDelete(
                applyPreset(*m_listBank->preset(index), false, false, nested, change.group, e, truncate));
        else
            resetParams(nested, change.group, e, truncate);
    }
}

} // namespace mqd
