// The editor part of the test host: what a host does with a plug-in's editor, in a window of an X
// display (the one DISPLAY names; the tests run a private Xvfb, a screen that exists only in
// memory). The host makes a top-level window of the size the plug-in reports, opens the editor in
// it, gives it idle calls at a host's pace, reads the window's pixels back, closes the editor, and
// does all of it a second time. Every call into the plug-in is timed and the longest reported; one
// that takes so long that it would never have returned is a problem (a hang guard).
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "Plugin/sdk/AEffect.h"

namespace vsthost {

using Facts = std::vector<std::pair<std::string, std::string>>;

// Facts (editor.*) and problems found; `pngPath` (may be empty) gets the picture of the first
// opening. Returns false when the display or the window could not be had.
bool showEditor(AEffect* effect, int idleCalls, const std::string& pngPath, Facts& facts,
                std::vector<std::string>& problems);

} // namespace vsthost
