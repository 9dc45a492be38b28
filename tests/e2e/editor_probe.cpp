// e2e-editor-probe: what the end-to-end scripts that drive the editor inside a real host (Ardour,
// under Xvfb, with xdotool) need to know and keep, printed as "key=value" lines.
//
//   e2e-editor-probe layout NAME...       where each named view of the shipped editor is:
//                                         "view.NAME=X Y WIDTH HEIGHT CENTRE-X CENTRE-Y" in the
//                                         editor window's pixels (see EditorLayout.h), and
//                                         "editor.size=WIDTH HEIGHT"
//   e2e-editor-probe find WIDTH HEIGHT    the first mapped window of that size on the display
//                                         DISPLAY names, depth first from the root:
//                                         "window=ID" and "window.origin=X Y" (on the screen)
//   e2e-editor-probe shot ID FILE.png     the window's pixels as a PNG picture
//   e2e-editor-probe state CHUNK PARAM:GROUP:ELEMENT...
//                                         what a state chunk (a bank, as hosts save it) holds:
//                                         an instance of the plug-in (the library's own code,
//                                         linked in) takes the chunk, and each internal
//                                         parameter's value is printed as
//                                         "state.PARAM:GROUP:ELEMENT=VALUE"; parameters no host
//                                         sees (a third group's knob, a key-filter band) too
//
// Exit codes: 0 done, 1 bad command line, 2 not found (a view, a window, the display, a
// parameter), 3 the picture could not be read or written, 4 the chunk could not be read or was
// refused.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "Audio/Params/CAudioParam.h"
#include "Audio/Params/CAudioParamCollector.h"
#include "EditorLayout.h"
#include "Platform/Lock.h"
#include "tools/common/PngFile.h"
// Xlib's macros (None, Status, True...) come last.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace {

int layout(const std::vector<std::string>& names) {
    std::map<std::string, editorlayout::ViewRect> rects;
    editorlayout::ViewRect window;
    const std::string error = editorlayout::read(names, rects, &window);
    std::printf("editor.size=%g %g\n", window.width, window.height);
    for (const auto& [name, r] : rects)
        std::printf("view.%s=%g %g %g %g %d %d\n", name.c_str(), r.x, r.y, r.width, r.height, r.centreX(),
                    r.centreY());
    if (!error.empty()) {
        std::printf("error=%s\n", error.c_str());
        return 2;
    }
    return 0;
}

// Depth first, children in stacking order from the bottom.
Window findBySize(Display* dpy, Window w, int width, int height) {
    XWindowAttributes a{};
    if (XGetWindowAttributes(dpy, w, &a) && a.map_state == IsViewable && a.width == width &&
        a.height == height)
        return w;
    Window root = 0, parent = 0, *children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(dpy, w, &root, &parent, &children, &count)) return 0;
    Window found = 0;
    for (unsigned i = 0; i < count && found == 0; i++)
        found = findBySize(dpy, children[i], width, height);
    if (children != nullptr) XFree(children);
    return found;
}

int find(int width, int height) {
    Display* dpy = XOpenDisplay(nullptr);
    if (dpy == nullptr) return 2;
    const Window w = findBySize(dpy, DefaultRootWindow(dpy), width, height);
    int x = 0, y = 0;
    Window child = 0;
    if (w != 0) XTranslateCoordinates(dpy, w, DefaultRootWindow(dpy), 0, 0, &x, &y, &child);
    XCloseDisplay(dpy);
    if (w == 0) return 2;
    std::printf("window=%lu\nwindow.origin=%d %d\n", static_cast<unsigned long>(w), x, y);
    return 0;
}

int shot(Window w, const std::string& path) {
    Display* dpy = XOpenDisplay(nullptr);
    if (dpy == nullptr) return 2;
    XWindowAttributes a{};
    XImage* image = XGetWindowAttributes(dpy, w, &a)
                        ? XGetImage(dpy, w, 0, 0, unsigned(a.width), unsigned(a.height), AllPlanes, ZPixmap)
                        : nullptr;
    std::vector<uint8_t> rgb;
    if (image != nullptr) {
        // A TrueColor screen of 24 or 32 bits: 0x00RRGGBB.
        for (int y = 0; y < a.height; y++)
            for (int x = 0; x < a.width; x++) {
                const unsigned long p = XGetPixel(image, x, y);
                rgb.insert(rgb.end(), {uint8_t(p >> 16), uint8_t(p >> 8), uint8_t(p)});
            }
        XDestroyImage(image);
    }
    XCloseDisplay(dpy);
    if (rgb.empty() || !mqdpng::writePng(path, rgb, a.width, a.height)) return 3;
    std::printf("shot=%s\nshot.size=%dx%d\n", path.c_str(), a.width, a.height);
    return 0;
}

// "NAME:GROUP:ELEMENT" split; false when it is not of that form.
bool parseParam(const std::string& text, std::string& name, int& group, int& element) {
    const size_t b = text.rfind(':');
    const size_t a = b == std::string::npos || b == 0 ? std::string::npos : text.rfind(':', b - 1);
    if (a == std::string::npos || a == 0) return false;
    char* end = nullptr;
    group = int(std::strtol(text.c_str() + a + 1, &end, 10));
    if (end != text.c_str() + b) return false;
    element = int(std::strtol(text.c_str() + b + 1, &end, 10));
    if (*end != 0 || group < 0 || element < 0) return false;
    name = text.substr(0, a);
    return true;
}

int state(const std::string& chunkPath, const std::vector<std::string>& params) {
    using namespace mqd;
    std::ifstream in(chunkPath, std::ios::binary);
    if (!in.is_open()) return 4;
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    appShutdown();
    prepareVstLayer();
    if (!editorlayout::detail::errorText(appStartup()).empty()) return 4;
    auto* plugin = new CAudioWrapperVST(&editorlayout::detail::quietHost);
    int code = editorlayout::detail::errorText(static_cast<CAudioWrapper*>(plugin)->init()).empty() ? 0 : 4;
    AEffect* effect = plugin->getAeffect();
    if (code == 0 && (bytes.empty() || effect->dispatcher(effect, effSetChunk, 0, VstIntPtr(bytes.size()),
                                                          bytes.data(), 0.0f) != 1))
        code = 4;
    for (size_t i = 0; code == 0 && i < params.size(); i++) {
        std::string name;
        int group = 0, element = 0;
        if (!parseParam(params[i], name, group, element)) {
            code = 1;
            break;
        }
        CAudioParam* p = plugin->m_paramCollector->getParam(CString(name.c_str()));
        platform::LockGuard lock(p->lock());
        if (!p->info().m_defined) {
            code = 2;
            break;
        }
        std::printf("state.%s=%.9g\n", params[i].c_str(), p->values().value(group, element, 0));
    }
    effect->dispatcher(effect, effClose, 0, 0, nullptr, 0.0f);
    appShutdown();
    return code;
}

} // namespace

int main(int argc, char** argv) {
    const std::string command = argc > 1 ? argv[1] : "";
    if (command == "layout" && argc > 2) return layout(std::vector<std::string>(argv + 2, argv + argc));
    if (command == "find" && argc == 4) return find(std::atoi(argv[2]), std::atoi(argv[3]));
    if (command == "shot" && argc == 4) return shot(Window(std::strtoul(argv[2], nullptr, 0)), argv[3]);
    if (command == "state" && argc > 3)
        return state(argv[2], std::vector<std::string>(argv + 3, argv + argc));
    std::fprintf(stderr,
                 "usage: e2e-editor-probe layout NAME... | find WIDTH HEIGHT | shot WINDOW FILE.png | "
                 "state CHUNK PARAM:GROUP:ELEMENT...\n");
    return 1;
}
