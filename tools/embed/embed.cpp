// mqd-embed LIST OUTPUT.cpp [BUILD_DIR [TABLE]]
//
// Reads a resource list and writes the sources of the embedded resource
// table: OUTPUT.cpp, the table, and beside it the resources' bytes in
// OUTPUTData.c (OUTPUT.cpp's name without its extension, then "Data.c"). Each
// line of the list is "name path": the name under which the resource is
// registered (no blanks), then the path of the file that holds its payload,
// relative to the list's folder unless absolute. A path that starts
// with "@build/" names a file that the build makes, relative to BUILD_DIR.
// Blank lines and lines starting with '#' are skipped.
//
// Every resource becomes one byte array: its payload size as a little-endian
// u32 followed by the payload. The table is an array of rows
// {block pointer, name, block length}, in list order, ended by a row whose
// block pointer is null. The table is `mqd::embeddedResources` unless TABLE names another (the
// tests' own payloads go into a table of their own). The outputs are only rewritten when they
// change, so an unchanged list does not rebuild the library.
//
// The bytes are C, not C++: each block is a string literal, which a C compiler takes as it stands,
// where a C++ compiler works out the value of every byte of a constant array (and of a list of
// numbers even more so); the table is megabytes, and was the slowest file of the build.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

struct Entry {
    std::string name;
    fs::path path;
    int line = 0;
};

std::string trim(const std::string& s) {
    size_t b = s.find_first_not_of(" \t\r\n");
    if (b == std::string::npos) return {};
    size_t e = s.find_last_not_of(" \t\r\n");
    return s.substr(b, e - b + 1);
}

// Name as a C string literal: printable ASCII stays, everything else is an
// octal escape so that 8-bit names survive unchanged.
std::string cLiteral(const std::string& s) {
    std::string out = "\"";
    for (unsigned char c : s) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c >= 0x20 && c < 0x7F && c != '?') {
            out += static_cast<char>(c);
        } else {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\%03o", c);
            out += buf;
        }
    }
    return out + "\"";
}

bool readList(const fs::path& listPath, const fs::path& buildDir, std::vector<Entry>& entries) {
    std::ifstream in(listPath);
    if (!in) {
        std::fprintf(stderr, "mqd-embed: cannot open list '%s'\n", listPath.c_str());
        return false;
    }
    fs::path base = listPath.parent_path();
    std::string raw;
    int lineNo = 0;
    bool ok = true;
    while (std::getline(in, raw)) {
        ++lineNo;
        std::string line = trim(raw);
        if (line.empty() || line[0] == '#') continue;
        size_t gap = line.find_first_of(" \t");
        if (gap == std::string::npos) {
            std::fprintf(stderr, "%s:%d: expected \"name path\"\n", listPath.c_str(), lineNo);
            ok = false;
            continue;
        }
        Entry e;
        e.name = line.substr(0, gap);
        e.path = trim(line.substr(gap));
        const std::string built = "@build/";
        if (e.path.string().rfind(built, 0) == 0)
            e.path = buildDir / e.path.string().substr(built.size());
        else if (e.path.is_relative())
            e.path = base / e.path;
        e.line = lineNo;
        entries.push_back(e);
    }
    return ok;
}

bool readFile(const fs::path& p, std::vector<unsigned char>& bytes) {
    std::ifstream in(p, std::ios::binary | std::ios::ate);
    if (!in) return false;
    const std::streamoff size = in.tellg();
    if (size < 0) return false;
    bytes.resize(static_cast<size_t>(size));
    in.seekg(0);
    return bytes.empty() || static_cast<bool>(in.read(reinterpret_cast<char*>(bytes.data()), size));
}

// One block as a C array named NAME, appended to TEXT, initialized by adjacent string literals of a
// line each: printable characters stand as they are, every other byte is a three-digit octal escape (which
// cannot run on into a following digit, as a hex escape would). The array is exactly the block,
// without the literals' terminating zero, which C allows. The text is put together in a string
// from a table of each byte's spelling: the blocks are megabytes, and a stream write of a byte at a
// time was most of what the tool cost in a sanitized build.
void emitBlock(std::string& text, const std::string& name, const std::vector<unsigned char>& payload) {
    static const auto spelling = [] {
        std::vector<std::string> s(256);
        for (int c = 0; c < 256; ++c) {
            if (c >= 0x20 && c < 0x7F && c != '"' && c != '\\' && c != '?') {
                s[c] = std::string(1, static_cast<char>(c));
            } else {
                char buf[8];
                std::snprintf(buf, sizeof buf, "\\%03o", c);
                s[c] = buf;
            }
        }
        return s;
    }();
    uint32_t n = static_cast<uint32_t>(payload.size());
    unsigned char head[4] = {static_cast<unsigned char>(n), static_cast<unsigned char>(n >> 8),
                             static_cast<unsigned char>(n >> 16), static_cast<unsigned char>(n >> 24)};
    text += "__attribute__((visibility(\"hidden\"))) _Alignas(4) const unsigned char " + name + "[" +
            std::to_string(payload.size() + 4) + "] =";
    size_t col = 0;
    auto put = [&](unsigned char c) {
        if (col == 0) text += "\n    \"";
        const std::string& s = spelling[c];
        text += s;
        col += s.size();
        if (col >= 96) {
            text += '"';
            col = 0;
        }
    };
    for (unsigned char c : head)
        put(c);
    for (unsigned char c : payload)
        put(c);
    if (col != 0) text += '"';
    text += ";\n";
}

// Writes TEXT to PATH unless PATH already holds it.
bool writeIfChanged(const fs::path& path, const std::string& text) {
    std::string old;
    {
        std::ifstream prev(path, std::ios::binary);
        if (prev) old.assign(std::istreambuf_iterator<char>(prev), std::istreambuf_iterator<char>());
    }
    if (old == text) return true;
    std::ofstream o(path, std::ios::binary | std::ios::trunc);
    o << text;
    if (!o) {
        std::fprintf(stderr, "mqd-embed: cannot write '%s'\n", path.c_str());
        return false;
    }
    return true;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 3 || argc > 5) {
        std::fprintf(stderr, "usage: mqd-embed LIST OUTPUT.cpp [BUILD_DIR [TABLE]]\n");
        return 2;
    }
    fs::path listPath = argv[1];
    fs::path outPath = argv[2];

    std::vector<Entry> entries;
    const fs::path buildDir = argc >= 4 ? fs::path(argv[3]) : fs::current_path();
    const std::string table = argc == 5 ? argv[4] : "embeddedResources";
    if (table.empty() ||
        table.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_") !=
            std::string::npos) {
        std::fprintf(stderr, "mqd-embed: '%s' is not a table name\n", table.c_str());
        return 2;
    }
    if (!readList(listPath, buildDir, entries)) return 1;

    fs::path dataPath = outPath;
    dataPath.replace_filename(outPath.stem().string() + "Data.c");
    std::string data =
        "// Generated by mqd-embed from " + listPath.filename().string() + ". Do not edit.\n\n";
    std::ostringstream out;
    out << "// Generated by mqd-embed from " << listPath.filename().string() << ". Do not edit.\n"
        << "#include \"Core/CResourceTable.h\"\n\n"
        << "// The blocks, in " << dataPath.filename().string() << ".\nextern \"C\" {\n";
    std::vector<uint32_t> sizes;
    bool ok = true;
    for (size_t i = 0; i < entries.size(); ++i) {
        std::vector<unsigned char> payload;
        if (!readFile(entries[i].path, payload)) {
            std::fprintf(stderr, "%s:%d: cannot read '%s'\n", listPath.c_str(), entries[i].line,
                         entries[i].path.c_str());
            ok = false;
            continue;
        }
        if (payload.size() > 0x7FFFFFFFu) {
            std::fprintf(stderr, "%s:%d: '%s' is too large to embed\n", listPath.c_str(), entries[i].line,
                         entries[i].path.c_str());
            ok = false;
            continue;
        }
        const std::string block = table + "_block" + std::to_string(i);
        const uint32_t size = static_cast<uint32_t>(payload.size() + 4);
        // The name quoted: a trailing '\' would continue the comment's line.
        data += "// " + cLiteral(entries[i].name) + "\n";
        emitBlock(data, block, payload);
        out << "extern const unsigned char " << block << "[" << size << "];\n";
        sizes.push_back(size);
    }
    if (!ok) return 1;

    out << "}\n\nnamespace mqd {\n\nextern const SResourceRow " << table << "[] = {\n";
    for (size_t i = 0; i < entries.size(); ++i)
        out << "    {" << table << "_block" << i << ", " << cLiteral(entries[i].name) << ", " << sizes[i]
            << "},\n";
    out << "    {nullptr, nullptr, 0},\n};\n\n} // namespace mqd\n";

    if (!writeIfChanged(dataPath, data) || !writeIfChanged(outPath, out.str())) return 1;
    return 0;
}
