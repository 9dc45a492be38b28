// Application-data folders: where settings that outlive a plug-in instance are kept. The per-user
// folder is $XDG_CONFIG_HOME, or $HOME/.config when that is not set; the all-users folder is the
// first entry of $XDG_CONFIG_DIRS, or /etc/xdg when that is not set. Relative paths in these
// variables do not count (they would depend on the current directory). Folders are returned with
// a trailing '/'; nothing is created here. The user's home folder, where file choosers start when
// no folder was remembered, is found here too.
#pragma once

#include <string>

namespace mqd::platform {

// The per-user folder; false (and folder empty) when neither variable gives an absolute path.
bool userAppDataFolder(std::string& folder);

// The all-users folder. Always found, since /etc/xdg stands in for a missing or unusable list; the
// result has the same form as the per-user one so that callers treat both alike.
bool commonAppDataFolder(std::string& folder);

// The user's home folder: $HOME, or the home folder of the user's account when that is not an
// absolute path; false (and folder empty) when neither is known.
bool homeFolder(std::string& folder);

} // namespace mqd::platform
