// Instances made, run and closed a thousand times in one process, as a host that loads and
// unloads the plug-in with every project does: nothing leaks (LeakSanitizer checks at exit of the
// sanitizer build), and the memory in use does not grow with the number of instances made.
#include <gtest/gtest.h>

#include "Audio/Interface/CAudioInterfaceClient.h"
#include "Audio/Interface/CAudioInterfaceListeners.h"
#include "Audio/Params/CAudioParam.h"
#include "Audio/Params/CAudioParamChange.h"
#include "Audio/Params/CAudioParamInfo.h"
#include "Audio/Params/CAudioParamCollector.h"
#include "Plugin/CAudioInterfaceVST.h"
#include "Plugin/CAudioWrapperVST.h"
#include "Core/Application.h"
#include "Core/CApplication.h"
#include "Core/CAttrValue.h"
#include "Core/CUIEventBridge.h"
#include "Core/Sanitizers.h"
#include "Platform/MessageLoop.h"
#include "VstHostSupport.h"

#if MQD_ASAN
// The sanitizer runtime's count of bytes in use (its allocator replaces malloc's own counts).
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#else
#include <malloc.h>
#endif

using namespace vsttest;
using namespace mqd;

namespace {

size_t bytesInUse() {
#if MQD_ASAN
    return __sanitizer_get_current_allocated_bytes();
#else
    return mallinfo2().uordblks;
#endif
}

// One host session: make, resume, process a few blocks, suspend, close.
void session(int32_t blockFrames) {
    AEffect* e = mqd::createVstEffect(&ThreadSafeHost::callback, nullptr);
    ASSERT_NE(e, nullptr);
    resume(e, 44100.0f, blockFrames);
    Block block(e, blockFrames);
    for (int i = 0; i < 3; i++)
        ASSERT_TRUE(block.process(e));
    call(e, effStopProcess);
    call(e, effMainsChanged, 0, 0);
    call(e, effClose);
}

// Takes the parameter's records as an editor control does.
struct ParamListener : CAudioInterfaceParamListener {
    CAudioParamInfo info;
    CError* onParamInfo(CInputStream& stream) override { return info.load(stream); }
    void onParamUpdate(const CAudioParamChange&) override {}
};

} // namespace

TEST(WrapperVstLifecycle, AThousandInstancesMadeRunAndClosedLeaveNothingBehind) {
    TempAppData appData;
    // The first instances fill the process-wide caches (application data, shared description).
    for (int i = 0; i < 20; i++)
        session(64);
    const size_t settled = bytesInUse();
    for (int i = 20; i < 1000; i++) {
        session(64);
        if (HasFatalFailure()) return;
    }
    const size_t after = bytesInUse();
    // 980 more instances: anything kept per instance beyond about 64 bytes passes this bound.
    EXPECT_LT(after, settled + 64 * 1024)
        << "in use after 20 instances: " << settled << ", after 1000: " << after;
    mqd::appShutdown();
}

// An editor that changed a host parameter under an undo record it never submitted, then closed:
// the instance ends that edit with the host when it is closed, through the whole binding (the
// host sees as many ends as begins), and closing does not crash.
TEST(WrapperVstLifecycle, EditsAnEditorLeftOpenAreEndedWithTheHostAtClose) {
    TempAppData appData;
    AEffect* e = createVstEffect(&ThreadSafeHost::callback, nullptr);
    ASSERT_NE(e, nullptr);
    auto* wrapper = static_cast<CAudioWrapperVST*>(static_cast<AudioEffect*>(e->object));
    CObject* pluginRoot = wrapper->m_root;

    // The editor's tree as the editor makes it: thread owner, client connector, interface client.
    std::string bridgeClass;
    CUIEventBridge::registerClass(modulePrefix(), bridgeClass);
    CObject* root = nullptr;
    ASSERT_EQ(apptest::errorText(CApplication::initRootObject(root, CString::emptyString)), "");
    ASSERT_EQ(apptest::errorText(root->setRootVariable(CString("PluginRootPtrVar"), &pluginRoot)), "");
    CObject* ui = nullptr;
    CAttrMap none;
    ASSERT_EQ(
        apptest::errorText(root->createChild(ui, CString("ui:ui-event-bridge"), CString("ui"), false, &none)),
        "");
    CAttrMap c;
    c.setText("base-connector", CString("plugin.base-connector"));
    CAudioInterfaceClientConnectorVST* connector = nullptr;
    ASSERT_EQ(apptest::errorText(ui->createChild(connector, CString("audio:interface-client-connector-vst"),
                                                 CString("conn"), false, &c)),
              "");
    CAttrMap a;
    a.setText("client-connector", CString("^conn"));
    CAudioInterfaceClient* client = nullptr;
    ASSERT_EQ(apptest::errorText(
                  ui->createChild(client, CString("audio:interface-client"), CString("client"), false, &a)),
              "");

    // Drive of group 0 is host parameter 4: a change under an open undo record begins its edit.
    CAudioParam* drive = wrapper->m_paramCollector->getParam(CString("plugin.modMain.modBrakkeltron.drive"));
    ASSERT_NE(drive, nullptr);
    const int begins = ThreadSafeHost::beginEdits, ends = ThreadSafeHost::endEdits;
    ParamListener listener;
    const int32_t id = client->listenParam(CString("plugin.modMain.modBrakkeltron.drive"), &listener);
    const uint32_t undo = client->createUndoData(CString("Drive"), false, 0);
    platform::pump();
    CAudioParamChange change;
    const double value[] = {3.0};
    change.format = drive->values().format();
    change.elementCount = 1;
    change.values = value;
    client->changeParam(id, change, undo);
    platform::pump();
    EXPECT_EQ(ThreadSafeHost::beginEdits - begins, 1);
    EXPECT_EQ(ThreadSafeHost::endEdits - ends, 0);

    CObject::destroyTree(root);
    call(e, effClose);
    EXPECT_EQ(ThreadSafeHost::endEdits - ends, ThreadSafeHost::beginEdits - begins);
    appShutdown();
}
