// Module path: where the file of the library that holds this code lies on disk. The library's
// folder is a place the application data is read from.
#pragma once

#include <string>

namespace mqd::platform {

// Full path of the library (or program) that contains this code, or empty when unknown.
std::string modulePath();

// Folder of modulePath() with a trailing '/', or empty when the path is unknown.
std::string moduleFolder();

// Full path of the loaded file that contains the given address, or empty when none does.
std::string modulePathOf(const void* address);

} // namespace mqd::platform
