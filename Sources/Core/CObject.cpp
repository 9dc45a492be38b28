/*
 * Keeps the registry that maps tags to creators and class records, and uses it to build,
 * initialise and tear down object trees. addChild makes a node, files it under a unique name and
 * links it to its parent. runChildInit then takes it through init, runPendingAttributes and
 * initChilds, in that order. destroyTree undoes this from the leaves upwards. The registry and the
 * shared root are process-wide state, so tags must be registered before the trees that need them
 * are built.
 */
#include "Core/CObject.h"

#include "Core/CNotifyServer.h"
#include "Core/CObjectEventBridge.h"
#include "Core/CObjectStringTable.h"
#include "Core/CObjectTemplate.h"
#include "Core/CPermanent.h"

namespace mqd {

namespace {

// The process-wide creator registry, its class records and the default class record.
struct CreatorRegistry {
    CSortedMap<CString, CCreatorEntry> creators;
    CArray<CObjectClassRecord*, 4, true> records;
    CObjectClassRecord defaultRecord;
};

// Built on the first call, so registration works whatever the order of static initialisation.
CreatorRegistry& creatorRegistry() {
    static CPermanent<CreatorRegistry> r;
    return *r;
}

// Not owned here. It is the last place findRuntimeTemplate looks, and while it is null initChilds
// makes nodes read-only.
CObject* g_sharedRoot = nullptr;

const CString& nameKey() {
    static CPermanent<const CString> k("name");
    return *k;
}
const CString& fullNameKey() {
    static CPermanent<const CString> k("full-name");
    return *k;
}

// Splits a child name at its first "#": the base name and the number after it (0 when there is
// none or it does not parse).
void splitChildName(const CString& name, CString& base, int32_t& number) {
    // "row#3" gives "row" and 3, "row" gives "row" and 0, and "#5" gives an empty base and 5.
    const int32_t hash = name.find('#');
    if (hash < 0) {
        base.assign(name);
        number = 0;
        return;
    }
    base = name.substring(0, hash);
    number = name.substring(hash + 1).toInt(0);
}

} // namespace

// =============================================================================================
// Construction and destruction

CObject::CObject() = default;

CObject::~CObject() {
    // Bindings that release() did not drop (an object deleted without tear-down) are dropped
    // here, so that no other object keeps a pointer to this one.
    for (auto it = m_watched.first(); it; ++it)
        const_cast<CObject*>(it.key())->m_watchers.eraseKey(this);
    for (auto it = m_watchers.first(); it; ++it)
        it.key()->m_watched.eraseKey(this);
    // Children share the server pointer, but only an object without a parent destroys the server.
    // Detaching leaves m_parent set, so deleting a detached child does not take the server away
    // from the rest of the tree.
    if (m_parent == nullptr && m_notifyServer != nullptr) {
        m_notifyServer->destroy();
        m_notifyServer = nullptr;
    }
    delete m_templateRecord;
    m_templateRecord = nullptr;
}

// =============================================================================================
// Creator registry

CObjectClassRecord* CObject::defaultClassRecord() {
    return &creatorRegistry().defaultRecord;
}

void CObject::initClass(CObjectClassRecord* record) {
    record->addBaseHandler();
}

CObject* CObject::create(CObjectClassRecord* record) {
    CObject* o = new CObject();
    o->setClassRecord(record);
    return o;
}

// The handler pointer points into the record, so the record must outlive the object. The pending
// queue is dropped without being run, which is why this belongs right after construction.
void CObject::setClassRecord(CObjectClassRecord* record) {
    m_classRecord = record;
    m_eventHandlers = record ? &record->eventHandlers : nullptr;
    m_pendingAttributes = nullptr;
}

CError* CObject::registerCreator(const CString& tag, CObjectCreator creator, CObjectClassSetup setup) {
    CreatorRegistry& r = creatorRegistry();
    CObjectClassRecord* record = new CObjectClassRecord();
    // Filed before the tag is checked, so the array also holds the record of a refused duplicate.
    // The first registration of the tag stays in force.
    r.records.append(record);
    (setup ? setup : &CObject::initClass)(record);
    bool inserted = false;
    CSortedMap<CString, CCreatorEntry>::Node* n = r.creators.findOrInsert(tag, &inserted);
    if (!inserted)
        return MQD_ERROR(CString::emptyString,
                         "@mqdstr_CObject_registerCreator Creator for '%1' has already been registered.",
                         tag);
    n->value.creator = creator;
    n->value.classRecord = record;
    return nullptr;
}

CError* CObject::registerCreatorTable(const CCreatorRow* rows) {
    defaultClassRecord()->addBaseHandler();
    // The table ends at a row with a null creator, and a null table registers nothing. Rows
    // registered before an error stay registered.
    for (const CCreatorRow* row = rows; row && row->creator; row++) {
        if (CError* e = registerCreator(CString(row->tag), row->creator, row->setup)) return e;
    }
    return nullptr;
}

CError* CObject::registerMissingCreators(const CCreatorRow* rows) {
    for (const CCreatorRow* row = rows; row && row->creator; row++) {
        // Looked up anew for each row, so a tag that occurs twice in one table is taken from its
        // first row.
        if (findCreator(CString(row->tag))) continue;
        if (CError* e = registerCreator(CString(row->tag), row->creator, row->setup))
            return MQD_ANNOTATE(e, CString::emptyString);
    }
    return nullptr;
}

// The result points into the registry and must not be used after clearCreators.
const CCreatorEntry* CObject::findCreator(const CString& tag) {
    CSortedMap<CString, CCreatorEntry>::Node* n = creatorRegistry().creators.find(tag);
    return n ? &n->value : nullptr;
}

int32_t CObject::creatorCount() {
    return creatorRegistry().creators.count();
}

void CObject::clearCreators() {
    CreatorRegistry& r = creatorRegistry();
    // The entries go first because they point at the records deleted next. The default record is a
    // member of the registry, so it is emptied in place and pointers to it stay valid.
    r.creators.clear();
    r.records.clear();
    r.defaultRecord.attributeHandlers.clear();
    r.defaultRecord.eventHandlers.clear();
}

CError* CObject::handleReleaseChildBridged(CObject* object, CAttrMap& attributes) {
    if (CError* e = object->onReleaseChildBridged(attributes)) return MQD_ANNOTATE(e, object->m_fullName);
    return nullptr;
}

// =============================================================================================
// Roots, children, lifecycle

void CObject::makeRoot() {
    m_parent = nullptr;
    m_root = this;
    m_templateSource = nullptr;
    m_initAttributes = nullptr;
    m_classRecord = defaultClassRecord();
    m_eventHandlers = &m_classRecord->eventHandlers;
    m_pendingAttributes = nullptr;
}

// Sets the server on this object only. Children copy the pointer in addChild, so the server has to
// be set before the first child is added.
void CObject::setNotifyServer(CNotifyServer* server) {
    m_notifyServer = server;
    m_listenerId = server ? server->takeListenerId() : -1;
}

CObject* CObject::findRuntimeTemplate(const CString& name) {
    // The nearest definition wins: the object's own templates, then each ancestor's up to the
    // root, then the shared root's.
    for (CObject* o = this; o != nullptr; o = o->m_parent) {
        if (auto* n = o->m_templates.find(name)) return n->value;
        if (o->m_parent == nullptr || o == o->m_root) break;
    }
    if (g_sharedRoot)
        if (auto* n = g_sharedRoot->m_templates.find(name)) return n->value;
    return nullptr;
}

CError* CObject::addChild(CObject*& child, const CString& tag, const CString& requestedName,
                          bool useTemplates) {
    if (m_readOnly)
        return MQD_ERROR(m_fullName,
                         "@mqdstr_CObject_addChild_ReadOnly Error adding child to read-only object.");

    CString usedTag(tag);
    CObject* source = nullptr;
    if (useTemplates) {
        // A template replaces the tag by its own class tag: if template "row" has class tag
        // "view", asking for "row" creates a "view" and the child's tag reads "view". A match
        // without a template record is ignored.
        source = findRuntimeTemplate(tag);
        if (source && source->m_templateRecord)
            usedTag.assign(source->m_templateRecord->classTag);
        else
            source = nullptr;
    }

    CObject* made = nullptr;
    if (const CCreatorEntry* entry = findCreator(usedTag)) {
        made = entry->creator(entry->classRecord);
    } else {
        // An unregistered tag is not an error; it gives a plain object with the default handlers.
        made = new CObject();
        made->setClassRecord(defaultClassRecord());
        if (!usedTag.equals("template") && !usedTag.equals("content")) {
            CString shownName(requestedName), shownTag(usedTag);
            shownName.toNarrow();
            shownTag.toNarrow();
            writeTraceLineFor(m_fullName, "Creating CObject \"%s\" (tag \"%s\")", shownName.narrowText(),
                              shownTag.narrowText());
        }
    }

    made->m_parent = this;
    made->m_notifyServer = m_notifyServer;
    made->m_listenerId = m_notifyServer ? m_notifyServer->takeListenerId() : -1;
    // Below an object that was never made a root, that object serves as the root.
    made->m_root = m_root ? m_root : this;
    made->m_tag.assign(usedTag);
    made->m_templateSource = source;
    made->m_initAttributes = nullptr;
    // Handed out before onAddChild can fail, so after such an error the caller still holds the
    // attached child.
    child = made;

    // Naming: the base name and its number, unique among the children of that base name.
    CString base;
    int32_t number = 0;
    splitChildName(requestedName, base, number);
    bool newBase = false;
    auto* counter = m_nameCounters.findOrInsert(base, &newBase);
    auto* numbered = m_childNames.findOrInsert(base);
    // The counter starts at the first number seen for a base, and only a clash advances it. Three
    // requests for "row" give "row", "row#1" and "row#2"; "row#5" asked for twice gives "row#5"
    // and "row#6". Counters survive removal of children, so a generated number is not generated
    // again.
    if (newBase) {
        counter->value = number;
    } else if (numbered->value.contains(number)) {
        do {
            counter->value++;
            number = counter->value;
        } while (numbered->value.contains(number));
    }
    numbered->value.set(number, made);
    made->m_registeredBase.assign(base);
    made->m_registeredNumber = number;

    CString name(base);
    // Number 0 is not written, so a request for "row#0" yields "row".
    if (number != 0) {
        name.appendChar('#');
        name.append(CString::fromInt(number));
    }
    // A parent with an empty full name, such as a fresh root, adds no leading dot: child "a" is
    // "a", and its child "b" is "a.b".
    if (m_fullName.isEmpty()) {
        made->m_fullName.assign(name);
    } else {
        made->m_fullName.assign(m_fullName);
        made->m_fullName.appendChar('.');
        made->m_fullName.append(name);
    }
    // Stored as text as they are: parsing would turn names such as "#5" or "007" into numbers
    // whose text differs from the name.
    made->m_attributes.get(nameKey()).setText(name);
    made->m_attributes.get(fullNameKey()).setText(made->m_fullName);

    m_children.append(made);
    if (CError* e = onAddChild(made)) return MQD_ANNOTATE(e, m_fullName);
    return nullptr;
}

CError* CObject::onAddChild(CObject*) {
    return nullptr;
}

void CObject::onRemoveChild(CObject*) {}

void CObject::unregisterChildName(CObject* child) {
    // The child is filed under the base name and number it was given, whatever its "name"
    // attribute says now.
    auto* numbered = m_childNames.find(child->m_registeredBase);
    if (numbered) {
        auto* n = numbered->value.find(child->m_registeredNumber);
        if (n && n->value == child) numbered->value.erase(n);
        // Only the name entry goes; the base's counter in m_nameCounters stays.
        if (numbered->value.isEmpty()) m_childNames.erase(numbered);
    }
    if (child->m_templateRecord) {
        auto* t = m_templates.find(child->getAttributeString(nameKey()));
        if (t == nullptr || t->value != child) {
            t = nullptr;
            // The "name" attribute may have changed since the template was filed, so search by
            // pointer when the name does not lead to this child.
            for (auto it = m_templates.first(); it; ++it)
                if (it.value() == child) {
                    t = it.node();
                    break;
                }
        }
        if (t) m_templates.erase(t);
    }
}

void CObject::removeChild(CObject* child) {
    if (m_children.indexOf(child) < 0) return; // not a child of this object: nothing to unregister
    onRemoveChild(child);
    // The hook may have changed the list; take the child out where it is now.
    const int32_t now = m_children.indexOf(child);
    if (now >= 0) m_children.removeAt(now);
    unregisterChildName(child);
}

void CObject::detachFromParent() {
    if (m_parent) m_parent->removeChild(this);
}

void CObject::release() {
    for (auto it = m_listens.first(); it; ++it) {
        if (m_notifyServer)
            for (auto ev = it.value().first(); ev; ++ev)
                m_notifyServer->removeListener(this, it.key(), ev.key());
        it.value().clear();
    }
    m_listens.clear();
    // Bindings are recorded on both sides, so each must be erased from the other object too. The
    // erase touches the opposite map, not the one being walked, even if an object watches itself.
    for (auto it = m_watched.first(); it; ++it)
        const_cast<CObject*>(it.key())->m_watchers.eraseKey(this);
    m_watched.clear();
    for (auto it = m_watchers.first(); it; ++it)
        it.key()->m_watched.eraseKey(this);
    m_watchers.clear();
}

void CObject::destroyTree(CObject* object) {
    if (object == nullptr) return;
    object->release();
    // Each child removes itself from m_children as it is destroyed, so the loop walks a copy.
    CArray<CObject*, 4> copy(object->m_children);
    for (int32_t i = copy.count() - 1; i >= 0; i--)
        destroyTree(copy.at(i));
    // Comes before the delete so that the parent's onRemoveChild still receives a live object.
    object->detachFromParent();
    delete object;
}

void CObject::notifyReleaseChildBridged() {
    CObject* owner = m_parent;
    // The search starts at the parent, because the object cannot be destroyed by a thread it owns
    // itself.
    while (owner && owner->m_threadNeutral)
        owner = owner->m_parent;
    if (owner == nullptr || owner->m_eventBridge == nullptr) return;
    CAttrMap list;
    // The listener is the direct parent even when the bridge belongs to a higher ancestor: for
    // "a.b.c" the sender is "a.b.c" and the listener "a.b".
    list.setText("sender", m_fullName);
    list.setText("listener", m_parent->m_fullName);
    list.setInt("listener-id", m_parent->m_listenerId);
    list.setText("listener-proc", CString("release-child-bridged"));
    if (CError* e = owner->m_eventBridge->postEvent(list)) CError::logAndDelete(e);
}

CError* CObject::init() {
    if (m_templateSource) {
        if (CError* e = replayTemplate(true)) return MQD_ANNOTATE(e, m_fullName);
    }
    // Applied after the template, so an initial attribute overrides the template's value. Handlers
    // are only queued here and run in runPendingAttributes.
    if (m_initAttributes && !m_readOnly) {
        for (auto it = m_initAttributes->first(); it; ++it) {
            if (CError* e = setAttributeValue(it.key(), it.value(), false)) {
                e = MQD_ANNOTATE(e, m_fullName);
                return MQD_ANNOTATE(e, m_fullName);
            }
        }
    }
    m_state = 1;
    return nullptr;
}

CError* CObject::runPendingAttributes() {
    if (!m_readOnly) {
        if (CError* e = flushPendingAttributes()) {
            e = MQD_ANNOTATE(e, m_fullName);
            return MQD_ANNOTATE(e, m_fullName);
        }
    }
    // Set before the template's children are created, so they find their parent's own handlers
    // already run.
    m_state = 2;
    if (m_templateSource) {
        if (CError* e = replayTemplate(false)) return MQD_ANNOTATE(e, m_fullName);
    }
    return nullptr;
}

CError* CObject::initChilds() {
    // From here on addChild refuses a node finished without a shared root, unless setReadOnly
    // lifts the flag.
    m_readOnly = g_sharedRoot == nullptr;
    m_state = 3;
    return nullptr;
}

CError* CObject::runChildInit(CObject* child, const CAttrMap* initialAttributes, const CAttrMap* attributes) {
    // Only the pointer is kept, so the map must live at least until init has run. These values are
    // set after those in `attributes`, and the first failing step ends the sequence.
    child->m_initAttributes = initialAttributes;
    if (attributes) {
        if (CError* e = child->setAttributes(*attributes, false)) return MQD_ANNOTATE(e, child->m_fullName);
    }
    if (CError* e = child->init()) return MQD_ANNOTATE(e, child->m_fullName);
    if (CError* e = child->runPendingAttributes()) return MQD_ANNOTATE(e, child->m_fullName);
    if (CError* e = child->initChilds()) return MQD_ANNOTATE(e, child->m_fullName);
    return nullptr;
}

// Reads the attribute, which may have been changed since; the parent still files the child under
// the name given by addChild.
const CString& CObject::name() {
    return getAttributeString(nameKey());
}

CObject* CObject::sharedRoot() {
    return g_sharedRoot;
}

// Swaps the pointer only; the previous root is not destroyed.
void CObject::setSharedRoot(CObject* root) {
    g_sharedRoot = root;
}

} // namespace mqd
