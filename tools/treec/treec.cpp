// mqd-treec: compiles an object tree written as XML into the compiled tree format that the
// object loader reads, and prints a compiled tree back as XML.
//
//   mqd-treec SOURCE.xml OUTPUT      compile
//   mqd-treec --dump COMPILED        print the compiled tree as XML on stdout
//   mqd-treec --dump-cuts COMPILED STEP   read every cut of COMPILED (its first 0, STEP, 2 STEP...
//                                    bytes) as --dump does; prints how many; exit 0 when every
//                                    one is refused
//   mqd-treec --join OUTPUT.xml SOURCE.xml...   join sources into one XML tree (in that order)
//   mqd-treec --each LIST            run every line of LIST (the arguments of one invocation,
//                                    separated by tabs) as that invocation would run alone; print
//                                    for each its exit status, a tab, and what it wrote to standard
//                                    error (line breaks as spaces). The checks run their tables of
//                                    refused input through it, in one process instead of one each.
//
// Joining lets one tree be written as several files, one per concern. The roots of the sources
// become one root; an element continues an element of an earlier source when both have the same
// tag and the same "name" at the same place: its attributes are added (the same attribute with
// another value is refused) and its children are joined the same way. Every other element is
// appended after what the earlier sources put there, except a template: it goes ahead of the
// first element there that is no template, so that the objects of every source, which are loaded
// in the order they stand, find the run-time templates of every source (later templates stay
// after earlier ones). A template is never continued: a second template of the same name at one
// place is refused.
//
// Source form: one element per object node; the element name is the node's tag, the attribute
// "name" is the node's name and every other attribute is an attribute of the object. An element
// <template name="ui:button" class="ui:button-base"> defines a template: its other attributes and
// its child elements form the template body. The root element stands for the tree's root object.
// Namespace declarations (xmlns, xmlns:*) are dropped; qualified names are kept as written.
//
// Compiled form (little-endian):
//   u32 N, u32 S, string section of S bytes (N u32 offsets, then NUL-ended UTF-8 texts),
//   u32 (tag index of the root: 0), root node.
//   object node:   u8 0, u16 A, A x {u16 name, u16 value}, u16 C, C x {u16 tag, u16 name, node}
//   template node: u8 1, u16 class tag, u32 L, body of L bytes = u32 class tag + object node
// Every distinct text is stored once, the empty text is string 0, and strings are numbered in
// the order they are first met, so the same source always gives the same bytes.

#include <pugixml.hpp>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

constexpr int kMaxDepth = 64; // the loader refuses deeper trees, so refuse them here first

struct Failure {
    std::string message;
};

bool isNamespaceDeclaration(const char* name) {
    return std::strcmp(name, "xmlns") == 0 || std::strncmp(name, "xmlns:", 6) == 0;
}

// ---------------------------------------------------------------------------------------------
// Compiling

class Compiler {
public:
    Compiler() { intern(""); }

    std::vector<uint8_t> compile(const pugi::xml_node& root) {
        std::vector<uint8_t> nodes;
        put32(nodes, 0); // the root has the empty tag
        writeObject(nodes, root, /*skipName=*/false, 0);

        // String section: offset table, then the pool right after it.
        const uint64_t count = texts_.size();
        std::vector<uint8_t> section;
        uint64_t offset = 4 * count;
        std::vector<uint8_t> pool;
        for (const std::string& t : texts_) {
            put32(section, static_cast<uint32_t>(offset));
            pool.insert(pool.end(), t.begin(), t.end());
            pool.push_back(0);
            offset += t.size() + 1;
        }
        if (offset > 0xFFFFFFFFull) fail("string section too large");
        section.insert(section.end(), pool.begin(), pool.end());

        std::vector<uint8_t> out;
        put32(out, static_cast<uint32_t>(count));
        put32(out, static_cast<uint32_t>(section.size()));
        out.insert(out.end(), section.begin(), section.end());
        out.insert(out.end(), nodes.begin(), nodes.end());
        return out;
    }

private:
    std::vector<std::string> texts_;
    std::map<std::string, uint16_t> index_;

    [[noreturn]] static void fail(const std::string& m) { throw Failure{m}; }

    static std::string where(const pugi::xml_node& n) {
        return std::string(" (element <") + n.name() + "> at byte " + std::to_string(n.offset_debug()) + ")";
    }

    uint16_t intern(const std::string& text) {
        auto it = index_.find(text);
        if (it != index_.end()) return it->second;
        if (texts_.size() >= 0x10000) fail("more than 65536 distinct texts; string indices are 16-bit");
        uint16_t i = static_cast<uint16_t>(texts_.size());
        texts_.push_back(text);
        index_.emplace(text, i);
        return i;
    }

    static void put16(std::vector<uint8_t>& b, uint16_t v) {
        b.push_back(v & 0xFF);
        b.push_back(v >> 8);
    }
    static void put32(std::vector<uint8_t>& b, uint32_t v) {
        for (int i = 0; i < 4; ++i)
            b.push_back((v >> (8 * i)) & 0xFF);
    }
    static void set32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i)
            b[at + i] = (v >> (8 * i)) & 0xFF;
    }

    static std::vector<pugi::xml_node> elementChildren(const pugi::xml_node& n) {
        std::vector<pugi::xml_node> out;
        for (pugi::xml_node c : n.children()) {
            if (c.type() == pugi::node_element) {
                out.push_back(c);
            } else if (c.type() == pugi::node_pcdata || c.type() == pugi::node_cdata) {
                std::string v = c.value();
                if (v.find_first_not_of(" \t\r\n") != std::string::npos)
                    fail("text content is not part of an object tree" + where(n));
            }
        }
        return out;
    }

    // Attributes of an element as object attributes; `name` is left out where it names the node,
    // `class` where it names a template's class.
    void writeAttributes(std::vector<uint8_t>& b, const pugi::xml_node& n, bool skipName, bool skipClass) {
        std::vector<std::pair<uint16_t, uint16_t>> pairs;
        for (pugi::xml_attribute a : n.attributes()) {
            if (isNamespaceDeclaration(a.name())) continue;
            if (skipName && std::strcmp(a.name(), "name") == 0) continue;
            if (skipClass && std::strcmp(a.name(), "class") == 0) continue;
            uint16_t k = intern(a.name());
            uint16_t v = intern(a.value());
            pairs.emplace_back(k, v);
        }
        if (pairs.size() > 0xFFFF) fail("more than 65535 attributes" + where(n));
        put16(b, static_cast<uint16_t>(pairs.size()));
        for (auto& p : pairs) {
            put16(b, p.first);
            put16(b, p.second);
        }
    }

    void writeObject(std::vector<uint8_t>& b, const pugi::xml_node& n, bool skipName, int depth) {
        if (depth > kMaxDepth)
            fail("tree nested deeper than " + std::to_string(kMaxDepth) + " levels" + where(n));
        b.push_back(0);
        writeAttributes(b, n, skipName, /*skipClass=*/false);
        writeChildren(b, n, depth);
    }

    void writeChildren(std::vector<uint8_t>& b, const pugi::xml_node& n, int depth) {
        std::vector<pugi::xml_node> kids = elementChildren(n);
        if (kids.size() > 0xFFFF) fail("more than 65535 children" + where(n));
        put16(b, static_cast<uint16_t>(kids.size()));
        for (const pugi::xml_node& c : kids) {
            put16(b, intern(c.name()));
            put16(b, intern(c.attribute("name").value()));
            if (std::strcmp(c.name(), "template") == 0)
                writeTemplate(b, c, depth + 1);
            else
                writeObject(b, c, /*skipName=*/true, depth + 1);
        }
    }

    void writeTemplate(std::vector<uint8_t>& b, const pugi::xml_node& n, int depth) {
        if (depth > kMaxDepth)
            fail("tree nested deeper than " + std::to_string(kMaxDepth) + " levels" + where(n));
        pugi::xml_attribute cls = n.attribute("class");
        if (!cls) fail("template without a class attribute" + where(n));
        uint16_t classIndex = intern(cls.value());
        b.push_back(1);
        put16(b, classIndex);
        size_t sizeAt = b.size();
        put32(b, 0);
        size_t bodyStart = b.size();
        put32(b, classIndex);
        b.push_back(0);
        writeAttributes(b, n, /*skipName=*/true, /*skipClass=*/true);
        writeChildren(b, n, depth);
        set32(b, sizeAt, static_cast<uint32_t>(b.size() - bodyStart));
    }
};

// ---------------------------------------------------------------------------------------------
// Dumping (with bounds checks: the input may be anything)

class Dumper {
public:
    explicit Dumper(const std::vector<uint8_t>& data) : d_(data) {}

    void dump(pugi::xml_document& doc) {
        size_t pos = 0;
        uint32_t n = get32(pos, "string count");
        uint32_t s = get32(pos, "string section size");
        if (s > d_.size() - 8) fail("string section runs past the end of the data");
        if (uint64_t(n) * 4 > s) fail("string offset table runs past the string section");
        for (uint32_t i = 0; i < n; ++i) {
            size_t at = 8 + size_t(i) * 4;
            uint32_t off = uint32_t(d_[at]) | uint32_t(d_[at + 1]) << 8 | uint32_t(d_[at + 2]) << 16 |
                           uint32_t(d_[at + 3]) << 24;
            if (off >= s) fail("string " + std::to_string(i) + " starts outside the string section");
            const uint8_t* begin = d_.data() + 8 + off;
            const uint8_t* end = static_cast<const uint8_t*>(std::memchr(begin, 0, s - off));
            if (!end) fail("string " + std::to_string(i) + " is not terminated inside the string section");
            strings_.emplace_back(reinterpret_cast<const char*>(begin), end - begin);
        }
        pos = 8 + size_t(s);
        get32(pos, "root tag");
        pugi::xml_node root = doc.append_child("tree");
        readNode(pos, root, 0, /*isRoot=*/true, "");
        if (pos != d_.size()) fail("data continues after the root node");
        declarePrefixes(root);
    }

private:
    const std::vector<uint8_t>& d_;
    std::vector<std::string> strings_;
    std::set<std::string> prefixes_;

    [[noreturn]] static void fail(const std::string& m) { throw Failure{m}; }

    void need(size_t pos, size_t n, const char* what) const {
        if (pos > d_.size() || d_.size() - pos < n)
            fail(std::string("truncated data while reading ") + what + " at byte " + std::to_string(pos));
    }
    uint8_t get8(size_t& pos, const char* what) {
        need(pos, 1, what);
        return d_[pos++];
    }
    uint16_t get16(size_t& pos, const char* what) {
        need(pos, 2, what);
        uint16_t v = uint16_t(d_[pos] | d_[pos + 1] << 8);
        pos += 2;
        return v;
    }
    uint32_t get32(size_t& pos, const char* what) {
        need(pos, 4, what);
        uint32_t v = uint32_t(d_[pos]) | uint32_t(d_[pos + 1]) << 8 | uint32_t(d_[pos + 2]) << 16 |
                     uint32_t(d_[pos + 3]) << 24;
        pos += 4;
        return v;
    }
    const std::string& str(uint16_t i) const {
        if (i >= strings_.size()) fail("string index " + std::to_string(i) + " out of range");
        return strings_[i];
    }

    void notePrefix(const std::string& qname) {
        size_t colon = qname.find(':');
        if (colon != std::string::npos && colon > 0 && qname.compare(0, 3, "xml") != 0)
            prefixes_.insert(qname.substr(0, colon));
    }

    static bool validName(const std::string& s) {
        if (s.empty()) return false;
        for (unsigned char c : s)
            if (c <= ' ' || c == '<' || c == '>' || c == '"' || c == '\'' || c == '=' || c == '/' || c == '&')
                return false;
        return true;
    }

    void readNode(size_t& pos, pugi::xml_node el, int depth, bool isRoot, const std::string& name) {
        if (depth > kMaxDepth) fail("tree nested deeper than " + std::to_string(kMaxDepth) + " levels");
        uint8_t kind = get8(pos, "node kind");
        if (!isRoot && !name.empty()) el.append_attribute("name") = name.c_str();
        if (kind != 0) {
            if (isRoot) fail("the root node is a template");
            uint16_t cls = get16(pos, "template class");
            uint32_t len = get32(pos, "template body size");
            need(pos, len, "template body");
            size_t end = pos + len;
            el.append_attribute("class") = str(cls).c_str();
            get32(pos, "template body class");
            readObject(pos, el, depth, kind);
            if (pos != end) fail("template body size does not match its contents");
            return;
        }
        readObject(pos, el, depth, kind);
    }

    void readObject(size_t& pos, pugi::xml_node el, int depth, uint8_t parentKind) {
        if (parentKind != 0 && get8(pos, "template body kind") != 0)
            fail("a template body is not an object node");
        uint16_t a = get16(pos, "attribute count");
        for (uint16_t i = 0; i < a; ++i) {
            const std::string& k = str(get16(pos, "attribute name"));
            const std::string& v = str(get16(pos, "attribute value"));
            if (!validName(k)) fail("attribute name \"" + k + "\" cannot be written as XML");
            notePrefix(k);
            el.append_attribute(k.c_str()) = v.c_str();
        }
        uint16_t c = get16(pos, "child count");
        for (uint16_t i = 0; i < c; ++i) {
            const std::string& tag = str(get16(pos, "child tag"));
            const std::string& name = str(get16(pos, "child name"));
            if (!validName(tag)) fail("tag \"" + tag + "\" cannot be written as XML");
            notePrefix(tag);
            pugi::xml_node child = el.append_child(tag.c_str());
            readNode(pos, child, depth + 1, false, name);
        }
    }

    void declarePrefixes(pugi::xml_node root) {
        // Declared first so that ordinary XML tools accept the output; the compiler drops them.
        pugi::xml_attribute first = root.first_attribute();
        for (const std::string& p : prefixes_) {
            std::string an = "xmlns:" + p;
            std::string uri = "urn:mqd:" + p;
            if (first)
                root.insert_attribute_before(an.c_str(), first) = uri.c_str();
            else
                root.append_attribute(an.c_str()) = uri.c_str();
        }
    }
};

bool readFile(const char* path, std::vector<uint8_t>& out) {
    std::ifstream f(path, std::ios::binary);
    if (!f) return false;
    out.assign(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
    return !f.bad();
}

int usage() {
    std::fprintf(stderr, "usage: mqd-treec SOURCE.xml OUTPUT\n       mqd-treec --dump COMPILED\n"
                         "       mqd-treec --dump-cuts COMPILED STEP\n"
                         "       mqd-treec --join OUTPUT.xml SOURCE.xml...\n"
                         "       mqd-treec --each LIST\n");
    return 2;
}

// Line and column (both from 1, the column in characters) of a byte offset in UTF-8 text.
std::string lineAndColumn(const std::vector<uint8_t>& text, size_t offset) {
    size_t line = 1, column = 1;
    for (size_t i = 0; i < offset && i < text.size(); i++) {
        if (text[i] == '\n') {
            line++;
            column = 1;
        } else if ((text[i] & 0xC0) != 0x80) {
            column++;
        }
    }
    return "line " + std::to_string(line) + ", column " + std::to_string(column);
}

// The offset of the first byte that is not part of well-formed UTF-8 (no overlong forms, no
// surrogates, nothing beyond U+10FFFF), or text.size().
size_t invalidUtf8At(const std::vector<uint8_t>& text) {
    size_t i = 0;
    while (i < text.size()) {
        const uint8_t c = text[i];
        if (c < 0x80) {
            i++;
            continue;
        }
        size_t n = 0;
        uint32_t cp = 0, min = 0;
        if ((c & 0xE0) == 0xC0) {
            n = 1, cp = c & 0x1F, min = 0x80;
        } else if ((c & 0xF0) == 0xE0) {
            n = 2, cp = c & 0x0F, min = 0x800;
        } else if ((c & 0xF8) == 0xF0) {
            n = 3, cp = c & 0x07, min = 0x10000;
        } else {
            return i;
        }
        if (text.size() - i <= n) return i;
        for (size_t k = 1; k <= n; k++) {
            if ((text[i + k] & 0xC0) != 0x80) return i;
            cp = cp << 6 | (text[i + k] & 0x3F);
        }
        if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return i;
        i += n + 1;
    }
    return i;
}

// The offset of the first character reference to U+0000 ("&#0;", "&#x00;", ...), which would
// cut a value short, or text.size().
size_t nulReferenceAt(const std::vector<uint8_t>& text) {
    for (size_t i = 0; i + 3 < text.size(); i++) {
        if (text[i] != '&' || text[i + 1] != '#') continue;
        size_t k = i + 2;
        const bool hex = text[k] == 'x' || text[k] == 'X';
        if (hex) k++;
        const size_t digits = k;
        while (k < text.size() && text[k] == '0')
            k++;
        if (k > digits && k < text.size() && text[k] == ';') return i;
    }
    return text.size();
}

// An element (itself or below) that names an attribute twice, or an empty node.
pugi::xml_node duplicateAttribute(const pugi::xml_node& n, std::string& what) {
    std::set<std::string> names;
    for (pugi::xml_attribute a : n.attributes()) {
        if (!names.insert(a.name()).second) {
            what = std::string("attribute '") + a.name() + "' given twice in <" + n.name() + ">";
            return n;
        }
    }
    for (pugi::xml_node c : n.children())
        if (pugi::xml_node bad = duplicateAttribute(c, what)) return bad;
    return pugi::xml_node();
}

// What the XML parser lets through but a tree must not hold: a second top-level element, an
// attribute given twice. Returns the offending node, or an empty one.
pugi::xml_node structureFault(const pugi::xml_document& doc, std::string& what) {
    int elements = 0;
    for (pugi::xml_node n : doc.children()) {
        if (n.type() != pugi::node_element) continue;
        if (++elements == 2) {
            what = std::string("a second top-level element <") + n.name() + ">; a tree has one root";
            return n;
        }
    }
    return duplicateAttribute(doc.document_element(), what);
}

// Reads and checks one source; false (with a message) when it is refused.
bool loadSource(const char* source, pugi::xml_document& doc) {
    std::vector<uint8_t> text;
    if (!readFile(source, text)) {
        std::fprintf(stderr, "mqd-treec: cannot read %s\n", source);
        return false;
    }
    auto refuse = [&](size_t offset, const std::string& what) {
        std::fprintf(stderr, "mqd-treec: %s: %s: %s\n", source, lineAndColumn(text, offset).c_str(),
                     what.c_str());
        return false;
    };
    if (size_t at = invalidUtf8At(text); at < text.size()) return refuse(at, "invalid UTF-8");
    if (size_t at = nulReferenceAt(text); at < text.size())
        return refuse(at, "character reference to U+0000, which no text can hold");
    pugi::xml_parse_result r = doc.load_buffer(
        text.data(), text.size(), pugi::parse_default | pugi::parse_comments, pugi::encoding_utf8);
    if (!r) return refuse(size_t(r.offset), r.description());
    if (!doc.document_element()) {
        std::fprintf(stderr, "mqd-treec: %s: no root element\n", source);
        return false;
    }
    std::string what;
    if (pugi::xml_node bad = structureFault(doc, what)) {
        size_t at = size_t(bad.offset_debug());
        if (at > 0 && at <= text.size() && text[at - 1] == '<') at--;
        return refuse(at, what);
    }
    return true;
}

// Joins `from` (an element of a later source) into `into` (an element of the joined tree).
void joinElement(pugi::xml_node into, const pugi::xml_node& from, const std::string& source) {
    auto label = [](const pugi::xml_node& n) {
        std::string l = std::string("<") + n.name();
        if (pugi::xml_attribute name = n.attribute("name"))
            l += std::string(" name=\"") + name.value() + "\"";
        return l + ">";
    };
    for (pugi::xml_attribute a : from.attributes()) {
        pugi::xml_attribute have = into.attribute(a.name());
        if (!have) {
            into.append_attribute(a.name()) = a.value();
        } else if (std::strcmp(have.value(), a.value()) != 0) {
            throw Failure{source + ": attribute '" + a.name() + "' of " + label(into) + " is \"" + a.value() +
                          "\" here but \"" + have.value() + "\" in an earlier source"};
        }
    }
    // Only elements of earlier sources are continued: two siblings of one source stay two.
    std::vector<pugi::xml_node> earlier;
    for (pugi::xml_node e : into.children())
        if (e.type() == pugi::node_element) earlier.push_back(e);
    for (pugi::xml_node c : from.children()) {
        if (c.type() != pugi::node_element) {
            into.append_copy(c);
            continue;
        }
        pugi::xml_attribute name = c.attribute("name");
        pugi::xml_node match;
        int matches = 0;
        if (name) {
            for (const pugi::xml_node& e : earlier)
                if (std::strcmp(e.name(), c.name()) == 0 && e.attribute("name") &&
                    std::strcmp(e.attribute("name").value(), name.value()) == 0) {
                    match = e;
                    matches++;
                }
        }
        if (matches == 0) {
            pugi::xml_node firstObject;
            if (std::strcmp(c.name(), "template") == 0)
                for (const pugi::xml_node& e : earlier)
                    if (std::strcmp(e.name(), "template") != 0) {
                        firstObject = e;
                        break;
                    }
            if (firstObject)
                into.insert_copy_before(c, firstObject);
            else
                into.append_copy(c);
        } else if (std::strcmp(c.name(), "template") == 0) {
            throw Failure{source + ": " + label(c) + " is defined in an earlier source already"};
        } else if (matches > 1) {
            throw Failure{source + ": " + label(c) + " would continue one of " + std::to_string(matches) +
                          " elements of that tag and name"};
        } else {
            joinElement(match, c, source);
        }
    }
}

// Writes the bytes under a temporary name first, so that a failed write never leaves a half file.
int writeOutput(const char* output, const void* data, size_t size) {
    std::string tmp = std::string(output) + ".tmp";
    {
        std::ofstream o(tmp, std::ios::binary | std::ios::trunc);
        o.write(static_cast<const char*>(data), static_cast<std::streamsize>(size));
        if (!o) {
            std::fprintf(stderr, "mqd-treec: cannot write %s\n", tmp.c_str());
            std::remove(tmp.c_str());
            return 1;
        }
    }
    if (std::rename(tmp.c_str(), output) != 0) {
        std::fprintf(stderr, "mqd-treec: cannot rename %s to %s\n", tmp.c_str(), output);
        std::remove(tmp.c_str());
        return 1;
    }
    return 0;
}

int compileFile(const char* source, const char* output) {
    pugi::xml_document doc;
    if (!loadSource(source, doc)) return 1;
    std::vector<uint8_t> bytes;
    try {
        bytes = Compiler().compile(doc.document_element());
    } catch (const Failure& f) {
        std::fprintf(stderr, "mqd-treec: %s: %s\n", source, f.message.c_str());
        return 1;
    }
    return writeOutput(output, bytes.data(), bytes.size());
}

int joinFiles(const char* output, char** sources, int count) {
    pugi::xml_document joined;
    try {
        for (int i = 0; i < count; i++) {
            pugi::xml_document doc;
            if (!loadSource(sources[i], doc)) return 1;
            pugi::xml_node root = doc.document_element();
            if (i == 0) {
                joined.append_child(root.name());
            } else if (std::strcmp(root.name(), joined.document_element().name()) != 0) {
                std::fprintf(stderr, "mqd-treec: %s: root <%s> differs from <%s> of the first source\n",
                             sources[i], root.name(), joined.document_element().name());
                return 1;
            }
            joinElement(joined.document_element(), root, sources[i]);
        }
    } catch (const Failure& f) {
        std::fprintf(stderr, "mqd-treec: %s\n", f.message.c_str());
        return 1;
    }
    std::ostringstream out;
    joined.save(out, "  ", pugi::format_indent, pugi::encoding_utf8);
    const std::string text = out.str();
    return writeOutput(output, text.data(), text.size());
}

int dumpFile(const char* compiled) {
    std::vector<uint8_t> data;
    if (!readFile(compiled, data)) {
        std::fprintf(stderr, "mqd-treec: cannot read %s\n", compiled);
        return 1;
    }
    pugi::xml_document doc;
    try {
        Dumper(data).dump(doc);
    } catch (const Failure& f) {
        std::fprintf(stderr, "mqd-treec: %s: %s\n", compiled, f.message.c_str());
        return 1;
    }
    std::ostringstream out;
    doc.save(out, "  ", pugi::format_indent | pugi::format_no_declaration, pugi::encoding_utf8);
    std::fwrite(out.str().data(), 1, out.str().size(), stdout);
    return std::fflush(stdout) == 0 ? 0 : 1;
}

// The reader's checks on damaged input: every cut of a compiled tree short of its end, read as
// --dump reads a file (a buffer of exactly the cut's bytes), must be refused. One process reads
// them all, instead of one process a cut.
int dumpCuts(const char* compiled, const char* stepText) {
    std::vector<uint8_t> data;
    if (!readFile(compiled, data)) {
        std::fprintf(stderr, "mqd-treec: cannot read %s\n", compiled);
        return 1;
    }
    char* end = nullptr;
    const long step = std::strtol(stepText, &end, 10);
    if (*stepText == '\0' || *end != '\0' || step < 1) return usage();
    int accepted = 0, cuts = 0;
    for (size_t len = 0; len < data.size(); len += size_t(step), cuts++) {
        const std::vector<uint8_t> cut(data.begin(), data.begin() + std::ptrdiff_t(len));
        pugi::xml_document doc;
        try {
            Dumper(cut).dump(doc);
        } catch (const Failure&) {
            continue;
        }
        std::fprintf(stderr, "mqd-treec: the first %zu bytes of %s were read as a whole tree\n", len,
                     compiled);
        accepted++;
    }
    std::printf("cuts=%d\n", cuts);
    return accepted == 0 ? 0 : 1;
}

// One invocation (argv[0] the program's name).
int run(int argc, char** argv) {
    if (argc == 3 && std::strcmp(argv[1], "--dump") == 0) return dumpFile(argv[2]);
    if (argc == 4 && std::strcmp(argv[1], "--dump-cuts") == 0) return dumpCuts(argv[2], argv[3]);
    if (argc >= 4 && std::strcmp(argv[1], "--join") == 0) return joinFiles(argv[2], argv + 3, argc - 3);
    if (argc == 3 && argv[1][0] != '-') return compileFile(argv[1], argv[2]);
    return usage();
}

// --each: every line of the list run as its own invocation, with standard error sent to a file
// of its own for the time, so that each line's messages are what that invocation alone writes.
int runEach(const char* list) {
    std::vector<uint8_t> bytes;
    if (!readFile(list, bytes)) {
        std::fprintf(stderr, "mqd-treec: cannot read %s\n", list);
        return 1;
    }
    const std::string text(bytes.begin(), bytes.end());
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        const std::string line = text.substr(start, end - start);
        start = end + 1;
        if (line.empty()) continue;
        std::vector<std::string> args{"mqd-treec"};
        size_t from = 0;
        for (size_t tab; (tab = line.find('\t', from)) != std::string::npos; from = tab + 1)
            args.push_back(line.substr(from, tab - from));
        args.push_back(line.substr(from));
        std::vector<char*> argv;
        for (std::string& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);

        std::FILE* messages = std::tmpfile();
        const int kept = messages != nullptr ? dup(2) : -1;
        if (kept < 0 || dup2(fileno(messages), 2) < 0) {
            std::fprintf(stderr, "mqd-treec: cannot catch the messages of a line of %s\n", list);
            return 1;
        }
        const int status = run(int(args.size()), argv.data());
        std::fflush(stderr);
        dup2(kept, 2);
        close(kept);
        std::string said;
        std::rewind(messages);
        char buffer[4096];
        for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, messages)) > 0;)
            said.append(buffer, n);
        std::fclose(messages);
        for (char& c : said)
            if (c == '\n' || c == '\r') c = ' ';
        std::printf("%d\t%s\n", status, said.c_str());
    }
    return std::fflush(stdout) == 0 ? 0 : 1;
}

} // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::strcmp(argv[1], "--each") == 0) return runEach(argv[2]);
    return run(argc, argv);
}
