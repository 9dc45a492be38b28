// Class records: the handler tables that every object of one registered tag shares.
//
// A class record maps attribute names to attribute handlers (run when an attribute of that name
// is set) and event names to event handlers (run when an event of that name reaches an object of
// the class). An event handler takes either the object alone or the object and the event's
// attribute list; the entry's flag tells which. Every record that a class set-up fills begins
// with the base event "release-child-bridged".
//
// Handlers are plain functions; a class forwards them to its member functions with the thunks
// below, for example
//     record->addAttributeHandler("palette", attrThunk<CView, &CView::attrPalette>);
//     record->addEventHandler("tick", eventThunk<CTimerUser, &CTimerUser::onTick>);
#pragma once

#include "Core/CAttrValue.h"
#include "Core/CSortedMap.h"
#include "Core/CString.h"

namespace mqd {

class CObject;
class CError;
class CObjectClassRecord;

using CEventHandlerPlain = CError* (*)(CObject* object);
using CEventHandlerWithAttributes = CError* (*)(CObject* object, CAttrMap& attributes);

struct CEventHandlerEntry {
    CEventHandlerPlain plain = nullptr;                   // called when the flag is false
    CEventHandlerWithAttributes withAttributes = nullptr; // called when the flag is true
    bool useAttributes = false;

    // Whether two entries call the same handler.
    bool sameHandler(const CEventHandlerEntry& other) const {
        if (useAttributes != other.useAttributes) return false;
        return useAttributes ? withAttributes == other.withAttributes : plain == other.plain;
    }
    // Calls the selected handler (the list goes only to a handler that takes one).
    CError* call(CObject* object, CAttrMap& attributes) const {
        if (useAttributes) return withAttributes ? withAttributes(object, attributes) : nullptr;
        return plain ? plain(object) : nullptr;
    }
};

using CAttrHandlerMap = CSortedMap<CString, CAttrHandler>;
using CEventHandlerMap = CSortedMap<CString, CEventHandlerEntry>;

// Makes one object of a class and gives it the class record (see CObject::setClassRecord).
using CObjectCreator = CObject* (*)(CObjectClassRecord* record);
// Fills a class record: the base handler first, then the class's handlers.
using CObjectClassSetup = void (*)(CObjectClassRecord* record);

class CObjectClassRecord {
public:
    CAttrHandlerMap attributeHandlers;
    CEventHandlerMap eventHandlers;

    // A later registration of a name replaces an earlier one.
    void addAttributeHandler(const CString& name, CAttrHandler handler) {
        attributeHandlers.set(name, handler);
    }
    void addEventHandler(const CString& name, CEventHandlerPlain handler) {
        CEventHandlerEntry e;
        e.plain = handler;
        eventHandlers.set(name, e);
    }
    void addEventHandler(const CString& name, CEventHandlerWithAttributes handler) {
        CEventHandlerEntry e;
        e.withAttributes = handler;
        e.useAttributes = true;
        eventHandlers.set(name, e);
    }
    // Registers "release-child-bridged" with CObject::handleReleaseChildBridged.
    void addBaseHandler();

    static void* operator new(std::size_t size) { return CBlockAllocator::allocate(size); }
    static void operator delete(void* block) noexcept { CBlockAllocator::free(block); }
};

// Entry of the creator registry.
struct CCreatorEntry {
    CObjectCreator creator = nullptr;
    CObjectClassRecord* classRecord = nullptr;
};

// Row of a creator table; a table ends at the first row whose creator is null. A null tag stands
// for the empty tag; a null class set-up for CObject::initClass.
struct CCreatorRow {
    const char* tag;
    CObjectCreator creator;
    CObjectClassSetup setup;
};

// Forwarders from handler-table functions to member functions of a class T derived from CObject.
template <class T, CError* (T::*Method)(CAttrValue&)> CError* attrThunk(CObject* object, CAttrValue& value) {
    return (static_cast<T*>(object)->*Method)(value);
}
template <class T, CError* (T::*Method)()> CError* eventThunk(CObject* object) {
    return (static_cast<T*>(object)->*Method)();
}
template <class T, CError* (T::*Method)(CAttrMap&)>
CError* eventListThunk(CObject* object, CAttrMap& attributes) {
    return (static_cast<T*>(object)->*Method)(attributes);
}

} // namespace mqd
