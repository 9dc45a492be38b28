// Windows: message-loop targets with geometry and a window system behind them.
//
// A window is a target of the message loop (MessageLoop.h) made from a registered class; besides
// its procedure it has a screen rectangle, a kind and a native window in one of two window
// systems:
//   - X11: the plug-in's editor inside the host's window (a child of a foreign window id), popups
//     owned by another window of ours, and unowned top-level windows. libX11 is opened at run
//     time, so a process without it or without a display still loads; opening then fails.
//   - headless: a virtual screen in memory, for tests and for hosts without a display. Input is
//     injected (HeadlessScreen.h), blits land in a framebuffer per window.
// Each thread that makes windows has its own connection to its window system ("display"); its
// events are read when that thread pumps its message loop, never by a thread of ours, and arrive
// at the window procedures as the messages below (sent, so pointers in lparam are valid for the
// call only).
//
// Error codes are errno values as in MessageLoop.h, plus ENODEV: no window system can be opened
// on this thread (no display, no libX11) or the connection was lost; ENXIO: the window's native
// window is gone (isWindowLost).
#pragma once

#include "Platform/MessageLoop.h"

#include <cstdint>
#include <string>

namespace mqd::platform {

struct WindowRect {
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::int32_t width = 0;
    std::int32_t height = 0;

    bool contains(std::int32_t px, std::int32_t py) const {
        return px >= x && py >= y && px < x + width && py < y + height;
    }
    bool operator==(const WindowRect&) const = default;
};

// --- Messages sent to window procedures -------------------------------------------------------

// Activation of a top-level or popup window: wparam 1 activated, 0 deactivated.
constexpr std::uint32_t kMsgActivate = 0x0006;
// The window lost the input focus; wparam is the window of ours that takes it (0: none of ours).
constexpr std::uint32_t kMsgKillFocus = 0x0008;
// Part of the window needs painting; lparam points to the WindowRect (window coordinates).
constexpr std::uint32_t kMsgPaint = 0x000F;
// The user asked to close the window (window manager close button, or injected).
constexpr std::uint32_t kMsgClose = 0x0010;
// The application lost (wparam 0) or gained (1) the activation: sent to the window that had it.
constexpr std::uint32_t kMsgActivateApp = 0x001C;
// Pointer messages; lparam points to a PointerEvent.
constexpr std::uint32_t kMsgMouseMove = 0x0200;
constexpr std::uint32_t kMsgLButtonDown = 0x0201;
constexpr std::uint32_t kMsgLButtonUp = 0x0202;
constexpr std::uint32_t kMsgLButtonDblClk = 0x0203;
constexpr std::uint32_t kMsgRButtonDown = 0x0204;
constexpr std::uint32_t kMsgRButtonUp = 0x0205;
constexpr std::uint32_t kMsgRButtonDblClk = 0x0206;
constexpr std::uint32_t kMsgMButtonDown = 0x0207;
constexpr std::uint32_t kMsgMButtonUp = 0x0208;
constexpr std::uint32_t kMsgMButtonDblClk = 0x0209;
constexpr std::uint32_t kMsgMouseWheel = 0x020A;
constexpr std::uint32_t kMsgXButtonDown = 0x020B;
constexpr std::uint32_t kMsgXButtonUp = 0x020C;
constexpr std::uint32_t kMsgXButtonDblClk = 0x020D;
// The pointer left the window.
constexpr std::uint32_t kMsgMouseLeave = 0x02A3;
// The window system ended the window's pointer capture (a grab broken from outside, for example
// when the window was hidden during a drag). Not sent when releaseCapture ends it.
constexpr std::uint32_t kMsgCaptureChanged = 0x0215;
// A key went down or up in the window that holds the key focus; lparam points to a KeyEvent.
constexpr std::uint32_t kMsgKeyDown = 0x1401;
constexpr std::uint32_t kMsgKeyUp = 0x1402;

// State bits of pointer and key events.
constexpr std::uint32_t kStateLButton = 0x01;
constexpr std::uint32_t kStateRButton = 0x02;
constexpr std::uint32_t kStateShift = 0x04;
constexpr std::uint32_t kStateCtrl = 0x08;
constexpr std::uint32_t kStateMButton = 0x10;
constexpr std::uint32_t kStateXButton1 = 0x20; // the back button
constexpr std::uint32_t kStateXButton2 = 0x40; // the forward button
constexpr std::uint32_t kStateAlt = 0x80;
constexpr std::uint32_t kStateButtons =
    kStateLButton | kStateRButton | kStateMButton | kStateXButton1 | kStateXButton2;

// Extra buttons of kMsgXButton*: xbutton 1 is the back button, 2 the forward button.
constexpr std::int32_t kXButtonBack = 1;
constexpr std::int32_t kXButtonForward = 2;
// One step of the wheel.
constexpr std::int32_t kWheelStep = 120;

struct PointerEvent {
    std::int32_t clientX = 0; // relative to the window
    std::int32_t clientY = 0;
    std::int32_t screenX = 0;
    std::int32_t screenY = 0;
    std::uint32_t state = 0;  // kState* bits held at the time of the event (after a press, before a release)
    std::int32_t wheel = 0;   // kMsgMouseWheel: +kWheelStep away from the user, -kWheelStep towards
    std::int32_t xbutton = 0; // kMsgXButton*: kXButtonBack or kXButtonForward
    std::uint64_t timeMs = 0;
};

// Keys that produce no text.
enum class Key : std::uint32_t {
    None = 0,
    Insert,
    Delete,
    Home,
    End,
    PageUp,
    PageDown,
    Left,
    Right,
    Up,
    Down,
    Alt,
    Ctrl,
    Shift,
    Other, // a key of neither kind (function keys and the like)
};

struct KeyEvent {
    Key key = Key::None;     // the key when it produces no text
    char text[16] = {};      // UTF-8 text the key produces (control characters with Ctrl), 0-terminated
    std::uint32_t state = 0; // kStateShift, kStateCtrl, kStateAlt
};

// --- Windows ------------------------------------------------------------------------------------

enum class WindowKind {
    Child,    // inside a foreign window (the host's), always at 0,0 of it
    Popup,    // owned by a window of ours: kept above it, not in the taskbar unless asked
    TopLevel, // unowned
};

struct WindowParams {
    WindowKind kind = WindowKind::TopLevel;
    std::uint64_t foreignParent = 0; // Child: the native id of the host's window
    TargetHandle owner = 0;          // Popup: the owning window
    WindowRect rect;                 // screen position and size; a child's x, y are ignored
    bool inTaskbar = false;          // Popup: listed in the taskbar after all
    const char* title = nullptr;     // UTF-8
};

enum class DisplayKind {
    Automatic, // X11 (what MQD_DISPLAY=headless or setDefaultDisplayKind chooses otherwise)
    X11,
    Headless,
};

// The kind a thread's display takes when a window is made without openDisplay (process-wide).
void setDefaultDisplayKind(DisplayKind kind);
DisplayKind defaultDisplayKind();

// Opens the calling thread's display, or takes one more reference to it when it is open already
// (of whatever kind). Every window also holds a reference; the display closes with the last.
int openDisplay(DisplayKind kind);
void closeDisplay();
// Puts back the process's X error and I/O error handlers wherever ours are still the ones
// installed, before the plug-in's code goes (unload). A handler that some other code installed
// after ours stays. A later display installs ours again.
void restoreWindowSystemHooks();
// The kind of the calling thread's open display, or Automatic when none is open.
DisplayKind currentDisplayKind();
// False once the connection broke (the window system reported a fatal error); windows of this
// thread then do nothing and every call returns ENODEV.
bool displayUsable();

// Makes a window of a class: a target owned by the calling thread, hidden until shown.
int createWindow(const char* className, void* userData, const WindowParams& params, TargetHandle& window);
// Destroys a window and the windows it owns (their kMsgDestroy first). The key focus, a pointer
// capture or grab aimed at it end with it.
int destroyWindow(TargetHandle window);
bool isWindow(TargetHandle window);
// A child whose native window the window system destroyed from outside (the host destroyed the
// foreign parent): it stays a window of ours until destroyWindow, but shows nothing any more and
// every call that would reach the window system returns ENXIO. A capture it held ends
// (kMsgCaptureChanged).
bool isWindowLost(TargetHandle window);

int showWindow(TargetHandle window, bool show, bool activate);
bool isWindowVisible(TargetHandle window);
// Moves and sizes in screen pixels; a child keeps 0,0 in its parent and only takes the size.
int setWindowRect(TargetHandle window, const WindowRect& rect);
// The window's rectangle on the screen.
int getWindowRect(TargetHandle window, WindowRect& rect);
int setWindowTitle(TargetHandle window, const char* title);
// The native window id (an X11 window, or the headless screen's id); 0 when none.
std::uint64_t nativeWindow(TargetHandle window);

// The whole screen, and the work area (without panels) of the monitor that holds most of `near`.
int desktopRect(WindowRect& rect);
int workArea(const WindowRect& near, WindowRect& rect);

// Our own stacking order of the windows of this thread's display: true when `window` lies below
// `other` (or `other` is not ours).
bool isWindowBelow(TargetHandle window, TargetHandle other);
// Brings a window (and the popups it owns) to the top of our order and of the screen.
int raiseWindow(TargetHandle window);

// Painting: asks for kMsgPaint of that part (the whole window when rect is null). The parts asked
// for, and the parts the window system reports uncovered, are painted at the next pump: parts that
// overlap or touch are joined into the rectangle around them, and each part apart from the others
// gets a kMsgPaint of its own (at most 8 a window: beyond that a part joins the one it grows least).
int invalidateWindow(TargetHandle window, const WindowRect* rect);

// Pixels for a window: 32-bit 0x00RRGGBB, rows `stride` pixels apart, shown at x, y.
struct BlitTile {
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::int32_t width = 0;
    std::int32_t height = 0;
    const std::uint32_t* pixels = nullptr;
    std::int32_t stride = 0;
};

// Copies the tiles into the window, converted to the window's pixel format, and waits once for the
// window system to take them all. EIO when it reported an error for any of them (nothing is
// retried); EINVAL for a tile without pixels or with a stride below its width (nothing is sent).
int blitTilesToWindow(TargetHandle window, const BlitTile* tiles, std::size_t count);
int blitToWindow(TargetHandle window, std::int32_t x, std::int32_t y, std::int32_t width, std::int32_t height,
                 const std::uint32_t* pixels, std::int32_t stride);
// Reads the window's pixels back (what is on the screen there), rows of `width` pixels.
int readWindowPixels(TargetHandle window, const WindowRect& rect, std::uint32_t* pixels);

// Pointer. Capture: pointer messages go to the window wherever the pointer is, until released;
// pressing a button in a window captures it implicitly until every button is up again.
int setCapture(TargetHandle window);
int releaseCapture();
TargetHandle captureWindow();
// Moves the pointer; with ignoreMove the move message it causes is not delivered.
int warpPointer(std::int32_t screenX, std::int32_t screenY, bool ignoreMove);
int pointerPosition(std::int32_t& screenX, std::int32_t& screenY);
// Hides or shows the pointer over our windows; repeated calls with the same value do nothing.
int showPointer(bool show);
bool isPointerShown();
// Modifier and button state now (kState* bits).
std::uint32_t inputState();

// Keyboard: the window takes the input focus of the window system and receives the keys as
// kMsgKeyDown and kMsgKeyUp while it holds it; releasing (or destroying the window, or another
// window taking it) gives the focus back where it was. Keys go nowhere else while a window holds it.
int takeKeyFocus(TargetHandle window);
int releaseKeyFocus(TargetHandle window); // nothing when the window does not hold it
TargetHandle keyFocusWindow();

// Clipboard text (UTF-8). Setting makes this display the owner; its requests are answered when
// the owning thread pumps. Reading waits at most timeoutMs for the owner's answer; false when
// there is no text or no answer in time.
int setClipboardText(const std::string& text);
bool readClipboardText(std::string& text, std::uint32_t timeoutMs);

// Milliseconds of the display's clock (the headless screen's manual clock), for event times.
std::uint64_t displayTimeMs();

// What the calling thread's display has done so far, for tests and diagnostics: the times it
// waited for the window system to catch up (a round trip each), and the errors the window system
// reported for our requests (zeros on the headless screen); the tiles and pixels handed to
// blitTilesToWindow and taken (on every screen).
struct DisplayCounters {
    std::uint64_t syncs = 0;
    std::uint64_t errors = 0;
    std::uint64_t blitTiles = 0;
    std::uint64_t blitPixels = 0;
};
DisplayCounters displayCounters();

// Double clicks: a press of the same button in the same window within this time (ms) and this
// distance (pixels on each axis) of the previous press.
constexpr std::uint32_t kDoubleClickMs = 500;
constexpr std::int32_t kDoubleClickDistance = 4;

} // namespace mqd::platform
