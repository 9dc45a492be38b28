// Filter design records and the context's filter workspace.

#include "kernels/CZOFRAContext.h"
#include "kernels/CZOFRAFilterWorkspace.h"
#include "kernels/ZOFRABiquadKernels.h"
#include "kernels/ZOFRAOnePoleKernels.h"

#include <gtest/gtest.h>

namespace {

// Checks the filter workspace that a context holds under one key, and the design records whose
// sections point to kernel sets kept there. Each test gets a fresh context. A design declared in a
// test body ends before the fixture's destructor destroys the context its sections refer to.
struct ContextFixture : ::testing::Test {
    CZOFRAContext* context = CZOFRAContext::create();
    ~ContextFixture() override { CZOFRAContext::destroy(context); }
};

const ZOFRAFilterKernelSet kBiquadLowPass = {&zofra::fltbiqi, &zofra::fltbiqu, &zofra::fltbiqlp,
                                             ZOFRA_BIQUAD_STATE_SIZE};
const ZOFRAFilterKernelSet kOnePole = {&zofra::fltlphp1i, &zofra::fltlphp1u, &zofra::flthp1,
                                       ZOFRA_ONEPOLE_STATE_SIZE};

} // namespace

using FilterWorkspace = ContextFixture;

TEST_F(FilterWorkspace, IsCreatedOnceUnderItsKey) {
    // Creating a context does not create the workspace; the first call of of() does.
    EXPECT_EQ(context->workspaces.find(ZOFRA_FILTER_WORKSPACE_KEY), nullptr);
    CZOFRAFilterWorkspace* w = CZOFRAFilterWorkspace::of(context);
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w->context, context);
    EXPECT_EQ(CZOFRAFilterWorkspace::of(context), w);
    EXPECT_EQ(context->workspaces.count(), 1);
    // Looks the entry up by the literal number, so a changed key constant fails here even if of()
    // still finds its own entry.
    EXPECT_EQ(context->workspaces.find(0xFFFF)->value, w);
}

TEST_F(FilterWorkspace, KernelSetEntriesAreCreatedOnceAndNeverMove) {
    CZOFRAFilterWorkspace* w = CZOFRAFilterWorkspace::of(context);
    bool created = false;
    ZOFRAFilterKernelSet* first = w->getKernelSet(12, &created);
    EXPECT_TRUE(created);
    EXPECT_EQ(first->initKernel, nullptr); // a new entry is empty until its creator fills it
    *first = kBiquadLowPass;
    // Kinds 1 to 16 include the existing 12, so this adds fifteen entries and the count below is
    // 16. The growth is what would expose an entry that moves.
    for (int kind = 1; kind <= 16; ++kind)
        w->getKernelSet(kind, nullptr);
    EXPECT_EQ(w->getKernelSet(12, &created), first);
    EXPECT_FALSE(created);
    EXPECT_EQ(first->processKernel, &zofra::fltbiqlp);
    EXPECT_EQ(w->kernelSets.count(), 16);
}

TEST_F(FilterWorkspace, AppendedSectionsShareTheKindsKernelSet) {
    ZOFRAFilterDesign design;
    ZOFRAFilterSection* s1 = ZOFRAAppendFilterSection(&design, context, 12, kBiquadLowPass);
    // A second generator of the same kind finds the entry and does not rewrite it.
    ZOFRAFilterSection* s2 = ZOFRAAppendFilterSection(&design, context, 12, kOnePole);
    ZOFRAFilterSection* s3 = ZOFRAAppendFilterSection(&design, context, 10, kOnePole);
    ASSERT_EQ(design.sections.count(), 3);
    EXPECT_EQ(design.sections[0], s1);
    EXPECT_EQ(s1->kernelSet, s2->kernelSet);
    EXPECT_EQ(s2->kernelSet->processKernel, &zofra::fltbiqlp);
    // The literal pins the state size: a changed ZOFRA_BIQUAD_STATE_SIZE fails here, as the 104
    // below does for the one-pole set.
    EXPECT_EQ(s2->kernelSet->stateSize, 200);
    EXPECT_EQ(s3->kernelSet->processKernel, &zofra::flthp1);
    EXPECT_EQ(s3->kernelSet->stateSize, 104);
    EXPECT_EQ(s1->bufferHandle, ZOFRA_NO_BUFFER);
    EXPECT_TRUE(s1->a.isEmpty());

    // Without a context the section has no kernel set.
    ZOFRAFilterSection* bare = ZOFRAAppendFilterSection(&design, nullptr, 12, kBiquadLowPass);
    EXPECT_EQ(bare->kernelSet, nullptr);
    EXPECT_EQ(design.latency, 0);
}

TEST_F(FilterWorkspace, DeletingASectionReleasesItsBufferReference) {
    const ZOFRABufferHandle h = context->takeBuffer(64);
    context->addBufferRef(h); // the section's reference
    ZOFRAFilterDesign design;
    // Nonzero, so that the 0 expected after clear() shows a reset and not the initial value.
    design.latency = 5;
    ZOFRAFilterSection* s = ZOFRAAppendFilterSection(&design, nullptr, 0, {});
    s->bufferContext = context;
    s->bufferHandle = h;
    s->bufferCount = 8;
    ZOFRAAppendFilterSection(&design, nullptr, 0, {}); // a section without a buffer
    EXPECT_EQ(context->slot(ZOFRAHandleSlot(h)).refCount, 2);
    // Takes the count from 2 to 1: the first section gives back the one reference added for it,
    // and the second has none to give. The test's own reference keeps the slot held until the
    // release at the end.
    design.clear();
    EXPECT_EQ(design.sections.count(), 0);
    EXPECT_EQ(design.latency, 0);
    EXPECT_EQ(context->slot(ZOFRAHandleSlot(h)).refCount, 1);
    context->releaseBuffer(h);
}
