// A plug-in instance for the fuzz programs, made as VSTPluginMain makes it and driven through its
// effect record the way a host does. Application data goes to a temporary folder of the run.
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "Plugin/CAudioInterfaceVST.h"
#include "Plugin/CAudioWrapperVST.h"
#include "Plugin/VstLayer.h"
#include "Plugin/sdk/AEffect.h"
#include "Plugin/sdk/VstStructures.h"
#include "Core/Application.h"
#include "Core/CError.h"
#include "FuzzSupport.h"

namespace mqdfuzz {

// Drops the log lines of refused inputs.
class QuietLog : public mqd::CDebugLogHook {
public:
    void onLogText(const mqd::CString&) override {}
};

inline VstIntPtr fuzzHostCallback(AEffect*, VstInt32 opcode, VstInt32, VstIntPtr, void* ptr, float) {
    switch (opcode) {
    case audioMasterVersion:
        return 2400;
    case audioMasterGetCurrentProcessLevel:
        return 1;
    case audioMasterGetProductString:
        std::strcpy(static_cast<char*>(ptr), "fuzz");
        return 1;
    case audioMasterGetVendorString:
        std::strcpy(static_cast<char*>(ptr), "mqd");
        return 1;
    default:
        return 0;
    }
}

// Points the application-data folders at a fresh temporary folder, removed at exit.
inline void useTemporaryAppData() {
    static std::string root;
    if (!root.empty()) return;
    char pattern[] = "/tmp/mqd-fuzz-XXXXXX";
    const char* made = mkdtemp(pattern);
    if (made == nullptr) std::abort();
    root = made;
    std::atexit([] {
        std::error_code ec;
        std::filesystem::remove_all(root, ec);
    });
    setenv("XDG_CONFIG_HOME", (root + "/user").c_str(), 1);
    setenv("XDG_CONFIG_DIRS", (root + "/common").c_str(), 1);
}

// The instance (made once per process); ends the run when it cannot be made.
inline AEffect* fuzzEffect() {
    static AEffect* effect = nullptr;
    if (effect) return effect;
    useTemporaryAppData();
    static QuietLog quiet;
    mqd::setDebugLogHook(&quiet);
    effect = mqd::createVstEffect(&fuzzHostCallback, nullptr);
    if (effect == nullptr) {
        std::fprintf(stderr, "the plug-in instance could not be made\n");
        std::abort();
    }
    std::atexit([] {
        effect->dispatcher(effect, effClose, 0, 0, nullptr, 0.0f);
        mqd::appShutdown();
    });
    return effect;
}

inline CAudioWrapperVST* fuzzWrapper() {
    return static_cast<CAudioWrapperVST*>(static_cast<AudioEffect*>(fuzzEffect()->object));
}

inline VstIntPtr dispatch(VstInt32 opcode, VstInt32 index = 0, VstIntPtr value = 0, void* ptr = nullptr) {
    AEffect* e = fuzzEffect();
    return e->dispatcher(e, opcode, index, value, ptr, 0.0f);
}

// The chunk of the bank (preset false) or of the current preset, as the host stores it.
inline Bytes chunk(bool preset) {
    void* data = nullptr;
    const VstIntPtr size = dispatch(effGetChunk, preset ? 1 : 0, 0, &data);
    if (size <= 0 || data == nullptr) return {};
    return Bytes(static_cast<uint8_t*>(data), static_cast<uint8_t*>(data) + size);
}

// An editor's client connector that keeps a copy of every base message it queues while
// `recording` (the seeds of the programs that feed editors).
class RecordingConnector : public mqd::CAudioInterfaceClientConnectorVST {
public:
    static mqd::CObject* create(mqd::CObjectClassRecord* record) {
        auto* o = new RecordingConnector();
        o->setClassRecord(record);
        return o;
    }
    bool appendBaseData(mqd::CByteBuffer& message) override {
        if (recording) received.emplace_back(message.data(), message.data() + message.size());
        return mqd::CAudioInterfaceClientConnectorVST::appendBaseData(message);
    }
    bool recording = false;
    std::vector<Bytes> received;
};

// Ends the run when an editor's objects cannot be made.
[[noreturn]] inline void failSetUp(mqd::CError* e) {
    mqd::CString text;
    mqd::CError::takeText(e, text, true);
    std::string s(size_t(text.utf8Length()), '\0');
    text.encodeUtf8(reinterpret_cast<uint8_t*>(s.data()), int32_t(s.size()));
    std::fprintf(stderr, "editor set-up failed: %s\n", s.c_str());
    std::abort();
}

} // namespace mqdfuzz
