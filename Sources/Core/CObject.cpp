#include "Core/CObject.h"

#include <cstring>
#include <vector>

#include "Core/CNotifyServer.h"
#include "Core/CObjectEventBridge.h"
#include "Core/CObjectStringTable.h"
#include "Core/CObjectTemplate.h"
#include "Core/CResourceReader.h"

namespace mqd {

namespace {

// The process-wide creator registry, its class records and the default class record.
struct CreatorRegistry {
    CSortedMap<CString, CCreatorEntry> creators;
    CArray<CObjectClassRecord*, 4, true> records;
    CObjectClassRecord defaultRecord;
};

CreatorRegistry& creatorRegistry() {
    static CreatorRegistry r;
    return r;
}

CObject* g_sharedRoot = nullptr;

const CString& nameKey() {
    static const CString k("name");
    return k;
}
const CString& fullNameKey() {
    static const CString k("full-name");
    return k;
}

// Splits a child name at its first "#": the base name and the number after it (0 when there is
// none or it does not parse).
void splitChildName(const CString& name, CString& base, int32_t& number) {
    const int32_t hash = name.find('#');
    if (hash < 0) {
        base.assign(name);
        number = 0;
        return;
    }
    base = name.substring(0, hash);
    number = name.substring(hash + 1).toInt(0);
}

// Whether the last "{" of the text has a "}" after it.
bool hasExpression(const CString& text) {
    int32_t open = -1;
    for (int32_t i = text.length() - 1; i >= 0; i--) {
        if (text.charAt(i) == '{') {
            open = i;
            break;
        }
    }
    if (open < 0) return false;
    for (int32_t i = open + 1; i < text.length(); i++)
        if (text.charAt(i) == '}') return true;
    return false;
}

// A CString of the units [from, to) of a unit buffer: 8-bit unless a unit is above 255.
CString unitsToString(const std::vector<uint16_t>& units, size_t from, size_t to) {
    CString out;
    for (size_t i = from; i < to; i++)
        out.appendChar(units[i]);
    return out;
}

bool startsWith(const CString& text, const char* prefix) {
    for (int32_t i = 0; prefix[i] != 0; i++)
        if (text.charAt(i) != uint8_t(prefix[i])) return false;
    return true;
}

} // namespace

static CError* damaged(const CString& context, const char* what);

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

void CObject::setClassRecord(CObjectClassRecord* record) {
    m_classRecord = record;
    m_eventHandlers = record ? &record->eventHandlers : nullptr;
    m_pendingAttributes = nullptr;
}

CError* CObject::registerCreator(const CString& tag, CObjectCreator creator, CObjectClassSetup setup) {
    CreatorRegistry& r = creatorRegistry();
    CObjectClassRecord* record = new CObjectClassRecord();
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
    for (const CCreatorRow* row = rows; row && row->creator; row++) {
        if (CError* e = registerCreator(CString(row->tag), row->creator, row->setup)) return e;
    }
    return nullptr;
}

CError* CObject::registerMissingCreators(const CCreatorRow* rows) {
    for (const CCreatorRow* row = rows; row && row->creator; row++) {
        if (findCreator(CString(row->tag))) continue;
        if (CError* e = registerCreator(CString(row->tag), row->creator, row->setup))
            return MQD_ANNOTATE(e, CString::emptyString);
    }
    return nullptr;
}

const CCreatorEntry* CObject::findCreator(const CString& tag) {
    CSortedMap<CString, CCreatorEntry>::Node* n = creatorRegistry().creators.find(tag);
    return n ? &n->value : nullptr;
}

int32_t CObject::creatorCount() {
    return creatorRegistry().creators.count();
}

void CObject::clearCreators() {
    CreatorRegistry& r = creatorRegistry();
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

void CObject::setNotifyServer(CNotifyServer* server) {
    m_notifyServer = server;
    m_listenerId = server ? server->takeListenerId() : -1;
}

CObject* CObject::findRuntimeTemplate(const CString& name) {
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
    made->m_root = m_root ? m_root : this;
    made->m_tag.assign(usedTag);
    made->m_templateSource = source;
    made->m_initAttributes = nullptr;
    child = made;

    // Naming: the base name and its number, unique among the children of that base name.
    CString base;
    int32_t number = 0;
    splitChildName(requestedName, base, number);
    bool newBase = false;
    auto* counter = m_nameCounters.findOrInsert(base, &newBase);
    auto* numbered = m_childNames.findOrInsert(base);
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
    if (number != 0) {
        name.appendChar('#');
        name.append(CString::fromInt(number));
    }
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
        if (numbered->value.isEmpty()) m_childNames.erase(numbered);
    }
    if (child->m_templateRecord) {
        auto* t = m_templates.find(child->getAttributeString(nameKey()));
        if (t == nullptr || t->value != child) {
            t = nullptr;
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
    CArray<CObject*, 4> copy(object->m_children);
    for (int32_t i = copy.count() - 1; i >= 0; i--)
        destroyTree(copy.at(i));
    object->detachFromParent();
    delete object;
}

void CObject::notifyReleaseChildBridged() {
    CObject* owner = m_parent;
    while (owner && owner->m_threadNeutral)
        owner = owner->m_parent;
    if (owner == nullptr || owner->m_eventBridge == nullptr) return;
    CAttrMap list;
    list.setText("sender", m_fullName);
    list.setText("listener", m_parent->m_fullName);
    list.setInt("listener-id", m_parent->m_listenerId);
    list.setText("listener-proc", CString("release-child-bridged"));
    if (CError* e = owner->m_eventBridge->postEvent(list)) CError::logAndDelete(e);
}

CError* CObject::replayTemplate(bool attributes) {
    CObjectTemplate* t = m_templateSource ? m_templateSource->m_templateRecord : nullptr;
    if (t == nullptr) return nullptr;
    // A body is a leading word and an object node; anything else (damaged data) would make this
    // object a template definition of itself and replay forever.
    if (t->bodySize < 5 || t->body[4] != 0) return damaged(m_fullName, "template body is not an object node");
    // The table stays alive for the replay even if the definition goes away meanwhile.
    CObjectStringTable* strings = t->strings;
    strings->addRef();
    const uint8_t* pos = t->body;
    CError* e = readNode(pos, t->bodyEnd(), strings, t->inPlace, false, true, !attributes, attributes, 0);
    strings->releaseRef();
    return e;
}

CError* CObject::init() {
    if (m_templateSource) {
        if (CError* e = replayTemplate(true)) return MQD_ANNOTATE(e, m_fullName);
    }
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
    m_state = 2;
    if (m_templateSource) {
        if (CError* e = replayTemplate(false)) return MQD_ANNOTATE(e, m_fullName);
    }
    return nullptr;
}

CError* CObject::initChilds() {
    m_readOnly = g_sharedRoot == nullptr;
    m_state = 3;
    return nullptr;
}

CError* CObject::runChildInit(CObject* child, const CAttrMap* initialAttributes, const CAttrMap* attributes) {
    child->m_initAttributes = initialAttributes;
    if (attributes) {
        if (CError* e = child->setAttributes(*attributes, false)) return MQD_ANNOTATE(e, child->m_fullName);
    }
    if (CError* e = child->init()) return MQD_ANNOTATE(e, child->m_fullName);
    if (CError* e = child->runPendingAttributes()) return MQD_ANNOTATE(e, child->m_fullName);
    if (CError* e = child->initChilds()) return MQD_ANNOTATE(e, child->m_fullName);
    return nullptr;
}

CObject* CObject::sharedRoot() {
    return g_sharedRoot;
}

void CObject::setSharedRoot(CObject* root) {
    g_sharedRoot = root;
}

// =============================================================================================
// Paths

namespace {

// One scan of a path, shared by findObject and expandPath.
struct PathScan {
    enum End { kNull, kObject, kMissingInside, kMissingLast };
    End end = kNull;
    CObject* object = nullptr; // the object reached (kObject), or the current object
    int32_t missingFrom = 0;   // start of the name that was not found
    CString missingName;       // the last name, not found (kMissingLast)
};

} // namespace

static PathScan scanPath(CObject* base, const CString& path) {
    PathScan r;
    const int32_t n = path.length();
    if (n == 0) return r;
    CObject* cur;
    int32_t i0 = 0;
    if (n >= 8 && startsWith(path, "shared::")) {
        cur = CObject::sharedRoot();
        if (cur == nullptr) return r;
        i0 = 8;
    } else if (path.charAt(0) == '.' || path.charAt(0) == '^') {
        cur = base;
    } else {
        cur = base->root() ? base->root() : base;
    }
    int32_t nameStart = i0;
    for (int32_t i = i0; i < n; i++) {
        const uint16_t c = path.charAt(i);
        if (c == '/') {
            cur = base->root() ? base->root() : base;
            nameStart = i + 1;
        } else if (c == '^') {
            cur = cur->parent();
            if (cur == nullptr) return r;
            nameStart = i + 1;
            if (i + 1 == n) {
                r.end = PathScan::kObject;
                r.object = cur;
                return r;
            }
        } else if (c == '.') {
            if (i == nameStart) {
                nameStart = i + 1;
                if (i + 1 == n) {
                    r.end = PathScan::kObject;
                    r.object = cur;
                    return r;
                }
            } else {
                CObject* next = cur->findChild(path.substring(nameStart, i - nameStart));
                if (next == nullptr) {
                    r.end = PathScan::kMissingInside;
                    r.object = cur;
                    r.missingFrom = nameStart;
                    return r;
                }
                cur = next;
                nameStart = i + 1;
            }
        }
    }
    if (nameStart >= n) return r;
    CString last = path.substring(nameStart);
    CObject* found = cur->findChild(last);
    if (found) {
        r.end = PathScan::kObject;
        r.object = found;
    } else {
        r.end = PathScan::kMissingLast;
        r.object = cur;
        r.missingName = last;
    }
    return r;
}

CObject* CObject::findObject(const CString& path) {
    PathScan s = scanPath(this, path);
    return s.end == PathScan::kObject ? s.object : nullptr;
}

CString CObject::expandPath(const CString& path) {
    PathScan s = scanPath(this, path);
    switch (s.end) {
    case PathScan::kObject:
        return s.object->m_fullName;
    case PathScan::kMissingInside: {
        CString out(s.object->m_fullName);
        out.appendChar('.');
        out.append(path.substring(s.missingFrom));
        return out;
    }
    case PathScan::kMissingLast: {
        CString out(s.object->m_fullName);
        out.appendChar('.');
        out.append(s.missingName);
        return out;
    }
    default:
        return CString();
    }
}

CObject* CObject::findChild(const CString& name) {
    const int32_t hash = name.find('#');
    CString base = hash < 0 ? CString(name) : name.substring(0, hash);
    auto* numbered = m_childNames.find(base);
    if (numbered == nullptr || numbered->value.isEmpty()) return nullptr;
    const NumberedChildren& byNumber = numbered->value;
    if (hash < 0) return byNumber.firstEntry()->value;
    CString selector = name.substring(hash + 1);
    if (selector.isEmpty()) return byNumber.lastEntry()->value;
    const uint16_t sign = selector.charAt(0);
    if (sign == '+' || sign == '-') {
        int32_t k = selector.substring(1).toInt(0);
        NumberedChildren::Node* n = sign == '+' ? byNumber.firstEntry() : byNumber.lastEntry();
        for (int32_t step = 0; step < k && n != nullptr; step++)
            n = sign == '+' ? byNumber.next(n) : byNumber.prev(n);
        return n ? n->value : nullptr;
    }
    auto* n = byNumber.find(selector.toInt(0));
    return n ? n->value : nullptr;
}

bool CObject::isBelowName(const CString& name) const {
    const int32_t n = name.length();
    if (n == 0) return true;
    if (m_fullName.length() <= n || m_fullName.charAt(n) != '.') return false;
    for (int32_t i = 0; i < n; i++)
        if (m_fullName.charAt(i) != name.charAt(i)) return false;
    return true;
}

bool CObject::isWithinName(const CString& name) const {
    if (name.isEmpty() || m_fullName == name) return true;
    return isBelowName(name);
}

bool CObject::hasRuntimeTemplate(CObject* object, const CString& name) {
    if (object) return object->findRuntimeTemplate(name) != nullptr;
    return g_sharedRoot && g_sharedRoot->m_templates.contains(name);
}

// =============================================================================================
// Attributes

const CString& CObject::name() {
    return getAttributeString(nameKey());
}

CAttrValue* CObject::findAttribute(const CString& name) const {
    auto* n = m_attributes.find(name);
    return n ? &n->value : nullptr;
}

bool CObject::getAttributeBool(const CString& name) {
    CAttrValue* v = findAttribute(name);
    return v ? v->asBool() : false;
}

int32_t CObject::getAttributeInt(const CString& name) {
    CAttrValue* v = findAttribute(name);
    return v ? v->asInt() : 0;
}

double CObject::getAttributeDouble(const CString& name) {
    CAttrValue* v = findAttribute(name);
    return v ? v->asDouble() : 0.0;
}

const CString& CObject::getAttributeString(const CString& name) {
    CAttrValue* v = findAttribute(name);
    return v ? v->asString() : CString::emptyString;
}

void* CObject::getAttributePointer(const CString& name) {
    CAttrValue* v = findAttribute(name);
    return v ? v->asPointer() : nullptr;
}

CError* CObject::setAttribute(const CString& name, const CString& text, bool runNow) {
    if (m_readOnly || name.isEmpty()) return nullptr;
    // Expressions are evaluated before the attribute exists, so that "{}" inherits it from an
    // ancestor rather than finding the new empty value.
    if (hasExpression(text)) {
        CString expanded = expandText(name, text);
        m_attributes.get(name).setFromText(expanded);
    } else {
        m_attributes.get(name).setFromText(text);
    }
    CAttrValue& value = m_attributes.get(name);
    if (CError* e = callAttributeHandler(name, value, runNow)) return MQD_ANNOTATE(e, m_fullName);
    if (CError* e = notifyAttributeWatchers(name, value)) return MQD_ANNOTATE(e, m_fullName);
    return nullptr;
}

CError* CObject::setAttributeValue(const CString& name, const CAttrValue& value, bool runNow) {
    if (m_readOnly || name.isEmpty()) return nullptr;
    if (value.type == CAttrValue::kTypeText && value.text && hasExpression(*value.text)) {
        CString expanded = expandText(name, *value.text);
        m_attributes.get(name).setFromText(expanded);
    } else {
        // Copy first: the source may be another map's value that a handler changes later.
        CAttrValue copy(value);
        m_attributes.get(name).assignValue(copy);
    }
    CAttrValue& target = m_attributes.get(name);
    if (CError* e = callAttributeHandler(name, target, runNow)) return MQD_ANNOTATE(e, m_fullName);
    if (CError* e = notifyAttributeWatchers(name, target)) return MQD_ANNOTATE(e, m_fullName);
    return nullptr;
}

CError* CObject::setAttributes(const CAttrMap& attributes, bool runNow) {
    for (auto it = attributes.first(); it; ++it) {
        if (CError* e = setAttributeValue(it.key(), it.value(), false)) return MQD_ANNOTATE(e, m_fullName);
    }
    if (runNow && !m_readOnly) {
        if (CError* e = flushPendingAttributes()) {
            e = MQD_ANNOTATE(e, m_fullName);
            return MQD_ANNOTATE(e, m_fullName);
        }
    }
    return nullptr;
}

CError* CObject::finishTypedSet(const CString& name, CAttrValue& value, bool runNow) {
    if (CError* e = callAttributeHandler(name, value, runNow)) return MQD_ANNOTATE(e, m_fullName);
    if (CError* e = notifyAttributeWatchers(name, value)) return MQD_ANNOTATE(e, m_fullName);
    return nullptr;
}

template <class Assign> CError* CObject::setTyped(const CString& name, bool runNow, Assign assign) {
    if (m_readOnly || name.isEmpty()) return nullptr;
    CAttrValue& v = m_attributes.get(name);
    assign(v);
    if (CError* e = finishTypedSet(name, v, runNow)) return MQD_ANNOTATE(e, m_fullName);
    return nullptr;
}

CError* CObject::setAttributeBool(const CString& name, bool value, bool runNow) {
    return setTyped(name, runNow, [value](CAttrValue& v) { v.setBool(value); });
}

CError* CObject::setAttributeInt(const CString& name, int32_t value, bool runNow) {
    return setTyped(name, runNow, [value](CAttrValue& v) { v.setInt(value); });
}

CError* CObject::setAttributeDouble(const CString& name, double value, bool runNow) {
    return setTyped(name, runNow, [value](CAttrValue& v) { v.setDouble(value); });
}

CError* CObject::setAttributePointer(const CString& name, void* value, bool runNow) {
    return setTyped(name, runNow, [value](CAttrValue& v) { v.setPointer(value); });
}

void* CObject::getRootVariable(const CString& name) const {
    CObject* r = m_root ? m_root : const_cast<CObject*>(this);
    return r->getAttributePointer(name);
}

CError* CObject::setRootVariable(const CString& name, void* value) {
    CObject* r = m_root ? m_root : this;
    if (CError* e = r->setAttributePointer(name, value, true)) return MQD_ANNOTATE(e, m_fullName);
    return nullptr;
}

CError* CObject::callAttributeHandler(const CString& name, CAttrValue& value, bool runNow) {
    if ((value.flags & CAttrValue::kFlagHandlerKnown) == 0) {
        value.handler = nullptr;
        if (m_classRecord)
            if (auto* n = m_classRecord->attributeHandlers.find(name)) value.handler = n->value;
        value.flags |= CAttrValue::kFlagHandlerKnown;
    }
    if (value.handler == nullptr) return nullptr;
    if (runNow) {
        if (CError* e = value.handler(this, value)) return MQD_ANNOTATE(e, m_fullName);
        return nullptr;
    }
    if ((value.flags & CAttrValue::kFlagQueued) == 0) {
        value.flags |= CAttrValue::kFlagQueued;
        value.pendingNext = m_pendingAttributes;
        m_pendingAttributes = &value;
    }
    return nullptr;
}

CError* CObject::flushPendingAttributes() {
    CAttrValue* v = m_pendingAttributes;
    m_pendingAttributes = nullptr;
    while (v != nullptr) {
        CAttrValue* next = v->pendingNext;
        v->pendingNext = nullptr;
        v->flags &= ~uint32_t(CAttrValue::kFlagQueued);
        CError* e = v->handler ? v->handler(this, *v) : nullptr;
        if (e) {
            // The values not yet run leave the queue.
            while (next != nullptr) {
                CAttrValue* after = next->pendingNext;
                next->pendingNext = nullptr;
                next->flags &= ~uint32_t(CAttrValue::kFlagQueued);
                next = after;
            }
            return e;
        }
        v = next;
    }
    return nullptr;
}

CError* CObject::notifyAttributeWatchers(const CString& name, CAttrValue& value) {
    if (m_watchers.isEmpty()) return nullptr;
    // A binding cycle that comes back to this value while its watchers are told ends here.
    if (m_notifying.indexOf(&value) >= 0) return nullptr;
    // Watchers may be released or bound anew by what they do, so the walk goes over a snapshot
    // and looks each watcher up again before telling it.
    CArray<CObject*, 8> snapshot;
    for (auto it = m_watchers.first(); it; ++it)
        snapshot.append(it.key());
    m_notifying.append(&value);
    CError* error = nullptr;
    for (CObject* watcher : snapshot) {
        auto* entry = m_watchers.find(watcher);
        if (entry == nullptr) continue;
        if (entry->value.isEmpty()) {
            if (CError* e = watcher->assignAttribute(this, name, value)) {
                error = MQD_ANNOTATE(e, m_fullName);
                break;
            }
        } else if (auto* mapped = entry->value.find(name)) {
            const CString target(mapped->value);
            if (CError* e = watcher->assignAttribute(this, target, value)) {
                error = MQD_ANNOTATE(e, m_fullName);
                break;
            }
        }
    }
    m_notifying.removeAt(m_notifying.indexOf(&value));
    return error;
}

CError* CObject::assignAttribute(CObject*, const CString& name, const CAttrValue& value) {
    // Within a binding cycle, a value that already holds what arrives is left alone.
    if (CAttrValue* current = findAttribute(name))
        if (m_notifying.indexOf(current) >= 0 && current->sameValue(value)) return nullptr;
    if (CError* e = setAttributeValue(name, value, true)) return MQD_ANNOTATE(e, m_fullName);
    return nullptr;
}

CString CObject::attributeTextOf(CObject* object, const CString& name, bool inherit, bool& found) {
    found = false;
    for (CObject* o = object; o != nullptr; o = inherit ? o->m_parent : nullptr) {
        if (CAttrValue* v = o->findAttribute(name)) {
            found = true;
            return v->asString();
        }
    }
    return CString();
}

CString CObject::evaluateExpression(const CString& attributeName, const CString& key,
                                    const CString& fallback) {
    bool found = false;
    if (key.charAt(0) == '*') {
        // Binding: "*" object, blank, watched attribute.
        CStringArray words;
        key.substring(1).split(words, ' ', true);
        if (words.count() < 2) return CString();
        const CString& first = *words.at(0);
        const CString& watchedName = *words.at(1);
        CObject* target = nullptr;
        if (first.charAt(0) == '/') {
            target = findObject(first.substring(1));
        } else {
            for (CObject* o = this; o != nullptr && target == nullptr; o = o->m_parent) {
                auto* numbered = o->m_childNames.find(first);
                if (numbered && !numbered->value.isEmpty()) target = numbered->value.firstEntry()->value;
            }
        }
        if (target == nullptr || target->m_readOnly || target == this) return CString();
        target->m_watchers.findOrInsert(this)->value.set(watchedName, attributeName);
        m_watched.insert(target);
        if (watchedName.equals("scheme")) return CString();
        CAttrValue* v = target->findAttribute(watchedName);
        return v ? CString(v->asString()) : CString();
    }

    bool ownOnly = false;
    CString rest(key);
    if (rest.charAt(0) == '@') {
        ownOnly = true;
        rest = rest.substring(1);
    }
    if (rest.charAt(0) == '/') {
        CString path = rest.substring(1);
        CString name(attributeName);
        int32_t blank = path.find(' ');
        if (blank >= 0) {
            name = path.substring(blank + 1).trimmed();
            path = path.substring(0, blank);
        }
        CObject* target = findObject(path);
        if (target == nullptr) return fallback;
        CString text = attributeTextOf(target, name, !ownOnly, found);
        return found ? text : fallback;
    }
    const CString& name = rest.isEmpty() ? attributeName : rest;
    CString text = attributeTextOf(this, name, !ownOnly, found);
    return found ? text : fallback;
}

CString CObject::expandText(const CString& name, const CString& text) {
    // Work on code units with a mark for text that an expression put in: inserted text is never
    // scanned for braces again, so values that hold "{...}" cannot make the expansion loop.
    std::vector<uint16_t> units(size_t(text.length()));
    for (int32_t i = 0; i < text.length(); i++)
        units[size_t(i)] = text.charAt(i);
    std::vector<uint8_t> inserted(units.size(), 0);
    for (;;) {
        size_t open = units.size();
        for (size_t i = units.size(); i-- > 0;)
            if (units[i] == '{' && !inserted[i]) {
                open = i;
                break;
            }
        if (open == units.size()) break;
        size_t close = units.size();
        for (size_t i = open + 1; i < units.size(); i++)
            if (units[i] == '}' && !inserted[i]) {
                close = i;
                break;
            }
        if (close == units.size()) break; // the last "{" is not closed: the rest stays as written
        size_t question = close;
        for (size_t i = open + 1; i < close; i++)
            if (units[i] == '?') {
                question = i;
                break;
            }
        CString key = unitsToString(units, open + 1, question);
        CString fallback = question < close ? unitsToString(units, question + 1, close) : CString();
        CString result = evaluateExpression(name, key, fallback);
        std::vector<uint16_t> replacement(size_t(result.length()));
        for (int32_t i = 0; i < result.length(); i++)
            replacement[size_t(i)] = result.charAt(i);
        units.erase(units.begin() + std::ptrdiff_t(open), units.begin() + std::ptrdiff_t(close) + 1);
        inserted.erase(inserted.begin() + std::ptrdiff_t(open), inserted.begin() + std::ptrdiff_t(close) + 1);
        units.insert(units.begin() + std::ptrdiff_t(open), replacement.begin(), replacement.end());
        inserted.insert(inserted.begin() + std::ptrdiff_t(open), replacement.size(), 1);
    }
    return unitsToString(units, 0, units.size());
}

// =============================================================================================
// Events

void CObject::listenObject(const CString& senderFullName, const CString& eventName,
                           const CString& handlerName) {
    auto* h = m_eventHandlers ? m_eventHandlers->find(handlerName) : nullptr;
    if (h == nullptr) {
        CString shown(handlerName);
        shown.toNarrow();
        writeTraceLineFor(m_fullName, "Event handler '%s' not found in listenObject().", shown.narrowText());
        return;
    }
    const CEventHandlerEntry entry = h->value;
    m_listens.findOrInsert(senderFullName)->value.set(eventName, entry);
    if (m_notifyServer) m_notifyServer->addListener(this, entry, handlerName, senderFullName, eventName);
}

void CObject::unlistenObject(const CString& senderFullName, const CString& eventName) {
    auto* sender = m_listens.find(senderFullName);
    if (sender == nullptr) return;
    auto* ev = sender->value.find(eventName);
    if (ev == nullptr) return;
    sender->value.erase(ev);
    if (sender->value.isEmpty()) m_listens.erase(sender);
    if (m_notifyServer) m_notifyServer->removeListener(this, senderFullName, eventName);
}

CError* CObject::fireEvent(const CString& eventName, CAttrMap& attributes, bool post) {
    if (m_notifyServer == nullptr) return nullptr;
    if (CError* e = m_notifyServer->dispatchEvent(m_fullName, eventName, attributes, post))
        return MQD_ANNOTATE(e, m_fullName);
    return nullptr;
}

CError* CObject::fireEvent(const CString& eventName, bool post) {
    if (m_notifyServer == nullptr) return nullptr;
    CAttrMap list;
    if (CError* e = m_notifyServer->dispatchEvent(m_fullName, eventName, list, post))
        return MQD_ANNOTATE(e, m_fullName);
    return nullptr;
}

CObject* CObject::findThreadOwner(CObject* object, platform::ThreadId* threadId,
                                  CObjectEventBridge** bridge) {
    CObject* o = object;
    while (o != nullptr && o->m_threadNeutral)
        o = o->m_parent;
    if (o != nullptr) {
        if (threadId) *threadId = o->m_threadId;
        if (bridge) *bridge = o->m_eventBridge;
    }
    return o;
}

int32_t CObject::getTreeId() const {
    return m_notifyServer ? m_notifyServer->treeId() : 0;
}

CError* CObject::runEvent(const CString& eventName, CAttrMap& attributes) {
    auto* h = m_eventHandlers ? m_eventHandlers->find(eventName) : nullptr;
    if (h == nullptr)
        return MQD_ERROR(m_fullName, "@mqdstr_CObject_runEvent_UnknownEvent Unknown event '%1'.", eventName);
    const CEventHandlerEntry entry = h->value;
    if (entry.useAttributes) {
        if (CError* e = entry.call(this, attributes)) return MQD_ANNOTATE(e, m_fullName);
    } else {
        if (CError* e = entry.call(this, attributes)) return MQD_ANNOTATE(e, m_fullName);
    }
    return nullptr;
}

CError* CObject::runEvent(const CString& eventName) {
    auto* h = m_eventHandlers ? m_eventHandlers->find(eventName) : nullptr;
    if (h == nullptr)
        return MQD_ERROR(m_fullName, "@mqdstr_CObject_runEvent_UnknownEvent Unknown event '%1'.", eventName);
    const CEventHandlerEntry entry = h->value;
    CAttrMap list;
    if (entry.useAttributes) {
        if (CError* e = entry.call(this, list)) return MQD_ANNOTATE(e, m_fullName);
    } else {
        if (CError* e = entry.call(this, list)) return MQD_ANNOTATE(e, m_fullName);
    }
    return nullptr;
}

void CObject::runEventBridged(CObject* object, const CString& sender, const CString& handlerName,
                              CAttrMap& attributes) {
    CObjectEventBridge* bridge = nullptr;
    if (object == nullptr || findThreadOwner(object, nullptr, &bridge) == nullptr || bridge == nullptr)
        return;
    attributes.setText("sender", sender);
    attributes.setText("listener", object->m_fullName);
    attributes.setInt("listener-id", object->m_listenerId);
    attributes.setText("listener-proc", handlerName);
    if (CError* e = bridge->postEvent(attributes)) CError::logAndDelete(e);
}

void CObject::bubbleEvent(CObject* object, const CString& sender, const CString& eventName,
                          CAttrMap& attributes) {
    for (CObject* o = object; o != nullptr; o = o->m_parent) {
        auto* h = o->m_eventHandlers ? o->m_eventHandlers->find(eventName) : nullptr;
        if (h == nullptr) continue;
        attributes.setText("sender", sender);
        attributes.setText("event-name", eventName);
        attributes.setText("listener", o->m_fullName);
        attributes.setInt("listener-id", o->m_listenerId);
        attributes.setText("listener-proc", eventName);
        const CEventHandlerEntry entry = h->value;
        if (CError* e = entry.call(o, attributes)) CError::logAndDelete(MQD_ANNOTATE(e, o->m_fullName));
    }
}

CError* CObject::onReleaseChildBridged(CAttrMap& attributes) {
    CObject* target = findObject(attributes.getString("sender"));
    if (target == nullptr) return nullptr;
    destroyTree(target);
    return nullptr;
}

// =============================================================================================
// Compiled trees

namespace {

// Bounds-checked reading of little-endian fields.
struct Reader {
    const uint8_t*& pos;
    const uint8_t* end;
    bool has(uint64_t n) const { return pos <= end && uint64_t(end - pos) >= n; }
    bool u8(uint8_t& v) {
        if (!has(1)) return false;
        v = *pos++;
        return true;
    }
    bool u16(uint16_t& v) {
        if (!has(2)) return false;
        v = uint16_t(pos[0] | pos[1] << 8);
        pos += 2;
        return true;
    }
    bool u32(uint32_t& v) {
        if (!has(4)) return false;
        v = uint32_t(pos[0]) | uint32_t(pos[1]) << 8 | uint32_t(pos[2]) << 16 | uint32_t(pos[3]) << 24;
        pos += 4;
        return true;
    }
    bool skip(uint64_t n) {
        if (!has(n)) return false;
        pos += n;
        return true;
    }
};

uint32_t readLE32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

} // namespace

static CError* damaged(const CString& context, const char* what) {
    return MQD_ERROR(context, "@mqdstr_CObject_readNode_Damaged The compiled object tree is damaged: %1.",
                     CString(what));
}

CError* CObject::loadTree(CObject* object, const CString& treeName, bool runInitHooks) {
    CResourceReader reader;
    if (CError* e = reader.open(treeName)) return MQD_ANNOTATE(e, object->m_fullName);
    const uint8_t* inPlace = reader.getDataPointer();
    int64_t size = 0;
    if (CError* e = reader.getSize(size)) return MQD_ANNOTATE(e, object->m_fullName);
    int64_t position = 0;
    if (CError* e = reader.getPosition(position)) return MQD_ANNOTATE(e, object->m_fullName);
    if (inPlace)
        return loadTreeData(object, inPlace + position, uint64_t(size - position), true, runInitHooks);
    const int64_t count = size - position;
    if (count < 0 || count > INT32_MAX) return damaged(object->m_fullName, "size out of range");
    // The load's own buffer: 32 bytes in place, a block beyond.
    uint8_t small[32];
    uint8_t* buffer = count <= 32 ? small : static_cast<uint8_t*>(CBlockAllocator::allocate(uint64_t(count)));
    CError* e = reader.read(buffer, int32_t(count));
    if (e == nullptr)
        e = loadTreeData(object, buffer, uint64_t(count), false, runInitHooks);
    else
        e = MQD_ANNOTATE(e, object->m_fullName);
    if (buffer != small) CBlockAllocator::free(buffer);
    return e;
}

CError* CObject::loadTreeData(CObject* object, const uint8_t* data, uint64_t size, bool inPlace,
                              bool runInitHooks) {
    const CString& context = object->m_fullName;
    if (data == nullptr || size < 8) return damaged(context, "no header");
    const uint32_t count = readLE32(data);
    const uint32_t sectionSize = readLE32(data + 4);
    if (uint64_t(sectionSize) > size - 8) return damaged(context, "string section runs past the end");
    if (uint64_t(count) * 4 > sectionSize)
        return damaged(context, "string offsets run past the string section");
    if (count > 0x10000) return damaged(context, "more strings than 16-bit indices reach");

    CObjectStringTable* table = new CObjectStringTable();
    table->count = int32_t(count);
    table->stringSection = data + 8;
    table->inMemory = inPlace;
    const uint8_t* section = data + 8;
    const uint8_t* sectionEnd = section + sectionSize;
    CError* error = nullptr;
    for (uint32_t i = 0; i < count; i++) {
        const uint32_t offset = readLE32(section + 4 * uint64_t(i));
        if (offset >= sectionSize) {
            error = damaged(context, "string offset outside the string section");
            break;
        }
        const uint8_t* text = section + offset;
        if (std::memchr(text, 0, size_t(sectionEnd - text)) == nullptr) {
            error = damaged(context, "string not terminated inside the string section");
            break;
        }
        CString* entry = table->entries.appendNew();
        CObjectStringTable::setEntry(*entry, text, sectionEnd);
    }
    if (error == nullptr) {
        const uint8_t* pos = sectionEnd;
        const uint8_t* end = data + size;
        error = object->readNode(pos, end, table, inPlace, runInitHooks, true, false, false, 0);
        if (error) error = MQD_ANNOTATE(error, context);
    }
    table->releaseRef();
    return error;
}

CError* CObject::readNode(const uint8_t*& pos, const uint8_t* end, CObjectStringTable* strings, bool inPlace,
                          bool runInitHooks, bool skipLeading, bool skipAttributes, bool skipChildren,
                          int32_t depth) {
    Reader in{pos, end};
    if (depth > kMaxTreeDepth) return damaged(m_fullName, "nesting too deep");
    if (skipLeading && !in.skip(4)) return damaged(m_fullName, "truncated node");
    uint8_t kind = 0;
    if (!in.u8(kind)) return damaged(m_fullName, "truncated node");

    if (kind != 0) {
        // A template node defines a template; it is not applied to this object.
        uint16_t classIndex = 0;
        uint32_t length = 0;
        if (!in.u16(classIndex) || !in.u32(length)) return damaged(m_fullName, "truncated template node");
        const CString* classTag = strings->entry(classIndex);
        if (classTag == nullptr) return damaged(m_fullName, "string index out of range");
        if (!in.has(length)) return damaged(m_fullName, "template body runs past the end");
        delete m_templateRecord;
        m_templateRecord = new CObjectTemplate(strings, *classTag, pos, length, inPlace);
        pos += length;
        if (CError* e = runPendingAttributes()) return MQD_ANNOTATE(e, m_fullName);
        if (CError* e = initChilds()) return MQD_ANNOTATE(e, m_fullName);
        m_state = 4;
        return nullptr;
    }

    uint16_t attributeCount = 0;
    if (!in.u16(attributeCount)) return damaged(m_fullName, "truncated attribute list");
    if (skipAttributes) {
        if (!in.skip(4 * uint64_t(attributeCount))) return damaged(m_fullName, "truncated attribute list");
    } else {
        for (uint16_t i = 0; i < attributeCount; i++) {
            uint16_t nameIndex = 0, valueIndex = 0;
            if (!in.u16(nameIndex) || !in.u16(valueIndex))
                return damaged(m_fullName, "truncated attribute list");
            const CString* name = strings->entry(nameIndex);
            const CString* value = strings->entry(valueIndex);
            if (name == nullptr || value == nullptr) return damaged(m_fullName, "string index out of range");
            if ((!value->isEmpty() && !value->equals("false")) || m_attributes.find(*name) != nullptr) {
                if (CError* e = setAttribute(*name, *value, false)) return MQD_ANNOTATE(e, m_fullName);
            }
        }
    }

    if (runInitHooks) {
        if (CError* e = init()) return MQD_ANNOTATE(e, m_fullName);
        if (CError* e = runPendingAttributes()) return MQD_ANNOTATE(e, m_fullName);
    }

    if (!skipChildren) {
        uint16_t childCount = 0;
        if (!in.u16(childCount)) return damaged(m_fullName, "truncated child list");
        for (uint16_t i = 0; i < childCount; i++) {
            uint16_t tagIndex = 0, nameIndex = 0;
            if (!in.u16(tagIndex) || !in.u16(nameIndex)) return damaged(m_fullName, "truncated child list");
            const CString* tag = strings->entry(tagIndex);
            const CString* name = strings->entry(nameIndex);
            if (tag == nullptr || name == nullptr) return damaged(m_fullName, "string index out of range");
            CObject* child = nullptr;
            if (CError* e = addChild(child, *tag, *name, false)) return MQD_ANNOTATE(e, m_fullName);
            if (CError* e =
                    child->readNode(pos, end, strings, inPlace, true, false, false, false, depth + 1)) {
                destroyTree(child);
                return MQD_ANNOTATE(e, m_fullName);
            }
            if (child->m_templateRecord)
                m_templates.set(CString(child->getAttributeString(nameKey())), child);
        }
    }

    if (runInitHooks) {
        if (CError* e = initChilds()) return MQD_ANNOTATE(e, m_fullName);
        m_state = 4;
    }
    return nullptr;
}

} // namespace mqd
