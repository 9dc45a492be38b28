// CHostWindowRenderer: what the plug-in editor needs of the renderer of its main window. The host
// gives the editor idle time and mouse-wheel notches on its own thread (the editor's); the editor
// passes both on through this interface, so the binding depends only on this header of the
// window layer. Both calls run on the editor's thread and must not block.
#pragma once

namespace mqd {

class CHostWindowRenderer {
public:
    virtual ~CHostWindowRenderer() = default;
    // The host's editor-idle call.
    virtual void onHostIdle() = 0;
    // One wheel notch from the host (isNegative: the host's distance was below 0); true when the
    // renderer took it.
    virtual bool onHostMouseWheel(bool isNegative) = 0;
};

} // namespace mqd
