#include "Plugin/CAudioWrapperVSTEditor.h"

#include "Core/CApplication.h"
#include "Core/CError.h"
#include "Core/CObject.h"
#include "Platform/MessageLoop.h"

using namespace mqd;

CAudioWrapperVSTEditor::CAudioWrapperVSTEditor(AudioEffect* effect, CObject* pluginRoot, int32_t width,
                                               int32_t height)
    : AEffEditor(effect), m_pluginRoot(pluginRoot) {
    setSize(width, height);
}

CAudioWrapperVSTEditor::~CAudioWrapperVSTEditor() {
    close();
}

void CAudioWrapperVSTEditor::setSize(int32_t width, int32_t height) {
    m_rect.top = 0;
    m_rect.left = 0;
    m_rect.right = VstInt16(clampSize(width));
    m_rect.bottom = VstInt16(clampSize(height));
}

bool CAudioWrapperVSTEditor::getRect(ERect** rect) {
    if (!rect) return false;
    *rect = &m_rect;
    return true;
}

bool CAudioWrapperVSTEditor::open(void* parent) {
    if (m_uiRoot) return false;
    systemWindow = parent;
    CObject* root = nullptr;
    if (CError* e = CApplication::initRootObject(root, CString::emptyString)) {
        // Shown without waiting for the user: this is the host's call on its own thread.
        showErrorWindow(e);
        systemWindow = nullptr;
        return false;
    }
    m_uiRoot = root;
    if (CError* e = m_uiRoot->setRootVariable(CString("PluginRootPtrVar"), &m_pluginRoot))
        CError::logAndDelete(MQD_ANNOTATE(e, CString::emptyString));
    if (CError* e = m_uiRoot->setRootVariable(CString("ParentWindow"), parent))
        CError::logAndDelete(MQD_ANNOTATE(e, CString::emptyString));
    if (CError* e = m_uiRoot->setAttribute(CString("plugin-tech"),
                                           CString("VST PlugIn Technology by Steinberg"), true))
        CError::logAndDelete(MQD_ANNOTATE(e, CString::emptyString));
    if (CError* e = CObject::loadTree(m_uiRoot, CString("UserInterface.xml"), true)) {
        showErrorWindow(e);
    } else {
        m_renderer = dynamic_cast<CHostWindowRenderer*>(
            m_uiRoot->findObject(CString("ui.main-window.window-renderer")));
        if (m_renderer) return true;
    }
    // Nothing stays half-open: the tree goes with whatever windows it made.
    close();
    systemWindow = nullptr;
    return false;
}

void CAudioWrapperVSTEditor::close() {
    m_renderer = nullptr;
    CObject* root = m_uiRoot;
    m_uiRoot = nullptr;
    if (root) CObject::destroyTree(root);
}

void CAudioWrapperVSTEditor::idle() {
    if (!m_renderer) return;
    // The host's idle call is the editor thread's only turn: the window system's events (expose,
    // input, focus), window timers and posted messages are delivered here, then the frame runs.
    platform::pump();
    if (m_renderer) m_renderer->onHostIdle();
}

bool CAudioWrapperVSTEditor::onWheel(float distance) {
    return m_renderer ? m_renderer->onHostMouseWheel(distance < 0.0f) : false;
}
