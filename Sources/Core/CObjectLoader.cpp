// CObject: building objects from compiled trees and replaying template bodies.
#include "Core/CObject.h"

#include <cstring>

#include "Core/CObjectStringTable.h"
#include "Core/CObjectTemplate.h"
#include "Core/CResourceReader.h"

namespace mqd {

namespace {

// Bounds-checked reading of little-endian fields.
struct Reader {
    // A reference, so each read moves the caller's cursor; this is how a parent node goes on where
    // its child's data ended.
    const uint8_t*& pos;
    const uint8_t* end;
    // Compares n with the bytes left instead of forming pos + n, which could run past the buffer
    // for a large n. A read that fails this test changes neither pos nor its output.
    bool has(uint64_t n) const { return pos <= end && uint64_t(end - pos) >= n; }
    bool u8(uint8_t& v) {
        if (!has(1)) return false;
        v = *pos++;
        return true;
    }
    bool u16(uint16_t& v) {
        if (!has(2)) return false;
        // The low byte comes first: bytes 34 12 (hex) give 0x1234.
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

// Does no bounds check; callers make sure that four bytes are there.
uint32_t readLE32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

CError* damaged(const CString& context, const char* what) {
    return MQD_ERROR(context, "@mqdstr_CObject_readNode_Damaged The compiled object tree is damaged: %1.",
                     CString(what));
}

} // namespace

// Hands the rest of the resource, from the reader's position on, to loadTreeData: directly when
// the reader offers a pointer to its data, otherwise through a buffer that lives only for this
// call.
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
    // The upper limit keeps the cast to int32_t for read() exact.
    if (count < 0 || count > INT32_MAX) return damaged(object->m_fullName, "size out of range");
    // The load's own buffer: 32 bytes in place, a block beyond.
    uint8_t small[32];
    uint8_t* buffer = count <= 32 ? small : static_cast<uint8_t*>(CBlockAllocator::allocate(uint64_t(count)));
    CError* e = reader.read(buffer, int32_t(count));
    // The false tells the string table and any template definitions that the data is not in place,
    // since this buffer is gone after the call.
    if (e == nullptr)
        e = loadTreeData(object, buffer, uint64_t(count), false, runInitHooks);
    else
        e = MQD_ANNOTATE(e, object->m_fullName);
    // Reached after success and failure alike, which is why nothing returns between the allocation
    // and here.
    if (buffer != small) CBlockAllocator::free(buffer);
    return e;
}

// The data is an 8-byte header (string count, section size), the string section, which begins with
// one 4-byte offset per string, and the root node. With 2 strings and a section size of 20, the
// offsets fill bytes 8 to 15 and the root node starts at byte 28.
CError* CObject::loadTreeData(CObject* object, const uint8_t* data, uint64_t size, bool inPlace,
                              bool runInitHooks) {
    const CString& context = object->m_fullName;
    if (data == nullptr || size < 8) return damaged(context, "no header");
    const uint32_t count = readLE32(data);
    const uint32_t sectionSize = readLE32(data + 4);
    // The subtraction cannot wrap, as sizes below 8 have already been refused.
    if (uint64_t(sectionSize) > size - 8) return damaged(context, "string section runs past the end");
    // Multiplied in 64 bits: a count of 0x40000000 would give 0 in 32 bits and pass.
    if (uint64_t(count) * 4 > sectionSize)
        return damaged(context, "string offsets run past the string section");
    if (count > 0x10000) return damaged(context, "more strings than 16-bit indices reach");

    // From here on errors are kept in a variable instead of returned, so that each path reaches
    // releaseRef below.
    CObjectStringTable* table = new CObjectStringTable();
    table->count = int32_t(count);
    table->stringSection = data + 8;
    table->inMemory = inPlace;
    const uint8_t* section = data + 8;
    const uint8_t* sectionEnd = section + sectionSize;
    CError* error = nullptr;
    for (uint32_t i = 0; i < count; i++) {
        const uint32_t offset = readLE32(section + 4 * uint64_t(i));
        // Offsets count from the start of the section, offset list included.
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
        // The root node is the whole rest of the data: anything after it means the size or the
        // structure is not what the writer made.
        if (error == nullptr && pos != end) error = damaged(context, "bytes after the root node");
        if (error) error = MQD_ANNOTATE(error, context);
    }
    table->releaseRef();
    return error;
}

// Reads one node at pos and leaves pos behind what it read. For an object node the order is
// attributes, init(), queued attribute handlers, children, initChilds(). The skip flags let
// replayTemplate take attributes and children in separate passes.
CError* CObject::readNode(const uint8_t*& pos, const uint8_t* end, CObjectStringTable* strings, bool inPlace,
                          bool runInitHooks, bool skipLeading, bool skipAttributes, bool skipChildren,
                          int32_t depth) {
    Reader in{pos, end};
    // Each level of children is one more recursive call, so the limit also bounds the stack that
    // nested data can use.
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
        // The body is not parsed here: the definition gets its range and the string table, and
        // replayTemplate reads it later. The cursor then jumps over it to the next node.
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
        // Each attribute is two 16-bit indices, so 3 attributes take 12 bytes; the cursor must
        // pass them to reach the child count.
        if (!in.skip(4 * uint64_t(attributeCount))) return damaged(m_fullName, "truncated attribute list");
    } else {
        for (uint16_t i = 0; i < attributeCount; i++) {
            uint16_t nameIndex = 0, valueIndex = 0;
            if (!in.u16(nameIndex) || !in.u16(valueIndex))
                return damaged(m_fullName, "truncated attribute list");
            const CString* name = strings->entry(nameIndex);
            const CString* value = strings->entry(valueIndex);
            if (name == nullptr || value == nullptr) return damaged(m_fullName, "string index out of range");
            // An empty or "false" value creates no new attribute, but it must still be stored over
            // one that already exists, or the old value would stay.
            if ((!value->isEmpty() && !value->equals("false")) || m_attributes.find(*name) != nullptr) {
                // The false leaves the attribute's handler queued rather than running it while
                // later attributes are still unread.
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
            // A child runs its init hooks even when this node's are off, and it is complete,
            // descendants included, before the next sibling is read.
            if (CError* e =
                    child->readNode(pos, end, strings, inPlace, true, false, false, false, depth + 1)) {
                // Destroys only the child that failed; siblings read before it are kept. As the
                // error climbs, each level does the same with its own child.
                destroyTree(child);
                return MQD_ANNOTATE(e, m_fullName);
            }
            if (child->m_templateRecord) m_templates.set(CString(child->name()), child);
        }
    }

    if (runInitHooks) {
        if (CError* e = initChilds()) return MQD_ANNOTATE(e, m_fullName);
        // Set only once all steps have succeeded; an error leaves the earlier state.
        m_state = 4;
    }
    return nullptr;
}

// Applies one half of the source's template body to this object: its attributes when the argument
// is true, its children when it is false. Init hooks are off for this object in both passes.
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
    // The cursor is not compared with the end afterwards, because the attribute pass stops before
    // the child list.
    CError* e = readNode(pos, t->bodyEnd(), strings, t->inPlace, false, true, !attributes, attributes, 0);
    // Goes through the local pointer, since t may no longer exist after the replay.
    strings->releaseRef();
    return e;
}

} // namespace mqd
