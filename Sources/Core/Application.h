// Start-up and shut-down of the library.
//
// Start-up runs once, lazily, from the first entry that needs it (the plug-in entry, or a test):
// appEnsureStarted() runs AppInit under a process-wide lock and remembers the outcome; a failed
// start is shown in the error window once and every later entry is refused. Nothing runs at load
// time. Shut-down runs when the library is unloaded, or directly through appShutdown(); after it a
// new start is possible, so tests can start and stop several times in one process.
//
// Start-up and shut-down force the floating-point control word to all exceptions masked and
// rounding to nearest while they run, and give the caller its own word back.
#pragma once

#include <cstdint>

#include "Core/CString.h"

namespace mqd {

class CError;

// The start-up routine: checks the processor, records the module path, selects the FFT level,
// reads the UI scale, registers the window classes and starts the application.
CError* AppInit();

// The guard of one start: its deletion shuts the application down.
class CApplicationGuard {
public:
    CApplicationGuard() = default;
    ~CApplicationGuard();
    CApplicationGuard(const CApplicationGuard&) = delete;
    CApplicationGuard& operator=(const CApplicationGuard&) = delete;

    bool failed = false;
};

// Starts the application when it has not been started; returns the start's error (the caller
// consumes it) or null. A start that failed earlier is not repeated: the result is then an error
// saying so.
CError* appStartup();
// For the plug-in entry: starts when needed, shows a start-up error in the error window (once),
// and tells whether the application runs.
bool appEnsureStarted();
// Shuts down (when started) and releases the process-wide state: the shared tree first, then the
// creators and class records, window classes, resources, application-data stores, module path.
void appShutdown();
// Whether a start succeeded and no shut-down followed.
bool appRunning();
// A step of the library's end that a layer above this one adds (the audio layer ends its worker
// thread there): appShutdown runs the steps first, once the processing calls inside have ended and
// before anything is released, the latest added first. Adding a step again does nothing; eight fit.
void addLibraryEndStep(void (*step)());

// Processing calls against the library's shut-down. A host may end with exit() while its audio
// thread still processes: the shut-down then releases the block pools under a running block. A
// processing call enters before it touches anything of the library and leaves at its end; once
// the shut-down has begun (appShutdown, which a process's exit and the library's unloading run),
// no call enters any more (the caller outputs silence and touches nothing else), and the shut-down
// waits for the calls inside to end (at most a block each) before it releases anything. A start
// after a shut-down lets calls enter again. Entering and leaving are an atomic increment and a
// load, and a decrement: no lock, no wait, for the audio thread.
bool enterProcessingCall();
void leaveProcessingCall();
// Whether the shut-down has begun (and no start followed).
bool libraryEnding();

// The global UI scale read at start-up (0 before).
double uiScale();
// Sets the UI scale for tools and tests that read drawing data sets without starting the
// application; start-up sets it from the stored setting.
void setUIScale(double value);
// Reads the "ui-scale" setting of the local store. Only a finite value from 0.5 to 4 counts;
// anything else gives 1.0. The stored text follows the decimal grammar of attribute values
// (parseDecimalText).
void readUIScale(double& value);

// The module prefix that names the library's window classes: "Marqody Brakkeltron vst ".
CString modulePrefix();

} // namespace mqd
