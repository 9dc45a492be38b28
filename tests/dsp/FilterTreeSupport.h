// Builds object trees for the filter generator tests: a tree written as nested nodes is encoded
// in the compiled tree format and loaded under a fresh shared root, as the application loads its
// shared data.
#pragma once

#include "Filters/AudioFilterCreators.h"
#include "Core/CError.h"
#include "Core/CObject.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace filtertest {

struct Node {
    std::string tag;
    std::string name;
    std::vector<std::pair<std::string, std::string>> attributes;
    std::vector<Node> children;
};

// Encodes a tree (the root's tag and name are not stored) in the compiled form.
class TreeEncoder {
public:
    std::vector<uint8_t> encode(const Node& root) {
        intern("");
        std::vector<uint8_t> nodes;
        put32(nodes, 0);
        writeObject(nodes, root);
        std::vector<uint8_t> section;
        uint32_t offset = 4 * uint32_t(texts_.size());
        std::vector<uint8_t> pool;
        for (const std::string& t : texts_) {
            put32(section, offset);
            pool.insert(pool.end(), t.begin(), t.end());
            pool.push_back(0);
            offset += uint32_t(t.size() + 1);
        }
        section.insert(section.end(), pool.begin(), pool.end());
        std::vector<uint8_t> out;
        put32(out, uint32_t(texts_.size()));
        put32(out, uint32_t(section.size()));
        out.insert(out.end(), section.begin(), section.end());
        out.insert(out.end(), nodes.begin(), nodes.end());
        return out;
    }

private:
    std::vector<std::string> texts_;
    std::map<std::string, uint16_t> index_;

    uint16_t intern(const std::string& t) {
        auto it = index_.find(t);
        if (it != index_.end()) return it->second;
        texts_.push_back(t);
        return index_[t] = uint16_t(texts_.size() - 1);
    }
    static void put16(std::vector<uint8_t>& b, uint16_t v) {
        b.push_back(uint8_t(v));
        b.push_back(uint8_t(v >> 8));
    }
    static void put32(std::vector<uint8_t>& b, uint32_t v) {
        for (int i = 0; i < 4; ++i)
            b.push_back(uint8_t(v >> (8 * i)));
    }
    void writeObject(std::vector<uint8_t>& b, const Node& n) {
        b.push_back(0);
        put16(b, uint16_t(n.attributes.size()));
        for (const auto& a : n.attributes) {
            put16(b, intern(a.first));
            put16(b, intern(a.second));
        }
        put16(b, uint16_t(n.children.size()));
        for (const Node& c : n.children) {
            put16(b, intern(c.tag));
            put16(b, intern(c.name));
            writeObject(b, c);
        }
    }
};

// Registers the filter tags once per test program.
class FilterCreatorsEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        if (mqd::CObject::findCreator(mqd::CString("audio:fltgen-rbj")) == nullptr) {
            mqd::CError* e = mqd::registerAudioFilterCreators();
            ASSERT_EQ(e, nullptr);
        }
    }
};

// A shared root holding the loaded tree for the test's lifetime.
class SharedTree {
public:
    SharedTree() {
        root_ = mqd::CObject::create(mqd::CObject::defaultClassRecord());
        root_->makeRoot();
        mqd::CObject::setSharedRoot(root_);
    }
    ~SharedTree() {
        mqd::CObject::setSharedRoot(nullptr);
        mqd::CObject::destroyTree(root_);
    }
    SharedTree(const SharedTree&) = delete;
    SharedTree& operator=(const SharedTree&) = delete;

    // Loads the children of `root` under the shared root. Returns the error text ("" on success):
    // the first entry, the message with its arguments filled in.
    std::string load(const Node& root) {
        const std::vector<uint8_t> bytes = TreeEncoder().encode(root);
        mqd::CError* e = mqd::CObject::loadTreeData(root_, bytes.data(), bytes.size(), false, false);
        if (e == nullptr) return "";
        lastError_ = allEntries(e);
        mqd::CString text;
        mqd::CError::takeText(e, text, false);
        text.toNarrow();
        std::string s = text.narrowText();
        while (!s.empty() && (s.back() == '\n' || s.back() == '\r'))
            s.pop_back();
        return s;
    }

    template <class T> T* find(const char* path) {
        return dynamic_cast<T*>(root_->findObject(mqd::CString(path)));
    }
    mqd::CObject* root() const { return root_; }
    // Every entry of the last load error, one per line.
    const std::string& lastError() const { return lastError_; }

private:
    static std::string allEntries(const mqd::CError* e) {
        std::string out;
        for (int32_t i = 0; i < e->count(); ++i) {
            mqd::CString entry(e->entry(i));
            entry.toNarrow();
            out += entry.narrowText();
            out += "\n";
        }
        return out;
    }

    mqd::CObject* root_;
    std::string lastError_;
};

// Parameter set of a filter module: names and values in one list.
struct Params {
    std::vector<std::pair<std::string, double>> values;
    mqd::CSortedMap<mqd::CString, int32_t> names;
    std::vector<double> data;

    Params(std::initializer_list<std::pair<std::string, double>> list) : values(list) {
        for (size_t i = 0; i < values.size(); ++i) {
            names.set(mqd::CString(values[i].first.c_str()), int32_t(i));
            data.push_back(values[i].second);
        }
    }
    int32_t count() const { return int32_t(data.size()); }
};

} // namespace filtertest
