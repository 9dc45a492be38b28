// Inside of the window service: one Display per thread, holding what both window systems share
// (the windows, our stacking order, capture, key focus, hover, activation, double clicks, the
// ignored warp move) and the operations each window system implements. The window systems feed
// their input in through the common entry points at the end, which turn it into the messages of
// Window.h.
#pragma once

#include "Platform/Window.h"

#include <cstdint>
#include <string>
#include <vector>

namespace mqd::platform::detail {

struct WindowRecord {
    TargetHandle handle = 0;
    WindowKind kind = WindowKind::TopLevel;
    TargetHandle owner = 0;
    std::uint64_t foreignParent = 0;
    std::uint64_t native = 0;
    WindowRect rect; // on the screen
    bool visible = false;
    bool inTaskbar = false;
    std::string title;
    void* systemData = nullptr;    // the window system's own record
    std::vector<WindowRect> dirty; // the parts to paint at the next pump, apart from each other
    bool lost = false;             // the native window was destroyed from outside
};

class Display {
public:
    explicit Display(DisplayKind kind) : m_kind(kind) {}
    virtual ~Display() = default;
    Display(const Display&) = delete;
    Display& operator=(const Display&) = delete;

    DisplayKind kind() const { return m_kind; }

    // --- What a window system implements --------------------------------------------------
    virtual int createNative(WindowRecord& w) = 0;
    // Also called when the connection is no longer usable, to free the window system's record,
    // and for a lost window, whose record is gone already.
    virtual void destroyNative(WindowRecord& w) = 0;
    // Frees the window system's record of a window whose native window is gone, sending nothing.
    virtual void forgetNative(WindowRecord& w) = 0;
    virtual int showNative(WindowRecord& w, bool show, bool activate) = 0;
    virtual int moveNative(WindowRecord& w) = 0; // w.rect holds the new rectangle
    virtual int titleNative(WindowRecord& w) = 0;
    virtual int raiseNative(WindowRecord& w) = 0;
    // The window's rectangle as the window system has it now (children follow their parent).
    virtual int queryRect(WindowRecord& w, WindowRect& rect) = 0;
    virtual int desktop(WindowRect& rect) = 0;
    virtual int workArea(const WindowRect& near, WindowRect& rect) = 0;
    // Every tile is checked (pixels, stride at least the width, width and height above 0).
    virtual int blit(WindowRecord& w, const BlitTile* tiles, std::size_t count) = 0;
    virtual int readPixels(WindowRecord& w, const WindowRect& rect, std::uint32_t* pixels) = 0;
    // Pointer grab for a capture (null: none).
    virtual int grabPointer(WindowRecord* w) = 0;
    virtual int warp(std::int32_t x, std::int32_t y) = 0;
    virtual int queryPointer(std::int32_t& x, std::int32_t& y) = 0;
    virtual int applyPointerShown(bool shown) = 0;
    // Takes the input focus for the window, or (null) gives it back where it was before.
    virtual int focusNative(WindowRecord* w) = 0;
    virtual int setClipboard(const std::string& text) = 0;
    virtual bool readClipboard(std::string& text, std::uint32_t timeoutMs) = 0;
    virtual std::uint64_t nowMs() = 0;
    // Reads the window system's pending events and turns them into messages; returns how many.
    virtual std::size_t readEvents() = 0;
    virtual bool usable() const { return true; }
    virtual DisplayCounters counters() const { return {}; }

    // --- Shared state ------------------------------------------------------------------------
    WindowRecord* find(TargetHandle handle);
    WindowRecord* findNative(std::uint64_t native);
    // The topmost visible window of ours containing the screen point (stacking order), or null.
    WindowRecord* windowAt(std::int32_t x, std::int32_t y);
    void addWindow(WindowRecord* w);
    // Forgets the window: order, capture, key focus, hover, activation.
    void removeWindow(WindowRecord* w);
    void raiseInOrder(TargetHandle handle);
    // Grows what the next paintDirty paints to take in the part.
    void addDirty(WindowRecord& w, const WindowRect& rect);
    // Sends one kMsgPaint to each window with a dirty part, in order of creation; returns how many.
    std::size_t paintDirty();
    std::size_t pendingPaints() const;
    // The window system destroyed the window's native window: its record goes, the window is
    // marked lost and a capture it held ends.
    std::size_t lose(WindowRecord& w);
    bool isBelow(TargetHandle window, TargetHandle other) const;

    // --- Common input entry points of the window systems ---------------------------------------
    // The pointer moved to the screen point; `under` is the window it is over (null: none of ours).
    std::size_t pointerMoved(WindowRecord* under, std::int32_t x, std::int32_t y, std::uint32_t modifiers,
                             std::uint64_t timeMs);
    // Button 1 left, 2 middle, 3 right, 4 and 5 the wheel, 6 and 7 the horizontal wheel, 8 back,
    // 9 forward; pressed (down) or released at the screen point over `under`.
    std::size_t button(WindowRecord* under, int number, bool down, std::int32_t x, std::int32_t y,
                       std::uint32_t modifiers, std::uint64_t timeMs);
    // The pointer left the window (to a window that is not ours or not a child of it).
    std::size_t pointerLeft(WindowRecord* w);
    // The window system ended the pointer capture behind our back: the capture and the buttons
    // held are forgotten and the capturing window gets kMsgCaptureChanged.
    std::size_t captureLost();
    // A key of the focus window; delivered only while a window of ours holds the key focus.
    std::size_t key(bool down, Key key, const char* text, std::uint32_t modifiers);
    // Activation moved to `w` (null: away from all our windows).
    std::size_t activated(WindowRecord* w);
    std::size_t paint(WindowRecord* w, const WindowRect& rect);
    std::size_t closeRequested(WindowRecord* w);

    std::vector<WindowRecord*> windows; // in order of creation
    std::vector<TargetHandle> order;    // our stacking order, bottom first
    int references = 0;
    TargetHandle capture = 0;
    bool captureImplicit = false;
    TargetHandle keyFocus = 0;
    // A top-level or popup window of ours that the window system gave the keyboard (its window
    // manager, as the user clicked it) while none of ours took it: keys go to it then.
    TargetHandle givenFocus = 0;
    TargetHandle active = 0;
    TargetHandle hover = 0;
    std::uint32_t buttons = 0;   // kState* button bits held
    std::uint32_t modifiers = 0; // kStateShift, kStateCtrl, kStateAlt
    std::int32_t pointerX = 0;
    std::int32_t pointerY = 0;
    bool pointerShown = true;
    bool ignoreMove = false;
    std::int32_t ignoreX = 0;
    std::int32_t ignoreY = 0;

private:
    std::size_t sendPointer(WindowRecord* w, std::uint32_t message, std::int32_t x, std::int32_t y,
                            std::uint64_t timeMs, std::int32_t wheel, std::int32_t xbutton);
    WindowRecord* pointerTarget(WindowRecord* under);

    DisplayKind m_kind;
    // Last press, for double clicks.
    TargetHandle m_pressWindow = 0;
    int m_pressButton = 0;
    std::uint64_t m_pressTime = 0;
    std::int32_t m_pressX = 0;
    std::int32_t m_pressY = 0;
    bool m_pressWasDouble = false;
};

// The calling thread's display, or null.
Display* threadDisplay();

// Window systems.
Display* openX11Display(int& error);
Display* openHeadlessDisplay();

} // namespace mqd::platform::detail
