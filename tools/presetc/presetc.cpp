// mqd-presetc: compiles a readable preset source from Data/Presets into the factory bank or a
// default preset list, through the plug-in's own parameters, registries and preset writers.
//
//   mqd-presetc SHARED_TREE SOURCE.txt OUTPUT
//   mqd-presetc --each LIST
//
// --each runs every line of LIST (the arguments of one invocation, separated by tabs) as that
// invocation would run alone (start-up, instance, shut-down) and writes one line for each to
// standard output: its exit status, a tab, and what it would have written to standard error (line
// breaks as spaces). The checks run their table of damaged sources through it: one process
// instead of one for each source.
//
// The tool loads the compiled shared tree, makes one plug-in instance from its "audio:plugin"
// template and, for every preset of the source, sets the registry's parameters (values read by
// the parameters' own converters, in the units the editor shows), then lets the registry acquire
// the preset from the live values exactly as it does for the host and the editor. So a preset
// holds what the registry itself would store, and a value that its definition refuses is an error
// here rather than a surprise later.
//
// Source (line-oriented; '#' starts a comment, blank lines are skipped):
//   registry NAME      the registry of the instance whose parameters the presets hold
//   format bank|list   bank: the bank in its compressed container ("abnk");
//                      list: an application-data record ("alst": a count of 1, then the bank)
//   groups N           channel groups every preset stores (1 to 8; single-group parameters: 1)
//   short-names N      the text the host shows (after ';', else the whole name) is at most N long
//   preset NAME        starts a preset; the registry's id and a colon are put in front
//   PARAM = V, V, ...  the elements of a parameter (its name after the registry's prefix) in
//                      every group; PARAM@G = ... sets group G only. A value is a number in the
//                      displayed unit or, for enumerations, one of the names; for a string
//                      parameter each value is the text of one element (the names of the
//                      channel groups: one name per group), as its definition's defaults are.
// Parameters that a preset does not name keep their definition's defaults, and every preset of
// a source holds the same parameters: those any preset of the source names.
//
// The output is a pure function of the source and the shared tree.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "Audio/AudioLayer.h"
#include "Audio/Interface/CAudioInterfaceBaseConnector.h"
#include "Audio/Params/CAudioParam.h"
#include "Audio/Params/CAudioParamCollector.h"
#include "Audio/Params/CAudioParamConverter.h"
#include "Audio/Params/CAudioParamRegistry.h"
#include "Audio/Params/CAudioPreset.h"
#include "Audio/Params/CAudioPresetBank.h"
#include "Core/Application.h"
#include "Core/CApplication.h"
#include "Core/CByteBuffer.h"
#include "Core/CError.h"
#include "Core/CMemoryWriteBuffer.h"
#include "Core/CObject.h"
#include "Core/CResourceTable.h"
#include "Core/CString.h"
#include "tools/common/EachInvocation.h"

using namespace mqd;

namespace {

struct Failure {
    std::string message;
};

std::string narrow(const CString& text) {
    CString copy(text);
    copy.toNarrow();
    return copy.narrowText();
}

std::string errorText(CError* e) {
    CString text;
    CError::takeText(e, text, true);
    return narrow(text);
}

std::string trim(const std::string& s) {
    const size_t a = s.find_first_not_of(" \t\r");
    if (a == std::string::npos) return std::string();
    const size_t b = s.find_last_not_of(" \t\r");
    return s.substr(a, b - a + 1);
}

// --- The source -----------------------------------------------------------------------------

struct Setting {
    std::string param;               // short name
    int group = -1;                  // -1: every group
    std::vector<std::string> values; // the elements, split at commas
    std::string where;               // file:line
};

struct PresetSource {
    std::string name;
    std::string where;
    std::vector<Setting> settings;
};

struct Source {
    std::string registry;
    std::string format;
    int groups = 0;
    int shortNames = 0;
    std::vector<PresetSource> presets;
};

Source parse(const std::string& path) {
    std::ifstream in(path);
    if (!in) throw Failure{"cannot read " + path};
    Source src;
    std::string line;
    int number = 0;
    auto fail = [&](const std::string& what) {
        throw Failure{path + ":" + std::to_string(number) + ": " + what};
    };
    while (std::getline(in, line)) {
        number++;
        const size_t hash = line.find('#');
        if (hash != std::string::npos) line.resize(hash);
        line = trim(line);
        if (line.empty()) continue;
        const std::string where = path + ":" + std::to_string(number);
        const size_t eq = line.find('=');
        if (eq != std::string::npos) {
            if (src.presets.empty()) fail("a value before the first preset");
            Setting s;
            s.where = where;
            std::string key = trim(line.substr(0, eq));
            const size_t at = key.find('@');
            if (at != std::string::npos) {
                const std::string g = trim(key.substr(at + 1));
                char* end = nullptr;
                const long v = std::strtol(g.c_str(), &end, 10);
                if (g.empty() || *end != 0 || v < 0 || v >= 8) fail("bad group '" + g + "'");
                s.group = int(v);
                key = trim(key.substr(0, at));
            }
            if (key.empty()) fail("a value without a parameter name");
            s.param = key;
            const std::string rest = trim(line.substr(eq + 1));
            std::stringstream parts(rest);
            std::string part;
            while (std::getline(parts, part, ','))
                s.values.push_back(trim(part));
            if (rest.empty()) s.values.assign(1, std::string());
            src.presets.back().settings.push_back(s);
            continue;
        }
        const size_t space = line.find_first_of(" \t");
        const std::string word = line.substr(0, space);
        const std::string arg = space == std::string::npos ? std::string() : trim(line.substr(space));
        auto count = [&](int lo, int hi) {
            char* end = nullptr;
            const long v = std::strtol(arg.c_str(), &end, 10);
            if (arg.empty() || *end != 0 || v < lo || v > hi) fail("bad number '" + arg + "' for " + word);
            return int(v);
        };
        if (word == "registry" && !arg.empty()) {
            src.registry = arg;
        } else if (word == "format" && (arg == "bank" || arg == "list")) {
            src.format = arg;
        } else if (word == "groups") {
            src.groups = count(1, 8);
        } else if (word == "short-names") {
            src.shortNames = count(1, 64);
        } else if (word == "preset" && !arg.empty()) {
            if (src.registry.empty() || src.format.empty() || src.groups == 0)
                fail("registry, format and groups come before the first preset");
            for (const PresetSource& p : src.presets)
                if (p.name == arg) fail("preset '" + arg + "' given twice");
            src.presets.push_back(PresetSource{arg, where, {}});
        } else {
            fail("cannot read '" + line + "'");
        }
    }
    if (src.presets.empty()) throw Failure{path + ": no presets"};
    return src;
}

// --- The instance ----------------------------------------------------------------------------

// The instance's interface base talks through the binding's connector, which the tool does not
// link: a connector that drops what it is given stands in under the same tag.
class SilentConnector : public CAudioInterfaceBaseConnector {
public:
    static CObject* create(CObjectClassRecord* record) {
        auto* o = new SilentConnector();
        o->setClassRecord(record);
        return o;
    }
    void send(int32_t, CByteBuffer&) override {}
};

const CCreatorRow kStandIns[] = {
    {"audio:interface-base-connector-vst", &SilentConnector::create, nullptr},
    {nullptr, nullptr, nullptr},
};

// The compiled shared tree as an embedded resource: the size word, then the payload.
std::vector<unsigned char> g_treeBlock;

void registerTree(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw Failure{"cannot read " + path};
    std::vector<unsigned char> payload((std::istreambuf_iterator<char>(in)),
                                       std::istreambuf_iterator<char>());
    const uint32_t size = uint32_t(payload.size());
    g_treeBlock = {uint8_t(size), uint8_t(size >> 8), uint8_t(size >> 16), uint8_t(size >> 24)};
    g_treeBlock.insert(g_treeBlock.end(), payload.begin(), payload.end());
    static SResourceRow rows[2] = {};
    rows[0] = SResourceRow{g_treeBlock.data(), "SharedData.xml", uint32_t(g_treeBlock.size())};
    rows[1] = SResourceRow{nullptr, nullptr, 0};
    if (CError* e = CResourceTable::registerTable(rows)) throw Failure{errorText(e)};
}

struct Param {
    CAudioParam* param = nullptr;
    std::string where; // first place the source names it
};

// One value of component 0 of a parameter from its text: a number through the converter, or the
// value in range whose shown text (full or host form) is the text.
double readValue(const CAudioParamInfo& info, const std::string& text, const std::string& where,
                 const std::string& param) {
    CAudioParamConverter* cvt = info.converter(0);
    if (cvt == nullptr) throw Failure{where + ": " + param + " has no converter"};
    const double lo = std::min(info.minValue(0), info.maxValue(0));
    const double hi = std::max(info.minValue(0), info.maxValue(0));
    bool ok = false;
    const double v = cvt->defTextToValue(info, 0, CString(text.c_str()), &ok);
    if (ok && std::isfinite(v)) {
        // Values that the definition would clamp are authoring mistakes.
        const double slack = 1e-9 * std::max(1.0, std::fabs(hi - lo));
        if (v < lo - slack || v > hi + slack)
            throw Failure{where + ": " + text + " is outside the range of " + param};
        return v;
    }
    for (double i = std::ceil(lo); i <= hi; i += 1.0)
        for (int32_t form : {0, 2})
            if (narrow(cvt->valueToText(info, 0, i, nullptr, form)) == text) return i;
    throw Failure{where + ": '" + text + "' is no value of " + param};
}

// Sets every group of the parameter: the definition's defaults, then what the preset gives.
void setParam(CAudioParam* p, const std::string& shortName, const std::vector<const Setting*>& given,
              int groups) {
    const CAudioParamInfo& info = p->info();
    const CAudioParamFormat format = info.m_format;
    const bool strings = format.dataType == CAudioParamFormat::kString;
    const int32_t es = format.elementSize > 0 ? format.elementSize : 1;
    if (format.dataType == CAudioParamFormat::kRaw || (!strings && es != 1))
        throw Failure{(given.empty() ? std::string("source") : given[0]->where) + ": " + shortName +
                      " cannot be written from text"};
    const int32_t n = format.singleGroup ? 1 : groups;
    for (int32_t g = 0; g < n; g++) {
        const CAudioParamInfo::Row* row = info.row(g < info.rowCount() ? g : 0);
        std::vector<double> values;
        if (row)
            for (int32_t i = 0; i < row->count(); i++)
                values.push_back((*row)[i]);
        CAudioParamData data;
        if (strings)
            for (double& v : values)
                v = double(data.copyItem(info.m_data, int32_t(std::lround(v))));
        for (int pass = 0; pass < 2; pass++)
            for (const Setting* s : given) {
                // Settings for every group first, then those of one group.
                if ((pass == 0) != (s->group < 0) || (s->group >= 0 && s->group != g)) continue;
                if (s->group >= n)
                    throw Failure{s->where + ": " + shortName + " has no group " + std::to_string(s->group)};
                values.clear();
                for (const std::string& v : s->values)
                    values.push_back(strings ? double(data.addString(CString(v.c_str())))
                                             : readValue(info, v, s->where, shortName));
            }
        CAudioParamChange c;
        c.group = g;
        c.startElement = 0;
        c.elementCount = int32_t(values.size()) / es;
        c.truncate = true;
        c.format = format;
        c.values = values.data();
        c.data = &data;
        p->setValues(c, nullptr, CAudioParamChangeContext{});
    }
}

void writeFile(const std::string& path, const CByteBuffer& bytes) {
    const std::string temp = path + ".part";
    {
        std::ofstream out(temp, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
        if (!out) throw Failure{"cannot write " + temp};
    }
    if (std::rename(temp.c_str(), path.c_str()) != 0) throw Failure{"cannot write " + path};
}

void check(CError* e, const std::string& what) {
    if (e) throw Failure{what + ": " + errorText(e)};
}

void compile(const Source& src, CObject* root, const std::string& output) {
    auto* registry =
        dynamic_cast<CAudioParamRegistry*>(root->findObject(CString(("plugin." + src.registry).c_str())));
    if (registry == nullptr) throw Failure{"the instance has no registry '" + src.registry + "'"};
    CAudioParamCollector* collector = registry->collector();
    collector->assignRegistries();

    // Every parameter the source names, made and defined before the first preset is acquired.
    std::map<std::string, Param> params;
    for (const PresetSource& preset : src.presets)
        for (const Setting& s : preset.settings) {
            if (params.count(s.param)) continue;
            CString full(registry->hierarchyPrefix());
            full.append(CString(s.param.c_str()));
            CAudioParam* p = collector->getParam(full);
            if (p == nullptr ||
                !defineByRemap(p, registry->remapPairs(), nullptr, CAudioParamChangeContext{}))
                throw Failure{s.where + ": " + s.param + " has no definition"};
            if (registry->findClaimed(CString(s.param.c_str())) != p)
                throw Failure{s.where + ": " + s.param + " does not belong to " + src.registry};
            if (!p->info().m_storable && !p->info().m_persistent)
                throw Failure{s.where + ": " + s.param + " is not stored in presets"};
            params[s.param] = Param{p, s.where};
        }
    // The preset-name parameter of a list registry carries the name part of each preset.
    CAudioParam* nameParam = registry->isMaster() ? nullptr : registry->presetNameParam();
    if (nameParam && !defineByRemap(nameParam, registry->remapPairs(), nullptr, CAudioParamChangeContext{}))
        nameParam = nullptr;

    CAudioPresetBank bank;
    bank.setName(CString(src.format == "bank" ? "Factory ROM" : ""));
    for (const PresetSource& preset : src.presets) {
        const std::string& name = preset.name;
        const size_t semi = name.find(';');
        const std::string shown = semi == std::string::npos ? name : name.substr(semi + 1);
        if (src.shortNames > 0 && (shown.empty() || shown.size() > size_t(src.shortNames)))
            throw Failure{preset.where + ": the host text '" + shown + "' is longer than " +
                          std::to_string(src.shortNames) + " characters"};
        // Names (string parameters) last: a change of a filter parameter sets the linked filter
        // name to "User".
        for (int strings = 0; strings < 2; strings++)
            for (auto& [shortName, p] : params) {
                if ((p.param->info().m_format.dataType == CAudioParamFormat::kString) != (strings == 1))
                    continue;
                std::vector<const Setting*> given;
                for (const Setting& s : preset.settings)
                    if (s.param == shortName) given.push_back(&s);
                setParam(p.param, shortName, given, src.groups);
            }
        // A plain registry's name parameter shows "User" once a parameter changed: the name part
        // (before any ';') goes in last.
        if (nameParam) {
            const std::string part = semi == std::string::npos ? name : name.substr(0, semi);
            const int32_t n = nameParam->info().m_format.singleGroup ? 1 : src.groups;
            for (int32_t g = 0; g < n; g++)
                nameParam->setText(g, 0, CString(part.c_str()), nullptr, nullptr, nullptr);
        }
        auto* made = new CAudioPreset();
        registry->lockRegistry();
        registry->acquirePresetData(*made, false, -1);
        registry->unlockRegistry();
        CString fullName(registry->id());
        fullName.append(CString(":"));
        fullName.append(CString(name.c_str()));
        made->setName(fullName);
        bank.appendPreset(made);
    }

    CMemoryWriteBuffer out;
    if (src.format == "bank") {
        check(bank.writeContainer(out), "writing the bank");
    } else {
        CMemoryWriteBuffer record;
        check(record.writeInt(uint32_t(1)), "writing the list");
        check(bank.write(record), "writing the list");
        CByteBuffer payload;
        record.takeData(payload, true);
        check(out.writeCompressedData(payload, containerId("alst")), "writing the list");
    }
    CByteBuffer bytes;
    out.takeData(bytes, true);
    writeFile(output, bytes);
}

// One invocation: the arguments after the program's name; messages go to `err`.
int run(const std::vector<std::string>& args, std::ostream& err) {
    if (args.size() != 3) {
        err << "usage: mqd-presetc SHARED_TREE SOURCE.txt OUTPUT\n       mqd-presetc --each LIST\n";
        return 2;
    }
    // No user's or machine's stored lists or default preset may reach the output.
    setenv("XDG_CONFIG_HOME", "/nonexistent/mqd-presetc/user", 1);
    setenv("XDG_CONFIG_DIRS", "/nonexistent/mqd-presetc/common", 1);
    int status = 0;
    CObject* root = nullptr;
    try {
        const Source src = parse(args[1]);
        registerTree(args[0]);
        prepareAudioLayer();
        check(appStartup(), "start-up");
        if (CApplication::sharedLoadError().length() > 0)
            throw Failure{"the shared tree does not load: " + narrow(CApplication::sharedLoadError())};
        check(CObject::registerMissingCreators(kStandIns), "start-up");
        root = new CObject();
        root->makeRoot();
        CObject* plugin = nullptr;
        check(root->createChild(plugin, CString("audio:plugin"), CString("plugin"), true),
              "making the instance");
        compile(src, root, args[2]);
    } catch (const Failure& f) {
        err << "mqd-presetc: " << f.message << "\n";
        status = 1;
    }
    if (root) CObject::destroyTree(root);
    appShutdown();
    return status;
}

} // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::string(argv[1]) == "--each")
        return mqdtools::runEachInvocation("mqd-presetc", argv[2], run);
    return run(std::vector<std::string>(argv + 1, argv + argc), std::cerr);
}
