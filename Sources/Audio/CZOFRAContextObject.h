// CZOFRAContextObject ("audio:zofra-context"): the tree object that owns a plug-in instance's
// kernel context. Each instance's tree holds one, named "zofra-context" inside its "plugin" object;
// the plug-in wrapper finds it by the path "plugin.zofra-context", and the process graph and its
// modules issue their kernel calls through its context.
//
// The context exists from init (the creation of the instance's tree) until detachFromParent (its
// release); it is created and destroyed on the thread that builds and tears down the tree.
#pragma once

#include "Core/CObject.h"
#include "kernels/CZOFRAContext.h"

namespace mqd {

class CZOFRAContextObject : public CObject {
public:
    // Tag of the class in the creator registry.
    static constexpr const char* kTag = "audio:zofra-context";

    CZOFRAContextObject() = default;
    // Frees a context that tear-down did not reach (an object deleted without being detached).
    ~CZOFRAContextObject() override;

    // Creator of "audio:zofra-context" (the default class set-up serves it).
    static CObject* create(CObjectClassRecord* record);

    // Runs the base init; on success creates the context. A failed base init is passed on and
    // leaves the object without a context.
    CError* init() override;
    // Detaches from the parent, then destroys the context with its workspaces and buffers.
    void detachFromParent() override;

    // The instance's kernel context; null before init and after detachFromParent.
    CZOFRAContext* context() const { return m_context; }

private:
    CZOFRAContext* m_context = nullptr;
};

} // namespace mqd
