// The headless window system: a virtual screen in memory. Windows are rectangles on it in our
// stacking order, each with a framebuffer where blits land; input is injected and arrives, like a
// real window system's, when the thread pumps its message loop; time is a manual clock.
//
// Every function works on the calling thread's display, which must be headless (openDisplay
// (DisplayKind::Headless)); otherwise it returns ENODEV (or nothing).
#pragma once

#include "Platform/Window.h"

#include <cstdint>
#include <vector>

namespace mqd::platform::headless {

// The screen (default 0,0 1920x1080) and its work area (default the screen).
int setScreen(const WindowRect& desktop, const WindowRect& workArea);
// A window of someone else (the host's editor window) to embed children in; returns its native id.
std::uint64_t createForeignWindow(const WindowRect& rect);
int moveForeignWindow(std::uint64_t id, const WindowRect& rect);
// Destroys the foreign window: at the next pump its children of ours are lost (isWindowLost).
int destroyForeignWindow(std::uint64_t id);

// The manual clock (starts at 1000 ms).
void advanceClock(std::uint64_t ms);
std::uint64_t clockMs();

// Input, queued for the next pump. The pointer goes to the screen point; buttons are numbered as
// on X11 (1 left, 2 middle, 3 right, 4 and 5 the wheel, 8 back, 9 forward); modifiers are
// kStateShift, kStateCtrl and kStateAlt.
int injectMove(std::int32_t x, std::int32_t y);
int injectButton(int number, bool down);
int injectWheel(int steps); // positive away from the user
int injectKey(Key key, const char* text, bool down);
int setModifiers(std::uint32_t modifiers);
// Gives the activation to a window of ours (0: to a window of another application).
int injectActivate(TargetHandle window);
int injectClose(TargetHandle window);
int injectExpose(TargetHandle window, const WindowRect& rect);
// The window system breaks the pointer capture (as when a grab ends behind the program's back).
int injectCaptureLoss();

// Keys typed while no window of ours held the key focus: they went to the host.
std::uint64_t keysToOthers();
// A copy of the window's framebuffer (0x00RRGGBB, rows of the window's width).
int framebuffer(TargetHandle window, std::vector<std::uint32_t>& pixels, std::int32_t& width,
                std::int32_t& height);
// The paints the next pump delivers: the parts asked for by invalidateWindow and not yet painted,
// one for each part apart from the others.
std::size_t pendingPaints();

} // namespace mqd::platform::headless
