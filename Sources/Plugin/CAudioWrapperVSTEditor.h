// CAudioWrapperVSTEditor: the plug-in's editor as a VST 2.4 host sees it. Opening builds a
// separate object tree for the user interface, links it to the instance through the root
// variables "PluginRootPtrVar" and "ParentWindow", loads "UserInterface.xml" into it and finds the
// window renderer the tree made; without one the tree is discarded and open fails. A failed open
// leaves nothing behind and never waits for the user (its error window does not hold the host's
// thread). The size reported to the host persists across open and close. The host's idle call
// pumps the editor thread's message loop and then runs the main window's frame.
#pragma once

#include "Plugin/sdk/AEffEditor.h"
#include "Plugin/sdk/VstStructures.h"
#include "UI/Windows/CHostWindowRenderer.h"

namespace mqd {
class CObject;
} // namespace mqd

class CAudioWrapperVSTEditor : public AEffEditor {
public:
    // Window sizes are kept within [1, 32767], what the host's rectangle can carry.
    static int32_t clampSize(int32_t v) { return v < 1 ? 1 : (v > 32767 ? 32767 : v); }

    CAudioWrapperVSTEditor(AudioEffect* effect, mqd::CObject* pluginRoot, int32_t width, int32_t height);
    ~CAudioWrapperVSTEditor() override;

    // Host entries, all on the host's user-interface thread (effEditGetRect, effEditOpen,
    // effEditClose, effEditIdle): they may allocate, lock and draw, and never wait on the audio thread.
    bool getRect(ERect** rect) override;
    // Builds the editor's tree in the host's window; fails at once, leaving nothing open.
    bool open(void* parent) override;
    void close() override;
    bool isOpen() override { return m_uiRoot != nullptr; }
    // Pumps the editor thread's message loop and runs a frame (the visualisation data is taken here).
    void idle() override;
    bool onKeyDown(VstKeyCode&) override { return false; }
    bool onKeyUp(VstKeyCode&) override { return false; }
    bool onWheel(float distance) override;
    bool setKnobMode(VstInt32) override { return false; }

    void setSize(int32_t width, int32_t height);
    int32_t width() const { return m_rect.right; }
    int32_t height() const { return m_rect.bottom; }
    mqd::CObject* uiRoot() const { return m_uiRoot; }

private:
    ERect m_rect{};
    mqd::CObject* m_pluginRoot = nullptr;
    mqd::CObject* m_uiRoot = nullptr;
    mqd::CHostWindowRenderer* m_renderer = nullptr;
};
