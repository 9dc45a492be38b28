// Presentation of the error window's texts (see showErrorWindow in CError.h).
#pragma once

#include <cstdio>

#include "Core/CError.h"

namespace mqd {

// Replaces the way the error window is shown (tests install one that records the texts);
// null restores the default: an X11 window when a display is available, else stderr.
using ErrorWindowPresenter = void (*)(const CErrorWindowText& text);
void setErrorWindowPresenter(ErrorWindowPresenter presenter);

// Shows the texts through the installed presenter or the default one, and returns at once: the
// X11 window lives on a thread of its own (the platform layer's) with its own connection until the
// user closes it, so
// the caller (a host's thread inside one of its calls) never waits for the user. One window shows
// at a time; texts that come while it shows, or when there is no display, go to stderr.
void presentErrorWindow(const CErrorWindowText& text);

// The console form: title, introduction and details as UTF-8 lines on the stream.
void writeErrorWindowText(std::FILE* stream, const CErrorWindowText& text);

// The X11 form on the calling thread: a topmost window with the introduction and the details, until
// the user closes it
// (window close button or Escape). Lines of the details are selected with the mouse (Ctrl+A: all)
// and copied with Ctrl+Insert or Ctrl+C (the clipboard; a mouse selection is also the primary
// selection); nothing selected copies every line. libX11 is loaded at run time, so the library
// does not link it. Returns false at once when there is no display (DISPLAY unset or empty, or
// MQD_ERROR_WINDOW=console) or when the window cannot be made.
bool showErrorWindowX11(const CErrorWindowText& text);

// Asks every error window of the process to close (for shutdown and tests); the call that shows
// it then returns. isErrorWindowOpen tells whether one is showing.
void closeErrorWindows();
bool isErrorWindowOpen();
// Closes the window that presentErrorWindow opened, if any, and waits for its thread to end
// (library shut-down, tests).
void finishErrorWindows();

} // namespace mqd
