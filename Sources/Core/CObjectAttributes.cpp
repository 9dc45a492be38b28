// CObject: attributes, their setters and handlers, bindings and the expansion of "{...}" texts.
#include "Core/CObject.h"

#include <string>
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

// A CString of units: 8-bit unless a unit is above 255.
CString unitsToString(const std::u16string& units, size_t from, size_t to) {
    CString out(units.data() + from, int32_t(to - from));
    bool narrow = true;
    for (size_t i = from; i < to && narrow; i++)
        narrow = units[i] <= 255;
    if (narrow) out.toNarrow();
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
        CString expanded;
        if (CError* e = expandText(name, text, expanded)) return MQD_ANNOTATE(e, m_fullName);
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
        CString expanded;
        if (CError* e = expandText(name, *value.text, expanded)) return MQD_ANNOTATE(e, m_fullName);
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

CError* CObject::expandText(const CString& name, const CString& text, CString& out) {
    // An expression is a "{" and the first "}" after it that no inner expression took. Expansion
    // goes from the last "{" backwards and stops at the first "{" that has no "}" left after it:
    // that brace and everything before it stay as written. Inner expressions are expanded first
    // and their results become part of the outer key; inserted text is never scanned for braces,
    // so values that hold "{...}" cannot make the expansion loop.
    //
    // Matching the braces once tells where expansion stops; the rest is one pass from left to
    // right over one growing buffer, with a stack of where the open expressions start.
    const int32_t n = text.length();
    int32_t stop = -1; // the last "{" that no "}" closes, or -1
    for (int32_t i = n - 1, closes = 0; i >= 0; i--) {
        const uint16_t c = text.charAt(i);
        if (c == '}') {
            closes++;
        } else if (c == '{') {
            if (closes == 0) {
                stop = i;
                break;
            }
            closes--;
        }
    }

    std::u16string units;
    std::vector<size_t> starts;
    int64_t keyWork = 0;
    auto tooLong = [&]() {
        return MQD_ERROR(m_fullName,
                         "@mqdstr_CObject_expandText_TooLong Expanding attribute '%1' gives a text longer "
                         "than %2 characters.",
                         name, CString::fromInt(kMaxExpandedLength));
    };
    for (int32_t i = 0; i < n; i++) {
        const uint16_t c = text.charAt(i);
        if (i > stop && c == '{') {
            starts.push_back(units.size());
            continue;
        }
        if (i > stop && c == '}' && !starts.empty()) {
            const size_t open = starts.back();
            starts.pop_back();
            size_t question = units.size();
            for (size_t k = open; k < units.size(); k++)
                if (units[k] == '?') {
                    question = k;
                    break;
                }
            // Keys hold the results of inner expressions; deep nesting of long results would
            // copy the same text again at each level.
            keyWork += int64_t(units.size() - open);
            if (keyWork > 4 * int64_t(kMaxExpandedLength)) return tooLong();
            const CString key = unitsToString(units, open, question);
            const CString fallback =
                question < units.size() ? unitsToString(units, question + 1, units.size()) : CString();
            units.resize(open);
            const CString result = evaluateExpression(name, key, fallback);
            if (units.size() + size_t(result.length()) > size_t(kMaxExpandedLength)) return tooLong();
            for (int32_t k = 0; k < result.length(); k++)
                units.push_back(result.charAt(k));
            continue;
        }
        if (units.size() >= size_t(kMaxExpandedLength)) return tooLong();
        units.push_back(c);
    }
    out = unitsToString(units, 0, units.size());
    return nullptr;
}

} // namespace mqd
