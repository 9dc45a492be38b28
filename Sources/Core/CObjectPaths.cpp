// CObject: paths, lookup of objects and run-time templates.
#include "Core/CObject.h"

namespace mqd {

namespace {

// Resolves textual object paths and child names, and answers questions about full names and
// templates. One scan walks the path from a start object, stepping with the child lookup, and
// records how far it came. The lookup by path accepts only a fully resolved scan, while path
// expansion also turns a partly resolved one into the full name the object would have. The tests
// for full names compare text only and visit no other object.
bool startsWith(const CString& text, const char* prefix) {
    for (int32_t i = 0; prefix[i] != 0; i++)
        if (text.charAt(i) != uint8_t(prefix[i])) return false;
    return true;
}

} // namespace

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

// Walks the path once, left to right, with cur as the object reached and nameStart as the start of
// the pending name. base must not be null. For ".a.b" the first dot stays at base, the second
// looks up "a" from index 1, and "b" is left for the lookup after the loop.
static PathScan scanPath(CObject* base, const CString& path) {
    PathScan r;
    const int32_t n = path.length();
    if (n == 0) return r;
    CObject* cur;
    int32_t i0 = 0;
    if (n >= 8 && startsWith(path, "shared::")) {
        cur = CObject::sharedRoot();
        // Without a shared root the result stays kNull, so expandPath gives an empty string.
        if (cur == nullptr) return r;
        i0 = 8;
    } else if (path.charAt(0) == '.' || path.charAt(0) == '^') {
        cur = base;
    } else {
        // An object without a root serves as its own root.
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
            // Climbing above the topmost object ends the scan as kNull, not as a missing name.
            if (cur == nullptr) return r;
            nameStart = i + 1;
            if (i + 1 == n) {
                r.end = PathScan::kObject;
                r.object = cur;
                return r;
            }
        } else if (c == '.') {
            // No name is pending, so this dot means the current object: "." gives base and "^."
            // its parent.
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
                    // Keeps the whole unresolved rest: in "a.b.c" with no b under a, missingFrom
                    // is 2 and expandPath appends "b.c" to the full name of a.
                    r.missingFrom = nameStart;
                    return r;
                }
                cur = next;
                nameStart = i + 1;
            }
        }
    }
    // Nothing follows the last separator, as in "/", "shared::" or "a." with an existing a; these
    // give kNull.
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

// Children sharing a base name are told apart by number. "x" gives the first entry, "x#" the last,
// "x#3" the one numbered 3, "x#+1" the one after the first and "x#-1" the one before the last.
CObject* CObject::findChild(const CString& name) {
    const int32_t hash = name.find('#');
    CString base = hash < 0 ? CString(name) : name.substring(0, hash);
    auto* numbered = m_childNames.find(base);
    // An empty set of numbers counts as no child; firstEntry() and lastEntry() are dereferenced
    // below without a check.
    if (numbered == nullptr || numbered->value.isEmpty()) return nullptr;
    const NumberedChildren& byNumber = numbered->value;
    if (hash < 0) return byNumber.firstEntry()->value;
    CString selector = name.substring(hash + 1);
    if (selector.isEmpty()) return byNumber.lastEntry()->value;
    const uint16_t sign = selector.charAt(0);
    if (sign == '+' || sign == '-') {
        int32_t k = selector.substring(1).toInt(0);
        NumberedChildren::Node* n = sign == '+' ? byNumber.firstEntry() : byNumber.lastEntry();
        // Counts positions, not numbers; stepping past either end gives null.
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
    // The length test comes first so that index n exists. For name "a.b", "a.b.c" has its dot at
    // index 3 and passes, while "a.bc" fails there.
    if (m_fullName.length() <= n || m_fullName.charAt(n) != '.') return false;
    for (int32_t i = 0; i < n; i++)
        if (m_fullName.charAt(i) != name.charAt(i)) return false;
    return true;
}

bool CObject::isWithinName(const CString& name) const {
    if (name.isEmpty() || m_fullName == name) return true;
    return isBelowName(name);
}

// A null object limits the search to the templates held directly by the shared root.
bool CObject::hasRuntimeTemplate(CObject* object, const CString& name) {
    if (object) return object->findRuntimeTemplate(name) != nullptr;
    return sharedRoot() != nullptr && sharedRoot()->m_templates.contains(name);
}

} // namespace mqd
