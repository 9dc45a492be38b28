// The kernel-context tree object: found at "plugin.zofra-context", its context created by init and
// destroyed, with every workspace, when the object leaves the tree.
#include "Audio/CZOFRAContextObject.h"

#include <gtest/gtest.h>

#include "core/ObjectTestSupport.h"
#include "dsp/ContextTestSupport.h"
#include "kernels/ZOFRAKernels.h"

using namespace mqd;
using namespace objtest;

using contexttest::CountingWorkspace;

namespace {

void registerContextClass() {
    static bool done = false;
    if (done) return;
    done = true;
    registerTestClasses();
    ASSERT_EQ(errorText(CObject::registerCreator(CString(CZOFRAContextObject::kTag),
                                                 &CZOFRAContextObject::create, nullptr)),
              "");
}

// Adds "plugin" below the root and an initialised context object below that.
void addInitialisedContext(Root& root, CObject*& plugin, CZOFRAContextObject*& object) {
    plugin = root.add(root.get(), "core:object", "plugin");
    ASSERT_EQ(errorText(plugin->createChild(object, CString(CZOFRAContextObject::kTag),
                                            CString("zofra-context"), false)),
              "");
}

TEST(ZOFRAContextObject, InitCreatesTheContextAndLeavingTheTreeDestroysIt) {
    registerContextClass();
    Root root;
    CObject* plugin = nullptr;
    CZOFRAContextObject* object = nullptr;
    ASSERT_NO_FATAL_FAILURE(addInitialisedContext(root, plugin, object));
    ASSERT_NE(object, nullptr);
    EXPECT_EQ(root->findObject(CString("plugin.zofra-context")), object);

    // The context is in working order: buffers and calls.
    CZOFRAContext* ctx = object->context();
    ASSERT_NE(ctx, nullptr);
    ZOFRABufferHandle h = ctx->takeBuffer(4 * 8);
    ctx->issueCallWithConstant(&zofra::fillc, 4, 0.25, h);
    EXPECT_EQ(ctx->bufferSamples(h)[3], 0.25);
    ctx->runQueue();
    EXPECT_FALSE(ctx->hasFailed());

    int destroyed = 0;
    ctx->workspaces.set(65535, new CountingWorkspace(&destroyed));
    CObject::destroyTree(plugin);
    EXPECT_EQ(destroyed, 1);
    EXPECT_EQ(root->findObject(CString("plugin.zofra-context")), nullptr);
}

TEST(ZOFRAContextObject, WithoutInitThereIsNoContext) {
    registerContextClass();
    Root root;
    auto* object =
        static_cast<CZOFRAContextObject*>(root.add(root.get(), CZOFRAContextObject::kTag, "zofra-context"));
    ASSERT_NE(object, nullptr);
    EXPECT_EQ(object->context(), nullptr);
    object->detachFromParent(); // nothing to destroy
    EXPECT_EQ(object->context(), nullptr);
    delete object;
}

// An object deleted without leaving a tree still frees its context (and its workspaces).
TEST(ZOFRAContextObject, DeletingAnInitialisedObjectFreesItsContext) {
    registerContextClass();
    Root root;
    CObject* plugin = nullptr;
    CZOFRAContextObject* object = nullptr;
    ASSERT_NO_FATAL_FAILURE(addInitialisedContext(root, plugin, object));
    int destroyed = 0;
    object->context()->workspaces.set(1, new CountingWorkspace(&destroyed));
    plugin->removeChild(object);
    delete object;
    EXPECT_EQ(destroyed, 1);
}

} // namespace
