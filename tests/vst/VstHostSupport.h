// A host for the binding's multi-thread and lifetime tests: a callback that is safe to call from
// any thread, and an instance made as VSTPluginMain makes it (the shipped shared description and
// graph), with application data in a temporary folder.
#pragma once

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "../core/AppTestSupport.h"
#include "HangGuard.h"
#include "Plugin/CAudioWrapperVST.h"
#include "Plugin/VstLayer.h"
#include "Plugin/sdk/AEffect.h"
#include "Plugin/sdk/VstStructures.h"

namespace vsttest {

// Counts the automation the instance reports; every answer is a constant, so any thread may call.
// The product text is the host's name as the instance reads it at init (tests that play a
// particular host set it before creating the instance, and put it back).
struct ThreadSafeHost {
    static inline std::atomic<int> automated{0}, beginEdits{0}, endEdits{0};
    static inline std::atomic<const char*> product{"Test Host"};
    static VstIntPtr callback(AEffect*, VstInt32 opcode, VstInt32, VstIntPtr, void* ptr, float) {
        switch (opcode) {
        case audioMasterVersion:
            return 2400;
        case audioMasterAutomate:
            automated++;
            return 1;
        case audioMasterBeginEdit:
            beginEdits++;
            return 1;
        case audioMasterEndEdit:
            endEdits++;
            return 1;
        case audioMasterGetCurrentProcessLevel:
            return 2;
        case audioMasterGetProductString:
            std::strcpy(static_cast<char*>(ptr), product.load());
            return 1;
        case audioMasterGetVendorString:
            std::strcpy(static_cast<char*>(ptr), "Test Vendor");
            return 1;
        default:
            return 0;
        }
    }
};

inline VstIntPtr call(AEffect* e, VstInt32 opcode, VstInt32 index = 0, VstIntPtr value = 0,
                      void* ptr = nullptr, float opt = 0.0f) {
    return e->dispatcher(e, opcode, index, value, ptr, opt);
}

// Resumes an instance as hosts do before processing.
inline void resume(AEffect* e, float rate, VstInt32 block) {
    call(e, effSetSampleRate, 0, 0, nullptr, rate);
    call(e, effSetBlockSize, 0, block);
    call(e, effMainsChanged, 0, 1);
    call(e, effStartProcess);
}

// One block of 32-bit audio through the instance: a quiet sine on every input.
struct Block {
    std::vector<std::vector<float>> in, out;
    std::vector<float*> inPtr, outPtr;
    Block(AEffect* e, int32_t frames)
        : in(size_t(e->numInputs), std::vector<float>(size_t(frames))),
          out(size_t(e->numOutputs), std::vector<float>(size_t(frames))) {
        for (auto& c : in) {
            for (size_t i = 0; i < c.size(); i++)
                c[i] = 0.25f * float((i % 64) < 32 ? 1 : -1);
            inPtr.push_back(c.data());
        }
        for (auto& c : out)
            outPtr.push_back(c.data());
    }
    // Processes once; false when an output sample is not finite.
    bool process(AEffect* e) {
        e->processReplacing(e, inPtr.data(), outPtr.data(),
                            VstInt32(in.empty() ? out[0].size() : in[0].size()));
        for (auto& c : out)
            for (float s : c)
                if (!(s == s) || s > 1e6f || s < -1e6f) return false;
        return true;
    }
};

// Waits until the library's worker has done what a thread that processes audio handed over for the
// instance (a program, a chunk, a parameter value set there): the next block then hears it, as a
// host's next block would a few milliseconds later. Tests that compare renders or count what a
// change builds wait so after each change, so that it lands before the same block every time.
inline void waitForHandovers(AEffect* e) {
    auto* w = static_cast<CAudioWrapperVST*>(static_cast<AudioEffect*>(e->object));
    hangguard::waitUntil(
        "the worker's hand-overs done", [w] { return !w->hasHandovers(); }, [] { std::this_thread::yield(); },
        std::chrono::milliseconds(0));
}

// Application data of the test in a temporary folder.
struct TempAppData {
    apptest::TempDir tmp;
    apptest::XdgScope xdg{tmp.str() + "/user", tmp.str() + "/common"};
};

} // namespace vsttest
