// CObject: attributes, their setters and handlers, bindings and the expansion of "{...}" texts.
#include "Core/CObject.h"

#include <vector>

namespace mqd {

namespace {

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

} // namespace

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

} // namespace mqd
