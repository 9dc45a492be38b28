// Helpers of the object-tree tests: a node class that records its lifecycle, handlers and events
// in one log, a second class for class checks, the registration of the test tags, and a debug-log
// hook that keeps the lines.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "Core/CError.h"
#include "Core/CNotifyServer.h"
#include "Core/CObject.h"
#include "Core/CStdEventBridge.h"
#include "Core/CUIEventBridge.h"
#include "Core/CString.h"

namespace objtest {

using namespace mqd;

// Gives tests a small object tree whose activity can be read back as text. Root registers the test
// tags and builds the tree; its nodes then write a line to the log behind events() whenever a
// lifecycle step or a noted handler runs, and a test compares those lines. The log and
// TestNode::hook are shared by the whole process and outlive a test, so a test that depends on
// them must reset them first. Errors are passed as owned pointers, and errorText both formats and
// frees them.
inline std::string u8(const CString& s) {
    std::string out(size_t(s.utf8Length()), '\0');
    // The buffer already has the exact encoded size, and an empty text skips the call.
    if (!out.empty()) s.encodeUtf8(reinterpret_cast<uint8_t*>(out.data()), int32_t(out.size()));
    return out;
}

// Every line of an error, joined by " | "; consumes the error. Empty for none.
inline std::string errorText(CError* e) {
    if (e == nullptr) return {};
    std::string out;
    for (int32_t i = 0; i < e->count(); i++) {
        // The separator goes before every entry except the first, so two entries read "x | y".
        if (i) out += " | ";
        out += u8(e->entry(i));
    }
    // The caller's pointer is dangling from here on, so an error can be turned into text only
    // once.
    delete e;
    return out;
}

// A static inside an inline function exists once per program, so all test sources that use this
// header write to the same log. The reference is mutable, which lets a test clear it.
inline std::vector<std::string>& events() {
    static std::vector<std::string> log;
    return log;
}
inline void note(const std::string& s) {
    events().push_back(s);
}

// The overrides write their line before calling the base class. A step therefore appears ahead of
// whatever it triggers in turn, and release and detach log the name the node had before the base
// class acted.
class TestNode : public CObject {
public:
    ~TestNode() override { note("delete " + u8(fullName())); }
    CError* init() override {
        note("init " + u8(fullName()));
        return CObject::init();
    }
    CError* runPendingAttributes() override {
        note("pending " + u8(fullName()));
        return CObject::runPendingAttributes();
    }
    CError* initChilds() override {
        note("initChilds " + u8(fullName()));
        // The refusal comes after the line is logged and returns without calling the base class,
        // so the attempt is visible but the base step does not run.
        if (failInitChilds) return MQD_ERROR(fullName(), "@mqdstr_Test_initChilds Refused.");
        return CObject::initChilds();
    }
    void release() override {
        note("release " + u8(fullName()));
        CObject::release();
    }
    void detachFromParent() override {
        note("detach " + u8(fullName()));
        CObject::detachFromParent();
    }

    // The class record ties the new object to the handlers that setupTestNode put into it. The
    // caller receives ownership.
    static CObject* create(CObjectClassRecord* record) {
        TestNode* o = new TestNode();
        o->setClassRecord(record);
        return o;
    }

    // A handler is a plain function that is not told which attribute it serves, so the name is
    // compiled in and each name gets its own function. With kLevel and the value 3, the line reads
    // "attr level=3 on " and the node's full name.
    template <const char* Name> static CError* attrLogger(CObject* o, CAttrValue& v) {
        note(std::string("attr ") + Name + "=" + u8(v.asString()) + " on " + u8(o->fullName()));
        return nullptr;
    }
    // Unlike onFail, this leaves no line in the log; only the returned error shows that it ran.
    static CError* attrFail(CObject* o, CAttrValue&) {
        return MQD_ERROR(o->fullName(), "@mqdstr_Test_attrFail Handler refused.");
    }
    static CError* onTick(CObject* o) {
        note("tick " + u8(o->fullName()));
        return nullptr;
    }
    static CError* onList(CObject* o, CAttrMap& list) {
        note("list " + u8(o->fullName()) + " sender=" + u8(list.getString("sender")));
        return nullptr;
    }
    static CError* onFail(CObject* o) {
        note("fail " + u8(o->fullName()));
        return MQD_ERROR(o->fullName(), "@mqdstr_Test_onFail Event refused.");
    }
    // "hook": runs whatever the test put into `hook`.
    static CError* onHook(CObject* o, CAttrMap& list) {
        // The line is written even when no hook is set, and an empty hook counts as success. The
        // cast relies on this handler being registered for TestNode alone, as setupTestNode does.
        note("hook " + u8(o->fullName()));
        return hook ? hook(static_cast<TestNode*>(o), list) : nullptr;
    }

    // One hook serves all nodes and stays set until replaced. A lambda that captures a test's
    // locals by reference must be removed before they go out of scope.
    static inline std::function<CError*(TestNode*, CAttrMap&)> hook;
    // Belongs to a single node and has effect only when set before that node's initChilds runs.
    bool failInitChilds = false;
};

// Named arrays are needed because a string literal cannot be a template argument. Being inline,
// they are the same objects in every source, and so are the handlers made from them.
inline const char kA[] = "a";
inline const char kB[] = "b";
inline const char kLevel[] = "level";
inline const char kLabel[] = "label";

// Attributes and events are registered separately, so "fail" can name one of each.
inline void setupTestNode(CObjectClassRecord* r) {
    r->addBaseHandler();
    r->addAttributeHandler(CString("a"), &TestNode::attrLogger<kA>);
    r->addAttributeHandler(CString("b"), &TestNode::attrLogger<kB>);
    r->addAttributeHandler(CString("level"), &TestNode::attrLogger<kLevel>);
    r->addAttributeHandler(CString("label"), &TestNode::attrLogger<kLabel>);
    r->addAttributeHandler(CString("fail"), &TestNode::attrFail);
    r->addEventHandler(CString("tick"), &TestNode::onTick);
    r->addEventHandler(CString("list"), &TestNode::onList);
    r->addEventHandler(CString("fail"), &TestNode::onFail);
    r->addEventHandler(CString("hook"), &TestNode::onHook);
}

// Overrides nothing and writes no lines, so its lifecycle does not show up in the log.
class OtherNode : public CObject {
public:
    static CObject* create(CObjectClassRecord* record) {
        OtherNode* o = new OtherNode();
        o->setClassRecord(record);
        return o;
    }
};

// Registers the test tags once per process.
inline void registerTestClasses() {
    static bool done = false;
    if (done) return;
    done = true;
    // The table is passed without a size, so the row of nulls has to stay last. The third column
    // is the setup function, null where a class adds no handlers.
    static const CCreatorRow rows[] = {
        {"core:object", &CObject::create, nullptr},
        {"test:node", &TestNode::create, &setupTestNode},
        {"test:other", &OtherNode::create, nullptr},
        {"ui:ui-event-bridge", &CStdEventBridge::create, nullptr},
        {nullptr, nullptr, nullptr},
    };
    CError* e = CObject::registerCreatorTable(rows);
    if (e) delete e;
    // Event bridges need their target class, which start-up registers in the plug-in.
    std::string bridgeClass;
    CUIEventBridge::registerClass(CString("Marqody Brakkeltron vst "), bridgeClass);
}

// A root with its own notification server, destroyed with the scope.
class Root {
public:
    // Registration comes first so that add can find the tags. The server is handed to the root and
    // not deleted here; pass false for a tree without one.
    explicit Root(bool withServer = true) {
        registerTestClasses();
        m_root = new CObject();
        m_root->makeRoot();
        if (withServer) m_root->setNotifyServer(new CNotifyServer());
    }
    // Takes the whole tree down, so pointers obtained from add must not be used after the scope
    // ends.
    ~Root() { CObject::destroyTree(m_root); }
    Root(const Root&) = delete;
    Root& operator=(const Root&) = delete;
    CObject* operator->() const { return m_root; }
    CObject* get() const { return m_root; }

    // Adds a child by tag; fails the test when that fails.
    CObject* add(CObject* parent, const char* tag, const char* name) {
        CObject* child = nullptr;
        CError* e = parent->addChild(child, CString(tag), CString(name), false);
        // ADD_FAILURE marks the test as failed but does not stop it, so callers check the result
        // for null before using it. The macro comes from gtest, which a source must include before
        // this header.
        if (e) ADD_FAILURE() << errorText(e);
        return child;
    }

private:
    CObject* m_root;
};

// Keeps every debug-log line while alive.
class LogCapture : public CDebugLogHook {
public:
    // The hook in place is remembered before being replaced. Captures that overlap must end in
    // reverse order, or the wrong hook is put back.
    LogCapture() {
        m_previous = debugLogHook();
        setDebugLogHook(this);
    }
    ~LogCapture() override { setDebugLogHook(m_previous); }
    // Lines are kept here and not passed on, so the previous hook sees nothing while this one is
    // installed.
    void onLogText(const CString& text) override { lines.push_back(u8(text)); }
    // Whether a kept line holds `part`.
    bool contains(const std::string& part) const {
        for (const std::string& l : lines)
            if (l.find(part) != std::string::npos) return true;
        return false;
    }
    std::vector<std::string> lines;

private:
    CDebugLogHook* m_previous;
};

} // namespace objtest
