/*
 * Keeps a whole window system in memory, so that windows, input, painting and time run without a
 * real screen. Calls of the headless namespace find the calling thread's display and either change
 * its state at once (screen, clock, foreign windows) or queue a closure. The next readEvents runs
 * those closures in order through the base display's handlers and paints afterwards. Blits land in
 * one surface per window handle, which framebuffer and readPixels copy out. Each display has its
 * own state except for the clipboard, which the process shares under a mutex.
 */
#include "Platform/HeadlessScreen.h"

#include "Platform/WindowSystem.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <new>

namespace mqd::platform {

namespace {

using detail::WindowRecord;

// The clipboard of every headless display of the process.
std::mutex g_clipboardMutex;
std::string g_clipboardText;
// Tells a copied empty string from a clipboard that was never set; nothing here sets it back to
// false.
bool g_clipboardHasText = false;

// Copies `count` pixels of a surface without the byte above their colour.
void readOpaque(std::uint32_t* to, const std::uint32_t* from, std::size_t count) {
    for (std::size_t i = 0; i < count; i++)
        to[i] = from[i] & 0xFFFFFFu;
}

class HeadlessDisplay : public detail::Display {
public:
    HeadlessDisplay() : Display(DisplayKind::Headless) {}

    // A window's pixels as blitted, zeroed when made. A window shows no alpha: the byte above the
    // colour is dropped where pixels are read, not where they are blitted, so that a blit is a copy
    // row by row (blits outnumber reads by far; copying and masking pixel by pixel was up to a seventh
    // of an editor test's time under the sanitizers, and filling a new surface value by value a twelfth).
    // The pixels come zeroed from calloc: a large block comes from fresh pages that are zero already,
    // where a value-initialised array was cleared again byte by byte at every window made or resized.
    struct FreePixels {
        // Memory from calloc has to go back through free, not delete[].
        void operator()(std::uint32_t* p) const { std::free(p); }
    };
    // Rows are packed: pixel (x, y) is at y * width + x. A default surface is 0x0 and holds no
    // memory.
    struct Surface {
        std::unique_ptr<std::uint32_t[], FreePixels> pixels;
        std::int32_t width = 0;
        std::int32_t height = 0;
    };

    int createNative(WindowRecord& w) override {
        // Checked before anything changes, so a refused child uses up no id and leaves no surface.
        if (w.kind == WindowKind::Child && m_foreign.count(w.foreignParent) == 0) return EINVAL;
        w.native = ++m_lastNative;
        resizeSurface(w);
        return 0;
    }
    // From here on framebuffer answers EBADF for the handle.
    void destroyNative(WindowRecord& w) override { m_surfaces.erase(w.handle); }
    void forgetNative(WindowRecord& w) override { m_surfaces.erase(w.handle); }
    int showNative(WindowRecord&, bool, bool) override { return 0; }
    int moveNative(WindowRecord& w) override {
        resizeSurface(w);
        return 0;
    }
    int titleNative(WindowRecord&) override { return 0; }
    int raiseNative(WindowRecord&) override { return 0; }
    // A child is reported at its foreign parent's origin with its own size: a 400x300 child of a
    // parent at 300,200 gives 300,200 400x300. Once the parent is destroyed, the window's own
    // rectangle is returned unchanged.
    int queryRect(WindowRecord& w, WindowRect& rect) override {
        rect = w.rect;
        if (w.kind == WindowKind::Child) {
            auto it = m_foreign.find(w.foreignParent);
            if (it != m_foreign.end()) {
                rect.x = it->second.x;
                rect.y = it->second.y;
            }
        }
        return 0;
    }
    int desktop(WindowRect& rect) override {
        rect = m_desktop;
        return 0;
    }
    int workArea(const WindowRect&, WindowRect& rect) override {
        rect = m_workArea;
        return 0;
    }
    int blit(WindowRecord& w, const BlitTile* tiles, std::size_t count) override {
        Surface& s = m_surfaces[w.handle];
        for (std::size_t i = 0; i < count; i++) {
            const BlitTile& t = tiles[i];
            // The tile's columns that land on the surface.
            const std::int64_t first = std::max<std::int64_t>(0, -std::int64_t(t.x));
            // With x = -3, a tile width of 10 and a surface width of 5, first is 3 and end is
            // min(10, 8) = 8, so tile columns 3 to 7 land on surface columns 0 to 4. The 64-bit
            // arithmetic keeps the negation and the subtraction from overflowing.
            const std::int64_t end = std::min<std::int64_t>(t.width, std::int64_t(s.width) - t.x);
            // Also covers a surface of width 0, whose pixels may be null.
            if (first >= end) continue;
            for (std::int32_t row = 0; row < t.height; row++) {
                const std::int32_t ty = t.y + row;
                if (ty < 0 || ty >= s.height) continue;
                // The stride counts pixels, not bytes, and may differ from the tile's width.
                std::memcpy(s.pixels.get() + std::size_t(ty) * std::size_t(s.width) +
                                std::size_t(t.x + first),
                            t.pixels + std::size_t(row) * std::size_t(t.stride) + std::size_t(first),
                            std::size_t(end - first) * sizeof(std::uint32_t));
            }
        }
        return 0;
    }
    // Nothing is clipped here: rect is in surface coordinates and has to lie inside the surface,
    // and pixels needs room for width * height values, packed without a stride.
    int readPixels(WindowRecord& w, const WindowRect& rect, std::uint32_t* pixels) override {
        const Surface& s = m_surfaces[w.handle];
        for (std::int32_t row = 0; row < rect.height; row++)
            readOpaque(pixels + std::size_t(row) * std::size_t(rect.width),
                       s.pixels.get() + std::size_t(rect.y + row) * std::size_t(s.width) +
                           std::size_t(rect.x),
                       std::size_t(rect.width));
        return 0;
    }
    int grabPointer(WindowRecord*) override { return 0; }
    // Until the next pump queryPointer still reports the old position.
    int warp(std::int32_t x, std::int32_t y) override {
        // Like a window system, the warp is followed by a move to the new position.
        m_queue.push_back([this, x, y] { return moveTo(x, y); });
        return 0;
    }
    int queryPointer(std::int32_t& x, std::int32_t& y) override {
        x = m_pointerX;
        y = m_pointerY;
        return 0;
    }
    int applyPointerShown(bool) override { return 0; }
    int focusNative(WindowRecord*) override { return 0; }
    int setClipboard(const std::string& text) override {
        std::lock_guard<std::mutex> g(g_clipboardMutex);
        g_clipboardText = text;
        g_clipboardHasText = true;
        return 0;
    }
    bool readClipboard(std::string& text, std::uint32_t) override {
        std::lock_guard<std::mutex> g(g_clipboardMutex);
        text = g_clipboardText;
        return g_clipboardHasText;
    }
    std::uint64_t nowMs() override { return m_clock; }

    std::size_t readEvents() override {
        std::size_t n = 0;
        // Injected input first, in order; what it injects in turn waits for the next pump.
        std::vector<std::function<std::size_t()>> queue;
        // Swapping first lets a handler call warp or an inject function while the loop runs; a
        // push onto the vector being walked could move its elements.
        queue.swap(m_queue);
        for (auto& f : queue)
            n += f();
        return n + paintDirty();
    }

    // The position is stored before the handlers run, so a queryPointer made from one of them sees
    // the new point.
    std::size_t moveTo(std::int32_t x, std::int32_t y) {
        m_pointerX = x;
        m_pointerY = y;
        return pointerMoved(windowAt(x, y), x, y, m_modifiers, m_clock);
    }

    // Keeps the top left part that old and new size share and leaves the rest zero. Going from
    // 100x50 to 80x60 copies 50 rows of 80 pixels, and the last 10 rows stay zero. An unchanged
    // size returns early with the pixels untouched.
    void resizeSurface(WindowRecord& w) {
        Surface& s = m_surfaces[w.handle];
        if (s.width == w.rect.width && s.height == w.rect.height) return;
        Surface fresh;
        fresh.width = w.rect.width;
        fresh.height = w.rect.height;
        // At least one pixel is asked for, since calloc may return null for a size of zero, which
        // would look like a failed allocation.
        const std::size_t count =
            std::max<std::size_t>(1, std::size_t(fresh.width) * std::size_t(fresh.height));
        fresh.pixels.reset(static_cast<std::uint32_t*>(std::calloc(count, sizeof(std::uint32_t))));
        // Thrown before s is replaced, so the old surface survives a failure.
        if (fresh.pixels == nullptr) throw std::bad_alloc();
        const std::int32_t kept = std::min(s.width, fresh.width);
        // Row by row because the row lengths differ; with kept at 0 there may be no old pixels to
        // copy from.
        for (std::int32_t row = 0; kept > 0 && row < std::min(s.height, fresh.height); row++)
            std::memcpy(fresh.pixels.get() + std::size_t(row) * std::size_t(fresh.width),
                        s.pixels.get() + std::size_t(row) * std::size_t(s.width),
                        std::size_t(kept) * sizeof(std::uint32_t));
        s = std::move(fresh);
    }

    WindowRect m_desktop{0, 0, 1920, 1080};
    WindowRect m_workArea{0, 0, 1920, 1080};
    // Screen rectangles of the foreign windows by native id.
    std::map<std::uint64_t, WindowRect> m_foreign;
    std::map<TargetHandle, Surface> m_surfaces;
    std::vector<std::function<std::size_t()>> m_queue;
    // Shared by our windows and the foreign ones, so their ids never coincide; the first one given
    // out is 0x1001.
    std::uint64_t m_lastNative = 0x1000;
    std::uint64_t m_clock = 1000;
    std::int32_t m_pointerX = 0;
    std::int32_t m_pointerY = 0;
    std::uint32_t m_modifiers = 0;
    std::uint64_t m_keysToOthers = 0;
};

// The kind is checked before the static_cast, which checks nothing itself.
HeadlessDisplay* headlessDisplay() {
    detail::Display* d = detail::threadDisplay();
    return d != nullptr && d->kind() == DisplayKind::Headless ? static_cast<HeadlessDisplay*>(d) : nullptr;
}

// Declares d in the calling function and returns from it, so it fits only functions that return an
// int error code.
#define MQD_HEADLESS_OR_RETURN(d)                                                                            \
    HeadlessDisplay* d = headlessDisplay();                                                                  \
    if (d == nullptr) return ENODEV;

} // namespace

namespace detail {

Display* openHeadlessDisplay() {
    // No pointer to it is kept here; the caller owns the display.
    return new HeadlessDisplay();
}

} // namespace detail

namespace headless {

int setScreen(const WindowRect& desktop, const WindowRect& workArea) {
    MQD_HEADLESS_OR_RETURN(d);
    d->m_desktop = desktop;
    d->m_workArea = workArea;
    return 0;
}

std::uint64_t createForeignWindow(const WindowRect& rect) {
    HeadlessDisplay* d = headlessDisplay();
    // 0 can stand for failure because ids start above 0x1000.
    if (d == nullptr) return 0;
    const std::uint64_t id = ++d->m_lastNative;
    d->m_foreign[id] = rect;
    return id;
}

int destroyForeignWindow(std::uint64_t id) {
    MQD_HEADLESS_OR_RETURN(d);
    // The id is gone at once: a new child of it is refused even before the pump that loses the
    // existing ones.
    if (d->m_foreign.erase(id) == 0) return EBADF;
    // Like a window system, the children go with it; they learn of it at the next pump.
    d->m_queue.push_back([d, id] {
        std::size_t n = 0;
        // Walks a copy, so that lose may change d->windows during the loop.
        for (WindowRecord* w : std::vector<WindowRecord*>(d->windows))
            if (w->kind == WindowKind::Child && w->foreignParent == id) n += d->lose(*w);
        return n;
    });
    return 0;
}

int moveForeignWindow(std::uint64_t id, const WindowRect& rect) {
    MQD_HEADLESS_OR_RETURN(d);
    auto it = d->m_foreign.find(id);
    if (it == d->m_foreign.end()) return EBADF;
    // Queues no event; the new origin shows in the next queryRect of a child.
    it->second = rect;
    return 0;
}

void advanceClock(std::uint64_t ms) {
    // Queued input takes its time when it runs, not when it is injected: a move injected at 1000
    // and followed by an advance of 50 is delivered with 1050.
    if (HeadlessDisplay* d = headlessDisplay()) d->m_clock += ms;
}

std::uint64_t clockMs() {
    HeadlessDisplay* d = headlessDisplay();
    return d == nullptr ? 0 : d->m_clock;
}

int injectMove(std::int32_t x, std::int32_t y) {
    MQD_HEADLESS_OR_RETURN(d);
    d->m_queue.push_back([d, x, y] { return d->moveTo(x, y); });
    return 0;
}

int injectButton(int number, bool down) {
    MQD_HEADLESS_OR_RETURN(d);
    // Window and position are looked up at the pump, so a button injected after a move hits the
    // point moved to, even when both wait in the same queue.
    d->m_queue.push_back([d, number, down] {
        return d->button(d->windowAt(d->m_pointerX, d->m_pointerY), number, down, d->m_pointerX,
                         d->m_pointerY, d->m_modifiers, d->m_clock);
    });
    return 0;
}

// Each step is a press and a release: 3 queues six events of button 4, -2 queues four of button 5,
// and 0 queues nothing.
int injectWheel(int steps) {
    for (int i = 0; i < std::abs(steps); i++) {
        if (int rc = injectButton(steps > 0 ? 4 : 5, true)) return rc;
        if (int rc = injectButton(steps > 0 ? 4 : 5, false)) return rc;
    }
    return 0;
}

int injectKey(Key key, const char* text, bool down) {
    MQD_HEADLESS_OR_RETURN(d);
    // The caller's text may be gone by the time of the pump, so the closure keeps its own copy;
    // null becomes an empty string.
    std::string copy(text != nullptr ? text : "");
    d->m_queue.push_back([d, key, copy, down] {
        if (d->keyFocus == 0) {
            // Only presses count, so a key pressed and released without focus adds one.
            if (down) d->m_keysToOthers++;
            return std::size_t(0);
        }
        return d->key(down, key, copy.c_str(), d->m_modifiers);
    });
    return 0;
}

int setModifiers(std::uint32_t modifiers) {
    MQD_HEADLESS_OR_RETURN(d);
    // Queued like the input itself, so keys and buttons injected earlier still run with the
    // earlier modifiers.
    d->m_queue.push_back([d, modifiers] {
        d->m_modifiers = modifiers & (kStateShift | kStateCtrl | kStateAlt);
        d->modifiers = d->m_modifiers;
        return std::size_t(0);
    });
    return 0;
}

int injectActivate(TargetHandle window) {
    MQD_HEADLESS_OR_RETURN(d);
    // The handle is resolved at the pump, so a window destroyed in the meantime is not reached
    // through an old pointer.
    d->m_queue.push_back([d, window] { return d->activated(d->find(window)); });
    return 0;
}

int injectClose(TargetHandle window) {
    MQD_HEADLESS_OR_RETURN(d);
    d->m_queue.push_back([d, window] { return d->closeRequested(d->find(window)); });
    return 0;
}

int injectExpose(TargetHandle window, const WindowRect& rect) {
    MQD_HEADLESS_OR_RETURN(d);
    d->m_queue.push_back([d, window, rect] { return d->paint(d->find(window), rect); });
    return 0;
}

int injectCaptureLoss() {
    MQD_HEADLESS_OR_RETURN(d);
    d->m_queue.push_back([d] { return d->captureLost(); });
    return 0;
}

std::uint64_t keysToOthers() {
    HeadlessDisplay* d = headlessDisplay();
    return d == nullptr ? 0 : d->m_keysToOthers;
}

// Shows what has been blitted so far, without pumping. For an unknown window the outputs keep
// their values.
int framebuffer(TargetHandle window, std::vector<std::uint32_t>& pixels, std::int32_t& width,
                std::int32_t& height) {
    MQD_HEADLESS_OR_RETURN(d);
    auto it = d->m_surfaces.find(window);
    if (it == d->m_surfaces.end()) return EBADF;
    pixels.resize(std::size_t(it->second.width) * std::size_t(it->second.height));
    readOpaque(pixels.data(), it->second.pixels.get(), pixels.size());
    width = it->second.width;
    height = it->second.height;
    return 0;
}

std::size_t pendingPaints() {
    HeadlessDisplay* d = headlessDisplay();
    return d == nullptr ? 0 : d->pendingPaints();
}

} // namespace headless

} // namespace mqd::platform
