// CObject: the node of every object tree.
//
// A node has a tag (the class it was made for), a name unique among its siblings, a dotted full
// name from its root, typed attributes with class handlers, children in creation order, the tree's
// notification server and a lifecycle of five states:
//   0 created by addChild (attributes may be set, handlers only queue)
//   1 init ran (template and initial attributes applied)
//   2 runPendingAttributes ran (queued handlers ran, template children exist)
//   3 initChilds ran (all children exist and are initialised)
//   4 the tree reader finished the node
// Tear-down: release, the children from the last to the first, detachFromParent, deletion.
//
// Objects find each other by paths ("shared::" the shared root, a leading "." or "^" this object,
// otherwise this tree's root; "." separates names, "^" goes up, "/" to the root, "#" selects among
// children of one name), tell each other about things by named events (CNotifyServer), run events
// on their own thread through the nearest CStdEventBridge, and bind attributes to attributes of
// other objects with "{*object name}" texts.
//
// A tree is used by one thread at a time; nothing here locks except where noted.
#pragma once

#include <cstdint>
#include <type_traits>

#include "Core/CArray.h"
#include "Core/CAttrValue.h"
#include "Core/CCheckedObject.h"
#include "Core/CError.h"
#include "Core/CObjectClassRecord.h"
#include "Core/CSortedMap.h"
#include "Core/CString.h"
#include "Platform/Thread.h"

namespace mqd {

class CNotifyServer;
class CObjectEventBridge;
class CObjectTemplate;
class CObjectStringTable;

class CObject : public CCheckedObject {
public:
    // Deepest nesting of nodes that the tree reader accepts.
    static constexpr int32_t kMaxTreeDepth = 64;

    using ChildList = CArray<CObject*, 4>;
    using NumberedChildren = CSortedMap<int32_t, CObject*>;
    using EventEntries = CSortedMap<CString, CEventHandlerEntry>;
    using AttributeLinks = CSortedMap<CString, CString>;

    CObject();
    ~CObject() override;
    CObject(const CObject&) = delete;
    CObject& operator=(const CObject&) = delete;

    // --- Virtual operations, in slot order --------------------------------------------------
    // Applies the template source's attributes and the initial attributes; state 1.
    virtual CError* init();
    // Runs the queued attribute handlers; state 2; creates the template source's children.
    virtual CError* runPendingAttributes();
    // Called after the children exist; state 3; read-only while no shared root exists.
    virtual CError* initChilds();
    // Hook after a child was attached.
    virtual CError* onAddChild(CObject* child);
    // Detaches a child: onRemoveChild, out of the children, its name and template unregistered.
    virtual void removeChild(CObject* child);
    // Hook before a child is detached.
    virtual void onRemoveChild(CObject* child);
    // First step of tear-down: drops listener registrations and attribute bindings. Classes that
    // hold bridges, timers or windows release them first, then call this.
    virtual void release();
    // Asks the parent to removeChild(this); the parent link stays set.
    virtual void detachFromParent();
    // A bound attribute of `source` changed: sets this object's attribute `name` to the value.
    virtual CError* assignAttribute(CObject* source, const CString& name, const CAttrValue& value);
    // Handler of "release-child-bridged": destroys the object named by the list's "sender".
    virtual CError* onReleaseChildBridged(CAttrMap& attributes);
    // The same operation under the other name it is known by.
    CError* findEventSender(CAttrMap& attributes) { return onReleaseChildBridged(attributes); }

    // --- Creator registry and class records ------------------------------------------------
    // Registers a tag: a new class record filled by `setup` (CObject::initClass when null).
    // Fails when the tag is registered already; the new record stays in the record array.
    static CError* registerCreator(const CString& tag, CObjectCreator creator, CObjectClassSetup setup);
    // Puts the base handler into the default class record, then registers the rows up to the
    // first without a creator; stops at the first error.
    static CError* registerCreatorTable(const CCreatorRow* rows);
    // Registers the rows whose tags have no creator yet and skips the others, so a table can be
    // offered more than once (by start-up and by tests that build trees of their own).
    static CError* registerMissingCreators(const CCreatorRow* rows);
    static const CCreatorEntry* findCreator(const CString& tag);
    // Number of registered tags.
    static int32_t creatorCount();
    // Empties the registry and deletes the class records (last first). For the static clean-up
    // and tests; no object of a registered class may be alive.
    static void clearCreators();
    static CObjectClassRecord* defaultClassRecord();
    // Default class set-up: the base handler only.
    static void initClass(CObjectClassRecord* record);
    // Creator of a plain CObject ("core:object" and the other tags of plain data nodes).
    static CObject* create(CObjectClassRecord* record);
    // The base handler of "release-child-bridged".
    static CError* handleReleaseChildBridged(CObject* object, CAttrMap& attributes);
    // What a creator does after constructing its object.
    void setClassRecord(CObjectClassRecord* record);

    // --- Roots and children ----------------------------------------------------------------
    // Turns a freshly constructed object into a root.
    void makeRoot();
    // Gives a root its notification server (or none) and takes its listener id from it.
    void setNotifyServer(CNotifyServer* server);

    // Creates a child by tag (or from a run-time template of that name when useTemplates),
    // names it uniquely among its siblings and attaches it.
    CError* addChild(CObject*& child, const CString& tag, const CString& name, bool useTemplates);

    // Creates a complete child of class T: from a run-time template (required when
    // requireTemplate) or by tag; checks its class; stores initialAttributes for its init and
    // applies `attributes` with handlers queued; runs init, runPendingAttributes, initChilds.
    // On an error after creation the child stays attached and `out` points to it.
    template <class T>
    CError* createChild(T*& out, const CString& tag, const CString& name, bool requireTemplate,
                        const CAttrMap* initialAttributes = nullptr, const CAttrMap* attributes = nullptr);

    // Tears an object and its subtree down and deletes it.
    static void destroyTree(CObject* object);
    // Asks the parent, through the nearest event bridge, to destroy this object on that thread.
    void notifyReleaseChildBridged();

    // --- Paths and lookup ------------------------------------------------------------------
    CObject* findObject(const CString& path);
    CObject* findChild(const CString& name);
    // The absolute dotted name that the path names (or would name once the object exists).
    CString expandPath(const CString& path);
    bool isBelowName(const CString& name) const;
    bool isWithinName(const CString& name) const;
    // Whether a run-time template of that name is visible from the object (its templates, its
    // ancestors', the shared root's); a null object looks at the shared root only.
    static bool hasRuntimeTemplate(CObject* object, const CString& name);
    bool hasVariable(const CString& name) { return hasRuntimeTemplate(this, name); }
    // The template definition of that name visible from this object, or null.
    CObject* findRuntimeTemplate(const CString& name);

    // The root of the shared tree; null before start-up makes it and after shut-down.
    static CObject* sharedRoot();
    static void setSharedRoot(CObject* root);

    // Finds the object at `path` and checks that it is a T.
    template <class T> CError* findObjectChecked(T*& out, const CString& path);
    // Finds the object named by one of this object's attributes and checks that it is a T.
    template <class T> CError* findObjectByAttr(T*& out, const CString& attributeName, bool required);

    // --- Attributes ------------------------------------------------------------------------
    bool getAttributeBool(const CString& name);
    int32_t getAttributeInt(const CString& name);
    double getAttributeDouble(const CString& name);
    const CString& getAttributeString(const CString& name);
    void* getAttributePointer(const CString& name);
    // The value of that name, or null.
    CAttrValue* findAttribute(const CString& name) const;

    // Setters: nothing happens (successfully) on a read-only object or for an empty name. The
    // class handler runs now or is queued; then the bound watchers are told.
    CError* setAttribute(const CString& name, const CString& text, bool runNow);
    CError* setAttributeValue(const CString& name, const CAttrValue& value, bool runNow);
    CError* setAttributes(const CAttrMap& attributes, bool runNow);
    CError* setAttributeBool(const CString& name, bool value, bool runNow);
    CError* setAttributeInt(const CString& name, int32_t value, bool runNow);
    CError* setAttributeDouble(const CString& name, double value, bool runNow);
    CError* setAttributePointer(const CString& name, void* value, bool runNow);
    // Typed setters without text; the handler runs at once when runNow, else it is queued.
    CError* setAttr(const CString& name, bool value, bool runNow) {
        return setAttributeBool(name, value, runNow);
    }
    CError* setAttr(const CString& name, int32_t value, bool runNow) {
        return setAttributeInt(name, value, runNow);
    }
    CError* setAttr(const CString& name, double value, bool runNow) {
        return setAttributeDouble(name, value, runNow);
    }

    // Root variables: pointer attributes of the tree's root, such as "PluginRootPtrVar". Reading
    // gives null when the root has no such attribute or it holds no pointer.
    void* getRootVariable(const CString& name) const;
    CError* setRootVariable(const CString& name, void* value);

    // The steps every setter shares.
    CError* callAttributeHandler(const CString& name, CAttrValue& value, bool runNow);
    CError* flushPendingAttributes();
    CError* notifyAttributeWatchers(const CString& name, CAttrValue& value);
    // Longest text that expanding "{...}" expressions may give.
    static constexpr int32_t kMaxExpandedLength = 65536;
    // Expands the "{...}" expressions of a text set as attribute `name`. Fails when the result
    // would be longer than kMaxExpandedLength.
    CError* expandText(const CString& name, const CString& text, CString& out);

    // --- Events ----------------------------------------------------------------------------
    void listenObject(const CString& senderFullName, const CString& eventName, const CString& handlerName);
    void unlistenObject(const CString& senderFullName, const CString& eventName);
    CError* fireEvent(const CString& eventName, CAttrMap& attributes, bool post);
    CError* fireEvent(const CString& eventName, bool post);
    // The object itself or its nearest ancestor that owns a thread, or null; with its thread id
    // and event bridge.
    static CObject* findThreadOwner(CObject* object, platform::ThreadId* threadId = nullptr,
                                    CObjectEventBridge** bridge = nullptr);
    // Tree id of the object's notification server; 0 without one.
    int32_t getTreeId() const;

    // Runs this object's handler of the event.
    CError* runEvent(const CString& eventName, CAttrMap& attributes);
    CError* runEvent(const CString& eventName);
    // Has the handler run later on the object's owning thread; nothing without one.
    static void runEventBridged(CObject* object, const CString& sender, const CString& handlerName,
                                CAttrMap& attributes);
    // Runs the event on the object and then on each ancestor that has a handler for it; errors
    // go to the debug log.
    static void bubbleEvent(CObject* object, const CString& sender, const CString& eventName,
                            CAttrMap& attributes);

    // --- Compiled trees --------------------------------------------------------------------
    // Builds the compiled tree of that name (embedded resource, else file) under the object.
    static CError* loadTree(CObject* object, const CString& treeName, bool runInitHooks);
    // The same from bytes in memory. With inPlace the bytes must stay valid and unchanged while
    // templates made from them live (as an embedded resource does); otherwise bodies are copied.
    static CError* loadTreeData(CObject* object, const uint8_t* data, uint64_t size, bool inPlace,
                                bool runInitHooks);
    // Reads one node at `pos` (which must lie within [.., end]) into the object and advances it.
    CError* readNode(const uint8_t*& pos, const uint8_t* end, CObjectStringTable* strings, bool inPlace,
                     bool runInitHooks, bool skipLeading, bool skipAttributes, bool skipChildren,
                     int32_t depth = 0);

    // --- Accessors ---------------------------------------------------------------------------
    CObjectClassRecord* classRecord() const { return m_classRecord; }
    CEventHandlerMap* eventHandlers() const { return m_eventHandlers; }
    CAttrMap& attributes() { return m_attributes; }
    const CAttrMap& attributes() const { return m_attributes; }
    CAttrValue* pendingAttributes() const { return m_pendingAttributes; }
    const ChildList& children() const { return m_children; }
    int32_t childCount() const { return m_children.count(); }
    CObject* child(int32_t index) const { return m_children.valueAt(index, nullptr); }
    CObjectEventBridge* eventBridge() const { return m_eventBridge; }
    const CString& fullName() const { return m_fullName; }
    // The "name" attribute's text.
    const CString& name();
    int32_t state() const { return m_state; }
    void setState(int32_t state) { m_state = state; }
    bool readOnly() const { return m_readOnly; }
    void setReadOnly(bool readOnly) { m_readOnly = readOnly; }
    CObjectTemplate* templateRecord() const { return m_templateRecord; }
    const CAttrMap* initAttributes() const { return m_initAttributes; }
    CObject* templateSource() const { return m_templateSource; }
    const CSortedMap<CString, int32_t>& nameCounters() const { return m_nameCounters; }
    const CSortedMap<CString, NumberedChildren>& childNames() const { return m_childNames; }
    const CSortedMap<CString, EventEntries>& listens() const { return m_listens; }
    CNotifyServer* notifyServer() const { return m_notifyServer; }
    CObject* parent() const { return m_parent; }
    CObject* root() const { return m_root; }
    int32_t listenerId() const { return m_listenerId; }
    const CString& tag() const { return m_tag; }
    const CSortedMap<CString, CObject*>& templates() const { return m_templates; }
    platform::ThreadId threadId() const { return m_threadId; }
    bool threadNeutral() const { return m_threadNeutral; }
    const CSortedMap<CObject*, AttributeLinks>& watchers() const { return m_watchers; }
    const CSortedSet<CObject*>& watched() const { return m_watched; }

protected:
    // For the one class that owns a thread (CStdEventBridge).
    void setThreadOwner(platform::ThreadId threadId, CObjectEventBridge* bridge) {
        m_threadId = threadId;
        m_eventBridge = bridge;
        m_threadNeutral = false;
    }

private:
    template <class T> static T* castTo(CObject* object) {
        if constexpr (std::is_same_v<T, CObject>)
            return object;
        else
            return dynamic_cast<T*>(object);
    }

    // Shared part of the typed setters.
    template <class Assign> CError* setTyped(const CString& name, bool runNow, Assign assign);
    CError* finishTypedSet(const CString& name, CAttrValue& value, bool runNow);
    CString evaluateExpression(const CString& attributeName, const CString& key, const CString& fallback);
    CString attributeTextOf(CObject* object, const CString& name, bool inherit, bool& found);
    void unregisterChildName(CObject* child);
    CError* replayTemplate(bool attributes);
    // Steps of createChild after the class check.
    static CError* runChildInit(CObject* child, const CAttrMap* initialAttributes,
                                const CAttrMap* attributes);

    CObjectClassRecord* m_classRecord = nullptr;
    CAttrMap m_attributes;
    CAttrValue* m_pendingAttributes = nullptr;
    ChildList m_children;
    CObjectEventBridge* m_eventBridge = nullptr;
    CEventHandlerMap* m_eventHandlers = nullptr;
    CString m_fullName;
    int32_t m_state = 0;
    bool m_readOnly = false;
    CObjectTemplate* m_templateRecord = nullptr;
    const CAttrMap* m_initAttributes = nullptr;
    CObject* m_templateSource = nullptr;
    CSortedMap<CString, int32_t> m_nameCounters;
    CSortedMap<CString, NumberedChildren> m_childNames;
    CSortedMap<CString, EventEntries> m_listens;
    CNotifyServer* m_notifyServer = nullptr;
    CObject* m_parent = nullptr;
    CObject* m_root = nullptr;
    int32_t m_listenerId = -1;
    CString m_tag;
    CSortedMap<CString, CObject*> m_templates;
    platform::ThreadId m_threadId = 0;
    bool m_threadNeutral = true;
    CSortedMap<CObject*, AttributeLinks> m_watchers;
    CSortedSet<CObject*> m_watched;
    // Attribute values whose watchers are being told right now; a binding cycle that comes
    // back to one of them stops there.
    CArray<const CAttrValue*, 4> m_notifying;
    // Where the parent filed this child among its child names (base name and number).
    CString m_registeredBase;
    int32_t m_registeredNumber = 0;
};

// --- Templates ---------------------------------------------------------------------------------

template <class T>
CError* CObject::createChild(T*& out, const CString& tag, const CString& name, bool requireTemplate,
                             const CAttrMap* initialAttributes, const CAttrMap* attributes) {
    static_assert(std::is_base_of_v<CObject, T>, "children are objects");
    if (requireTemplate && !hasRuntimeTemplate(this, tag))
        return MQD_ERROR(
            m_fullName, "@mqdstr_CObject_createChild_NoTemplate Run-time template '%1' does not exist.", tag);
    out = nullptr;
    CObject* child = nullptr;
    if (CError* e = addChild(child, tag, name, true)) return MQD_ANNOTATE(e, m_fullName);
    T* typed = castTo<T>(child);
    if (typed == nullptr) {
        destroyTree(child);
        return MQD_ERROR(
            m_fullName,
            "@mqdstr_CObject_createChild_InvalidObjectClass Object of invalid class created (child "
            "tag '%1', child name '%2').",
            tag, name);
    }
    out = typed;
    if (CError* e = runChildInit(child, initialAttributes, attributes)) return MQD_ANNOTATE(e, m_fullName);
    return nullptr;
}

template <class T> CError* CObject::findObjectChecked(T*& out, const CString& path) {
    CObject* found = findObject(path);
    if (found == nullptr)
        return MQD_ERROR(m_fullName,
                         "@mqdstr_CView_findObjectChecked_FindError Unable to find object '%1' ('%2')", path,
                         expandPath(path));
    out = castTo<T>(found);
    if (out == nullptr)
        return MQD_ERROR(m_fullName,
                         "@mqdstr_CView_findObjectChecked_CastError Incompatible type of object '%1' ('%2')",
                         path, expandPath(path));
    return nullptr;
}

template <class T> CError* CObject::findObjectByAttr(T*& out, const CString& attributeName, bool required) {
    const CString path = getAttributeString(attributeName);
    if (path.isEmpty()) {
        out = nullptr;
        if (!required) return nullptr;
        return MQD_ERROR(
            m_fullName,
            "@mqdstr_CView_findObjectByAttr_AttrEmpty Object name attribute '%1' cannot be empty.",
            attributeName);
    }
    CObject* found = findObject(path);
    if (found == nullptr)
        return MQD_ERROR(
            m_fullName,
            "@mqdstr_CView_findObjectByAttr_FindError Name attribute '%1' refers to a non-existent "
            "object '%2' ('%3')",
            attributeName, path, expandPath(path));
    out = castTo<T>(found);
    if (out == nullptr)
        return MQD_ERROR(m_fullName,
                         "@mqdstr_CView_findObjectByAttr_CastError Name attribute '%1' refers to object '%2' "
                         "('%3') of incompatible type.",
                         attributeName, path, expandPath(path));
    return nullptr;
}

// Forwarder like eventThunk that also adds the object's name to an error the handler returns, so
// an error from an event handler tells which object it came from.
template <class T, CError* (T::*Method)()> CError* namedEventThunk(CObject* object) {
    auto* target = static_cast<T*>(object);
    if (CError* e = (target->*Method)()) return MQD_ANNOTATE(e, target->fullName());
    return nullptr;
}

// A row of a class's event-handler table, and adding a whole table to a class record.
struct CEventHandlerRow {
    const char* name;
    CEventHandlerPlain handler;
};

template <size_t N> void addEventHandlers(CObjectClassRecord* record, const CEventHandlerRow (&rows)[N]) {
    for (const CEventHandlerRow& row : rows)
        record->addEventHandler(CString(row.name), row.handler);
}

} // namespace mqd
