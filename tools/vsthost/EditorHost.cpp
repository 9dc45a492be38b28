#include "EditorHost.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <chrono>
#include <cstdint>
#include <set>
#include <thread>

#include "Plugin/sdk/VstStructures.h"
#include "tools/common/PngFile.h"

namespace vsthost {

namespace {

// A hang guard, not a measure of speed: a call into the plug-in on the host's user-interface thread
// that takes this long is taken for one that never returns. Over ten times the slowest editor call
// measured with the sanitizers on two processor cores kept busy by four other processes; how long
// the calls take is measured by bench/editor.cpp. The same bound holds the wait for the editor's
// windows to go after it closed (they go on the plug-in's own connection to the server).
constexpr double kHangGuardMs = 60000.0;
// Hosts give an open editor idle time about this often.
constexpr auto kIdlePeriod = std::chrono::milliseconds(20);

// Bit position and width of a channel mask of the visual.
int shiftOf(unsigned long mask) {
    int s = 0;
    while (mask != 0 && (mask & 1) == 0) {
        mask >>= 1;
        s++;
    }
    return s;
}

uint8_t channel(unsigned long pixel, unsigned long mask) {
    if (mask == 0) return 0;
    const unsigned long v = (pixel & mask) >> shiftOf(mask);
    const unsigned long max = mask >> shiftOf(mask);
    return uint8_t(v * 255 / max);
}

// The window's pixels as RGB, rows top-down; empty when they cannot be read.
std::vector<uint8_t> windowPixels(Display* dpy, Window w, int width, int height) {
    std::vector<uint8_t> rgb;
    XImage* image = XGetImage(dpy, w, 0, 0, unsigned(width), unsigned(height), AllPlanes, ZPixmap);
    if (image == nullptr) return rgb;
    rgb.reserve(size_t(width) * height * 3);
    for (int y = 0; y < height; y++)
        for (int x = 0; x < width; x++) {
            const unsigned long p = XGetPixel(image, x, y);
            rgb.push_back(channel(p, image->red_mask));
            rgb.push_back(channel(p, image->green_mask));
            rgb.push_back(channel(p, image->blue_mask));
        }
    XDestroyImage(image);
    return rgb;
}

std::string hex64(uint64_t v) {
    char text[24];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(v));
    return text;
}

unsigned childCount(Display* dpy, Window w) {
    Window root = 0, parent = 0, *children = nullptr;
    unsigned n = 0;
    if (!XQueryTree(dpy, w, &root, &parent, &children, &n)) return 0;
    if (children != nullptr) XFree(children);
    return n;
}

} // namespace

bool showEditor(AEffect* e, int idleCalls, const std::string& pngPath, Facts& facts,
                std::vector<std::string>& problems) {
    double longest = 0.0;
    auto call = [&](VstInt32 opcode, void* ptr) {
        const auto start = std::chrono::steady_clock::now();
        const VstIntPtr answer = e->dispatcher(e, opcode, 0, 0, ptr, 0.0f);
        const double ms =
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        if (ms > longest) longest = ms;
        return answer;
    };
    if (!(e->flags & effFlagsHasEditor)) {
        facts.push_back({"editor", "none"});
        problems.push_back("the plug-in has no editor");
        return true;
    }
    ERect* rect = nullptr;
    if (call(effEditGetRect, &rect) == 0 || rect == nullptr) {
        problems.push_back("effEditGetRect gave no rectangle");
        return true;
    }
    const int width = rect->right - rect->left, height = rect->bottom - rect->top;
    facts.push_back({"editor.rect", std::to_string(width) + "x" + std::to_string(height)});
    if (width < 1 || height < 1) {
        problems.push_back("the editor's rectangle is empty");
        return true;
    }
    Display* dpy = XOpenDisplay(nullptr);
    if (dpy == nullptr) {
        facts.push_back({"editor.error", "no X display (DISPLAY)"});
        return false;
    }
    const Window parent =
        XCreateSimpleWindow(dpy, DefaultRootWindow(dpy), 0, 0, unsigned(width), unsigned(height), 0, 0, 0);
    XStoreName(dpy, parent, "vsthost");
    XMapWindow(dpy, parent);
    XSync(dpy, False);

    std::vector<uint8_t> first;
    for (int pass = 1; pass <= 2; pass++) {
        const std::string key = "editor." + std::to_string(pass);
        const VstIntPtr opened = call(effEditOpen, reinterpret_cast<void*>(std::uintptr_t(parent)));
        facts.push_back({key + ".open", std::to_string(opened)});
        if (opened != 1) {
            problems.push_back("effEditOpen answered " + std::to_string(opened));
            break;
        }
        for (int i = 0; i < idleCalls; i++) {
            std::this_thread::sleep_for(kIdlePeriod);
            call(effEditIdle, nullptr);
        }
        XSync(dpy, False);
        const std::vector<uint8_t> rgb = windowPixels(dpy, parent, width, height);
        std::set<uint32_t> colours;
        for (size_t i = 0; i + 2 < rgb.size(); i += 3)
            colours.insert(uint32_t(rgb[i]) << 16 | uint32_t(rgb[i + 1]) << 8 | rgb[i + 2]);
        facts.push_back({key + ".colours", std::to_string(colours.size())});
        facts.push_back({key + ".checksum", hex64(mqdpng::hashOf(rgb))});
        if (colours.size() < 2) problems.push_back("the editor's window shows one colour");
        if (pass == 1) {
            first = rgb;
            if (!pngPath.empty()) {
                if (mqdpng::writePng(pngPath, rgb, width, height))
                    facts.push_back({"editor.png", pngPath});
                else
                    problems.push_back("cannot write " + pngPath);
            }
        } else if (rgb != first) {
            problems.push_back("the second opening shows another picture");
        }
        call(effEditClose, nullptr);
        // The plug-in talks to the server on a connection of its own: its requests may come a
        // moment later.
        unsigned left = childCount(dpy, parent);
        const auto closed = std::chrono::steady_clock::now();
        while (left != 0 &&
               std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - closed).count() <
                   kHangGuardMs) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            left = childCount(dpy, parent);
        }
        facts.push_back({key + ".windows-after-close", std::to_string(left)});
        if (left != 0) problems.push_back("the editor left windows behind after effEditClose");
    }
    facts.push_back({"editor.longest-call-ms", std::to_string(int(longest + 0.5))});
    if (longest > kHangGuardMs)
        problems.push_back("hang guard: an editor call held the host's thread for " +
                           std::to_string(int(longest)) + " ms (the bound, " +
                           std::to_string(int(kHangGuardMs / 1000)) + " s, only catches a hang)");
    XDestroyWindow(dpy, parent);
    XCloseDisplay(dpy);
    return true;
}

} // namespace vsthost
