// Helper programs of the editor (file chooser, URL opener) watched from the thread that started
// them: a hidden message-loop target of that thread polls its processes on a timer, so their end
// is seen when that thread pumps and their callback runs there. Nothing ever blocks on a helper.
#pragma once

#include <cstdint>
#include <string>

#include "Platform/ChildProcess.h"

namespace mqd {

class CError;
class CString;

// Called on the starting thread once the process has ended, with everything it wrote and the
// label it was watched with.
using CHelperDone = void (*)(std::intptr_t data, platform::ChildProcess& process, const std::string& label);

// Watches a started process; `done` runs when it has ended. Returns an errno value when the
// watching target or its timer cannot be made (the process is then ended at once).
int watchHelperProcess(const platform::ChildProcess& process, CHelperDone done, std::intptr_t data,
                       const std::string& label = std::string());
// Ends the watched process that carries this callback and data (no callback); false when none.
bool cancelHelperProcess(CHelperDone done, std::intptr_t data);
// Ends every watched process of every thread without their callbacks, and the calling thread's
// watching target (shut-down).
void endHelperProcesses();
// The start-up half of that pair, for the application's list of window classes: nothing to do,
// the watching starts with the first helper.
CError* startHelperProcesses(const CString& prefix);
// Number of processes still watched (all threads).
int helperProcessCount();

} // namespace mqd
