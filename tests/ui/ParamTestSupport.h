// Helpers of the UI parameter tests: a parameter bridge held in memory ("test:bridge") that
// records what it is asked and echoes writes as the audio side does, owners of UI parameters in
// direct mode ("test:param-owner") and in registered mode ("test:param-view", a view that
// registers the paths of its "registrations" attribute), and a tree with both registered.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "Audio/Params/CAudioParamInfo.h"
#include "Core/CApplication.h"
#include "UI/Params/CParamBridge.h"
#include "UI/Params/CUIParam.h"
#include "UI/Params/CUIParamUpdateHandler.h"
#include "UI/Params/ParamLayer.h"
#include "ViewBaseSupport.h"

namespace paramtest {

using namespace mqd;
using objtest::errorText;
using objtest::u8;
using viewbase::Attrs;

// Holds one list of text lines that the bridge, owner and view classes here all append to, so a
// test can check the order of calls across several objects. A bridge asked to write logs the
// request first and then, when echoing, stores the value and fires "param-change"; the owners add
// a line for each report they receive. The ParamTree constructor registers the classes and empties
// the list, so lines from an earlier tree don't carry over.
inline std::vector<std::string>& log() {
    static std::vector<std::string> lines;
    return lines;
}

// "%g" keeps six significant digits and drops trailing zeros: 0.25 gives "0.25", 50.0 gives "50"
// and 1234567 gives "1.23457e+06". Expected log lines must be written in that form.
inline std::string num(double x) {
    char text[32];
    std::snprintf(text, sizeof text, "%g", x);
    return text;
}

// A bridge whose values live in memory, per group and element (four components each). Writes are
// logged and, with `echo`, applied and announced with "param-change" as the audio side's echo
// would be. Display texts are `texts[normalized]` when given, else the value with "%g".
class FakeBridge : public CParamBridge {
public:
    static CObject* create(CObjectClassRecord* record) {
        auto* o = new FakeBridge();
        o->setClassRecord(record);
        return o;
    }
    // "components" (when set, the bridge is defined with that many), "is-single-group", "echo".
    CError* init() override {
        // The base init runs first and its error ends this one. Without a positive "components"
        // the bridge stays as it was, so a test can have an undefined bridge and call define()
        // later.
        if (CError* e = CParamBridge::init()) return e;
        if (getAttributeInt(CString("components")) > 0)
            define(getAttributeInt(CString("components")), getAttributeBool(CString("is-single-group")));
        // Overwrites the field even when the attribute is absent, so a test that sets `echo`
        // directly must do so after init.
        echo = getAttributeBool(CString("echo"));
        return nullptr;
    }
    // Changes the format silently: no event is fired and stored values stay, so a test that needs
    // listeners to notice has to fire something itself.
    void define(int32_t components, bool singleGroup = false) {
        info.m_defined = true;
        info.m_format.elementSize = components;
        info.m_format.singleGroup = singleGroup;
    }
    void note(const std::string& s) { log().push_back(u8(name()) + " " + s); }
    // Fires the event without touching `values`. A test that plays a change from the audio side
    // calls store() first, so that a listener reading back during the event finds the new value.
    void announce(int32_t group, int32_t first, int32_t count, bool replacing) {
        CAttrMap a;
        a.setInt("group", group);
        a.setInt("element-offset", first);
        a.setInt("element-count", count);
        a.setInt("is-replacing", replacing ? 1 : 0);
        if (CError* e = fireEvent(CString("param-change"), a, false)) ADD_FAILURE() << errorText(e);
    }
    // Grows the row up to `element`: storing element 2 in an empty group leaves three elements,
    // and getElementCount then returns 3. `element` must not be negative. The group is taken as
    // given, so for a single-group bridge pass 0, which is where the getters look.
    void store(int32_t group, int32_t element, const CUIParamValue& v) {
        auto& row = values[group];
        if (int32_t(row.size()) <= element) row.resize(size_t(element) + 1);
        row[size_t(element)] = v;
    }

    // Both conversions are a plain factor without clamping to `lo` and `hi`: with a scale of 100,
    // 0.25 becomes 25 and back. The scale must not be zero.
    double normalizedToValue(double x, int32_t) override { return x * scale; }
    double valueToNormalized(double v, int32_t) override { return v / scale; }
    CString& formatNormalized(CString& out, double x, int32_t, int32_t) override {
        // The key is compared as an exact double, so tests should use normalized values that come
        // out of the division by `scale` unchanged, such as 0.5 from 50 with a scale of 100.
        auto it = texts.find(x);
        out = CString(it != texts.end() ? it->second.c_str() : num(x * scale).c_str());
        return out;
    }
    CString& formatValue(CString& out, double v, int32_t c, int32_t mode) override {
        return formatNormalized(out, v / scale, c, mode);
    }
    void copyGroup(int32_t s, int32_t d, int32_t u) override {
        note("copyGroup " + std::to_string(s) + " " + std::to_string(d) + " " + std::to_string(u));
    }
    void endEdit() override { note("endEdit"); }
    // Goes through getValues, so the request is recorded in `asked` too. For an element that isn't
    // stored, `out` keeps the caller's numbers, and these are still divided by the scale.
    void getNormalizedValues(int32_t g, int32_t e, CUIParamValue& out) override {
        getValues(g, e, out);
        for (double& x : out.v)
            x /= scale;
    }
    // The two results differ so that a test can tell from the number whether the bridge was
    // defined when it was asked.
    double getDefaultNormalized(int32_t, int32_t) override { return info.m_defined ? 0.25 : 0.5; }
    double getDefaultValue(int32_t, int32_t) override { return 0.25 * scale; }
    CString& getDefaultText(CString& out, int32_t, int32_t, int32_t) override { return out = CString("def"); }
    int32_t getElementCount(int32_t g) override {
        if (info.m_format.singleGroup) g = 0;
        auto it = values.find(g);
        return it == values.end() ? 0 : int32_t(it->second.size());
    }
    int32_t getComponentCount() override { return info.m_format.elementSize; }
    bool isChanged() override { return changed; }
    // The limits widen by one per component: with the initial fields, component 2 has the range
    // -12 to 12. Asking for the wrong component therefore shows in the result.
    double getMaxValue(int32_t c) override { return hi + c; }
    double getMinValue(int32_t c) override { return lo - c; }
    const CAudioParamInfo& getParamInfo() override { return info; }
    void getValues(int32_t g, int32_t e, CUIParamValue& out) override {
        // Recorded before the single-group mapping, so `asked` shows the group the caller passed,
        // not the one read.
        asked.push_back({g, e});
        if (info.m_format.singleGroup) g = 0;
        auto it = values.find(g);
        // An unknown group or an element out of range leaves `out` untouched, so the caller's
        // initial values survive.
        if (it != values.end() && e >= 0 && e < int32_t(it->second.size())) out = it->second[size_t(e)];
    }
    void getValueText(int32_t g, int32_t e, int32_t c, CString& out, int32_t mode) override {
        CUIParamValue v;
        getValues(g, e, v);
        // The lookup truncates towards zero: a value of 2.7 finds the text for 2. Without an entry
        // the untruncated value is printed.
        auto it = elementTexts.find(int32_t(v[c]));
        out = CString(it != elementTexts.end() ? it->second.c_str() : num(v[c]).c_str());
        lastTextMode = mode;
    }
    CByteBuffer getRawData(int32_t, int32_t, int32_t) override { return CByteBuffer(); }
    bool isDefined() override { return info.m_defined; }
    bool isDiscrete(int32_t) override { return discrete; }
    bool isSingleGroup() override { return info.m_format.singleGroup; }
    // Logs the request and nothing more: stored values and the changed flag stay as they are. The
    // two flags appear as 0 or 1.
    void reset(int32_t g, int32_t e, int32_t u, bool create, bool first) override {
        note("reset " + std::to_string(g) + " " + std::to_string(e) + " " + std::to_string(u) + " " +
             std::to_string(create) + " " + std::to_string(first));
    }
    // Converts all components before the shared write(), so the log shows value units: 0.5 with a
    // scale of 100 is logged as 50.
    void setNormalizedValue(int32_t g, int32_t e, const CUIParamValue& v) override {
        CUIParamValue units = v;
        for (double& x : units.v)
            x *= scale;
        write("setNormalizedValue", g, e, units);
    }
    // Logs the range but not the values. Unlike the single-element setters it doesn't store, mark
    // the bridge changed or announce, even with `echo` on.
    void setNormalizedValues(int32_t g, int32_t first, int32_t count, const CUIParamValue* v,
                             bool replace) override {
        note("setNormalizedValues " + std::to_string(g) + " " + std::to_string(first) + " " +
             std::to_string(count) + (replace ? " replace" : ""));
        (void)v;
    }
    void setValue(int32_t g, int32_t e, const CUIParamValue& v) override { write("setValue", g, e, v); }
    void setValueText(int32_t g, int32_t e, int32_t c, const CString& text) override {
        note("setValueText " + std::to_string(g) + " " + std::to_string(e) + " " + std::to_string(c) + " " +
             u8(text));
    }
    void setRawData(int32_t, int32_t, int32_t, const CByteBuffer&) override {}
    void setUndoId(int32_t id) override {
        note("setUndoId " + std::to_string(id));
        // An id other than -1 clears the changed flag that write() sets; -1 is logged but leaves
        // the flag alone.
        if (id != -1) changed = false;
    }
    void beginEdit(int32_t g, bool mode, int32_t e, const CGroupList* groups) override {
        std::string s =
            "beginEdit " + std::to_string(g) + " " + std::to_string(mode) + " " + std::to_string(e);
        // Further groups follow the fixed fields, each with a plus sign: group 0, mode true,
        // element 2 and groups 1 and 3 give "beginEdit 0 1 2 +1 +3".
        if (groups != nullptr)
            for (int32_t i = 0; i < groups->count(); i++)
                s += " +" + std::to_string((*groups)[i]);
        note(s);
    }

    // Common path of setValue and setNormalizedValue, with `v` in value units. The log line
    // carries component 0 alone, though store() keeps the whole value.
    void write(const char* what, int32_t g, int32_t e, const CUIParamValue& v) {
        note(std::string(what) + " " + std::to_string(g) + " " + std::to_string(e) + " " + num(v[0]));
        changed = true;
        // Without echo the write is logged and marks the bridge changed, but a later read still
        // returns the old value.
        if (!echo) return;
        // Mapped after logging: a write to group 3 of a single-group bridge is logged with 3, yet
        // stored and announced as group 0.
        if (info.m_format.singleGroup) g = 0;
        store(g, e, v);
        announce(g, e, 1, false);
    }

    CAudioParamInfo info;
    std::map<int32_t, std::vector<CUIParamValue>> values;
    std::map<double, std::string> texts;
    std::map<int32_t, std::string> elementTexts;
    std::vector<std::pair<int32_t, int32_t>> asked;
    double scale = 1.0;
    double lo = -10.0, hi = 10.0;
    // Whole values only (a switch, a list of modes).
    bool discrete = false;
    bool echo = false;
    bool changed = false;
    // Keeps this starting value until getValueText runs, which shows a test that no element text
    // was requested.
    int32_t lastTextMode = -99;
};

// Accepts null and gives "?", so a report without a parameter still yields a log line.
inline std::string describe(CUIParam* p) {
    return p != nullptr ? u8(p->name()) : std::string("?");
}

// An owner in direct mode: logs every report.
class ParamOwner : public CObject, public CUIParamUpdateHandler {
public:
    using CObject::operator new;
    using CObject::operator delete;
    static CObject* create(CObjectClassRecord* record) {
        auto* o = new ParamOwner();
        o->setClassRecord(record);
        return o;
    }
    void onRegisterUIParam(CUIParam* p) override { log().push_back("register " + describe(p)); }
    void onUIParamActive(CUIParam* p) override { log().push_back("active " + describe(p)); }
    void onUIParamInactive(CUIParam* p) override { log().push_back("inactive " + describe(p)); }
    CError* onUIParamChanged(CUIParam* p, int32_t first, int32_t count) override {
        log().push_back("changed " + describe(p) + " " + std::to_string(first) + "," + std::to_string(count));
        return nullptr;
    }
    // Class set-up: the base handler and "note", which logs that an event arrived.
    static void initClass(CObjectClassRecord* record) {
        // Both handlers are added to the class record, so they serve all objects of the class and
        // get the object as an argument; captureless lambdas are enough.
        record->addBaseHandler();
        record->addEventHandler(CString("note"), [](CObject* o) -> CError* {
            log().push_back("note " + u8(o->name()));
            return nullptr;
        });
        // "show-all" logs every value it is given.
        record->addAttributeHandler(CString("show-all"), [](CObject* o, CAttrValue& v) -> CError* {
            log().push_back("show-all " + u8(v.asString()) + " on " + u8(o->name()));
            return nullptr;
        });
    }
};

// A view owner in registered mode: registers the blank-separated paths of "registrations" in its
// init (with "unbound-allowed" and "keep-enabled-unbound" setting the handler's flags).
class ParamView : public CView, public CUIParamUpdateHandler {
public:
    using CView::operator new;
    using CView::operator delete;
    static CObject* create(CObjectClassRecord* record) {
        auto* o = new ParamView();
        o->setClassRecord(record);
        return o;
    }
    CError* init() override {
        if (CError* e = CView::init()) return e;
        // The handler's flags are set before the paths are registered below, so they are already
        // in place when registerUIParam runs.
        m_unboundAllowed = getAttributeBool(CString("unbound-allowed"));
        if (getAttributeBool(CString("keep-enabled-unbound"))) m_disableWhenUnbound = false;
        CStringArray paths;
        getAttributeString(CString("registrations")).split(paths, ' ', true);
        // The ids are kept in path order: with "a b", ids[0] belongs to "a" and ids[1] to "b".
        // Tests can match them with the id in the "registered" log lines.
        for (const CString* p : paths)
            ids.push_back(registerUIParam(*p, 1));
        return nullptr;
    }
    CError* onRegisteredUIParamChanged(const CUIParamChangeInfo& info) override {
        log().push_back("registered " + std::to_string(info.registrationId) + " " + describe(info.param) +
                        " " + std::to_string(info.first) + "," + std::to_string(info.count));
        return nullptr;
    }
    std::vector<int32_t> ids;
};

// Does its work once per process; later calls return at the flag. An error in one table is
// reported as a test failure and the remaining tables are still tried.
inline void registerParamClasses() {
    static bool done = false;
    if (done) return;
    done = true;
    viewbase::registerViewBaseClasses();
    static const CCreatorRow rows[] = {{"test:bridge", &FakeBridge::create, nullptr},
                                       {"test:param-owner", &ParamOwner::create, &ParamOwner::initClass},
                                       {"test:param-view", &ParamView::create, &CView::initClass},
                                       {nullptr, nullptr, nullptr}};
    for (const CCreatorRow* table :
         {static_cast<const CCreatorRow*>(rows), static_cast<const CCreatorRow*>(kParamCreators),
          CApplication::coreCreators()})
        if (CError* e = CObject::registerMissingCreators(table)) ADD_FAILURE() << errorText(e);
}

// A view tree with the parameter classes registered.
class ParamTree : public viewbase::ViewTree {
public:
    // The ViewTree base is built before this body runs, so the lines its construction may log are
    // cleared as well.
    ParamTree() {
        registerParamClasses();
        log().clear();
    }
    FakeBridge* bridge(const char* name, int32_t components = 1, bool singleGroup = false) {
        auto* b = make<FakeBridge>(ui, "test:bridge", name);
        // Passing 0 components leaves the bridge as its init left it, and `singleGroup` then has
        // no effect. A failed creation comes back as null.
        if (b != nullptr && components > 0) b->define(components, singleGroup);
        return b;
    }
    CUIParam* param(CObject* owner, const char* name, Attrs attrs = {}, std::string* error = nullptr) {
        return make<CUIParam>(owner, CUIParam::kTag, name, attrs, error);
    }
};

} // namespace paramtest
