// The application: what the library does between its first use and its unload.
//
// CApplication::init registers the creator tables and the embedded resources and loads the shared
// object tree ("SharedData.xml"); CApplication::initRootObject makes the fresh roots that plug-in
// instances and editors ask for, each with its own notification server. A shared tree that failed
// to load is remembered: the start itself goes on (the failure is logged), but every root asked for
// afterwards fails with an error that says so, so no instance runs without its description.
//
// The layers above the core add what start-up needs of them before the first start: their creator
// tables, the choice of the FFT engine's processor level and their window classes.
#pragma once

#include <cstdint>

#include "Core/CObjectClassRecord.h"
#include "Core/CString.h"

namespace mqd {

class CError;
class CObject;

class CApplication {
public:
    // Registers the creators and resources and loads the shared tree (see above).
    static CError* init();
    // Ends the application: logs "Finalizing application..." and deletes the application object.
    static void finalize();

    // Makes the shared root and loads the named tree into it (an empty name: runs its init steps).
    static CError* initSharedObject(const CString& treeName);
    // Makes a root with its own notification server, loading the named tree when one is given.
    // The caller owns the root and destroys it with CObject::destroyTree.
    static CError* initRootObject(CObject*& root, const CString& treeName);

    // The creator rows of the core's own classes.
    static const CCreatorRow* coreCreators();

    // --- What other layers add (before the first start) -----------------------------------
    // A creator table registered after the core's, in the order added; kept across restarts.
    static void addCreatorTable(const CCreatorRow* rows);
    // Chooses the FFT engine's processor level at start-up; its status is not examined.
    static void setProcessorLevelSelector(int32_t (*select)());
    // Window classes registered after the timer class (init gets the module prefix) and
    // unregistered at shut-down, the last added first.
    static void addWindowClass(CError* (*init)(const CString& prefix), void (*finalize)());

    // --- State --------------------------------------------------------------------------------
    // Name of the shared tree ("SharedData.xml"); tests load another one.
    static const CString& sharedTreeName();
    static void setSharedTreeName(const CString& name);
    // The text of the shared tree's load error, empty when it loaded.
    static const CString& sharedLoadError();
    // Whether the application object exists.
    static bool exists();

    // Steps of start-up and shut-down that the application module runs.
    static CError* registerWindowClasses(const CString& prefix);
    static void unregisterWindowClasses();
    static void selectProcessorLevel();
    // Destroys the shared tree, forgets the creators and the load error (static clean-up).
    static void releaseShared();
    // Creates the application object (AppInit).
    static void create();
};

} // namespace mqd
