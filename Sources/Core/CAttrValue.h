// Attribute values and attribute maps.
//
// A CAttrValue is a small typed variant (bool, double, 32-bit integer, text, pointer, empty). Its
// own form is always valid; the other forms are converted on demand, once, and cached until the
// value changes. A value also carries what the object that owns it needs for its class handler:
// the cached handler (looked up once per value) and the link of the object's queue of pending
// handlers, which runs through the values themselves so that queuing allocates nothing.
//
// CAttrMap, the name-ordered map of values, is every object's attribute list and the attribute
// list of every event. Copies of a map (events queued for another thread or kept for later) copy
// the values without their queue link and cached handler, and never share texts.
#pragma once

#include <cstdint>

#include "Core/CSortedMap.h"
#include "Core/CString.h"

namespace mqd {

class CObject;
class CError;
class CAttrValue;

// Class handler of one attribute name: called with the object and the attribute's value.
using CAttrHandler = CError* (*)(CObject* object, CAttrValue& value);

class CAttrValue {
public:
    enum Type : int32_t {
        kTypeBool = 0,
        kTypeDouble = 1,
        kTypeInt = 2,
        kTypeText = 3,
        kTypePointer = 4,
        kTypeEmpty = 5,
    };
    enum Flag : uint32_t {
        kFlagBool = 1,
        kFlagDouble = 2,
        kFlagInt = 4,
        kFlagText = 8,
        kFlagPointer = 16,
        kFlagQueued = 32,       // the value is in its object's queue of pending handlers
        kFlagHandlerKnown = 64, // `handler` holds the result of the class lookup
        kFormFlags = 31,
    };

    CAttrValue() = default;
    ~CAttrValue();
    // A copy has the source's type and valid forms (a text value with its own copy of the text;
    // a cached text of another type is not copied) and is neither queued nor has a cached handler.
    CAttrValue(const CAttrValue& other);
    CAttrValue& operator=(const CAttrValue& other);

    // Parses text: an integer (optional "-", then "0", decimal digits, or hexadecimal digits after
    // "0x", "0X", "#" or "$"), else empty for an empty text, else a bool for exactly "true" or
    // "false", else text.
    void setFromText(const CString& text);
    // Typed stores: the value becomes that type with that form only; queue state and cached
    // handler stay. setText stores the text as it is, without parsing.
    void setBool(bool value);
    void setInt(int32_t value);
    void setDouble(double value);
    void setPointer(void* value);
    void setText(const CString& value);
    void setEmpty();
    // Takes the source's value (type, valid forms, a fresh copy of a text value) and keeps this
    // value's queue state and cached handler.
    void assignValue(const CAttrValue& source);

    // The forms, converted once and cached; the default when the value does not convert.
    bool asBool();
    int32_t asInt();
    double asDouble();
    // The text form; the shared empty string when the value has none. Valid until the value changes.
    const CString& asString();
    void* asPointer();

    // Conversion into one form (a kFlag* bit); true on success, which caches the form.
    bool convert(uint32_t form);

    // Same type and same own value (texts compared by characters).
    bool sameValue(const CAttrValue& other) const;

    Type valueType() const { return static_cast<Type>(type); }
    bool isQueued() const { return (flags & kFlagQueued) != 0; }

    // Fields.
    CAttrValue* pendingNext = nullptr; // next value in the owner's queue of pending handlers
    CAttrHandler handler = nullptr;    // class handler of the name, when kFlagHandlerKnown is set
    uint32_t flags = 0;
    int32_t type = kTypeEmpty;
    bool boolValue = false;
    double doubleValue = 0.0;
    int32_t intValue = 0;
    CString* text = nullptr; // owned: the value of a text, or the cached text form
    void* pointerValue = nullptr;

private:
    void dropText();
    void storeText(const CString& value);
    void copyForms(const CAttrValue& source);
};

// Text to double: an optional leading "-", decimal digits, optionally one "." or "," followed
// by decimal digits; nothing else. False (and 0.0) otherwise.
bool parseDecimalText(const CString& text, double& out);

// Name-ordered attribute map. Looking a name up for writing inserts an empty value.
class CAttrMap : public CSortedMap<CString, CAttrValue> {
public:
    CAttrMap() = default;
    CAttrMap(const CAttrMap& other) = default;
    CAttrMap& operator=(const CAttrMap& other) = default;

    // The value of that name, inserted empty when missing.
    CAttrValue& get(const CString& name) { return findOrInsert(name)->value; }
    CAttrValue& get(const char* name) { return findOrInsertText(name)->value; }

    // Readers that insert a missing name as an empty value (false, 0, 0.0, empty text).
    bool getBool(const char* name) { return get(name).asBool(); }
    int32_t getInt(const char* name) { return get(name).asInt(); }
    double getDouble(const char* name) { return get(name).asDouble(); }
    const CString& getString(const char* name) { return get(name).asString(); }

    // Writers: texts are parsed as setFromText does.
    void setText(const char* name, const CString& text) { get(name).setFromText(text); }
    void setInt(const char* name, int32_t value) { get(name).setInt(value); }
    void setDouble(const char* name, double value) { get(name).setDouble(value); }
    void setBool(const char* name, bool value) { get(name).setBool(value); }
    void setPointer(const char* name, void* value) { get(name).setPointer(value); }
};

} // namespace mqd
