/*
 * Gives each thread its own connection to a window system and carries out window calls against it.
 * The public functions look a handle up in the calling thread's display, update the shared record
 * or display state, and pass the change to the backend's native call. In the other direction, the
 * Display methods in the second half take pointer, key, focus and paint events and send them as
 * messages to the window's procedure. The display is counted by reference: every openDisplay() and
 * every window holds one, and the last release deletes it. Windows refer to one another, and the
 * display to them, by handle, so removing a window means clearing its handle from the display's
 * fields.
 */
#include "Platform/Window.h"

#include "Platform/WindowSystem.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

namespace mqd::platform {

using detail::Display;
using detail::WindowRecord;

namespace {

std::atomic<DisplayKind> g_defaultKind{DisplayKind::Automatic};
// Each thread sees only its own display, so the window and display state here is used without a
// lock.
thread_local Display* t_display = nullptr;
// What this thread's blits handed over (displayCounters).
thread_local std::uint64_t t_blitTiles = 0, t_blitPixels = 0;

std::size_t pumpDisplay() {
    Display* d = t_display;
    return d == nullptr ? 0 : d->readEvents();
}

// The display of the calling thread, opened with the default kind when there is none yet; one
// reference more for the caller.
int acquireDisplay(DisplayKind kind) {
    static std::once_flag once;
    // The pump source serves the whole process while displays belong to threads, so the first
    // thread to open one installs it for all; pumpDisplay() then picks the display of whichever
    // thread is pumping.
    std::call_once(once, [] { setPumpSource(&pumpDisplay); });
    if (t_display != nullptr) {
        // An open display is shared whatever kind was asked for. One that has become unusable is
        // refused, not replaced: it stays this thread's display until its last reference is
        // released.
        if (!t_display->usable()) return ENODEV;
        ++t_display->references;
        return 0;
    }
    if (kind == DisplayKind::Automatic) kind = defaultDisplayKind();
    Display* d = nullptr;
    int error = ENODEV;
    if (kind == DisplayKind::Headless) {
        d = detail::openHeadlessDisplay();
    } else {
        d = detail::openX11Display(error);
    }
    if (d == nullptr) return error;
    d->references = 1;
    t_display = d;
    return 0;
}

void releaseDisplay() {
    Display* d = t_display;
    if (d == nullptr) return;
    if (--d->references > 0) return;
    // Cleared before the delete, so that nothing called from the destructor finds the dying
    // display through the thread's pointer.
    t_display = nullptr;
    delete d;
}

// The window record of a window of the calling thread.
WindowRecord* windowOf(TargetHandle window, int& error) {
    Display* d = t_display;
    WindowRecord* w = d == nullptr ? nullptr : d->find(window);
    if (w == nullptr) {
        // A live target of another thread gives EPERM. A plain target of this thread, which has no
        // window record, gives EBADF just like an unknown handle.
        error = isTarget(window) && targetThread(window) != currentThreadId() ? EPERM : EBADF;
        return nullptr;
    }
    // The whole connection is checked before the single window, so ENODEV takes precedence over
    // ENXIO when both apply.
    if (!d->usable()) {
        error = ENODEV;
        return nullptr;
    }
    if (w->lost) {
        error = ENXIO;
        return nullptr;
    }
    error = 0;
    return w;
}

// Declares `error_` and the record in the enclosing function and returns from it on failure. It
// can therefore stand once in a scope, and only in functions that return an error code.
#define MQD_WINDOW_OR_RETURN(w, handle)                                                                      \
    int error_ = 0;                                                                                          \
    WindowRecord* w = windowOf(handle, error_);                                                              \
    if (w == nullptr) return error_;

Display* usableDisplay() {
    Display* d = t_display;
    return d != nullptr && d->usable() ? d : nullptr;
}

} // namespace

void setDefaultDisplayKind(DisplayKind kind) {
    g_defaultKind.store(kind);
}

DisplayKind defaultDisplayKind() {
    // A kind set through setDefaultDisplayKind() wins over the environment. The result is never
    // Automatic, which acquireDisplay() relies on when it picks a backend.
    const DisplayKind k = g_defaultKind.load();
    if (k != DisplayKind::Automatic) return k;
    const char* env = std::getenv("MQD_DISPLAY");
    if (env != nullptr && std::strcmp(env, "headless") == 0) return DisplayKind::Headless;
    return DisplayKind::X11;
}

int openDisplay(DisplayKind kind) {
    return acquireDisplay(kind);
}

void closeDisplay() {
    releaseDisplay();
}

DisplayKind currentDisplayKind() {
    return t_display == nullptr ? DisplayKind::Automatic : t_display->kind();
}

bool displayUsable() {
    return t_display != nullptr && t_display->usable();
}

int createWindow(const char* className, void* userData, const WindowParams& params, TargetHandle& window) {
    window = 0;
    // The owner must be a window of this thread. Checking it before anything is acquired leaves
    // nothing to undo here.
    if (params.kind == WindowKind::Popup) {
        Display* d = t_display;
        if (d == nullptr || d->find(params.owner) == nullptr) return EBADF;
    }
    // This reference belongs to the window and is given back by destroyWindow(), so a
    // closeDisplay() that matches an earlier openDisplay() leaves the connection open while
    // windows exist.
    if (int rc = acquireDisplay(DisplayKind::Automatic)) return rc;
    Display* d = t_display;
    TargetHandle handle = 0;
    if (int rc = createTarget(className, userData, handle)) {
        releaseDisplay();
        return rc;
    }
    auto* w = new WindowRecord();
    w->handle = handle;
    w->kind = params.kind;
    // Owner and foreign parent are kept only for the kind they apply to; for other kinds a value
    // the caller filled in is dropped.
    w->owner = params.kind == WindowKind::Popup ? params.owner : 0;
    w->foreignParent = params.kind == WindowKind::Child ? params.foreignParent : 0;
    w->rect = params.rect;
    // X11 refuses a window with zero width or height, so the smallest size is 1 x 1;
    // setWindowRect() keeps to the same limit.
    if (w->rect.width < 1) w->rect.width = 1;
    if (w->rect.height < 1) w->rect.height = 1;
    w->inTaskbar = params.kind == WindowKind::TopLevel || params.inTaskbar;
    if (params.title != nullptr) w->title = params.title;
    // On failure the steps are undone in turn: target, record, display reference. The procedure
    // does get kMsgDestroy here, although the window never entered the display's list.
    if (int rc = d->createNative(*w)) {
        destroyTarget(handle);
        delete w;
        releaseDisplay();
        return rc;
    }
    setTargetBackend(handle, w);
    d->addWindow(w);
    window = handle;
    return 0;
}

// Looks the record up itself instead of through windowOf(), because lost windows and windows on an
// unusable display must still be destroyed and their memory released.
int destroyWindow(TargetHandle window) {
    Display* d = t_display;
    WindowRecord* w = d == nullptr ? nullptr : d->find(window);
    if (w == nullptr) return isTarget(window) && targetThread(window) != currentThreadId() ? EPERM : EBADF;
    // The popups it owns go first.
    for (bool again = true; again;) {
        again = false;
        for (WindowRecord* other : d->windows) {
            if (other->owner == window) {
                destroyWindow(other->handle);
                again = true;
                break;
            }
        }
    }
    if (d->keyFocus == window) {
        d->keyFocus = 0;
        if (d->usable()) d->focusNative(nullptr);
    }
    // Only the native grab is ended here; removeWindow() clears the capture field itself.
    if (d->capture == window && d->usable()) d->grabPointer(nullptr);
    // The record leaves the lists before the target is destroyed, so window calls the procedure
    // makes on this handle during kMsgDestroy get EBADF. The record is freed only after the
    // procedure has returned.
    d->removeWindow(w);
    destroyTarget(window);
    d->destroyNative(*w); // without a usable connection it only frees its own record
    delete w;
    // Comes last because it may delete the display that the lines above still use.
    releaseDisplay();
    return 0;
}

bool isWindow(TargetHandle window) {
    Display* d = t_display;
    return d != nullptr && d->find(window) != nullptr;
}

bool isWindowLost(TargetHandle window) {
    Display* d = t_display;
    WindowRecord* w = d == nullptr ? nullptr : d->find(window);
    return w != nullptr && w->lost;
}

int showWindow(TargetHandle window, bool show, bool activate) {
    MQD_WINDOW_OR_RETURN(w, window);
    Display* d = t_display;
    w->visible = show;
    if (show) d->raiseInOrder(window);
    if (int rc = d->showNative(*w, show, activate)) return rc;
    // Reports the activation at once. If the window system later reports the same window,
    // activated() finds it active already and sends nothing twice.
    if (show && activate) d->activated(w);
    if (!show && d->hover == window) d->hover = 0;
    return 0;
}

bool isWindowVisible(TargetHandle window) {
    int error = 0;
    WindowRecord* w = windowOf(window, error);
    return w != nullptr && w->visible;
}

int setWindowRect(TargetHandle window, const WindowRect& rect) {
    MQD_WINDOW_OR_RETURN(w, window);
    WindowRect r = rect;
    if (r.width < 1) r.width = 1;
    if (r.height < 1) r.height = 1;
    // A child keeps its position and takes only the new size.
    if (w->kind == WindowKind::Child) {
        r.x = w->rect.x;
        r.y = w->rect.y;
    }
    // moveNative() is handed nothing but the record, so the new rectangle has to be in it first.
    w->rect = r;
    return t_display->moveNative(*w);
}

int getWindowRect(TargetHandle window, WindowRect& rect) {
    MQD_WINDOW_OR_RETURN(w, window);
    if (int rc = t_display->queryRect(*w, rect)) return rc;
    return 0;
}

int setWindowTitle(TargetHandle window, const char* title) {
    MQD_WINDOW_OR_RETURN(w, window);
    w->title = title != nullptr ? title : "";
    return t_display->titleNative(*w);
}

std::uint64_t nativeWindow(TargetHandle window) {
    int error = 0;
    WindowRecord* w = windowOf(window, error);
    return w == nullptr ? 0 : w->native;
}

int desktopRect(WindowRect& rect) {
    Display* d = usableDisplay();
    if (d == nullptr) return ENODEV;
    return d->desktop(rect);
}

int workArea(const WindowRect& near, WindowRect& rect) {
    Display* d = usableDisplay();
    if (d == nullptr) return ENODEV;
    return d->workArea(near, rect);
}

bool isWindowBelow(TargetHandle window, TargetHandle other) {
    Display* d = t_display;
    return d != nullptr && d->isBelow(window, other);
}

int raiseWindow(TargetHandle window) {
    MQD_WINDOW_OR_RETURN(w, window);
    t_display->raiseInOrder(window);
    return t_display->raiseNative(*w);
}

int invalidateWindow(TargetHandle window, const WindowRect* rect) {
    MQD_WINDOW_OR_RETURN(w, window);
    // Dirty parts are relative to the window, so the whole window starts at 0, 0 and not at its
    // screen position. Nothing is painted here; paintDirty() does that.
    const WindowRect all{0, 0, w->rect.width, w->rect.height};
    t_display->addDirty(*w, rect != nullptr ? *rect : all);
    return 0;
}

int blitTilesToWindow(TargetHandle window, const BlitTile* tiles, std::size_t count) {
    MQD_WINDOW_OR_RETURN(w, window);
    std::vector<BlitTile> kept;
    kept.reserve(count);
    for (std::size_t i = 0; i < count; i++) {
        const BlitTile& t = tiles[i];
        // Empty tiles are skipped before their pixels are checked, so they may carry a null
        // pointer. A bad tile among the others refuses the whole batch before anything is counted
        // or drawn.
        if (t.width <= 0 || t.height <= 0) continue;
        if (t.pixels == nullptr || t.stride < t.width) return EINVAL;
        kept.push_back(t);
    }
    if (kept.empty()) return 0;
    // Counts what is handed over, whether or not the backend's blit then succeeds.
    t_blitTiles += kept.size();
    for (const BlitTile& t : kept)
        t_blitPixels += std::uint64_t(t.width) * std::uint64_t(t.height);
    return t_display->blit(*w, kept.data(), kept.size());
}

int blitToWindow(TargetHandle window, std::int32_t x, std::int32_t y, std::int32_t width, std::int32_t height,
                 const std::uint32_t* pixels, std::int32_t stride) {
    const BlitTile tile{x, y, width, height, pixels, stride};
    return blitTilesToWindow(window, &tile, 1);
}

int readWindowPixels(TargetHandle window, const WindowRect& rect, std::uint32_t* pixels) {
    MQD_WINDOW_OR_RETURN(w, window);
    // An empty rectangle succeeds before the checks, even with null pixels.
    if (rect.width <= 0 || rect.height <= 0) return 0;
    if (pixels == nullptr || rect.x < 0 || rect.y < 0 || rect.x + rect.width > w->rect.width ||
        rect.y + rect.height > w->rect.height)
        return EINVAL;
    return t_display->readPixels(*w, rect, pixels);
}

int setCapture(TargetHandle window) {
    MQD_WINDOW_OR_RETURN(w, window);
    Display* d = t_display;
    d->capture = window;
    // Marks the capture as asked for, so the release of the last button does not end it as it ends
    // the one a press makes.
    d->captureImplicit = false;
    return d->grabPointer(w);
}

int releaseCapture() {
    Display* d = usableDisplay();
    if (d == nullptr) return ENODEV;
    if (d->capture == 0) return 0;
    d->capture = 0;
    d->captureImplicit = false;
    return d->grabPointer(nullptr);
}

TargetHandle captureWindow() {
    Display* d = t_display;
    return d == nullptr ? 0 : d->capture;
}

int warpPointer(std::int32_t screenX, std::int32_t screenY, bool ignoreMove) {
    Display* d = usableDisplay();
    if (d == nullptr) return ENODEV;
    // Noted before the warp, so that pointerMoved() can recognise the move it causes by its
    // position.
    d->ignoreMove = ignoreMove;
    d->ignoreX = screenX;
    d->ignoreY = screenY;
    return d->warp(screenX, screenY);
}

int pointerPosition(std::int32_t& screenX, std::int32_t& screenY) {
    Display* d = usableDisplay();
    if (d == nullptr) return ENODEV;
    return d->queryPointer(screenX, screenY);
}

int showPointer(bool show) {
    Display* d = usableDisplay();
    if (d == nullptr) return ENODEV;
    // Hiding does not nest: one call with true shows the pointer again after any number of calls
    // with false.
    if (d->pointerShown == show) return 0;
    d->pointerShown = show;
    return d->applyPointerShown(show);
}

bool isPointerShown() {
    Display* d = t_display;
    return d == nullptr || d->pointerShown;
}

std::uint32_t inputState() {
    Display* d = t_display;
    return d == nullptr ? 0 : d->buttons | d->modifiers;
}

int takeKeyFocus(TargetHandle window) {
    MQD_WINDOW_OR_RETURN(w, window);
    Display* d = t_display;
    d->keyFocus = window;
    return d->focusNative(w);
}

int releaseKeyFocus(TargetHandle window) {
    Display* d = t_display;
    // A window that does not hold the focus cannot take it from the one that does; the call just
    // succeeds. Handle 0 is refused separately because keyFocus is 0 when nobody holds it.
    if (d == nullptr || window == 0 || d->keyFocus != window) return 0;
    d->keyFocus = 0;
    return d->usable() ? d->focusNative(nullptr) : 0;
}

TargetHandle keyFocusWindow() {
    Display* d = t_display;
    return d == nullptr ? 0 : d->keyFocus;
}

int setClipboardText(const std::string& text) {
    Display* d = usableDisplay();
    if (d == nullptr) return ENODEV;
    return d->setClipboard(text);
}

bool readClipboardText(std::string& text, std::uint32_t timeoutMs) {
    text.clear();
    Display* d = usableDisplay();
    return d != nullptr && d->readClipboard(text, timeoutMs);
}

std::uint64_t displayTimeMs() {
    Display* d = t_display;
    return d == nullptr ? 0 : d->nowMs();
}

DisplayCounters displayCounters() {
    Display* d = t_display;
    DisplayCounters c = d == nullptr ? DisplayCounters{} : d->counters();
    // The blit counts belong to the thread, not the display, so they go on across closing and
    // reopening it.
    c.blitTiles = t_blitTiles;
    c.blitPixels = t_blitPixels;
    return c;
}

// --- Shared state of a display ----------------------------------------------------------------

namespace detail {

Display* threadDisplay() {
    return t_display;
}

WindowRecord* Display::find(TargetHandle handle) {
    if (handle == 0) return nullptr;
    for (WindowRecord* w : windows)
        if (w->handle == handle) return w;
    return nullptr;
}

WindowRecord* Display::findNative(std::uint64_t native) {
    // Lost windows have native 0, so a search for 0 would otherwise find one of them.
    if (native == 0) return nullptr;
    for (WindowRecord* w : windows)
        if (w->native == native) return w;
    return nullptr;
}

WindowRecord* Display::windowAt(std::int32_t x, std::int32_t y) {
    // `order` runs from bottom to top; walking it backwards finds the topmost visible window at
    // the point.
    for (auto it = order.rbegin(); it != order.rend(); ++it) {
        WindowRecord* w = find(*it);
        if (w == nullptr || !w->visible) continue;
        WindowRect r;
        if (queryRect(*w, r) == 0 && r.contains(x, y)) return w;
    }
    return nullptr;
}

void Display::addWindow(WindowRecord* w) {
    windows.push_back(w);
    order.push_back(w->handle);
}

void Display::removeWindow(WindowRecord* w) {
    windows.erase(std::remove(windows.begin(), windows.end(), w), windows.end());
    order.erase(std::remove(order.begin(), order.end(), w->handle), order.end());
    // A capture left on a removed handle would make pointerTarget() return null for every event,
    // and the other windows would get no pointer input.
    if (capture == w->handle) {
        capture = 0;
        captureImplicit = false;
    }
    if (keyFocus == w->handle) keyFocus = 0;
    if (givenFocus == w->handle) givenFocus = 0;
    if (hover == w->handle) hover = 0;
    if (active == w->handle) active = 0;
    if (m_pressWindow == w->handle) m_pressWindow = 0;
}

void Display::raiseInOrder(TargetHandle handle) {
    auto it = std::find(order.begin(), order.end(), handle);
    if (it == order.end()) return;
    order.erase(it);
    order.push_back(handle);
    // Popups stay above their owner: the ones it owns follow it to the top, in their own order.
    std::vector<TargetHandle> owned;
    // The handles are collected first because the recursive calls reorder `order`. With order A,
    // P, B and P owned by A, raising A gives P, B, A, and then raising P gives B, A, P.
    for (TargetHandle h : order) {
        WindowRecord* w = find(h);
        if (w != nullptr && w->owner == handle) owned.push_back(h);
    }
    for (TargetHandle h : owned)
        raiseInOrder(h);
}

bool Display::isBelow(TargetHandle window, TargetHandle other) const {
    auto a = std::find(order.begin(), order.end(), window);
    auto b = std::find(order.begin(), order.end(), other);
    // Anything counts as below a window that is not in the order. This test comes first, so the
    // answer is also true when neither is listed.
    if (b == order.end()) return true;
    if (a == order.end()) return false;
    return a < b;
}

WindowRecord* Display::pointerTarget(WindowRecord* under) {
    if (capture != 0) return find(capture);
    return under;
}

std::size_t Display::sendPointer(WindowRecord* w, std::uint32_t message, std::int32_t x, std::int32_t y,
                                 std::uint64_t timeMs, std::int32_t wheel, std::int32_t xbutton) {
    if (w == nullptr) return 0;
    PointerEvent ev;
    WindowRect r = w->rect;
    queryRect(*w, r);
    ev.screenX = x;
    ev.screenY = y;
    // A pointer at screen x 130 over a window whose left edge is at 100 gets client x 30. With a
    // capture the result may be negative or beyond the window's size.
    ev.clientX = x - r.x;
    ev.clientY = y - r.y;
    ev.state = buttons | modifiers;
    ev.wheel = wheel;
    ev.xbutton = xbutton;
    ev.timeMs = timeMs;
    std::intptr_t result = 0;
    // The event lives on this stack frame, so the procedure may use the pointer only until it
    // returns and must copy what it wants to keep.
    return send(w->handle, message, ev.state, reinterpret_cast<std::intptr_t>(&ev), result) == 0 ? 1 : 0;
}

std::size_t Display::pointerMoved(WindowRecord* under, std::int32_t x, std::int32_t y, std::uint32_t mods,
                                  std::uint64_t timeMs) {
    pointerX = x;
    pointerY = y;
    modifiers = mods & (kStateShift | kStateCtrl | kStateAlt);
    if (ignoreMove) {
        // The move that a warp caused is not delivered; any other move ends the wait for it.
        ignoreMove = false;
        if (x == ignoreX && y == ignoreY) return 0;
    }
    std::size_t n = 0;
    WindowRecord* target = pointerTarget(under);
    // The leave message goes out before the move to the new window. During a capture `hover` stays
    // as it was, so dragging outside the window sends no leave.
    if (hover != 0 && (target == nullptr || target->handle != hover) && capture == 0) {
        WindowRecord* old = find(hover);
        hover = 0;
        n += sendPointer(old, kMsgMouseLeave, x, y, timeMs, 0, 0);
    }
    if (target == nullptr) return n;
    if (capture == 0) hover = target->handle;
    return n + sendPointer(target, kMsgMouseMove, x, y, timeMs, 0, 0);
}

std::size_t Display::pointerLeft(WindowRecord* w) {
    // A leave for a window that is not hovered, or during a capture, is dropped. The event brings
    // no position, so the last known one is sent.
    if (w == nullptr || hover != w->handle || capture != 0) return 0;
    hover = 0;
    return sendPointer(w, kMsgMouseLeave, pointerX, pointerY, nowMs(), 0, 0);
}

std::size_t Display::captureLost() {
    if (capture == 0) return 0;
    WindowRecord* w = find(capture);
    // Cleared before the message, so a procedure that answers with releaseCapture() finds nothing
    // left to release.
    capture = 0;
    captureImplicit = false;
    // The releases of the buttons held now go elsewhere: none of them is held for us any more.
    buttons &= ~kStateButtons;
    if (w == nullptr) return 0;
    std::intptr_t result = 0;
    return send(w->handle, kMsgCaptureChanged, 0, 0, result) == 0 ? 1 : 0;
}

std::size_t Display::button(WindowRecord* under, int number, bool down, std::int32_t x, std::int32_t y,
                            std::uint32_t mods, std::uint64_t timeMs) {
    pointerX = x;
    pointerY = y;
    modifiers = mods & (kStateShift | kStateCtrl | kStateAlt);
    WindowRecord* target = pointerTarget(under);
    // Buttons 4 and 5 are wheel steps, each reported as a press and a release. Only the press
    // sends a message, and neither touches the held buttons or the capture.
    if (number == 4 || number == 5) {
        if (!down || target == nullptr) return 0;
        return sendPointer(target, kMsgMouseWheel, x, y, timeMs, number == 4 ? kWheelStep : -kWheelStep, 0);
    }
    std::uint32_t bit = 0;
    std::uint32_t downMsg = 0;
    std::int32_t xbutton = 0;
    switch (number) {
    case 1:
        bit = kStateLButton;
        downMsg = kMsgLButtonDown;
        break;
    case 2:
        bit = kStateMButton;
        downMsg = kMsgMButtonDown;
        break;
    case 3:
        bit = kStateRButton;
        downMsg = kMsgRButtonDown;
        break;
    case 8:
        bit = kStateXButton1;
        downMsg = kMsgXButtonDown;
        xbutton = kXButtonBack;
        break;
    case 9:
        bit = kStateXButton2;
        downMsg = kMsgXButtonDown;
        xbutton = kXButtonForward;
        break;
    default:
        return 0; // horizontal wheel and unknown buttons
    }
    if (down) {
        buttons |= bit;
        if (target == nullptr) return 0;
        // A press captures the window until every button is up again.
        if (capture == 0) {
            capture = target->handle;
            captureImplicit = true;
        }
        // A press that completed a double click cannot begin another: three quick presses in one
        // place arrive as single, double, single.
        const bool isDouble = !m_pressWasDouble && m_pressWindow == target->handle &&
                              m_pressButton == number && timeMs - m_pressTime <= kDoubleClickMs &&
                              std::abs(x - m_pressX) <= kDoubleClickDistance &&
                              std::abs(y - m_pressY) <= kDoubleClickDistance;
        m_pressWindow = target->handle;
        m_pressButton = number;
        m_pressTime = timeMs;
        m_pressX = x;
        m_pressY = y;
        m_pressWasDouble = isDouble;
        // The messages of one button are consecutive: down, then up at +1, then double click at
        // +2.
        return sendPointer(target, isDouble ? downMsg + 2 : downMsg, x, y, timeMs, 0, xbutton);
    }
    // A release whose press is no longer recorded, as after captureLost(), is not passed on.
    const bool wasHeld = (buttons & bit) != 0;
    buttons &= ~bit;
    std::size_t n = 0;
    if (target != nullptr && wasHeld) n = sendPointer(target, downMsg + 1, x, y, timeMs, 0, xbutton);
    // With left and right both held, releasing left keeps the capture and releasing right ends it.
    // This follows the up message, so a procedure that calls setCapture() while handling it keeps
    // its capture.
    if ((buttons & kStateButtons) == 0 && captureImplicit) {
        capture = 0;
        captureImplicit = false;
    }
    return n;
}

std::size_t Display::key(bool down, Key k, const char* text, std::uint32_t mods) {
    modifiers = mods & (kStateShift | kStateCtrl | kStateAlt);
    // Focus taken through takeKeyFocus() goes before `givenFocus`; with neither set, the key is
    // dropped.
    WindowRecord* w = find(keyFocus != 0 ? keyFocus : givenFocus);
    if (w == nullptr) return 0;
    KeyEvent ev;
    ev.key = k;
    ev.state = modifiers;
    if (text != nullptr) std::strncpy(ev.text, text, sizeof(ev.text) - 1);
    std::intptr_t result = 0;
    return send(w->handle, down ? kMsgKeyDown : kMsgKeyUp, 0, reinterpret_cast<std::intptr_t>(&ev), result) ==
                   0
               ? 1
               : 0;
}

std::size_t Display::activated(WindowRecord* w) {
    const TargetHandle now = w == nullptr ? 0 : w->handle;
    if (now == active) return 0;
    std::size_t n = 0;
    std::intptr_t result = 0;
    const TargetHandle before = active;
    // Set before the messages, so that a nested call for the same window returns at once.
    active = now;
    if (before != 0 && find(before) != nullptr) {
        if (send(before, kMsgActivate, 0, 0, result) == 0) n++;
        if (send(before, kMsgKillFocus, now, 0, result) == 0) n++;
        // Sent only when no window here takes over; a change between two of this display's windows
        // leaves it out.
        if (now == 0 && send(before, kMsgActivateApp, 0, 0, result) == 0) n++;
    }
    // Looked up only now, because the procedure of the old window may have destroyed the new one
    // meanwhile.
    if (now != 0 && find(now) != nullptr && send(now, kMsgActivate, 1, 0, result) == 0) n++;
    return n;
}

namespace {

// The smallest rectangle holding both: {0, 0, 10, 10} and {20, 5, 10, 10} give {0, 0, 30, 15}.
WindowRect around(const WindowRect& a, const WindowRect& b) {
    const std::int32_t x0 = std::min(a.x, b.x), y0 = std::min(a.y, b.y);
    const std::int32_t x1 = std::max(a.x + a.width, b.x + b.width);
    const std::int32_t y1 = std::max(a.y + a.height, b.y + b.height);
    return WindowRect{x0, y0, x1 - x0, y1 - y0};
}

// Whether the rectangles overlap or touch along an edge.
bool meet(const WindowRect& a, const WindowRect& b) {
    return a.x <= b.x + b.width && b.x <= a.x + a.width && a.y <= b.y + b.height && b.y <= a.y + a.height;
}

std::int64_t area(const WindowRect& r) {
    return std::int64_t(r.width) * std::int64_t(r.height);
}

// Most parts a window keeps apart; a part beyond joins the one it adds the least area to.
constexpr std::size_t kMaxDirtyParts = 8;

} // namespace

void Display::addDirty(WindowRecord& w, const WindowRect& rect) {
    if (rect.width <= 0 || rect.height <= 0) return;
    // Parts that meet are joined, and the joined part may then meet others: two meters far apart
    // are painted (and so copied to the screen) each by itself, not with everything between them.
    WindowRect part = rect;
    for (std::size_t i = 0; i < w.dirty.size();) {
        if (meet(w.dirty[i], part)) {
            part = around(w.dirty[i], part);
            w.dirty.erase(w.dirty.begin() + std::ptrdiff_t(i));
            // The grown part may meet one it passed before, so the scan restarts. With {0, 0, 10,
            // 10} and {20, 0, 10, 15} kept, a new {0, 15, 20, 10} meets only the second; their
            // union {0, 0, 30, 25} then takes in the first. Each join removes a part, so the loop
            // ends.
            i = 0;
        } else {
            i++;
        }
    }
    if (w.dirty.size() < kMaxDirtyParts) {
        w.dirty.push_back(part);
        return;
    }
    std::size_t best = 0;
    std::int64_t bestGrowth = INT64_MAX;
    for (std::size_t i = 0; i < w.dirty.size(); i++) {
        // Joining {20, 0, 10, 10} to {0, 0, 10, 10} covers 30 x 10, a growth of 300 - 100 = 200.
        const std::int64_t growth = area(around(w.dirty[i], part)) - area(w.dirty[i]);
        if (growth < bestGrowth) {
            bestGrowth = growth;
            best = i;
        }
    }
    const WindowRect joined = around(w.dirty[best], part);
    w.dirty.erase(w.dirty.begin() + std::ptrdiff_t(best));
    // The joined part may meet others, so it goes through the whole procedure again. One part was
    // just removed, so there is room and the recursion goes no deeper.
    addDirty(w, joined);
}

std::size_t Display::paintDirty() {
    // A paint may make or destroy windows: each round takes the first part of the first window
    // still dirty.
    std::size_t n = 0;
    for (;;) {
        WindowRecord* next = nullptr;
        for (WindowRecord* w : windows)
            if (!w->dirty.empty() && !w->lost) {
                next = w;
                break;
            }
        if (next == nullptr) return n;
        const WindowRect rect = next->dirty.front();
        // Taken off the list before painting, so that an invalidation made during the paint stays
        // as a new part and is not erased with this one.
        next->dirty.erase(next->dirty.begin());
        n += paint(next, rect);
    }
}

std::size_t Display::pendingPaints() const {
    std::size_t n = 0;
    for (const WindowRecord* w : windows)
        n += w->lost ? 0 : w->dirty.size();
    return n;
}

std::size_t Display::lose(WindowRecord& w) {
    if (w.lost) return 0;
    // Called while the record still holds its native id, which is cleared two lines on. The record
    // and its target stay until destroyWindow(); until then calls through windowOf() report ENXIO.
    forgetNative(w);
    w.lost = true;
    w.native = 0;
    w.visible = false;
    w.dirty.clear();
    order.erase(std::remove(order.begin(), order.end(), w.handle), order.end());
    if (keyFocus == w.handle) keyFocus = 0;
    if (hover == w.handle) hover = 0;
    if (active == w.handle) active = 0;
    if (m_pressWindow == w.handle) m_pressWindow = 0;
    // Left to the end because it may send a message, and the procedure should find the window
    // already marked lost.
    return capture == w.handle ? captureLost() : 0;
}

std::size_t Display::paint(WindowRecord* w, const WindowRect& rect) {
    if (w == nullptr || rect.width <= 0 || rect.height <= 0) return 0;
    // The procedure gets a pointer to this copy, which is valid only while it handles the message.
    WindowRect r = rect;
    std::intptr_t result = 0;
    return send(w->handle, kMsgPaint, 0, reinterpret_cast<std::intptr_t>(&r), result) == 0 ? 1 : 0;
}

std::size_t Display::closeRequested(WindowRecord* w) {
    if (w == nullptr) return 0;
    std::intptr_t result = 0;
    // Only passes the request on: the window stays until its procedure, or someone else, calls
    // destroyWindow().
    return send(w->handle, kMsgClose, 0, 0, result) == 0 ? 1 : 0;
}

} // namespace detail

} // namespace mqd::platform
