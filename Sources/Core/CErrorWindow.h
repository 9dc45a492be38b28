// Presentation of the error window's texts (see showErrorWindow in CError.h).
#pragma once

#include <cstdio>

#include "Core/CError.h"

namespace mqd {

// Replaces the way the error window is shown (tests install one that records the texts);
// null restores the default: an X11 window when a display is available, else stderr.
using ErrorWindowPresenter = void (*)(const CErrorWindowText& text);
void setErrorWindowPresenter(ErrorWindowPresenter presenter);

// Shows the texts through the installed presenter or the default one; returns when the user has
// closed the window (at once for the console form).
void presentErrorWindow(const CErrorWindowText& text);

// The console form: title, introduction and details as UTF-8 lines on the stream.
void writeErrorWindowText(std::FILE* stream, const CErrorWindowText& text);

// The X11 form: a window with the introduction and the selectable details, until it is closed.
// libX11 is loaded at run time; false when there is no display or the window cannot be made.
bool showErrorWindowX11(const CErrorWindowText& text);

} // namespace mqd
