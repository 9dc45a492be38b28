// The error window's X11 form: a topmost window of its own, on a connection of its own, that shows
// an introduction and scrollable lines of details until the user closes it. The texts come ready
// made (the core's error window prepares them); this part only draws and handles input.
#pragma once

#include <string>
#include <vector>

namespace mqd::platform {

// One line of the details in the two forms the window needs: ISO 8859-1 for the core fonts it
// draws with, UTF-8 for the selection it hands out.
struct ErrorWindowLine {
    std::string latin1;
    std::string utf8;
};

struct ErrorWindowContent {
    std::string title;                     // ISO 8859-1
    std::vector<std::string> introduction; // paragraphs, ISO 8859-1, wrapped at word boundaries
    std::vector<ErrorWindowLine> details;
};

// Shows the window on the calling thread until the user closes it (window close button or
// Escape) or closeX11ErrorWindows is called after `generation` (x11ErrorWindowGeneration()) was
// taken. Lines of the details are selected with the mouse (Ctrl+A: all) and copied with
// Ctrl+Insert or Ctrl+C (the clipboard; a mouse selection is also the primary selection); nothing
// selected copies every line. Returns false at once when there is no libX11, no display or no
// font, or when the window cannot be made, and false afterwards when an X error hit its
// connection (the window may not have shown its texts).
bool runX11ErrorWindow(const ErrorWindowContent& content, unsigned generation);

// Shows the window as runX11ErrorWindow does, on a thread of the library of its own, and returns at
// once, so that the caller (a host's thread inside one of its calls) never waits for the user. When
// the window cannot show, or an X error ends it, that thread writes `fallback` (UTF-8) to stderr.
// One window at a time: false, and nothing started, while one shows or when no thread can be made.
bool startX11ErrorWindowThread(const ErrorWindowContent& content, const std::string& fallback);
// Closes the window startX11ErrorWindowThread showed, if any, and waits for its thread to end
// (library shut-down, tests). The state it keeps has no destructor, so a host's exit() that destroys
// the library's static objects first finds nothing gone.
void finishX11ErrorWindowThread();

// The count of close requests so far; a window ends once it has grown past the value it was given.
unsigned x11ErrorWindowGeneration();
// Asks every error window of the process to close.
void closeX11ErrorWindows();
// Whether an error window is showing.
bool isX11ErrorWindowOpen();

} // namespace mqd::platform
