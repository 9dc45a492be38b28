/*
 * Attaches filter sections to kernel sets shared per kind: appending a section finds the context's
 * workspace, made on demand, then the kind's entry, which is filled only when that lookup has just
 * created it.
 */
#include "kernels/CZOFRAFilterWorkspace.h"

#include "kernels/CZOFRAContext.h"

CZOFRAFilterWorkspace::~CZOFRAFilterWorkspace() = default;

CZOFRAFilterWorkspace* CZOFRAFilterWorkspace::of(CZOFRAContext* context) {
    bool inserted = false;
    auto* node = context->workspaces.findOrInsert(ZOFRA_FILTER_WORKSPACE_KEY, &inserted);
    if (inserted || node->value == nullptr) node->value = new CZOFRAFilterWorkspace(context);
    // The key is reserved for this class; nothing else registers under it.
    return static_cast<CZOFRAFilterWorkspace*>(node->value);
}

ZOFRAFilterKernelSet* CZOFRAFilterWorkspace::getKernelSet(int32_t kind, bool* created) {
    bool inserted = false;
    auto* node = kernelSets.findOrInsert(kind, &inserted);
    if (created != nullptr) *created = inserted;
    return &node->value;
}

ZOFRAFilterSection* ZOFRAAppendFilterSection(ZOFRAFilterDesign* design, CZOFRAContext* context, int32_t kind,
                                             const ZOFRAFilterKernelSet& kernels) {
    ZOFRAFilterSection* section = design->appendSection();
    // Without a context the section is returned with its kernelSet as appendSection() left it.
    if (context != nullptr) {
        bool created = false;
        ZOFRAFilterKernelSet* set = CZOFRAFilterWorkspace::of(context)->getKernelSet(kind, &created);
        // The first registration wins: for a kind already present, the kernels passed in are
        // ignored.
        if (created) *set = kernels;
        section->kernelSet = set;
    }
    return section;
}
