// Object handles: CTarget<T*> names another object of the tree, by an object path or by one of
// the holder's attributes whose text is the path, and finds it again through the holder on every
// access (path lookup, then a class test), so that an object that went away yields null at the
// next access and an attribute that now names another path leads to the new object.
//
// When the object found differs from the one found last time, the handle runs its change event
// (when one was bound) on the receiver. An object that replaced the previous target at the same
// address counts as a change too: the handle compares the object's listener id and tree id as
// well as its address, and never dereferences the object it found before.
//
// CTargetListened<T*> also keeps a table of the target's events that the holder handles
// (target event -> holder handler), registers those listeners on the target it finds and moves
// them when the target changes.
//
// A handle that finds nothing writes diagnostic lines to the debug log and returns null; it never
// produces an error. Handles are used on their holder's thread and take no lock.
#pragma once

#include <cstdint>
#include <type_traits>

#include "Core/CArray.h"
#include "Core/CCheckedObject.h"
#include "Core/CError.h"
#include "Core/CObject.h"
#include "Core/CSortedMap.h"
#include "Core/CString.h"

namespace mqd {

namespace targetdetail {

// An 8-bit copy of a text for "%s".
inline CString narrow(const CString& text) {
    CString copy(text);
    copy.toNarrow();
    return copy;
}

// What tells one object from another that later took its address.
struct Identity {
    const void* address = nullptr;
    int32_t listenerId = -1;
    int32_t treeId = 0;

    static Identity of(CObject* object) {
        Identity id;
        if (object != nullptr) {
            id.address = object;
            id.listenerId = object->listenerId();
            id.treeId = object->getTreeId();
        }
        return id;
    }
    bool operator==(const Identity& other) const {
        return address == other.address && listenerId == other.listenerId && treeId == other.treeId;
    }
};

} // namespace targetdetail

template <class P> class CTarget;

template <class T> class CTarget<T*> : public CCheckedObject {
public:
    CTarget() = default;
    ~CTarget() override = default;
    CTarget(const CTarget&) = delete;
    CTarget& operator=(const CTarget&) = delete;

    // Binds the handle: `name` is a path, or with byAttribute the name of the owner's attribute
    // holding the path. The change event runs on `receiver` (the owner when null). The target is
    // not looked up here.
    void bind(CObject* owner, const CString& name, bool byAttribute,
              const CString& changeEvent = CString::emptyString, CObject* receiver = nullptr) {
        m_changeEvent = changeEvent;
        m_eventReceiver = receiver != nullptr ? receiver : owner;
        m_byAttribute = byAttribute;
        m_resolved = nullptr;
        m_identity = targetdetail::Identity();
        m_owner = owner;
        m_name = name;
    }
    // A required handle reports a failed lookup with the not-found lines.
    void setRequired(bool required) { m_required = required; }

    // The target, looked up anew; null (with the null-access lines) when there is none.
    T* get() {
        T* found = lookup();
        if (found != nullptr) return found;
        writeTraceLine("NULL pointer usage detected!");
        if (m_owner != nullptr)
            writeTraceLine("Owner: %s", targetdetail::narrow(m_owner->fullName()).narrowText());
        writeTraceLine("ObjectName: %s", targetdetail::narrow(m_name).narrowText());
        return nullptr;
    }
    // The target, looked up anew, or null; without the null-access lines.
    T* resolve() { return lookup(); }

    // Called after a lookup found another object (null included).
    virtual void notifyChanged(T* newTarget) {
        (void)newTarget;
        runChangeEvent();
    }

    // Writes the not-found lines when the handle is required and nothing was found.
    void reportMissing(T* found) {
        if (!m_required || found != nullptr) return;
        const CString shown = targetdetail::narrow(m_name);
        if (m_byAttribute)
            writeTraceLine("Target object not found by attribute: %s", shown.narrowText());
        else
            writeTraceLine("Target object not found: %s", shown.narrowText());
        if (m_owner == nullptr) return;
        if (m_byAttribute)
            writeTraceLine("Attribute value: %s",
                           targetdetail::narrow(m_owner->getAttributeString(m_name)).narrowText());
        writeTraceLine("Owner: %s", targetdetail::narrow(m_owner->fullName()).narrowText());
    }

    CObject* owner() const { return m_owner; }
    CObject* eventReceiver() const { return m_eventReceiver; }
    const CString& name() const { return m_name; }
    const CString& changeEvent() const { return m_changeEvent; }
    bool byAttribute() const { return m_byAttribute; }
    bool required() const { return m_required; }
    // The object found by the last lookup (not looked up again; may be gone since).
    T* lastResolved() const { return m_resolved; }

protected:
    void runChangeEvent() {
        if (m_changeEvent.isEmpty() || m_eventReceiver == nullptr) return;
        if (CError* e = m_eventReceiver->runEvent(m_changeEvent))
            CError::logAndDelete(MQD_ANNOTATE(e, m_eventReceiver->fullName()));
    }
    // Forgets the target so that the next lookup counts as a change.
    void forget() {
        m_resolved = nullptr;
        m_identity = targetdetail::Identity();
    }

private:
    static T* castTo(CObject* object) {
        if constexpr (std::is_same_v<T, CObject>)
            return object;
        else
            return dynamic_cast<T*>(object);
    }

    T* lookup() {
        // Checked here rather than at class scope, so that a class may hold handles to itself.
        static_assert(std::is_base_of_v<CObject, T>, "a handle names an object of the tree");
        if (m_owner == nullptr) {
            reportMissing(nullptr);
            return nullptr;
        }
        const CString path(m_byAttribute ? m_owner->getAttributeString(m_name) : m_name);
        CObject* object = path.isEmpty() ? nullptr : m_owner->findObject(path);
        T* candidate = object != nullptr ? castTo(object) : nullptr;
        const targetdetail::Identity identity = targetdetail::Identity::of(candidate);
        if (!(identity == m_identity)) {
            m_resolved = candidate;
            m_identity = identity;
            notifyChanged(candidate);
        }
        reportMissing(m_resolved);
        return m_resolved;
    }

    CObject* m_owner = nullptr;
    CString m_changeEvent;
    CObject* m_eventReceiver = nullptr;
    bool m_byAttribute = false;
    bool m_required = false;
    T* m_resolved = nullptr;
    targetdetail::Identity m_identity;
    CString m_name;
};

template <class P> class CTargetListened;

template <class T> class CTargetListened<T*> : public CTarget<T*> {
    using Base = CTarget<T*>;

public:
    CTargetListened() = default;
    // Removes the registrations it made; the change event does not run.
    ~CTargetListened() override {
        unregisterAll();
        m_listeners.clear();
    }

    // Adds (or replaces the handler of) one listened event and registers the table again.
    void listen(const CString& targetEvent, const CString& handler) {
        if (Base::lastResolved() != nullptr) {
            Base::forget();
            notifyChanged(nullptr);
        }
        m_listeners.set(targetEvent, handler);
        Base::resolve();
    }

    void notifyChanged(T* newTarget) override {
        Base::runChangeEvent();
        unregisterAll();
        if (newTarget == nullptr) return;
        CObject* owner = Base::owner();
        m_listenedName = newTarget->fullName();
        for (auto it = m_listeners.first(); it; ++it) {
            if (owner != nullptr) owner->listenObject(m_listenedName, it.key(), it.value());
            if (it.key().equals("view-area-update")) {
                if (CError* e = newTarget->runEvent(CString("request-view-area-updates")))
                    CError::logAndDelete(MQD_ANNOTATE(e, newTarget->fullName()));
            }
            m_registeredEvents.appendNew(it.key());
        }
    }

    const CSortedMap<CString, CString>& listeners() const { return m_listeners; }
    const CString& listenedName() const { return m_listenedName; }
    const CStringArray& registeredEvents() const { return m_registeredEvents; }

private:
    void unregisterAll() {
        CObject* owner = Base::owner();
        if (owner != nullptr)
            for (const CString* event : m_registeredEvents)
                owner->unlistenObject(m_listenedName, *event);
        m_listenedName.clear();
        m_registeredEvents.clear();
    }

    CSortedMap<CString, CString> m_listeners;
    CString m_listenedName;
    CStringArray m_registeredEvents;
};

} // namespace mqd
