/*
 * Keeps the process-wide state of start-up and builds the object trees from it. The layers above
 * fill the lists of creator tables and window classes, which init and registerWindowClasses later
 * walk in the order of adding. init hands each table to CObject before it loads the shared tree. A
 * failed load leaves its text in g_sharedLoadError, and initRootObject refuses to make roots while
 * that text is not empty. releaseShared drops the tree and the text, while the lists stay for the
 * next start.
 */
#include "Core/CApplication.h"

#include "Core/CArray.h"
#include "Core/CAttrDoubler.h"
#include "Core/CError.h"
#include "Core/CNotifyServer.h"
#include "Core/CObject.h"
#include "Core/CResourceTable.h"
#include "Core/CSharedAttribute.h"
#include "Core/CStdEventBridge.h"
#include "Core/CTimer.h"
#include "Core/CValueList.h"

namespace mqd {

namespace {

// Each row holds a tag, the create function and a class initialiser, or null where the class has
// none. The table is passed on as a bare pointer without a count, so the all-null row must stay
// last.
const CCreatorRow kCoreCreators[] = {
    {"core:attr-doubler", &CAttrDoubler::create, &CAttrDoubler::initClass},
    {"core:object", &CObject::create, nullptr},
    {"core:shared-attribute", &CSharedAttribute::create, &CSharedAttribute::initClass},
    {"core:timer", &CTimer::create, &CTimer::initClass},
    // The thread owner of an editor's tree lives in the core with the event delivery it serves.
    {"ui:ui-event-bridge", &CStdEventBridge::create, nullptr},
    // The plain value list: the user-interface layer's lists build on it.
    {CValueList::kTag, &CValueList::create, &CValueList::initClass},
    {nullptr, nullptr, nullptr},
};

struct WindowClassEntry {
    CError* (*init)(const CString& prefix);
    void (*finalize)();
    // True only between a successful init and the next unregistering, so finalize never runs for a
    // class that did not register.
    bool registered;
};

// Set before the first start by the layers above; read at start-up.
CArray<const CCreatorRow*, 8> g_creatorTables;
CArray<WindowClassEntry, 4> g_windowClasses;
int32_t (*g_selectProcessorLevel)() = nullptr;

// No object stands behind this flag: create() sets it and finalize() clears it.
bool g_applicationExists = false;
CString g_sharedTreeName("SharedData.xml");
CString g_sharedLoadError;

} // namespace

const CCreatorRow* CApplication::coreCreators() {
    return kCoreCreators;
}

void CApplication::addCreatorTable(const CCreatorRow* rows) {
    // Tables are compared by address and only the pointer is kept, so the rows must stay valid for
    // as long as a start may follow.
    if (rows != nullptr && g_creatorTables.indexOf(rows) < 0) g_creatorTables.append(rows);
}

void CApplication::setProcessorLevelSelector(int32_t (*select)()) {
    g_selectProcessorLevel = select;
}

void CApplication::addWindowClass(CError* (*init)(const CString& prefix), void (*finalize)()) {
    // The init function alone identifies an entry: adding it again with another finalize changes
    // nothing, and the first finalize stays.
    for (const WindowClassEntry& entry : g_windowClasses)
        if (entry.init == init) return;
    g_windowClasses.append(WindowClassEntry{init, finalize, false});
}

const CString& CApplication::sharedTreeName() {
    return g_sharedTreeName;
}
void CApplication::setSharedTreeName(const CString& name) {
    // Read by the next init(); a tree that is already loaded is not replaced.
    g_sharedTreeName = name;
}
const CString& CApplication::sharedLoadError() {
    return g_sharedLoadError;
}
bool CApplication::exists() {
    return g_applicationExists;
}
void CApplication::create() {
    g_applicationExists = true;
}

void CApplication::selectProcessorLevel() {
    if (g_selectProcessorLevel != nullptr) g_selectProcessorLevel();
}

// Stops at the first failure and leaves the earlier entries marked. If the second of three classes
// fails, only the first is marked, and unregisterWindowClasses then finalizes just that one.
CError* CApplication::registerWindowClasses(const CString& prefix) {
    for (WindowClassEntry& entry : g_windowClasses) {
        if (entry.init == nullptr) continue;
        if (CError* e = entry.init(prefix)) return MQD_ANNOTATE(e, CString::emptyString);
        entry.registered = true;
    }
    return nullptr;
}

void CApplication::unregisterWindowClasses() {
    for (int32_t i = g_windowClasses.count() - 1; i >= 0; i--) {
        WindowClassEntry& entry = g_windowClasses[i];
        if (entry.registered && entry.finalize != nullptr) entry.finalize();
        // Clearing the mark makes a second call harmless and lets a later start register the class
        // anew.
        entry.registered = false;
    }
}

CError* CApplication::init() {
    writeDebugLog(CString("Initializing application..."));
    // A text left from an earlier start would make initRootObject refuse every root, even after a
    // good load.
    g_sharedLoadError = CString();
    // The base handler goes into the default class record with the first table.
    if (CError* e = CObject::registerCreatorTable(kCoreCreators))
        return MQD_ANNOTATE(e, CString::emptyString);
    for (const CCreatorRow* rows : g_creatorTables) {
        if (CError* e = CObject::registerCreatorTable(rows)) return MQD_ANNOTATE(e, CString::emptyString);
    }
    if (CError* e = CResourceTable::registerTable(embeddedResources))
        return MQD_ANNOTATE(e, CString::emptyString);

    CResourceTable::holdPageRelease(true);
    CError* e = initSharedObject(g_sharedTreeName);
    // The hold ends before the error is looked at, so a failed load does not leave it in place.
    CResourceTable::holdPageRelease(false);
    if (e) {
        // The start goes on; the failure is kept for every instance that would need the tree.
        e = MQD_ANNOTATE(e, CString::emptyString);
        CError::log(e);
        CError::takeText(e, g_sharedLoadError, true);
        if (g_sharedLoadError.isEmpty()) g_sharedLoadError = CString("(no details)");
    }
    return nullptr;
}

void CApplication::finalize() {
    writeDebugLog(CString("Finalizing application..."));
    g_applicationExists = false;
}

CError* CApplication::initSharedObject(const CString& treeName) {
    if (CObject::sharedRoot() != nullptr)
        return MQD_ERROR(CString::emptyString,
                         "@mqdstr_CApplication_initSharedObject Shared object already exists.");
    CObject* shared = new CObject();
    shared->makeRoot();
    shared->setNotifyServer(nullptr);
    // The root is set before loading and stays set when loading fails. initRootObject then gets
    // past its null check and reports the kept load error, and releaseShared destroys the partly
    // built tree.
    CObject::setSharedRoot(shared);
    if (!treeName.isEmpty()) {
        if (CError* e = CObject::loadTree(shared, treeName, true))
            return MQD_ANNOTATE(e, CString::emptyString);
        return nullptr;
    }
    if (CError* e = shared->init()) return MQD_ANNOTATE(e, CString::emptyString);
    if (CError* e = shared->runPendingAttributes()) return MQD_ANNOTATE(e, CString::emptyString);
    if (CError* e = shared->initChilds()) return MQD_ANNOTATE(e, CString::emptyString);
    return nullptr;
}

// Writes `root` only on success; after an error the caller's pointer is unchanged and there is
// nothing to destroy.
CError* CApplication::initRootObject(CObject*& root, const CString& treeName) {
    if (CObject::sharedRoot() == nullptr)
        return MQD_ERROR(CString::emptyString,
                         "@mqdstr_CApplication_initRootObject No shared object created.");
    if (!g_sharedLoadError.isEmpty())
        return MQD_ERROR(
            CString::emptyString,
            "@mqdstr_CApplication_initRootObject_SharedDataFailed The shared data '%1' could not "
            "be loaded at start-up:\r\n%2",
            g_sharedTreeName, g_sharedLoadError);
    CObject* made = new CObject();
    made->makeRoot();
    made->setNotifyServer(new CNotifyServer());
    CError* error = nullptr;
    if (!treeName.isEmpty()) {
        error = CObject::loadTree(made, treeName, true);
    } else {
        error = made->init();
        if (error == nullptr) error = made->runPendingAttributes();
        if (error == nullptr) error = made->initChilds();
    }
    if (error != nullptr) {
        CObject::destroyTree(made);
        return MQD_ANNOTATE(error, CString::emptyString);
    }
    root = made;
    return nullptr;
}

void CApplication::releaseShared() {
    CObject* shared = CObject::sharedRoot();
    // Detached first, so sharedRoot() no longer gives out the tree while it is being destroyed.
    CObject::setSharedRoot(nullptr);
    CObject::destroyTree(shared);
    g_sharedLoadError = CString();
}

} // namespace mqd
